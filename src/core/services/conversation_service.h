#pragma once

#include "../models/conversation_info.h"

#include <QHash>

#include <optional>
#include <vector>

// The conversation list and the client's own unread counts.
class ConversationService {
public:
    std::optional<ConversationId> currentConversationId;
    std::vector<ConversationInfo> conversations;
    QHash<ConversationId, qint64> unreadCounts;
    bool isLoadingConversations = true;
    bool isReloading = false;
    bool isLoadingHistory = true;

    void switchToConversation(ConversationId id);
    void markConversationRead(ConversationId id);
    void incrementUnread(ConversationId id);
    std::optional<ConversationInfo> getConversationById(ConversationId id) const;
    void updateConversations(std::vector<ConversationInfo> list);
    void setLoadingConversations();
    void setConversationsError();
    void startReloading();
    void finishLoadingHistory();
    bool canSwitchConversation(ConversationId id) const;
    bool canReloadConversation() const;
};
