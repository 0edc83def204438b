#pragma once

// Keyboard focus of one text field, held by the field's owner: it asks for focus through the
// node, learns whether the field has it, and may see the field's key events before the field
// does. A request made before a field is attached is served when one is.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QKeyEvent;

class FocusNode : public QObject
{
    Q_OBJECT

public:
    enum class KeyEventResult { handled, ignored };
    // Sees key presses and releases (repeats included) before the field; `handled` keeps the
    // event from the field.
    using KeyEventHandler = std::function<KeyEventResult(FocusNode &node, QKeyEvent *event)>;

    explicit FocusNode(QObject *parent = nullptr);
    ~FocusNode() override;

    void setOnKeyEvent(KeyEventHandler handler) { _onKeyEvent = std::move(handler); }

    bool hasFocus() const;
    void requestFocus();
    void unfocus();

    // The widget that takes the focus for this node; the field that shows the node calls it.
    void attach(QWidget *widget);
    void detach(QWidget *widget);
    QWidget *attachedWidget() const { return _widget; }

Q_SIGNALS:
    void focusChanged(bool hasFocus);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _widget;
    KeyEventHandler _onKeyEvent;
    bool _focusPending = false;
};
