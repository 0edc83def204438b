/*
 * Parses the service's JSON websocket frames and routes each by its type to a handler, which
 * updates the message store, the conversation list, the connection state and the progress flags,
 * partly through callbacks given at construction. A frame is handled in one step by handleMessage,
 * or in two: decode parses it and prepares a history frame's messages on whichever thread runs it,
 * then handleMessage(DecodedFrame) dispatches the result or rethrows the decode error. _dispatch
 * reads the frame head, reports confirmations to the unconfirmed-message tracker, drops frames of
 * another conversation, and switches on the kind. Types missing from the table go through a
 * fallback keyed on the type name and the frame's members.
 */
#include "websocket_message_handler_service.h"

#include "../logger.h"
#include "../utils/json_fields.h"

#include <QByteArray>

#include <algorithm>

namespace {

using namespace JsonFields;

enum class FrameKind {
    LoadHistory,
    UserMessageReceived,
    MessageStart,
    MessageDelta,
    MessageEnd,
    RateLimitRetry,
    ServerErrorRetry,
    MessageError,
    CreditBalanceError,
    ToolBuildStart,
    ToolBuildDelta,
    ToolExecStart,
    ToolApprovalRequest,
    ToolApprovalResponse,
    ConversationsUpdated,
    ConversationActivity,
    ConversationStatus,
    Ping,
    Other,
};

FrameKind frameKind(const Json *type)
{
    // A missing, null or non-string type is Other, which leads to the fallback; so is any name not
    // in the table below.
    if (!type || !type->is_string())
        return FrameKind::Other;
    const std::string_view name = type->get_ref<const std::string &>();
    // Deltas dominate a streamed reply, so they are tried first.
    static constexpr std::pair<std::string_view, FrameKind> kinds[] = {
        {"message_delta", FrameKind::MessageDelta},
        {"tool_build_delta", FrameKind::ToolBuildDelta},
        {"load_history", FrameKind::LoadHistory},
        {"user_message_received", FrameKind::UserMessageReceived},
        {"message_start", FrameKind::MessageStart},
        {"message_end", FrameKind::MessageEnd},
        {"rate_limit_retry", FrameKind::RateLimitRetry},
        {"server_error_retry", FrameKind::ServerErrorRetry},
        {"message_error", FrameKind::MessageError},
        {"credit_balance_error", FrameKind::CreditBalanceError},
        {"tool_build_start", FrameKind::ToolBuildStart},
        {"tool_exec_start", FrameKind::ToolExecStart},
        {"tool_approval_request", FrameKind::ToolApprovalRequest},
        {"tool_approval_response", FrameKind::ToolApprovalResponse},
        {"conversations_updated", FrameKind::ConversationsUpdated},
        {"conversation_activity", FrameKind::ConversationActivity},
        {"conversation_status", FrameKind::ConversationStatus},
        {"ping", FrameKind::Ping},
    };
    for (const auto &[text, kind] : kinds)
        if (name == text)
            return kind;
    return FrameKind::Other;
}

// Frames of these kinds concern the session or the whole list, not one conversation.
bool passesConversationFilter(FrameKind kind)
{
    return kind == FrameKind::LoadHistory || kind == FrameKind::ConversationsUpdated || kind == FrameKind::Ping
        || kind == FrameKind::ConversationActivity || kind == FrameKind::ConversationStatus;
}

// The kind of the bubble of a reply still streaming. The handlers look for it only at index 0,
// which they treat as the newest message.
const QString kStreamingType = QStringLiteral("assistant_streaming");
// A tool_request frame's message_id carries this prefix in front of the message_id that its
// tool_build_start used as key.
constexpr std::string_view kToolRequestPrefix = "ui_tool_req_";

// The bubble text of a tool result: JSON held in a text is shown two-space indented.
QString toolResultText(const Json *result)
{
    // A frame without a result member shows the text "null".
    if (!result)
        return QStringLiteral("null");
    if (result->is_string()) {
        try {
            // For example, the string "{\"a\":1}" is re-encoded with indentation, while a plain
            // string such as "done" fails to parse and falls through to jsonTextForm.
            return encodeJson(parseJson(result->get_ref<const std::string &>()), 2);
        } catch (const std::exception &) {
            // not JSON (or too deep): the plain text form
        }
    }
    return jsonTextForm(*result);
}

ChatMessage historyMessage(const Json &item)
{
    requireObject(item, "history item");
    // A missing text becomes empty, and a missing isUser counts as false.
    const QString text = textForm(item, "text").value_or(QString());
    const bool isUser = boolean(item, "isUser").value_or(false);
    QString type = QStringLiteral("user");
    if (!isUser) {
        const std::optional<QString> itemType = textForm(item, "type");
        // A non-user item with no type, or with type "text", becomes "assistant"; any other type,
        // such as "tool_result", is kept as the bubble kind.
        type = !itemType || *itemType == QLatin1String("text") ? QStringLiteral("assistant") : *itemType;
    }
    const Json *toolInfo = object(item, "toolInfo");
    std::optional<QString> timestamp = textForm(item, "timestamp");
    return ChatMessage(isUser, std::move(type), text, std::nullopt,
                       toolInfo ? std::optional(ToolInfo::fromJson(*toolInfo)) : std::nullopt, std::nullopt,
                       std::move(timestamp));
}

// The messages of a history frame, oldest first, as they enter the store: the history of a
// frame is read here only, on whichever thread decodes it.
std::vector<ChatMessage> historyMessages(const Json &frame, const std::function<QString()> &newId)
{
    std::vector<ChatMessage> history;
    // A frame without a history list gives an empty history.
    if (const Json *items = list(frame, "history")) {
        history.reserve(items->size());
        for (const Json &item : *items)
            history.push_back(historyMessage(item));
    }
    // Ids are handed out only after every item has been parsed, so an item that throws leaves
    // newId uncalled.
    for (ChatMessage &message : history)
        message.id = newId();
    return history;
}

// What every frame's handling starts with; it throws for a frame that is not an object or
// whose conversation id is not an integer.
struct FrameHead {
    const Json *type;
    std::optional<ConversationId> conversationId;
    FrameKind kind;
};

FrameHead readHead(const Json &frame)
{
    requireObject(frame, "frame");
    const Json *type = member(frame, "type");
    // A null type counts as absent, so the fallback treats such a frame as one without a type.
    if (type && type->is_null())
        type = nullptr;
    const std::optional<ConversationId> conversationId = integer(frame, "conversation_id");
    return {type, conversationId, frameKind(type)};
}

// A lenient reader (like textIfText) for where a frame may still be dropped, so a member of
// another kind must not end its handling.
bool isTextOrNone(const Json &object, const char *key)
{
    // Only a present value of another kind gives false, which makes _dispatch skip the
    // confirmation instead of failing the frame.
    const Json *value = member(object, key);
    return !value || value->is_null() || value->is_string();
}

} // namespace

WebSocketMessageHandlerService::WebSocketMessageHandlerService(
    MessageService &messageService, ConversationService &conversationService, ConnectionStateService &connectionState,
    AppStateService &appState, std::function<bool()> isMounted, std::function<void()> onStateChanged,
    std::function<void(ChatMessage)> addMessage, std::function<void()> finalizeStreamingMessage,
    std::function<void()> removeConnectionStatusMessages)
    : messageService(messageService), conversationService(conversationService), connectionState(connectionState),
      appState(appState), isMounted(std::move(isMounted)), onStateChanged(std::move(onStateChanged)),
      addMessage(std::move(addMessage)), finalizeStreamingMessage(std::move(finalizeStreamingMessage)),
      removeConnectionStatusMessages(std::move(removeConnectionStatusMessages))
{
}

void WebSocketMessageHandlerService::handleMessage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // The text is re-encoded to UTF-8 for the parser, and the frame is then handled on this
    // thread, its history included.
    handleMessage(std::string_view(utf8.constData(), size_t(utf8.size())));
}

void WebSocketMessageHandlerService::handleMessage(std::string_view utf8)
{
    // Parse errors reach the caller. No decoded history is passed, so a history frame's items are
    // read while it is dispatched.
    _dispatch(parseJson(utf8));
}

void WebSocketMessageHandlerService::handleMessage(DecodedFrame decoded)
{
    // An exception caught during decode is rethrown here, so the caller meets it where the frame
    // is handled.
    if (decoded.error)
        std::rethrow_exception(decoded.error);
    _dispatch(*decoded.frame, decoded.history ? &*decoded.history : nullptr);
}

DecodedFrame WebSocketMessageHandlerService::decode(const QString &text)
{
    DecodedFrame decoded;
    try {
        const QByteArray utf8 = text.toUtf8();
        auto frame = std::make_shared<Json>(parseJson(std::string_view(utf8.constData(), size_t(utf8.size()))));
        // The same reads, in the same order, as the frame's handling: what would stop it stops
        // it here.
        if (readHead(*frame).kind == FrameKind::LoadHistory) {
            // Ids come from the static MessageService::randomUuidV4, which needs no store;
            // _handleLoadHistory replaces them when the store makes its ids another way.
            decoded.history = historyMessages(*frame, &MessageService::randomUuidV4);
            // The items' JSON is freed here rather than on the thread that handles the frame.
            frame->erase("history");
        }
        decoded.frame = std::move(frame);
    } catch (...) {
        // Resetting drops any frame or history already built, so a failed decode carries only the
        // error.
        decoded = DecodedFrame{};
        decoded.error = std::current_exception();
    }
    return decoded;
}

void WebSocketMessageHandlerService::_dispatch(const Json &frame, std::vector<ChatMessage> *decodedHistory)
{
    // readHead throws for a non-object frame or a non-integer conversation id before anything is
    // handled.
    const auto [type, conversationId, kind] = readHead(frame);

    // A confirmation counts also when the filter drops it: the message was sent before a
    // switch and the service took it all the same.
    if (kind == FrameKind::UserMessageReceived && unconfirmedMessages && isTextOrNone(frame, "message"))
        unconfirmedMessages->messageConfirmed(conversationId, textIfText(frame, "message"));

    // A frame is dropped only when it names a conversation, one is open, and the two differ;
    // frames without an id, or with none open, pass. Example: with 5 open, a message_delta for 7
    // is dropped, while a load_history for 7 passes.
    if (!passesConversationFilter(kind) && conversationId && conversationService.currentConversationId
        && *conversationId != *conversationService.currentConversationId)
        return;

    switch (kind) {
    case FrameKind::LoadHistory:
        return _handleLoadHistory(frame, conversationId, decodedHistory);
    case FrameKind::UserMessageReceived:
        return _handleUserMessageReceived(frame);
    case FrameKind::MessageStart:
        return _handleMessageStart(frame);
    case FrameKind::MessageDelta:
        return _handleMessageDelta(frame);
    case FrameKind::MessageEnd:
        return _handleMessageEnd(frame);
    case FrameKind::RateLimitRetry:
        // Rate-limit retries also get the mount check and the app's timers; the error kinds below
        // get only the bundled callbacks.
        return connectionState.handleRateLimitRetry(frame, isMounted, onStateChanged, appState.timers);
    case FrameKind::ServerErrorRetry:
        return connectionState.handleServerErrorRetry(frame, onStateChanged);
    case FrameKind::MessageError:
        return connectionState.handleMessageError(frame, _errorMessageCallbacks());
    case FrameKind::CreditBalanceError:
        return connectionState.handleCreditBalanceError(frame, _errorMessageCallbacks());
    case FrameKind::ToolBuildStart:
        return _handleToolBuildStart(frame);
    case FrameKind::ToolBuildDelta:
        return _handleToolBuildDelta(frame);
    case FrameKind::ToolExecStart:
        return _handleToolExecStart();
    case FrameKind::ToolApprovalRequest:
        return _handleToolApprovalRequest(frame);
    case FrameKind::ToolApprovalResponse:
        return _handleToolApprovalResponse(frame);
    case FrameKind::ConversationsUpdated:
        return _handleConversationsUpdated(frame);
    case FrameKind::ConversationActivity:
        return _handleConversationActivity(conversationId);
    case FrameKind::ConversationStatus:
        return _handleConversationStatus(frame);
    case FrameKind::Ping:
        // A ping changes nothing here.
        return;
    case FrameKind::Other:
        // The raw type goes along so the fallback can match names that are not in the table.
        return _handleFallback(frame, type);
    }
}

// ---- history and the conversation list -------------------------------------

void WebSocketMessageHandlerService::_handleLoadHistory(const Json &frame,
                                                        std::optional<ConversationId> conversationId,
                                                        std::vector<ChatMessage> *decodedHistory)
{
    std::vector<ChatMessage> history;
    if (decodedHistory) {
        // The history is taken by move, which leaves the DecodedFrame it came from without
        // messages.
        history = std::move(*decodedHistory);
        // Decoded with random ids; a store that makes its ids otherwise gives them here.
        if (!messageService.makesRandomIds())
            for (ChatMessage &message : history)
                message.id = messageService.uuid();
    } else {
        // Without a predecoded history, the items are read here and get the store's own ids.
        history = historyMessages(frame, messageService.uuid);
    }
    // This is settled before the store takes the history, since the vector is moved into it next.
    const QStringList notSent
        = unconfirmedMessages ? unconfirmedMessages->historyLoaded(conversationId, history) : QStringList();

    // onStateChanged is called before the changes it announces.
    onStateChanged();
    messageService.replaceMessages(std::move(history));
    // The store holds the new history before showLoadedHistory runs; leftover status bubbles and
    // tool and streaming state are cleared after it.
    conversationService.showLoadedHistory(conversationId);
    removeConnectionStatusMessages();
    messageService.clearToolState();
    messageService.clearStreamingState();

    // A loaded history clears the rate-limit and server-error state.
    connectionState.isRateLimited = false;
    connectionState.rateLimitRetryTime.reset();
    connectionState.hasServerError = false;
    connectionState.serverErrorMessage.clear();

    // The texts are handed back last, after the store shows the new history. Without a receiver
    // they are dropped, and the tracker has already forgotten them.
    if (!notSent.isEmpty() && onMessagesNotSent)
        onMessagesNotSent(notSent);
}

void WebSocketMessageHandlerService::_handleConversationsUpdated(const Json &frame)
{
    const std::optional<QString> action = text(frame, "action");
    const Json *conversation = object(frame, "conversation");
    // A frame without a conversation object changes nothing.
    if (!conversation)
        return;
    ConversationInfo info = ConversationInfo::fromJson(*conversation);
    // The conversation is read for any action, but actions other than created and renamed change
    // nothing.
    if (action == QLatin1String("created"))
        conversationService.addCreatedConversation(std::move(info));
    else if (action == QLatin1String("renamed"))
        conversationService.replaceConversation(std::move(info));
}

void WebSocketMessageHandlerService::_handleConversationActivity(std::optional<ConversationId> conversationId)
{
    // Activity in the open conversation, or without an id, adds no unread mark.
    if (!conversationId || conversationId == conversationService.currentConversationId)
        return;
    conversationService.incrementUnread(*conversationId);
}

void WebSocketMessageHandlerService::_handleConversationStatus(const Json &frame)
{
    // A missing is_processing counts as false, and that also clears cancelling.
    const bool processing = boolean(frame, "is_processing").value_or(false);
    onStateChanged();
    appState.progressState.isProcessing = processing;
    if (!processing)
        appState.progressState.isCancelling = false;
}

// ---- streamed replies ------------------------------------------------------

void WebSocketMessageHandlerService::_handleUserMessageReceived(const Json &frame)
{
    std::optional<QString> timestamp = text(frame, "timestamp");
    const std::optional<QString> message = text(frame, "message");
    const auto &messages = messageService.messages();
    // A newest user bubble without a timestamp is taken as the local echo of the sent message and
    // only gains the service's timestamp, which may itself be absent; no second bubble is added.
    if (!messages.empty() && messages.front().isUser && !messages.front().timestamp) {
        messageService.updateMessage(0, [&](ChatMessage &newest) { newest.timestamp = std::move(timestamp); });
        return;
    }
    // Otherwise a user bubble is added only for a non-empty text.
    if (message && !message->isEmpty())
        addMessage(ChatMessage(true, QStringLiteral("user"), *message, std::nullopt, std::nullopt, std::nullopt,
                               std::move(timestamp)));
}

void WebSocketMessageHandlerService::_handleMessageStart(const Json &frame)
{
    std::optional<QString> messageId = text(frame, "message_id");
    std::optional<QString> timestamp = text(frame, "timestamp");
    // An unfinished previous stream is finalized before the new bubble is inserted.
    if (messageService.streamingMessageId) {
        AppLogger::warning(QStringLiteral("New message_start received before previous stream ended."));
        finalizeStreamingMessage();
    }
    onStateChanged();
    messageService.streamingMessageId = std::move(messageId);
    messageService.streamingText.clear();
    // Inserted directly: the streaming bubble has no id, mounted or not.
    messageService.insertMessage(
        ChatMessage(false, kStreamingType, QString(), std::nullopt, std::nullopt, std::nullopt, std::move(timestamp)));
}

void WebSocketMessageHandlerService::_handleMessageDelta(const Json &frame)
{
    // A missing delta still goes through appendToStreamingMessage, with empty text.
    const std::string_view delta = utf8Text(frame, "delta").value_or(std::string_view());
    const auto &messages = messageService.messages();
    // Deltas apply only while the newest bubble is the streaming one; otherwise they are dropped
    // with a warning.
    if (messages.empty() || messages.front().type != kStreamingType) {
        AppLogger::warning(QStringLiteral("Received message_delta without an active streaming message."));
        return;
    }
    messageService.appendToStreamingMessage(delta);
}

void WebSocketMessageHandlerService::_handleMessageEnd(const Json &frame)
{
    const Json *usage = object(frame, "token_usage");
    const auto &messages = messageService.messages();
    // Without a streaming bubble at the front no bubble changes, but the stream is still finalized
    // and the progress flags are cleared.
    if (!messages.empty() && messages.front().type == kStreamingType) {
        messageService.updateMessage(0, [&](ChatMessage &streaming) {
            streaming.type = QStringLiteral("assistant");
            streaming.tokenUsage = usage ? std::optional(TokenUsage::fromJson(*usage)) : std::nullopt;
        });
    }
    finalizeStreamingMessage();
    onStateChanged();
    appState.progressState.isProcessing = false;
    appState.progressState.isCancelling = false;
}

// ---- tool calls and approvals ----------------------------------------------

void WebSocketMessageHandlerService::_handleToolBuildStart(const Json &frame)
{
    const std::optional<QString> messageId = text(frame, "message_id");
    const Json *tools = list(frame, "tools");
    onStateChanged();

    // pendingToolIds is rebuilt from this frame: ids from an earlier build are dropped, and
    // entries with an empty or missing id are left out.
    messageService.pendingToolIds.clear();
    if (tools) {
        for (const Json &tool : *tools) {
            // requireObject makes a non-object entry throw.
            const QString id = text(requireObject(tool, "tools entry"), "id").value_or(QString());
            if (!id.isEmpty())
                messageService.pendingToolIds.insert(id);
        }
    }

    ToolInfo toolInfo;
    if (tools) {
        toolInfo.tools.reserve(qsizetype(tools->size()));
        for (const Json &tool : *tools) {
            const Json *arguments = member(tool, "arguments");
            // Missing or null arguments become an empty JSON string, the form that
            // tool_build_delta appends text to.
            toolInfo.tools.push_back({.id = text(tool, "id"),
                                      .tool = textIfText(tool, "tool"),
                                      .input = arguments && !arguments->is_null() ? *arguments : Json("")});
        }
    }

    // The placeholder gets its id from addMessage, which only happens while the
    // screen is mounted.
    const size_t before = messageService.messages().size();
    addMessage(ChatMessage(false, QStringLiteral("tool_request"), QString(), std::nullopt, std::move(toolInfo)));
    // Growth of the store is what shows whether addMessage added the placeholder.
    const bool added = messageService.messages().size() > before;
    // The mapping from this frame's message_id to the placeholder's id is what tool_build_delta
    // and tool_request look up. It is recorded only if the bubble was added and given an id.
    if (messageId && added && messageService.messages().front().id)
        messageService.toolPlaceholderIds.insert(*messageId, *messageService.messages().front().id);
}

void WebSocketMessageHandlerService::_handleToolBuildDelta(const Json &frame)
{
    const std::optional<QString> messageId = text(frame, "message_id");
    const std::optional<QString> toolId = text(frame, "tool_id");
    const QString delta = text(frame, "arguments_delta").value_or(QString());
    // A delta is dropped when it has no message_id, when its message has no placeholder, or when
    // the placeholder is gone from the store.
    if (!messageId)
        return;
    const auto placeholderId = messageService.toolPlaceholderIds.constFind(*messageId);
    if (placeholderId == messageService.toolPlaceholderIds.cend())
        return;
    const std::optional<std::size_t> placeholder = messageService.indexOfId(*placeholderId);
    if (!placeholder)
        return;

    // Which entry the delta belongs to is found before anything changes: a malformed entry
    // stops the frame with the placeholder as it was.
    const std::optional<ToolInfo> &toolInfo = messageService.messages()[*placeholder].toolInfo;
    if (toolInfo && toolInfo->toolsMalformed)
        throw JsonTypeError("expected a list for tools");
    std::optional<qsizetype> target;
    if (toolInfo) {
        for (qsizetype i = 0; i < toolInfo->tools.size(); ++i) {
            const ToolCall &tool = toolInfo->tools[i];
            if (tool.malformed)
                throw JsonTypeError("expected an object for tools entry");
            // Without a tool_id the first entry takes the delta; otherwise the first entry with
            // that id does. A malformed entry met before the target throws.
            if (!toolId || tool.id == toolId) {
                target = i;
                break;
            }
        }
    }
    // No matching entry, or a placeholder without toolInfo, drops the delta.
    if (!target)
        return;
    messageService.updateMessage(*placeholder, [&](ChatMessage &message) {
        ToolCall &entry = message.toolInfo->tools[*target];
        // The arguments build up as one JSON string: the text form of the input so far plus the
        // delta, with a null input counting as empty.
        const QString current = entry.input.isNull() ? QString() : jsonTextForm(entry.input.json());
        entry.input = Json(toStdString(current + delta));
    });
}

void WebSocketMessageHandlerService::_handleToolExecStart()
{
    onStateChanged();
    appState.progressState.isProcessing = true;
}

void WebSocketMessageHandlerService::_handleToolApprovalRequest(const Json &frame)
{
    const std::optional<QString> toolCallId = text(frame, "tool_call_id");
    const std::optional<QString> toolName = text(frame, "tool_name");
    const Json *arguments = object(frame, "arguments");
    // All three members are required, and arguments must be an object; otherwise nothing is shown.
    if (!toolCallId || !toolName || !arguments)
        return;
    std::optional<QString> timestamp = text(frame, "timestamp");
    // For example, tool_name "search" gives the text "Tool approval needed for search".
    addMessage(ChatMessage(false, QStringLiteral("tool_approval_request"),
                           QStringLiteral("Tool approval needed for ") + *toolName, std::nullopt, std::nullopt,
                           ToolApprovalInfo{toolCallId, toolName, *arguments}, std::move(timestamp)));
}

void WebSocketMessageHandlerService::_handleToolApprovalResponse(const Json &frame)
{
    const std::optional<QString> toolCallId = text(frame, "tool_call_id");
    const std::optional<bool> approved = boolean(frame, "approved");
    // Responses are only logged; no bubble or state changes.
    if (!toolCallId || !approved)
        return;
    AppLogger::info(QStringLiteral("Tool approval ")
                    + (*approved ? QStringLiteral("approved") : QStringLiteral("rejected"))
                    + QStringLiteral(" for call ") + *toolCallId);
}

ConnectionStateService::ErrorMessageCallbacks WebSocketMessageHandlerService::_errorMessageCallbacks()
{
    // The lambdas capture this, so these callbacks are valid only while the handler exists.
    return {addMessage, [this] { _clearStreamingId(); }, [this] { _clearPendingTools(); }, onStateChanged,
            finalizeStreamingMessage};
}

void WebSocketMessageHandlerService::_clearStreamingId()
{
    onStateChanged();
    messageService.streamingMessageId.reset();
}

void WebSocketMessageHandlerService::_clearPendingTools()
{
    onStateChanged();
    messageService.pendingToolIds.clear();
}

// ---- the fallback ----------------------------------------------------------

void WebSocketMessageHandlerService::_handleFallback(const Json &frame, const Json *type)
{
    // Three types that are not in the table are matched by name here, before the frame's members
    // are looked at.
    if (type && type->is_string()) {
        const std::string &name = type->get_ref<const std::string &>();
        if (name == "tool_request")
            return _handleToolRequest(frame);
        if (name == "tool_result")
            return _handleToolResult(frame);
        if (name == "error")
            return _handleError(frame);
    }
    // Any frame with a response member becomes an assistant bubble; requireText throws if that
    // member is not text.
    if (const Json *response = member(frame, "response")) {
        const QString reply = requireText(*response, "response");
        addMessage(ChatMessage(false, QStringLiteral("assistant"), reply, std::nullopt, std::nullopt, std::nullopt,
                               text(frame, "timestamp")));
        return;
    }
    // An error member counts only when the frame has a type. Example: {"type":"x","error":"boom"}
    // gives an error bubble "boom", while {"error":"boom"} falls through to _handleUnexpected.
    if (type) {
        if (const Json *error = member(frame, "error")) {
            const QString errorText = requireText(*error, "error");
            addMessage(ChatMessage(false, QStringLiteral("error"), errorText, std::nullopt, std::nullopt,
                                   std::nullopt, text(frame, "timestamp")));
            return;
        }
    }
    _handleUnexpected(frame);
}

void WebSocketMessageHandlerService::_handleToolRequest(const Json &frame)
{
    const std::optional<QString> messageId = text(frame, "message_id");
    std::optional<std::size_t> placeholder;
    // For example, message_id "ui_tool_req_m1" looks up the placeholder recorded for "m1". Any
    // other id, or an unknown one, adds a new bubble instead.
    if (messageId && messageId->startsWith(QLatin1String(kToolRequestPrefix.data(), kToolRequestPrefix.size()))) {
        const auto placeholderId
            = messageService.toolPlaceholderIds.constFind(messageId->mid(qsizetype(kToolRequestPrefix.size())));
        if (placeholderId != messageService.toolPlaceholderIds.cend())
            placeholder = messageService.indexOfId(*placeholderId);
    }

    std::optional<ChatMessage> request;
    if (placeholder) {
        const Json *toolInfo = object(frame, "toolInfo");
        messageService.updateMessage(*placeholder, [&](ChatMessage &message) {
            // The placeholder's toolInfo is replaced by the frame's, and cleared when the frame
            // has none; its text changes only when a message is given.
            message.toolInfo = toolInfo ? std::optional(ToolInfo::fromJson(*toolInfo)) : std::nullopt;
            if (std::optional<QString> text = textForm(frame, "message"))
                message.setText(std::move(*text));
        });
    } else {
        const std::optional<QString> message = text(frame, "message");
        const Json *toolInfo = object(frame, "toolInfo");
        std::optional<QString> timestamp = text(frame, "timestamp");
        // The default text covers a frame without a message.
        request.emplace(false, QStringLiteral("tool_request"),
                        message.value_or(QStringLiteral("Tool request initiated")), std::nullopt,
                        toolInfo ? std::optional(ToolInfo::fromJson(*toolInfo)) : std::nullopt, std::nullopt,
                        std::move(timestamp));
    }
    // Either way the session is marked as processing, and only then is a new bubble added.
    onStateChanged();
    appState.progressState.isProcessing = true;
    if (request)
        addMessage(std::move(*request));
}

void WebSocketMessageHandlerService::_handleToolResult(const Json &frame)
{
    const QString resultText = toolResultText(member(frame, "result"));
    if (const std::optional<QString> toolCallId = text(frame, "tool_call_id")) {
        onStateChanged();
        // A result settles its call, so its id leaves pendingToolIds.
        messageService.pendingToolIds.remove(*toolCallId);
    }
    ToolInfo toolInfo;
    toolInfo.tool = textIfText(frame, "tool");
    const Json *isError = member(frame, "is_error");
    // Only a boolean true marks the result as an error; a string such as "true" does not.
    toolInfo.isError = isError && isError->is_boolean() && isError->get<bool>();
    std::optional<QString> timestamp = text(frame, "timestamp");
    addMessage(ChatMessage(false, QStringLiteral("tool_result"), resultText, std::nullopt, std::move(toolInfo),
                           std::nullopt, std::move(timestamp)));
}

void WebSocketMessageHandlerService::_handleError(const Json &frame)
{
    // A missing error member shows "Unknown server error".
    const QString errorText = textForm(frame, "error").value_or(QStringLiteral("Unknown server error"));
    onStateChanged();
    connectionState.hasServerError = true;
    connectionState.serverErrorMessage = errorText;
    // The streaming bubble keeps its kind and text; only the open reply is forgotten.
    messageService.streamingMessageId.reset();
    messageService.pendingToolIds.clear();
    // Processing stops, but cancelling is left as it is, unlike at message_end.
    appState.progressState.isProcessing = false;
    addMessage(ChatMessage(false, QStringLiteral("error"), errorText, std::nullopt, std::nullopt, std::nullopt,
                           text(frame, "timestamp")));
}

void WebSocketMessageHandlerService::_handleUnexpected(const Json &frame)
{
    // The whole frame is logged, and its encoded form is shown in an error bubble.
    AppLogger::warning(QStringLiteral("Received unexpected message structure: ") + jsonTextForm(frame));
    addMessage(ChatMessage(false, QStringLiteral("error"),
                           QStringLiteral("Received unexpected message: ") + encodeJson(frame)));
}
