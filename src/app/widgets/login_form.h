#pragma once

// The whole window while nobody is logged in: the title bar, the greeting, the user name and
// password fields and the Login button. It keeps the widgets it made and, on each new set of
// inputs, changes only what differs. Every effect goes through `onLogin`.

#include "text_editing_controller.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class CircularProgressIndicator;
class OutlinedTextField;

class LoginForm : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        TextEditingController *usernameController = nullptr;
        TextEditingController *passwordController = nullptr;
        bool isLoading = false;
        std::function<void()> onLogin = {};
    };

    explicit LoginForm(Props props, QWidget *parent = nullptr);

    void setProps(Props props);
    const Props &props() const { return m_props; }

    OutlinedTextField *usernameField() const { return m_usernameField; }
    OutlinedTextField *passwordField() const { return m_passwordField; }
    QAbstractButton *loginButton() const { return m_loginButton; }
    CircularProgressIndicator *loginProgress() const { return m_progress; }
    QLabel *titleLabel() const { return m_title; }

private:
    void applyProps(const Props *previous);
    void submit();

    Props m_props;
    QLabel *m_title = nullptr;
    OutlinedTextField *m_usernameField = nullptr;
    OutlinedTextField *m_passwordField = nullptr;
    QAbstractButton *m_loginButton = nullptr;
    CircularProgressIndicator *m_progress = nullptr;
};
