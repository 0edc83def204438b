#pragma once

// The chat page under the title bar: the message list filling the height, the status line and
// the input row. A tap on the body that no control inside takes hides the quote overlay.

#include "widgets/chat_input_area.h"
#include "widgets/chat_message_list.h"
#include "widgets/chat_status_bar.h"

#include <QWidget>

class ChatBody : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        ChatHistory messages; // newest first
        ScrollController *scrollController = nullptr;
        bool isLoadingHistory = false;
        ExpansionStates expansionStates;
        ToggleToolExpansionCallback onToggleToolExpansion;
        std::function<QCoro::Task<void>()> onRefresh;
        std::function<void()> onTapOutsideSelection;
        MessageFormattingPtr formatting;
        TapLinkCallback onTapLink;
        ToolCallIdCallback onApproveTool;
        ToolCallIdCallback onRejectTool;
        SelectableMarkdownWidgetForMessage::TextSelectedWithContextCallback onTextSelectedWithContext;
        bool isReconnecting = false;
        std::optional<QDateTime> nextReconnectTime;
        std::function<void()> onReconnectNow;
        bool isRateLimited = false;
        std::optional<QDateTime> rateLimitRetryTime;
        qint64 rateLimitAttempt = 0;
        qint64 rateLimitMaxAttempts = 0;
        QString rateLimitMessage;
        bool hasServerError = false;
        QString serverErrorMessage;
        std::function<void()> onRetryAfterServerError;
        bool showBottomProgress = false;
        QString ellipsis;
        TextEditingController *messageController = nullptr;
        FocusNode *focusNode = nullptr;
        std::optional<ConversationId> currentConversationId;
        bool isCancelling = false;
        bool isProcessing = false;
        std::function<void()> onSendMessage;
        std::function<void()> onStop;
    };

    // The views a build may hand new inputs to.
    enum class Part { list = 0x1, statusBar = 0x2, inputArea = 0x4 };
    Q_DECLARE_FLAGS(Parts, Part)

    explicit ChatBody(Props props, QWidget *parent = nullptr, const QDateTime &now = QDateTime::currentDateTime());

    // Takes the inputs of a new build; the status line's countdowns are measured from `now`.
    void setProps(Props props, const QDateTime &now = QDateTime::currentDateTime());
    // Takes the inputs of a build that changed only what `changed` shows: the other views keep
    // theirs, and the list takes only the messages and the tiles' states (its callbacks and
    // formatting stay those it was given).
    void setProps(Props props, Parts changed, const QDateTime &now);
    const Props &props() const { return _props; }

    ChatMessageList *messageList() const { return _list; }
    ChatStatusBar *statusBar() const { return _status; }
    ChatInputArea *inputArea() const { return _input; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ChatMessageList::Props _listProps() const;
    ChatStatusBar::Props _statusProps() const;
    ChatInputArea::Props _inputProps() const;

    Props _props;
    ChatMessageList *_list;
    ChatStatusBar *_status;
    ChatInputArea *_input;
    bool _pressed = false;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(ChatBody::Parts)
