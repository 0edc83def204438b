#include "message_widget.h"

#include "content_box.h"
#include "message_bar_host.h"
#include "message_footer.h"
#include "plain_text_view.h"
#include "selectable_markdown_widget.h"
#include "tool_approval_card.h"
#include "tool_result_formatter.h"
#include "tool_tile.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QPainter>
#include <QtMath>

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

// The coloured box around a message's content, which it holds at its inner padding.
class MessageBubble final : public QWidget
{
public:
    explicit MessageBubble(QWidget *parent) : QWidget(parent) {}

    void setLook(const QColor &color, qreal radius, const QMargins &padding)
    {
        if (color != m_color || radius != m_radius)
            update();
        m_color = color;
        m_radius = radius;
        if (padding != m_padding) {
            m_padding = padding;
            placeContent();
        }
    }
    QColor color() const { return m_color; }
    qreal radius() const { return m_radius; }
    QMargins padding() const { return m_padding; }

    QWidget *content() const { return m_content; }
    // Puts `content` in the bubble; a view it replaces is deleted.
    void setContent(QWidget *content)
    {
        if (content == m_content)
            return;
        if (m_content) {
            m_content->hide();
            m_content->setParent(nullptr);
            m_content->deleteLater();
        }
        m_content = content;
        if (content) {
            content->setParent(this);
            placeContent();
            content->show();
        }
    }

    int contentHeight(int contentWidth) const
    {
        if (!m_content)
            return 0;
        return m_content->hasHeightForWidth() ? m_content->heightForWidth(contentWidth)
                                              : m_content->sizeHint().height();
    }

protected:
    bool event(QEvent *event) override
    {
        // The content's size changed: the message view lays the bubble out again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            return true;
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *) override { placeContent(); }

    void paintEvent(QPaintEvent *) override
    {
        if (m_color.alpha() == 0)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, m_radius > 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    void placeContent()
    {
        if (m_content)
            m_content->setGeometry(rect().marginsRemoved(m_padding));
    }

    QColor m_color;
    qreal m_radius = 0;
    QMargins m_padding;
    QWidget *m_content = nullptr;
};

// "Conversation Compressed" between two faint lines, where older messages were condensed.
class CompressionMarker final : public QWidget
{
public:
    static constexpr int marginX = 8;
    static constexpr int marginY = 16;
    static constexpr int textPadding = 12;
    // A divider's own height (its line in the middle).
    static constexpr int dividerHeight = 16;

    explicit CompressionMarker(QWidget *parent = nullptr) : QWidget(parent)
    {
        QFont font = MaterialTheme::font(TextRole::labelSmall);
        font.setItalic(true);
        setFont(font);
    }

    static QString text() { return QStringLiteral("Conversation Compressed"); }

    int rowHeight() const { return std::max(dividerHeight, qCeil(MaterialTheme::lineHeight(TextRole::labelSmall))); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override { return 2 * marginY + rowHeight(); }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

    QRect textRect() const
    {
        const int textWidth = qCeil(QFontMetricsF(font()).horizontalAdvance(text()));
        const int free = std::max(0, width() - 2 * marginX - textWidth - 2 * textPadding);
        return {marginX + free / 2 + textPadding, marginY, textWidth, rowHeight()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QRect label = textRect();
        const int y = marginY + rowHeight() / 2;
        painter.fillRect(QRect(marginX, y, label.left() - textPadding - marginX, 1), MaterialTheme::color(Role::outline, 0.3));
        const int rightStart = label.right() + 1 + textPadding;
        painter.fillRect(QRect(rightStart, y, width() - marginX - rightStart, 1), MaterialTheme::color(Role::outline, 0.3));
        painter.setFont(font());
        painter.setPen(MaterialTheme::color(Role::outline));
        painter.drawText(label, Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// ---- MessageWidget ----

MessageWidget::Kind MessageWidget::kindOf(const QString &type)
{
    if (type == u"tool_request")
        return Kind::toolCall;
    if (type == u"tool_result")
        return Kind::toolResult;
    if (type == u"error")
        return Kind::errorText;
    if (type == u"info")
        return Kind::infoText;
    if (type == u"tool_approval_request")
        return Kind::approval;
    if (type == u"compressed_context")
        return Kind::compressionMarker;
    return Kind::markdown;
}

MarkdownTheme MessageWidget::messageMarkdownTheme(bool isUser)
{
    const QColor text = MaterialTheme::color(isUser ? Role::onPrimaryContainer : Role::onSecondaryContainer);
    MarkdownTheme theme = markdownTheme(TextRole::bodyMedium, text);
    MarkdownTextStyle link;
    link.color = isUser ? MaterialTheme::color(Role::primary) : QColor::fromRgba(assistantLinkColor);
    theme.linkStyle = link;
    theme.horizontalRuleColor = MaterialTheme::color(Role::outline);
    return theme;
}

MessageWidget::MessageWidget(Props props, QWidget *parent)
    : QWidget(parent), m_bubble(new MessageBubble(this)), m_footer(new MessageFooter(this))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    m_footer->hide();
    setProps(std::move(props));
}

MessageWidget::~MessageWidget() = default;

void MessageWidget::setKind(Kind kind)
{
    if (m_hasProps && kind == m_kind && m_bubble->content())
        return;
    m_kind = kind;
    // Another kind of content: nothing of the old one is kept (a builder never sees a view of
    // another kind as the one to reuse).
    m_bubble->setContent(nullptr);
    m_measured = nullptr;
    m_measuredOwner = nullptr;
    switch (kind) {
    case Kind::errorText:
    case Kind::infoText:
        m_bubble->setContent(new PlainTextView);
        break;
    case Kind::compressionMarker:
        m_bubble->setContent(new CompressionMarker);
        break;
    case Kind::markdown:
    case Kind::toolCall:
    case Kind::toolResult:
    case Kind::approval:
        // Made by updateContent from the props.
        break;
    }
}

void MessageWidget::updateContent()
{
    const ChatMessage &message = m_props.message;
    const Qt::LayoutDirection direction =
        m_props.formatting ? m_props.formatting->getTextDirection(message.text()) : Qt::LeftToRight;
    switch (m_kind) {
    case Kind::markdown: {
        QWidget *view = m_props.buildMessageMarkdown
            ? m_props.buildMessageMarkdown(m_bubble->content(), message, messageMarkdownTheme(message.isUser),
                                           m_props.messageIndex)
            : nullptr;
        m_bubble->setContent(view);
        if (view != m_measuredOwner) {
            m_measuredOwner = view;
            m_naturalWidth.maxWidth = -1;
            auto *markdown = qobject_cast<MarkdownWidget *>(view);
            m_measured = markdown ? markdown : view ? view->findChild<MarkdownWidget *>() : nullptr;
        }
        break;
    }
    case Kind::errorText:
    case Kind::infoText: {
        auto *text = static_cast<PlainTextView *>(m_bubble->content());
        const bool error = m_kind == Kind::errorText;
        QFont font = MaterialTheme::font(error ? TextRole::bodyMedium : TextRole::labelSmall);
        font.setItalic(!error);
        text->setTextStyle(font, MaterialTheme::lineHeight(error ? TextRole::bodyMedium : TextRole::labelSmall));
        text->setColor(MaterialTheme::color(error ? Role::error : Role::onSurfaceVariant));
        text->setTextDirection(direction);
        text->setText(message.text());
        break;
    }
    case Kind::toolCall:
    case Kind::toolResult: {
        ToolTile::Props tile{.message = message,
                             .expansionStates = m_props.expansionStates,
                             .onToggleToolExpansion = m_props.onToggleToolExpansion,
                             .formatting = m_props.formatting,
                             .buildMarkdown = m_props.buildMarkdown,
                             .onTapLink = m_props.onTapLink,
                             .textDirection = direction};
        if (auto *existing = static_cast<ToolTile *>(m_bubble->content()))
            existing->setProps(std::move(tile));
        else if (m_kind == Kind::toolCall)
            m_bubble->setContent(new ToolCallTile(std::move(tile)));
        else
            m_bubble->setContent(new ToolResultTile(std::move(tile)));
        break;
    }
    case Kind::approval: {
        ToolApprovalCard::Props card{.approvalInfo = message.approvalInfo,
                                     .formatting = m_props.formatting,
                                     .onTapLink = m_props.onTapLink,
                                     .onApproveTool = m_props.onApproveTool,
                                     .onRejectTool = m_props.onRejectTool};
        if (auto *existing = static_cast<ToolApprovalCard *>(m_bubble->content()))
            existing->setProps(std::move(card));
        else
            m_bubble->setContent(new ToolApprovalCard(std::move(card)));
        break;
    }
    case Kind::compressionMarker:
        break;
    }
}

void MessageWidget::setProps(Props props)
{
    const bool anotherMessage = !m_hasProps || props.message.id != m_props.message.id
        || props.message.isUser != m_props.message.isUser;
    m_props = std::move(props);
    const Kind kind = kindOf(m_props.message.type);
    setKind(kind);
    m_hasProps = true;
    updateContent();

    QColor color;
    QMargins padding(8, 8, 8, 8);
    switch (m_kind) {
    case Kind::toolCall:
        color = MaterialTheme::color(Role::surfaceVariant);
        padding = {};
        break;
    case Kind::toolResult:
        color = ToolResultTile::isError(m_props.message.toolInfo) ? MaterialTheme::color(Role::errorContainer, 0.3)
                                                                  : MaterialTheme::color(Role::surfaceVariant);
        padding = {};
        break;
    case Kind::errorText:
        color = MaterialTheme::color(Role::errorContainer);
        break;
    case Kind::infoText:
        color = QColor::fromRgba(0x00000000);
        padding = QMargins(8, 4, 8, 4);
        break;
    case Kind::approval:
        color = MaterialTheme::color(Role::surfaceVariant);
        padding = QMargins(12, 12, 12, 12);
        break;
    case Kind::compressionMarker:
        color = QColor::fromRgba(0x00000000);
        padding = {};
        break;
    case Kind::markdown:
        color = MaterialTheme::color(m_props.message.isUser ? Role::primaryContainer : Role::secondaryContainer);
        break;
    }
    const qreal radius = m_kind == Kind::approval || m_kind == Kind::compressionMarker ? 0 : bubbleRadius;
    m_bubble->setLook(color, radius, padding);

    if (anotherMessage) {
        m_footer->closeMenu();
        // A view shown for another message keeps no selection of the old one.
        for (MarkdownWidget *markdown : m_bubble->findChildren<MarkdownWidget *>()) {
            if (markdown->selectionEnd() > markdown->selectionStart())
                markdown->clearSelection();
        }
    }
    if (showsFooter()) {
        const ChatMessage &message = m_props.message;
        std::optional<QString> tokenUsage;
        if (!message.isUser && message.tokenUsage && m_props.formatting)
            tokenUsage = m_props.formatting->formatTokenUsageForDisplay(*message.tokenUsage);
        m_footer->setProps({.isUser = message.isUser,
                            .timeText = m_props.formatting
                                ? m_props.formatting->formatTimestampForDisplay(*message.timestamp)
                                : *message.timestamp,
                            .tokenUsageText = std::move(tokenUsage),
                            .onCopy = [this] { _copyToClipboard(this); }});
        m_footer->show();
    } else {
        m_footer->closeMenu();
        m_footer->hide();
    }

    const int oldHeight = m_geometry.height;
    const int oldWidth = m_geometry.width;
    m_geometry.width = -1;
    relayout();
    if (oldWidth != width() || m_geometry.height != oldHeight)
        updateGeometry();
}

bool MessageWidget::fillsWidth() const
{
    return m_kind == Kind::toolCall || m_kind == Kind::toolResult || m_kind == Kind::approval
        || m_kind == Kind::compressionMarker;
}

bool MessageWidget::showsFooter() const
{
    return m_props.message.timestamp && m_kind != Kind::toolCall && m_kind != Kind::toolResult
        && m_kind != Kind::compressionMarker;
}

QMargins MessageWidget::bubbleMargin() const
{
    if (m_kind == Kind::compressionMarker)
        return {};
    return {m_props.message.isUser ? userIndent : 0, 4, 0, m_props.message.timestamp ? 2 : 4};
}

int MessageWidget::contentNaturalWidth(int maxWidth) const
{
    QWidget *content = m_bubble->content();
    if (!content)
        return 0;
    if (m_kind == Kind::errorText || m_kind == Kind::infoText)
        return static_cast<PlainTextView *>(content)->naturalWidth(maxWidth);
    if (m_measured) {
        const NaturalWidth &known = m_naturalWidth;
        const ChatMessage &message = m_props.message;
        if (known.maxWidth == maxWidth && known.isUser == message.isUser && known.text == message.text())
            return known.width;
        // A wrapper around the markdown view adds at most its layout's margins.
        int extra = 0;
        if (content != m_measured.data() && content->layout()) {
            const QMargins margins = content->layout()->contentsMargins();
            extra = margins.left() + margins.right();
        }
        const int width = std::min(maxWidth, m_measured->naturalWidth(std::max(0, maxWidth - extra)) + extra);
        m_naturalWidth = {message.text(), message.isUser, maxWidth, width};
        return width;
    }
    return std::min(maxWidth, content->sizeHint().width());
}

const MessageWidget::Geometry &MessageWidget::geometryFor(int width) const
{
    if (m_geometry.width == width)
        return m_geometry;
    Geometry g;
    g.width = width;
    const QMargins margin = bubbleMargin();
    const QMargins padding = m_bubble->padding();
    const int paddingX = padding.left() + padding.right();
    const int available = std::max(0, width - margin.left() - margin.right());
    const int bubbleWidth =
        fillsWidth() ? available : std::min(available, contentNaturalWidth(std::max(0, available - paddingX)) + paddingX);
    const int bubbleHeight =
        m_bubble->contentHeight(std::max(0, bubbleWidth - paddingX)) + padding.top() + padding.bottom();
    // The user's bubbles keep to the right edge, all others to the left.
    const int x = m_props.message.isUser ? width - margin.right() - bubbleWidth : margin.left();
    g.bubble = QRect(x, margin.top(), bubbleWidth, bubbleHeight);
    int y = margin.top() + bubbleHeight + margin.bottom();
    if (showsFooter()) {
        const int footerHeight = m_footer->sizeHint().height();
        g.footer = QRect(0, y, width, footerHeight);
        y += footerHeight;
    }
    g.height = y;
    m_geometry = g;
    return m_geometry;
}

void MessageWidget::relayout()
{
    const Geometry &g = geometryFor(width());
    if (m_bubble->geometry() != g.bubble)
        m_bubble->setGeometry(g.bubble);
    if (!g.footer.isNull() && m_footer->geometry() != g.footer)
        m_footer->setGeometry(g.footer);
}

int MessageWidget::heightForWidth(int width) const
{
    // Asking for another width than the laid out one must not disturb the cached layout.
    if (width == m_geometry.width)
        return m_geometry.height;
    const Geometry kept = m_geometry;
    const int height = geometryFor(width).height;
    m_geometry = kept;
    return height;
}

QSize MessageWidget::sizeHint() const
{
    const int width = this->width() > 1 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize MessageWidget::minimumSizeHint() const { return {0, 0}; }

bool MessageWidget::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        const int oldHeight = m_geometry.height;
        m_geometry.width = -1;
        relayout();
        if (m_geometry.height != oldHeight)
            updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void MessageWidget::resizeEvent(QResizeEvent *) { relayout(); }

QRect MessageWidget::bubbleGeometry() const { return m_bubble->geometry(); }
QColor MessageWidget::bubbleColor() const { return m_bubble->color(); }
qreal MessageWidget::bubbleCornerRadius() const { return m_bubble->radius(); }
QMargins MessageWidget::bubblePadding() const { return m_bubble->padding(); }
QWidget *MessageWidget::content() const { return m_bubble->content(); }
MessageFooter *MessageWidget::footer() const { return m_footer->isHidden() ? nullptr : m_footer; }

QList<MarkdownWidget *> MessageWidget::selectableViews() const
{
    QList<MarkdownWidget *> views;
    auto add = [&views](QWidget *view) {
        if (auto *selectable = qobject_cast<SelectableMarkdownWidget *>(view))
            views << &selectable->markdownWidget();
    };
    switch (m_kind) {
    case Kind::markdown:
        add(m_bubble->content());
        break;
    case Kind::toolCall:
        if (auto *tile = static_cast<ToolCallTile *>(m_bubble->content()); tile && tile->isExpanded()) {
            if (auto *body = static_cast<ToolCallBody *>(tile->body())) {
                for (ToolEntryView *entry : body->entries())
                    add(entry->box()->content());
            }
        }
        break;
    case Kind::toolResult:
        if (auto *tile = static_cast<ToolResultTile *>(m_bubble->content()); tile && tile->isExpanded()) {
            if (ToolResultFormatter *formatter = tile->formatter())
                add(formatter->content());
        }
        break;
    default:
        break;
    }
    return views;
}

QStringList MessageWidget::selectableMarkdown(const Props &props)
{
    const ChatMessage &message = props.message;
    switch (kindOf(message.type)) {
    case Kind::markdown:
        return {message.text()};
    case Kind::toolCall:
    case Kind::toolResult:
        // A closed tile shows no arguments or result.
        if (!message.id || !props.expansionStates.value(*message.id, false))
            return {};
        if (kindOf(message.type) == Kind::toolCall)
            return ToolEntryView::argumentsMarkdownOf(message, props.formatting.get());
        return {ToolResultFormatter::markdownOf(message.text(), props.formatting.get())};
    default:
        return {};
    }
}

QString MessageWidget::_extractPlainText() const
{
    if (m_kind != Kind::approval)
        return m_props.message.text();
    const ToolApprovalCard::Request request = ToolApprovalCard::requestOf(m_props.message.approvalInfo);
    QString text = QStringLiteral("Tool Approval Required\n") + ToolApprovalCard::needsApprovalText(request.toolName)
        + QLatin1Char('\n');
    if (!request.arguments.isEmpty()) {
        const QString arguments =
            m_props.formatting ? m_props.formatting->formatArgumentsAsMarkdown(request.arguments.json()) : QString();
        text += QStringLiteral("Arguments:\n") + arguments + QLatin1Char('\n');
    }
    return text.trimmed();
}

void MessageWidget::_copyToClipboard(QPointer<QWidget> context)
{
    QGuiApplication::clipboard()->setText(_extractPlainText());
    if (!context)
        return;
    // A plain bar (inverse surface), shorter than the application's own bars.
    if (MessageBarHost *host = MessageBarHost::of(context))
        host->showMessageBar({.text = QStringLiteral("Message copied to clipboard"),
                              .background = QColor::fromRgba(0xFF322F35),
                              .foreground = QColor::fromRgba(0xFFF5EFF7),
                              .duration = std::chrono::milliseconds(2000)});
}
