#include "chat_body.h"

#include "call_safely.h"

#include <QMouseEvent>
#include <QVBoxLayout>

ChatBody::ChatBody(Props props, QWidget *parent, const QDateTime &now) : QWidget(parent), m_props(std::move(props))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_list = new ChatMessageList(listProps(), this);
    column->addWidget(m_list, 1);
    m_status = new ChatStatusBar(statusProps(), this, now);
    column->addWidget(m_status);
    m_input = new ChatInputArea(inputProps(), this);
    column->addWidget(m_input);
}

void ChatBody::setProps(Props props, const QDateTime &now)
{
    m_props = std::move(props);
    m_list->setProps(listProps());
    m_status->setProps(statusProps(), now);
    m_input->setProps(inputProps());
}

void ChatBody::setProps(Props props, Parts changed, const QDateTime &now)
{
    m_props = std::move(props);
    if (changed & Part::list)
        m_list->setMessages(m_props.messages, m_props.expansionStates);
    if (changed & Part::statusBar)
        m_status->setProps(statusProps(), now);
    if (changed & Part::inputArea)
        m_input->setProps(inputProps());
}

ChatMessageList::Props ChatBody::listProps() const
{
    return {
        .messages = m_props.messages,
        .scrollController = m_props.scrollController,
        .expansionStates = m_props.expansionStates,
        .onToggleToolExpansion = m_props.onToggleToolExpansion,
        .onRefresh = m_props.onRefresh,
        .formatting = m_props.formatting,
        .onTapLink = m_props.onTapLink,
        .onApproveTool = m_props.onApproveTool,
        .onRejectTool = m_props.onRejectTool,
        .onTextSelectedWithContext = m_props.onTextSelectedWithContext,
    };
}

ChatStatusBar::Props ChatBody::statusProps() const
{
    return {
        .isLoadingHistory = m_props.isLoadingHistory,
        .isReconnecting = m_props.isReconnecting,
        .nextReconnectTime = m_props.nextReconnectTime,
        .onReconnectNow = m_props.onReconnectNow,
        .isRateLimited = m_props.isRateLimited,
        .rateLimitRetryTime = m_props.rateLimitRetryTime,
        .rateLimitAttempt = m_props.rateLimitAttempt,
        .rateLimitMaxAttempts = m_props.rateLimitMaxAttempts,
        .rateLimitMessage = m_props.rateLimitMessage,
        .hasServerError = m_props.hasServerError,
        .serverErrorMessage = m_props.serverErrorMessage,
        .onRetryAfterServerError = m_props.onRetryAfterServerError,
        .showBottomProgress = m_props.showBottomProgress,
        .ellipsis = m_props.ellipsis,
    };
}

ChatInputArea::Props ChatBody::inputProps() const
{
    return {
        .messageController = m_props.messageController,
        .focusNode = m_props.focusNode,
        .isReconnecting = m_props.isReconnecting,
        .isRateLimited = m_props.isRateLimited,
        .hasServerError = m_props.hasServerError,
        .isLoadingHistory = m_props.isLoadingHistory,
        .currentConversationId = m_props.currentConversationId,
        .isCancelling = m_props.isCancelling,
        .isProcessing = m_props.isProcessing,
        .onSendMessage = m_props.onSendMessage,
        .onStop = m_props.onStop,
    };
}

// Presses that no control inside took arrive here: a press and release on the body is a tap.
void ChatBody::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ChatBody::mouseReleaseEvent(QMouseEvent *event)
{
    const bool tap = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tap)
        callSafely(m_props.onTapOutsideSelection);
}
