#pragma once

#include "../chat_message.h"
#include "app_state_service.h"
#include "connection_state_service.h"
#include "conversation_service.h"
#include "message_service.h"
#include "unconfirmed_message_service.h"

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

// A frame decoded ahead of its turn, on any thread: plain data that depends on nothing the
// session may change meanwhile. A history's items are already its messages, with their ids.
struct DecodedFrame {
    std::shared_ptr<const Json> frame;
    // The messages of a "load_history" frame, oldest first; its "history" member is gone from
    // `frame` then.
    std::optional<std::vector<ChatMessage>> history;
    // Why the frame cannot be handled; raised again at its turn.
    std::exception_ptr error;
};

// The one entry for every frame the service sends over the session. It keeps
// no state of its own: it changes the stores, the connection state and the
// progress flags, and asks the controller for redraws through the callbacks.
class WebSocketMessageHandlerService {
public:
    WebSocketMessageHandlerService(MessageService &messageService, ConversationService &conversationService,
                                   ConnectionStateService &connectionState, AppStateService &appState,
                                   std::function<bool()> isMounted, std::function<void()> onStateChanged,
                                   std::function<void(ChatMessage)> addMessage,
                                   std::function<void()> finalizeStreamingMessage,
                                   std::function<void()> removeConnectionStatusMessages);

    MessageService &messageService;
    ConversationService &conversationService;
    ConnectionStateService &connectionState;
    AppStateService &appState;
    std::function<bool()> isMounted;
    std::function<void()> onStateChanged;
    std::function<void(ChatMessage)> addMessage;
    std::function<void()> finalizeStreamingMessage;
    std::function<void()> removeConnectionStatusMessages;
    // Optional: the user's messages the service has not confirmed yet. Confirmations of every
    // conversation reach it; a history that lacks messages lost with a connection hands their
    // texts to `onMessagesNotSent` once the history is in place.
    UnconfirmedMessageService *unconfirmedMessages = nullptr;
    std::function<void(const QStringList &texts)> onMessagesNotSent;

    // Handles one text frame. A frame that is not a JSON object, or a member of
    // the wrong kind, throws (JsonTypeError, or nlohmann's parse error): the
    // handling of that frame stops there and whatever it changed before stays
    // changed. The caller catches, logs and goes on with the next frame.
    void handleMessage(const QString &text);
    void handleMessage(std::string_view utf8);
    // Handles a frame that `decode` prepared; throws what decoding it raised.
    void handleMessage(DecodedFrame decoded);

    // Everything of a frame's handling that reads only the frame: decoding, and turning a
    // history's items into messages (with random ids). Safe on any thread; never throws.
    static DecodedFrame decode(const QString &text);

private:
    void _dispatch(const Json &frame, std::vector<ChatMessage> *decodedHistory = nullptr);
    void _handleLoadHistory(const Json &frame, std::optional<ConversationId> conversationId,
                            std::vector<ChatMessage> *decodedHistory);
    void _handleUserMessageReceived(const Json &frame);
    void _handleMessageStart(const Json &frame);
    void _handleMessageDelta(const Json &frame);
    void _handleMessageEnd(const Json &frame);
    void _handleToolBuildStart(const Json &frame);
    void _handleToolBuildDelta(const Json &frame);
    void _handleToolExecStart();
    void _handleToolApprovalRequest(const Json &frame);
    void _handleToolApprovalResponse(const Json &frame);
    void _handleConversationsUpdated(const Json &frame);
    void _handleConversationActivity(std::optional<ConversationId> conversationId);
    void _handleConversationStatus(const Json &frame);
    void _handleFallback(const Json &frame, const Json *type);
    void _handleToolRequest(const Json &frame);
    void _handleToolResult(const Json &frame);
    void _handleError(const Json &frame);
    void _handleUnexpected(const Json &frame);

    // The callbacks handed to the connection state with message and credit errors.
    ConnectionStateService::ErrorMessageCallbacks _errorMessageCallbacks();
    void _clearStreamingId();
    void _clearPendingTools();
};
