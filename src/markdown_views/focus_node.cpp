#include "focus_node.h"

#include <QKeyEvent>

FocusNode::FocusNode(QObject *parent) : QObject(parent) {}

FocusNode::~FocusNode()
{
    if (m_widget)
        m_widget->removeEventFilter(this);
}

bool FocusNode::hasFocus() const
{
    return m_widget && m_widget->hasFocus();
}

void FocusNode::requestFocus()
{
    if (m_widget && m_widget->isVisible() && m_widget->isEnabled()) {
        m_focusPending = false;
        m_widget->setFocus(Qt::OtherFocusReason);
        return;
    }
    m_focusPending = true;
}

void FocusNode::unfocus()
{
    m_focusPending = false;
    if (m_widget && m_widget->hasFocus())
        m_widget->clearFocus();
}

void FocusNode::attach(QWidget *widget)
{
    if (m_widget == widget)
        return;
    if (m_widget)
        m_widget->removeEventFilter(this);
    m_widget = widget;
    if (!widget)
        return;
    widget->installEventFilter(this);
    if (m_focusPending)
        requestFocus();
}

void FocusNode::detach(QWidget *widget)
{
    if (!widget || m_widget != widget)
        return;
    widget->removeEventFilter(this);
    m_widget = nullptr;
}

bool FocusNode::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (m_onKeyEvent && m_onKeyEvent(*this, static_cast<QKeyEvent *>(event)) == KeyEventResult::handled)
            return true;
        break;
    case QEvent::FocusIn:
        Q_EMIT focusChanged(true);
        break;
    case QEvent::FocusOut:
        Q_EMIT focusChanged(false);
        break;
    case QEvent::Show:
        if (m_focusPending)
            requestFocus();
        break;
    default:
        break;
    }
    return false;
}
