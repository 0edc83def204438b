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
    const Props &props() const { return _props; }

    OutlinedTextField *usernameField() const { return _usernameField; }
    OutlinedTextField *passwordField() const { return _passwordField; }
    QAbstractButton *loginButton() const { return _loginButton; }
    CircularProgressIndicator *loginProgress() const { return _progress; }
    QLabel *titleLabel() const { return _title; }

private:
    void _applyProps(const Props *previous);
    void _submit();

    Props _props;
    QLabel *_title = nullptr;
    OutlinedTextField *_usernameField = nullptr;
    OutlinedTextField *_passwordField = nullptr;
    QAbstractButton *_loginButton = nullptr;
    CircularProgressIndicator *_progress = nullptr;
};
