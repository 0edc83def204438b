/*
 * Builds the chat's input row and keeps its text field and send/stop button in step with the props
 * it is given. The constructor lays out the field and a button column, then calls setProps.
 * setProps and every later call of it rebuild the field's props through _fieldProps and set the
 * button's icon and enabled state. One rule, _canSendMessage, decides the field's enabled state,
 * fill and hint, and gates the submit handlers. Once the widget is shown, an event filter on its
 * top-level window caps the field's height at half the window's height on each resize.
 */
#include "chat_input_area.h"

#include "call_safely.h"
#include "icon_button.h"
#include "logger.h"
#include "material_theme.h"
#include "message_view_types.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {

using Role = MaterialTheme::ColorRole;

constexpr int rowPadding = 8;
constexpr int fieldButtonGap = 8;
// Bottom margin of the button's own column; with the column aligned to the row's bottom, it keeps
// the button this far above the field's bottom edge.
constexpr int buttonBottomPadding = 5;
// The safe area's least bottom inset: no on-screen keyboard covers a desktop window, so only the 8.
constexpr int bottomInset = 8;

} // namespace

ChatInputArea::ChatInputArea(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    auto *row = new QHBoxLayout(this);
    // The bottom margin adds the inset: 8 + 8 = 16 pixels under the field, 8 on the other three
    // sides.
    row->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding + bottomInset);
    row->setSpacing(fieldButtonGap);

    _field = new AutoDirectionTextField(_fieldProps(), this);
    // Stretch 1 gives the field all the width the button column does not take, and bottom
    // alignment keeps it level with the button as it grows upward.
    row->addWidget(_field, 1, Qt::AlignBottom);

    // The button sits in its own box so its bottom padding is set apart from the row's margins;
    // stretch 0 keeps the box at the button's width.
    auto *buttonBox = new QWidget(this);
    auto *buttonColumn = new QVBoxLayout(buttonBox);
    buttonColumn->setContentsMargins(0, 0, 0, buttonBottomPadding);
    // Made with empty icon names; setProps below picks send or stop.
    _button = new IconButton(QString(), QString(), MaterialTheme::color(Role::onSurfaceVariant), buttonBox);
    buttonColumn->addWidget(_button);
    row->addWidget(buttonBox, 0, Qt::AlignBottom);
    // Clicks go through _handleSendStopPressed, which reads the props at click time, so one
    // connection serves both the send and the stop state.
    connect(_button, &QAbstractButton::clicked, this, [this] { _handleSendStopPressed(); });

    // Runs the same path as a later update, so the field props and the button state are set once
    // here; passing _props hands setProps a copy to move from.
    setProps(_props);
}

void ChatInputArea::setProps(Props props)
{
    _props = std::move(props);
    // _fieldProps reads the new _props, so it must run after the assignment above.
    _field->setProps(_fieldProps());
    _button->setIcon(_props.isProcessing ? QStringLiteral("stop") : QStringLiteral("send"), QString());
    // isProcessing is not part of the send rule, so during a run the stop button stays enabled
    // unless it is cancelling or another block holds.
    _button->setEnabled(_canSendMessage());
}

bool ChatInputArea::_canSendMessage() const
{
    // Every block must be clear and a conversation chosen; isRateLimited alone, for example,
    // disables both the field and the button.
    return !_props.isReconnecting && !_props.isRateLimited && !_props.hasServerError && !_props.isLoadingHistory
        && _props.currentConversationId.has_value() && !_props.isCancelling;
}

std::optional<QColor> ChatInputArea::_getFillColor() const
{
    // The field is marked filled only when sending is blocked (_isFilled), so the colour is set
    // exactly when it is used.
    if (_canSendMessage())
        return std::nullopt;
    return MaterialTheme::color(Role::surfaceVariant, 0.5);
}

QString ChatInputArea::hintText() const
{
    // Connection and loading blocks win over cancelling: with isReconnecting and isCancelling both
    // set, the hint reads Loading.
    if (_props.isReconnecting || _props.isRateLimited || _props.hasServerError || _props.isLoadingHistory
        || !_props.currentConversationId)
        return QStringLiteral("Loading...");
    if (_props.isCancelling)
        return QStringLiteral("Stopping\u2026");
    return QStringLiteral("Type a message...");
}

AutoDirectionTextField::Props ChatInputArea::_fieldProps()
{
    InputDecoration decoration;
    decoration.hintText = hintText();
    decoration.filled = _isFilled();
    decoration.fillColor = _getFillColor();
    decoration.border = InputDecoration::Border::outline;
    // enabled mirrors the send rule; no line limit is set here, so the height cap from
    // _updateMaximumFieldHeight is what stops the field growing.
    return AutoDirectionTextField::Props{
        .controller = _props.messageController,
        .focusNode = _props.focusNode,
        .decoration = decoration,
        .style = markdownTextStyle(MaterialTheme::TextRole::bodyMedium, MaterialTheme::color(Role::onSurface)),
        .onSubmitted = [this](const QString &text) { _handleSubmitted(text); },
        .onEditingComplete = [this] { _handleEditingComplete(); },
        .keyboardType = TextInputType::multiline,
        .textInputAction = TextInputAction::newline,
        .enabled = _isEnabled(),
        .maxLines = std::nullopt,
        .autofocus = false,
        .textCapitalization = TextCapitalization::sentences,
        .ambient = materialMarkdownAmbient(),
    };
}

void ChatInputArea::_handleSubmitted(const QString &text)
{
    // The text is only checked for emptiness; onSendMessage takes no argument.
    if (_canSendMessage() && !text.isEmpty())
        callSafely(_props.onSendMessage);
}

void ChatInputArea::_handleEditingComplete()
{
    // The same rule as a submit, but the text comes from the controller; with no controller
    // nothing is sent.
    if (_canSendMessage() && _props.messageController && !_props.messageController->text().isEmpty())
        callSafely(_props.onSendMessage);
}

void ChatInputArea::_handleSendStopPressed()
{
    if (_props.isProcessing) {
        // A second press while cancelling does nothing, so onStop is not called again for the same
        // run.
        if (_props.isCancelling)
            return;
        AppLogger::websocket(QStringLiteral("Stop button pressed - sending cancel_conversation_run"));
        callSafely(_props.onStop);
        return;
    }
    AppLogger::websocket(QStringLiteral("Send button pressed - calling onSendMessage()"));
    callSafely(_props.onSendMessage);
}

void ChatInputArea::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    // The window changes when the widget moves to another top-level; the old window's filter is
    // removed first so only one window drives the cap.
    if (top != _watchedWindow) {
        if (_watchedWindow)
            _watchedWindow->removeEventFilter(this);
        _watchedWindow = top;
        // When the widget is its own window, no filter is installed on itself.
        if (top != this)
            top->installEventFilter(this);
    }
    // Sets the cap at once, before any resize of the window arrives.
    _updateMaximumFieldHeight();
}

bool ChatInputArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _watchedWindow && event->type() == QEvent::Resize)
        _updateMaximumFieldHeight();
    return QWidget::eventFilter(watched, event);
}

void ChatInputArea::_updateMaximumFieldHeight()
{
    // The field grows with its text up to half the window, then scrolls.
    const int limit = std::max(1, window()->height() / 2);
    // Skips the call when the limit is unchanged; a window 1 pixel high gives 0, raised to 1.
    if (_field->maximumHeight() != limit)
        _field->setMaximumHeight(limit);
}
