#pragma once

// The chat's input row: a text field that grows with its text up to half the window's height,
// and beside it a send button that turns into a stop button while a run is going. Both are
// enabled only while the chat can take a message.

#include "auto_direction_textfield.h"
#include "models/conversation_info.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class IconButton;

class ChatInputArea : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        TextEditingController *messageController = nullptr;
        FocusNode *focusNode = nullptr;
        bool isReconnecting = false;
        bool isRateLimited = false;
        bool hasServerError = false;
        bool isLoadingHistory = false;
        std::optional<ConversationId> currentConversationId;
        bool isCancelling = false;
        bool isProcessing = false;
        std::function<void()> onSendMessage;
        std::function<void()> onStop; // set only while a run can be stopped
    };

    explicit ChatInputArea(Props props, QWidget *parent = nullptr);

    void setProps(Props props);
    const Props &props() const { return _props; }

    // Whether a message may be sent now; the field is enabled by the same rule.
    bool _canSendMessage() const;
    bool _isEnabled() const { return _canSendMessage(); }
    bool _isFilled() const { return !_canSendMessage(); }
    std::optional<QColor> _getFillColor() const;
    QString hintText() const;

    void _handleSubmitted(const QString &text);
    void _handleEditingComplete();
    void _handleSendStopPressed();

    AutoDirectionTextField *textField() const { return _field; }
    IconButton *sendStopButton() const { return _button; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AutoDirectionTextField::Props _fieldProps();
    void _updateMaximumFieldHeight();

    Props _props;
    AutoDirectionTextField *_field = nullptr;
    IconButton *_button = nullptr;
    QPointer<QWidget> _watchedWindow;
};
