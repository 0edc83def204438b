// The user's conversations: the list and its drawer, creating, switching, reloading and renaming;
// and the answers to tool approval requests.

#include "chat_screen.h"

#include "auto_direction_textfield.h"
#include "logger.h"
#include "services/api_service.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/material_markdown.h"
#include "widgets/slide_over_drawer.h"

#include <QTimer>

#include <algorithm>

QCoro::Task<void> ChatScreen::_fetchConversations()
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _username;
    redraw([this] { _conversationService.setLoadingConversations(); });
    const ApiResponse<QList<ConversationInfo>> response = co_await ApiService::fetchConversations(_getAuthHeaders());
    if (!self || !self->isMounted() || _isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success && response.data) {
        redraw([&] { _conversationService.updateConversations({response.data->begin(), response.data->end()}); });
    } else if (response.isUnauthorized) {
        _logout();
    } else {
        redraw([this] { _conversationService.setConversationsError(); });
        _addMessage(ChatMessage(false, QStringLiteral("error"),
                                response.error.value_or(QStringLiteral("Error fetching conversations"))));
    }
}

QCoro::Task<void> ChatScreen::_createNewConversation()
{
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _username;
    const ApiResponse<Json> response = co_await ApiService::createNewConversation(_getAuthHeaders());
    if (!self || _isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success && response.data) {
        std::optional<ConversationId> id;
        const Json &created = *response.data;
        if (const auto it = created.find("id"); it != created.end() && !it->is_null()) {
            if (it->is_number_integer()) {
                id = it->get<ConversationId>();
            } else {
                // Created, but which one is unknown: say so; the list shows it all the same.
                AppLogger::warning(QStringLiteral("Created conversation has no integer id: ") + jsonTextForm(*it));
                _addMessage(ChatMessage(false, QStringLiteral("error"), QStringLiteral("Error creating conversation")));
            }
        }
        co_await _fetchConversations();
        if (!self || _isAnotherUsersLogin(requestedAs))
            co_return;
        if (id)
            _switchConversation(*id);
    } else if (response.isUnauthorized) {
        _logout();
    } else {
        _addMessage(ChatMessage(false, QStringLiteral("error"),
                                response.error.value_or(QStringLiteral("Error creating conversation"))));
    }
}

void ChatScreen::_resetForHistory()
{
    _messageService.clearMessages();
    _messageService.clearToolState();
    _messageService.clearStreamingState();
    ConnectionStateService &connection = connectionState();
    connection.isRateLimited = false;
    connection.rateLimitRetryTime.reset();
    connection.hasServerError = false;
    connection.serverErrorMessage.clear();
}

void ChatScreen::_writeConversationFrame(const char *type, ConversationId id)
{
    // Without an open channel the next connection's history brings the conversation.
    if (!_webSocketService || !_webSocketService->channel || _webSocketService->channel->isClosed())
        return;
    Json frame = Json::object();
    frame["type"] = type;
    frame["conversation_id"] = id;
    _webSocketService->channel->add(encodeJson(frame));
}

void ChatScreen::_switchConversation(ConversationId id)
{
    if (_conversationService.canSwitchConversation(id)) {
        AppLogger::info(QStringLiteral("Switching to conversation: ") + QString::number(id));
        redraw([&] {
            _conversationService.switchToConversation(id);
            _resetForHistory();
        });
        _writeConversationFrame("switch_conversation", id);
    }
    // Closing a drawer that is already closed does nothing, so this never takes away more than
    // the drawer.
    if (_conversationsDrawer)
        _conversationsDrawer->close();
}

void ChatScreen::_reloadConversation()
{
    if (!_conversationService.canReloadConversation())
        return;
    const ConversationId id = *_conversationService.currentConversationId;
    AppLogger::info(QStringLiteral("Reloading current conversation: ") + QString::number(id));
    redraw([this] {
        _conversationService.startReloading();
        _resetForHistory();
    });
    _writeConversationFrame("reload_conversation", id);
}

ConversationsDrawer::Props ChatScreen::_buildConversationsDrawer()
{
    ConversationService &conversations = _conversationService;
    if (conversations.isReloading && !conversations.isLoadingConversations) {
        // The first look at the list after a reload fetches it again, once.
        conversations.isReloading = false;
        QMetaObject::invokeMethod(this, [this] { _fetchConversations(); }, Qt::QueuedConnection);
    }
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
    const std::optional<ConversationId> id = _conversationService.currentConversationId;
    const std::optional<ConversationInfo> record = id ? _conversationService.getConversationById(*id) : std::nullopt;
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
    if (!isMounted() || !_isLoggedIn)
        co_return;
    QPointer<ChatScreen> self = this;
    const std::optional<QString> requestedAs = _username;
    const ApiResponse<NoData> response = co_await ApiService::renameConversation(id, name, _getAuthHeaders());
    if (!self || _isAnotherUsersLogin(requestedAs))
        co_return;
    if (response.success) {
        // The new name arrives with the list.
        co_await _fetchConversations();
    } else if (response.isUnauthorized) {
        _logout();
    } else {
        _showError(response.error.value_or(QStringLiteral("Error renaming conversation")));
    }
}

void ChatScreen::_answerToolApproval(const QString &toolCallId, bool approved)
{
    Json data = Json::object();
    data["tool_call_id"] = toStdString(toolCallId);
    data["approved"] = approved;
    data["conversation_id"] = _currentConversationIdJson();
    _sendWebSocketMessage(QStringLiteral("tool_approval_response"), data);
    _removeApprovalMessage(toolCallId);
}

void ChatScreen::_approveToolApproval(const QString &toolCallId)
{
    _answerToolApproval(toolCallId, true);
}

void ChatScreen::_rejectToolApproval(const QString &toolCallId)
{
    _answerToolApproval(toolCallId, false);
}

void ChatScreen::_removeApprovalMessage(const QString &toolCallId)
{
    const std::string id = toStdString(toolCallId);
    redraw([&] {
        std::erase_if(_messageService.messages, [&](const ChatMessage &message) {
            if (message.type != QLatin1String("tool_approval_request") || !message.approvalInfo)
                return false;
            const Json &info = *message.approvalInfo;
            const auto it = info.find("tool_call_id");
            return it != info.end() && it->is_string() && it->get<std::string>() == id;
        });
    });
}
