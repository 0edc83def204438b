#include "message_service.h"

#include <QUuid>

QString MessageService::randomUuidV4() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

void MessageService::addMessage(ChatMessage message)
{
    if (!message.id)
        message.id = uuid();
    messages.push_front(std::move(message));
}

void MessageService::clearMessages() { messages.clear(); }

void MessageService::clearStreamingState()
{
    streamingMessageId.reset();
    streamingText.clear();
}

void MessageService::clearToolState()
{
    pendingToolIds.clear();
    toolPlaceholderIds.clear();
}

void MessageService::finalizeStreamingMessage()
{
    if (!messages.empty() && messages.front().type == QStringLiteral("assistant_streaming"))
        messages.front().type = QStringLiteral("assistant");
    clearStreamingState();
}
