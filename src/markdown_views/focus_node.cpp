/*
 * Connects a node to the one widget it is attached to through an event filter that reports focus
 * changes and hands key presses and releases to the node's handler first. A focus request made
 * while no widget is attached, or while it is hidden or disabled, stays pending and is tried again
 * on attach and on the widget's Show event.
 */
#include "focus_node.h"

#include <QKeyEvent>

FocusNode::FocusNode(QObject *parent) : QObject(parent) {}

FocusNode::~FocusNode()
{
    if (_widget)
        _widget->removeEventFilter(this);
}

bool FocusNode::hasFocus() const
{
    return _widget && _widget->hasFocus();
}

void FocusNode::requestFocus()
{
    if (_widget && _widget->isVisible() && _widget->isEnabled()) {
        _focusPending = false;
        _widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    _focusPending = true;
}

void FocusNode::unfocus()
{
    _focusPending = false;
    if (_widget && _widget->hasFocus())
        _widget->clearFocus();
}

void FocusNode::attach(QWidget *widget)
{
    if (_widget == widget)
        return;
    if (_widget)
        _widget->removeEventFilter(this);
    _widget = widget;
    if (!widget)
        return;
    widget->installEventFilter(this);
    // If the new widget is still hidden or disabled, the request stays pending until its Show
    // event.
    if (_focusPending)
        requestFocus();
}

void FocusNode::detach(QWidget *widget)
{
    // Only the widget now attached can detach, so a field that was replaced cannot drop its
    // successor's attachment.
    if (!widget || _widget != widget)
        return;
    widget->removeEventFilter(this);
    _widget = nullptr;
}

bool FocusNode::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _widget)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        // Returning true consumes the event so the widget never sees it.
        if (_onKeyEvent && _onKeyEvent(*this, static_cast<QKeyEvent *>(event)) == KeyEventResult::handled)
            return true;
        break;
    case QEvent::FocusIn:
        Q_EMIT focusChanged(true);
        break;
    case QEvent::FocusOut:
        Q_EMIT focusChanged(false);
        break;
    case QEvent::Show:
        if (_focusPending)
            requestFocus();
        break;
    default:
        break;
    }
    return false;
}
