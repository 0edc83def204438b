// The user's conversations: the list and its drawer, creating, switching, reloading and renaming;
// and the answers to tool approval requests.

#include "chat_screen.h"

#include "widgets/slide_over_drawer.h"


#include <algorithm>

// These wrappers forward to the session and, where one is returned, hand back the session's own
// task, so awaiting it awaits the session's work rather than anything done by the screen.
QCoro::Task<void> ChatScreen::_fetchConversations()
{
    return _session.fetchConversations();
}

QCoro::Task<void> ChatScreen::_createNewConversation()
{
    return _session.createNewConversation();
}

void ChatScreen::_switchConversation(ConversationId id)
{
    // The session closes the drawer through `conversationChosen`.
    _session.switchConversation(id);
}

void ChatScreen::_reloadConversation()
{
    _session.reloadConversation();
}

ConversationsDrawer::Props ChatScreen::_buildConversationsDrawer()
{
    // The refetch is queued rather than awaited here, so it starts only after this build has
    // returned and the props below show the list as it stands now.
    ConversationService &conversations = _session.conversationService();
    // The first look at the list after a reload fetches it again, once.
    if (conversations.takeReloadRefetch())
        QMetaObject::invokeMethod(this, [this] { _fetchConversations(); }, Qt::QueuedConnection);
    // Built again each time the drawer is built; the callbacks capture this screen, so new and
    // selected conversations go through the screen's wrappers to the session.
    return {
        .conversations = conversations.conversations,
        .currentConversationId = conversations.currentConversationId,
        .unreadCounts = conversations.unreadCounts,
        .isLoadingConversations = conversations.isLoadingConversations,
        .onNewConversation = [this] { _createNewConversation(); },
        .onSelectConversation = [this](ConversationId id) { _switchConversation(id); },
    };
}

// Returns an empty function when there is no current conversation or the service has no record for
// it, so the title then has no tap action.
std::function<void()> ChatScreen::_titleTap()
{
    const ConversationService &conversations = _session.conversationService();
    const std::optional<ConversationId> id = conversations.currentConversationId;
    const std::optional<ConversationInfo> record = id ? conversations.getConversationById(*id) : std::nullopt;
    if (!record)
        return {};
    // The name is captured when the tap action is built, so the dialog opens with the name as it
    // was then.
    return [this, id = *id, name = record->name] { _showRenameDialog(id, name); };
}

void ChatScreen::_showRenameDialog(ConversationId id, const QString &name)
{
    // The dialog is kept in _renameDialog so that _submitRename can hand it to _takeDialogName;
    // the current name starts selected, so typing replaces it.
    _renameDialog = _showNameDialog(
        {
            .objectName = QStringLiteral("renameDialog"),
            .title = QStringLiteral("Rename Conversation"),
            .hint = QStringLiteral("Enter new name"),
            .text = name,
            .action = QStringLiteral("Save"),
            .capitalization = TextCapitalization::sentences,
            .selectText = true,
        },
        [this, id](TextEditingController &controller) { _submitRename(id, controller); });
}

// _takeDialogName returns no value when it rejects the entry, with the given message for an empty
// name; only a returned name is sent.
void ChatScreen::_submitRename(ConversationId id, TextEditingController &controller)
{
    if (const std::optional<QString> name = _takeDialogName(_renameDialog, controller,
                                                            QStringLiteral("Name cannot be empty")))
        _renameConversationOnServer(id, *name);
}

QCoro::Task<void> ChatScreen::_renameConversationOnServer(ConversationId id, QString name)
{
    return _session.renameConversationOnServer(id, std::move(name));
}

// The tool call id goes to the session unchanged; approving and rejecting differ only in the
// session call.
void ChatScreen::_approveToolApproval(const QString &toolCallId)
{
    _session.approveToolApproval(toolCallId);
}

void ChatScreen::_rejectToolApproval(const QString &toolCallId)
{
    _session.rejectToolApproval(toolCallId);
}
