#pragma once

// A single-line Material text field with an outline: a label that rests in the field and
// floats onto the outline once the field has focus or text, an optional leading icon, and an
// optional obscured text. The text lives in a TextEditingController held by the owner; the
// field shows it and writes the user's edits back.

#include "text_editing_controller.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class QProxyStyle;

class OutlinedTextField : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        TextEditingController *controller = nullptr;
        QString labelText;
        QString prefixIconName; // an icon of the theme by name; empty: none
        bool obscureText = false;
        bool enabled = true;
        std::function<void(const QString &text)> onSubmitted = {};
    };

    // The character shown for each character of an obscured text.
    static constexpr char16_t obscuringCharacter = u'\u2022';

    explicit OutlinedTextField(Props props, QWidget *parent = nullptr);
    ~OutlinedTextField() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    QLineEdit *lineEdit() const { return _edit; }
    // Whether the label sits on the outline (focus or text) rather than inside the field.
    bool isLabelFloating() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _bindController(TextEditingController *controller);
    void _showControllerValue();
    void _takeEditorValue();
    void _applyProps(const Props *previous);
    QRect _textRect() const;
    int _startInset() const;

    Props _props;
    QPointer<TextEditingController> _controller;
    QLineEdit *_edit = nullptr;
    QProxyStyle *_obscuringStyle = nullptr;
    bool _syncing = false;
};
