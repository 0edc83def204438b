// The user's conversations: the list and its drawer, creating, switching, reloading and renaming;
// and the answers to tool approval requests.

#include "chat_screen.h"

#include "auto_direction_textfield.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/material_markdown.h"
#include "widgets/slide_over_drawer.h"

#include <QTimer>

#include <algorithm>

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
    ConversationService &conversations = _session.conversationService();
    // The first look at the list after a reload fetches it again, once.
    if (conversations.takeReloadRefetch())
        QMetaObject::invokeMethod(this, [this] { _fetchConversations(); }, Qt::QueuedConnection);
    return {
        .conversations = conversations.conversations,
        .currentConversationId = conversations.currentConversationId,
        .unreadCounts = conversations.unreadCounts,
        .isLoadingConversations = conversations.isLoadingConversations,
        .onNewConversation = [this] { _createNewConversation(); },
        .onSelectConversation = [this](ConversationId id) { _switchConversation(id); },
    };
}

std::function<void()> ChatScreen::_titleTap()
{
    const ConversationService &conversations = _session.conversationService();
    const std::optional<ConversationId> id = conversations.currentConversationId;
    const std::optional<ConversationInfo> record = id ? conversations.getConversationById(*id) : std::nullopt;
    if (!record)
        return {};
    return [this, id = *id, name = record->name] { _showRenameDialog(id, name); };
}

void ChatScreen::_showRenameDialog(ConversationId id, const QString &name)
{
    auto *dialog = new MaterialDialog(this, QStringLiteral("Rename Conversation"));
    dialog->setObjectName(QStringLiteral("renameDialog"));
    // The dialog's own controller, gone with the dialog.
    auto *controller = new TextEditingController(name, dialog);
    QPointer<TextEditingController> selected = controller;
    QTimer::singleShot(0, this, [this, selected] {
        if (selected && isMounted())
            selected->setSelection({0, int(selected->text().size())});
    });
    InputDecoration decoration;
    decoration.hintText = QStringLiteral("Enter new name");
    auto *field = new AutoDirectionTextField(
        {
            .controller = controller,
            .decoration = decoration,
            .onSubmitted = [this, id, controller](const QString &) { _submitRename(id, *controller); },
            .keyboardType = TextInputType::text,
            .maxLines = 1,
            .autofocus = true,
            .textCapitalization = TextCapitalization::sentences,
            .ambient = materialMarkdownAmbient(),
        },
        dialog);
    field->setObjectName(QStringLiteral("renameField"));
    dialog->setContent(field);
    MaterialButton *cancel = dialog->addAction(QStringLiteral("Cancel"));
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    MaterialButton *save = dialog->addAction(QStringLiteral("Save"));
    connect(save, &QPushButton::clicked, this, [this, id, controller] { _submitRename(id, *controller); });
    _renameDialog = dialog;
    dialog->present();
}

void ChatScreen::_submitRename(ConversationId id, TextEditingController &controller)
{
    const QString name = controller.text().trimmed();
    if (name.isEmpty()) {
        _showError(QStringLiteral("Name cannot be empty"));
        return;
    }
    if (_renameDialog)
        _renameDialog->accept();
    _renameConversationOnServer(id, name);
}

QCoro::Task<void> ChatScreen::_renameConversationOnServer(ConversationId id, QString name)
{
    return _session.renameConversationOnServer(id, std::move(name));
}

void ChatScreen::_approveToolApproval(const QString &toolCallId)
{
    _session.approveToolApproval(toolCallId);
}

void ChatScreen::_rejectToolApproval(const QString &toolCallId)
{
    _session.rejectToolApproval(toolCallId);
}
