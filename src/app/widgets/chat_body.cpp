/*
 * Stacks the message list, status bar and input area in a column without margins, with the list
 * taking all spare height. Each child gets its own props struct copied out of the body's single
 * Props by a helper, so the body's Props is the one source for all three. The full setProps pushes
 * new props to every child, while the Parts overload updates only the flagged ones. Left-button
 * taps that no child claims call onTapOutsideSelection.
 */
#include "chat_body.h"

#include "call_safely.h"

#include <QMouseEvent>
#include <QVBoxLayout>

ChatBody::ChatBody(Props props, QWidget *parent, const QDateTime &now) : QWidget(parent), _props(std::move(props))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _list = new ChatMessageList(_listProps(), this);
    column->addWidget(_list, 1);
    // `now` is the reference time for the status bar's reconnect and retry countdowns.
    _status = new ChatStatusBar(_statusProps(), this, now);
    column->addWidget(_status);
    _input = new ChatInputArea(_inputProps(), this);
    column->addWidget(_input);
}

void ChatBody::setProps(Props props, const QDateTime &now)
{
    // _props is stored first because the helpers below read from it.
    _props = std::move(props);
    _list->setProps(_listProps());
    _status->setProps(_statusProps(), now);
    _input->setProps(_inputProps());
}

void ChatBody::setProps(Props props, Parts changed, const QDateTime &now)
{
    _props = std::move(props);
    // A part that is not flagged keeps its previous inputs even when the new Props differ for it,
    // so callers must flag every part whose fields changed.
    if (changed & Part::list)
        _list->setMessages(_props.messages, _props.expansionStates);
    if (changed & Part::statusBar)
        _status->setProps(_statusProps(), now);
    if (changed & Part::inputArea)
        _input->setProps(_inputProps());
}

ChatMessageList::Props ChatBody::_listProps() const
{
    // Designated initializers must follow the declaration order of ChatMessageList::Props, or the
    // code does not compile; the same holds for the two helpers below.
    return {
        .messages = _props.messages,
        .scrollController = _props.scrollController,
        .expansionStates = _props.expansionStates,
        .onToggleToolExpansion = _props.onToggleToolExpansion,
        .onRefresh = _props.onRefresh,
        .formatting = _props.formatting,
        .onTapLink = _props.onTapLink,
        .onApproveTool = _props.onApproveTool,
        .onRejectTool = _props.onRejectTool,
        .onTextSelectedWithContext = _props.onTextSelectedWithContext,
    };
}

ChatStatusBar::Props ChatBody::_statusProps() const
{
    // Countdown fields are passed through as absolute times. The status bar measures them against
    // the `now` given to it.
    return {
        .isLoadingHistory = _props.isLoadingHistory,
        .isReconnecting = _props.isReconnecting,
        .nextReconnectTime = _props.nextReconnectTime,
        .onReconnectNow = _props.onReconnectNow,
        .isRateLimited = _props.isRateLimited,
        .rateLimitRetryTime = _props.rateLimitRetryTime,
        .rateLimitAttempt = _props.rateLimitAttempt,
        .rateLimitMaxAttempts = _props.rateLimitMaxAttempts,
        .rateLimitMessage = _props.rateLimitMessage,
        .hasServerError = _props.hasServerError,
        .serverErrorMessage = _props.serverErrorMessage,
        .onRetryAfterServerError = _props.onRetryAfterServerError,
        .showBottomProgress = _props.showBottomProgress,
        .ellipsis = _props.ellipsis,
    };
}

ChatInputArea::Props ChatBody::_inputProps() const
{
    // The connection, rate-limit, server-error and loading flags also go to the input area,
    // alongside the controller and the send and stop callbacks.
    return {
        .messageController = _props.messageController,
        .focusNode = _props.focusNode,
        .isReconnecting = _props.isReconnecting,
        .isRateLimited = _props.isRateLimited,
        .hasServerError = _props.hasServerError,
        .isLoadingHistory = _props.isLoadingHistory,
        .currentConversationId = _props.currentConversationId,
        .isCancelling = _props.isCancelling,
        .isProcessing = _props.isProcessing,
        .onSendMessage = _props.onSendMessage,
        .onStop = _props.onStop,
    };
}

// Presses that no control inside took arrive here: a press and release on the body is a tap.
void ChatBody::mousePressEvent(QMouseEvent *event)
{
    // Only a left press arms the tap. The press is accepted so that its release is delivered here.
    _pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ChatBody::mouseReleaseEvent(QMouseEvent *event)
{
    // A tap needs an armed press plus a left release inside the body. Clearing _pressed on every
    // release stops a later release without a press from counting.
    const bool tap = _pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    _pressed = false;
    if (tap)
        callSafely(_props.onTapOutsideSelection);
}
