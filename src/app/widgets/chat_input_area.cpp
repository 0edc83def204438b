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
constexpr int buttonBottomPadding = 5;
// The safe area's least bottom inset: no on-screen keyboard covers a desktop window, so only the 8.
constexpr int bottomInset = 8;

} // namespace

ChatInputArea::ChatInputArea(Props props, QWidget *parent) : QWidget(parent), m_props(std::move(props))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding + bottomInset);
    row->setSpacing(fieldButtonGap);

    m_field = new AutoDirectionTextField(fieldProps(), this);
    row->addWidget(m_field, 1, Qt::AlignBottom);

    auto *buttonBox = new QWidget(this);
    auto *buttonColumn = new QVBoxLayout(buttonBox);
    buttonColumn->setContentsMargins(0, 0, 0, buttonBottomPadding);
    m_button = new IconButton(QString(), QString(), MaterialTheme::color(Role::onSurfaceVariant), buttonBox);
    buttonColumn->addWidget(m_button);
    row->addWidget(buttonBox, 0, Qt::AlignBottom);
    connect(m_button, &QAbstractButton::clicked, this, [this] { _handleSendStopPressed(); });

    setProps(m_props);
}

void ChatInputArea::setProps(Props props)
{
    m_props = std::move(props);
    m_field->setProps(fieldProps());
    m_button->setIcon(m_props.isProcessing ? QStringLiteral("stop") : QStringLiteral("send"), QString());
    m_button->setEnabled(_canSendMessage());
}

bool ChatInputArea::_canSendMessage() const
{
    return !m_props.isReconnecting && !m_props.isRateLimited && !m_props.hasServerError && !m_props.isLoadingHistory
        && m_props.currentConversationId.has_value() && !m_props.isCancelling;
}

std::optional<QColor> ChatInputArea::_getFillColor() const
{
    if (_canSendMessage())
        return std::nullopt;
    return MaterialTheme::color(Role::surfaceVariant, 0.5);
}

QString ChatInputArea::hintText() const
{
    if (m_props.isReconnecting || m_props.isRateLimited || m_props.hasServerError || m_props.isLoadingHistory
        || !m_props.currentConversationId)
        return QStringLiteral("Loading...");
    if (m_props.isCancelling)
        return QStringLiteral("Stopping\u2026");
    return QStringLiteral("Type a message...");
}

AutoDirectionTextField::Props ChatInputArea::fieldProps()
{
    InputDecoration decoration;
    decoration.hintText = hintText();
    decoration.filled = _isFilled();
    decoration.fillColor = _getFillColor();
    decoration.border = InputDecoration::Border::outline;
    return AutoDirectionTextField::Props{
        .controller = m_props.messageController,
        .focusNode = m_props.focusNode,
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
    if (_canSendMessage() && !text.isEmpty())
        callSafely(m_props.onSendMessage);
}

void ChatInputArea::_handleEditingComplete()
{
    if (_canSendMessage() && m_props.messageController && !m_props.messageController->text().isEmpty())
        callSafely(m_props.onSendMessage);
}

void ChatInputArea::_handleSendStopPressed()
{
    if (m_props.isProcessing) {
        if (m_props.isCancelling)
            return;
        AppLogger::websocket(QStringLiteral("Stop button pressed - sending cancel_conversation_run"));
        callSafely(m_props.onStop);
        return;
    }
    AppLogger::websocket(QStringLiteral("Send button pressed - calling onSendMessage()"));
    callSafely(m_props.onSendMessage);
}

void ChatInputArea::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *top = window();
    if (top != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = top;
        if (top != this)
            top->installEventFilter(this);
    }
    updateMaximumFieldHeight();
}

bool ChatInputArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Resize)
        updateMaximumFieldHeight();
    return QWidget::eventFilter(watched, event);
}

void ChatInputArea::updateMaximumFieldHeight()
{
    // The field grows with its text up to half the window, then scrolls.
    const int limit = std::max(1, window()->height() / 2);
    if (m_field->maximumHeight() != limit)
        m_field->setMaximumHeight(limit);
}
