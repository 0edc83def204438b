// The screen's side of the session: the connection, its losses and the messages are the
// session's work; the screen hands it the input's text and takes back what goes into the input.

#include "chat_screen.h"

#include <QKeyEvent>

void ChatScreen::_reconnectNow()
{
    _session.reconnectNow();
}

void ChatScreen::_restoreUnsentMessages(const QStringList &texts)
{
    if (!isMounted())
        return;
    redraw([&] {
        _messageController.setText(UnconfirmedMessageService::restoredInput(texts, _messageController.text()));
    });
}

QCoro::Task<void> ChatScreen::_sendMessage()
{
    // The input is cleared when the session says the text went out.
    _session.sendMessage(_messageController.text());
    co_return;
}

FocusNode::KeyEventResult ChatScreen::_handleKeyEvent(FocusNode &, QKeyEvent *event)
{
    // Only a fresh press of the main Enter key sends; the keypad's Enter, repeats and releases
    // reach the field.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->key() != Qt::Key_Return
        || event->modifiers().testFlag(Qt::KeypadModifier))
        return FocusNode::KeyEventResult::ignored;
    if (event->modifiers().testFlag(Qt::ShiftModifier))
        return FocusNode::KeyEventResult::ignored;
    _sendMessage();
    return FocusNode::KeyEventResult::handled;
}

void ChatScreen::_stopRun()
{
    _session.stopRun();
}

void ChatScreen::_retryAfterServerError()
{
    _session.retryAfterServerError(_messageController.text());
}
