#include "conversation_service.h"

void ConversationService::switchToConversation(ConversationId id)
{
    currentConversationId = id;
    isLoadingHistory = true;
    markConversationRead(id);
}

void ConversationService::markConversationRead(ConversationId id) { unreadCounts.insert(id, 0); }

void ConversationService::incrementUnread(ConversationId id) { unreadCounts[id] = unreadCounts.value(id, 0) + 1; }

std::optional<ConversationInfo> ConversationService::getConversationById(ConversationId id) const
{
    for (const ConversationInfo &info : conversations)
        if (info.id == id)
            return info;
    return std::nullopt;
}

void ConversationService::updateConversations(std::vector<ConversationInfo> list)
{
    // The client's own count wins over the service's for conversations it already tracks.
    for (const ConversationInfo &info : list)
        if (!unreadCounts.contains(info.id))
            unreadCounts.insert(info.id, info.unread);
    conversations = std::move(list);
    isLoadingConversations = false;
    isReloading = false;
}

void ConversationService::setLoadingConversations() { isLoadingConversations = true; }

void ConversationService::setConversationsError()
{
    isLoadingConversations = false;
    isReloading = false;
}

void ConversationService::startReloading()
{
    isLoadingHistory = true;
    isReloading = true;
}

void ConversationService::finishLoadingHistory() { isLoadingHistory = false; }

bool ConversationService::canSwitchConversation(ConversationId id) const
{
    return !isLoadingHistory && (!currentConversationId || *currentConversationId != id);
}

bool ConversationService::canReloadConversation() const
{
    return !isLoadingHistory && currentConversationId.has_value();
}
