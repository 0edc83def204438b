#pragma once

#include "../models/conversation_info.h"

#include <QHash>
#include <QObject>

#include <optional>
#include <vector>

// The conversation list and the client's own unread counts. The operations below report every
// change with `changed`; writing the fields directly is for setting up tests.
class ConversationService : public QObject {
    Q_OBJECT
public:
    explicit ConversationService(QObject *parent = nullptr) : QObject(parent) {}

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

    // A history arrived: its conversation (or none) becomes the current one, read and loaded.
    void showLoadedHistory(std::optional<ConversationId> id);
    // The history must come again (the connection that was to bring it is gone).
    void markHistoryLoading();
    // A conversation the service created goes first in the list, unless it is listed already.
    void addCreatedConversation(ConversationInfo info);
    // A listed conversation's record is replaced; an unlisted one is ignored.
    void replaceConversation(ConversationInfo info);
    // The list and the current conversation go (logout).
    void clearConversations();
    void clearUnreadCounts();
    // True once after a reload, when the list is not being fetched: the caller fetches it again.
    // Changes no state that is shown.
    bool takeReloadRefetch();

Q_SIGNALS:
    void changed();
};
