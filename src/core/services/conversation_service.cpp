/*
 * Keeps the conversation list, the current conversation, per-conversation unread counts and the
 * loading flags for the list and for a conversation's history. Each mutating call updates the
 * fields and emits changed; the queries and takeReloadRefetch emit nothing. A reload sets both
 * isLoadingHistory and isReloading, and takeReloadRefetch hands out the follow-up list fetch once
 * the list is no longer loading.
 */
#include "conversation_service.h"

#include <algorithm>

void ConversationService::switchToConversation(ConversationId id)
{
    currentConversationId = id;
    isLoadingHistory = true;
    // Opening a conversation counts it as read and marks its history as loading until
    // finishLoadingHistory or showLoadedHistory.
    unreadCounts.insert(id, 0);
    Q_EMIT changed();
}

void ConversationService::markConversationRead(ConversationId id)
{
    unreadCounts.insert(id, 0);
    Q_EMIT changed();
}

void ConversationService::incrementUnread(ConversationId id)
{
    // A conversation not yet tracked starts from zero, so its first increment gives 1.
    unreadCounts[id] = unreadCounts.value(id, 0) + 1;
    Q_EMIT changed();
}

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
    Q_EMIT changed();
}

void ConversationService::setLoadingConversations()
{
    isLoadingConversations = true;
    Q_EMIT changed();
}

void ConversationService::setConversationsError()
{
    isLoadingConversations = false;
    isReloading = false;
    Q_EMIT changed();
}

void ConversationService::startReloading()
{
    isLoadingHistory = true;
    isReloading = true;
    Q_EMIT changed();
}

void ConversationService::finishLoadingHistory()
{
    isLoadingHistory = false;
    Q_EMIT changed();
}

bool ConversationService::canSwitchConversation(ConversationId id) const
{
    // Refused while any history is loading and for the conversation already shown.
    return !isLoadingHistory && (!currentConversationId || *currentConversationId != id);
}

bool ConversationService::canReloadConversation() const
{
    return !isLoadingHistory && currentConversationId.has_value();
}

void ConversationService::showLoadedHistory(std::optional<ConversationId> id)
{
    currentConversationId = id;
    isLoadingHistory = false;
    // A null id shows no conversation and touches no unread count.
    if (id)
        unreadCounts.insert(*id, 0);
    Q_EMIT changed();
}

void ConversationService::markHistoryLoading()
{
    isLoadingHistory = true;
    Q_EMIT changed();
}

void ConversationService::addCreatedConversation(ConversationInfo info)
{
    // A conversation already listed is left as it is, so adding the same one twice is harmless.
    const bool listed = std::any_of(conversations.begin(), conversations.end(),
                                    [&](const ConversationInfo &c) { return c.id == info.id; });
    if (listed)
        return;
    if (!unreadCounts.contains(info.id))
        unreadCounts.insert(info.id, 0);
    // New conversations go to the front of the list.
    conversations.insert(conversations.begin(), std::move(info));
    Q_EMIT changed();
}

void ConversationService::replaceConversation(ConversationInfo info)
{
    const auto existing = std::find_if(conversations.begin(), conversations.end(),
                                       [&](const ConversationInfo &c) { return c.id == info.id; });
    // Unknown ids are ignored; this never adds a conversation.
    if (existing == conversations.end())
        return;
    *existing = std::move(info);
    Q_EMIT changed();
}

void ConversationService::clearConversations()
{
    // Unread counts are kept; clearUnreadCounts clears them separately.
    conversations.clear();
    currentConversationId.reset();
    Q_EMIT changed();
}

void ConversationService::clearUnreadCounts()
{
    unreadCounts.clear();
    Q_EMIT changed();
}

bool ConversationService::takeReloadRefetch()
{
    // Returns true at most once per reload, and only when no list fetch is in flight; taking it
    // clears isReloading without emitting changed.
    if (!isReloading || isLoadingConversations)
        return false;
    isReloading = false;
    return true;
}
