/*
 * Shows one chat message as a coloured bubble holding a view chosen by the message's type, with an
 * optional footer below, and places both itself rather than through a QLayout. setProps picks the
 * Kind, _setKind throws away content of another kind, and _updateContent builds or updates the
 * content; then the bubble's look and the footer are set and the layout is redone. _geometryFor
 * computes the bubble and footer rectangles for a width and caches them in the mutable _geometry,
 * which _relayout, heightForWidth and sizeHint all read. Size changes of the content come back as
 * LayoutRequest events, handled by the bubble and by event().
 */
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

    // Repaints only when colour or radius changed; a new padding moves the content at once, while
    // the bubble's own size is always set by MessageWidget.
    void setLook(const QColor &color, qreal radius, const QMargins &padding)
    {
        if (color != _color || radius != _radius)
            update();
        _color = color;
        _radius = radius;
        if (padding != _padding) {
            _padding = padding;
            _placeContent();
        }
    }
    QColor color() const { return _color; }
    qreal radius() const { return _radius; }
    QMargins padding() const { return _padding; }

    QWidget *content() const { return _content; }
    // Puts `content` in the bubble; a view it replaces is deleted.
    void setContent(QWidget *content)
    {
        // The old view is hidden and unparented before its deferred deletion, so it vanishes at
        // once and findChildren on the bubble (used by setProps) no longer finds it.
        if (content == _content)
            return;
        if (_content) {
            _content->hide();
            _content->setParent(nullptr);
            _content->deleteLater();
        }
        _content = content;
        if (content) {
            // The content is placed before it is shown, so it first appears at its final geometry.
            content->setParent(this);
            _placeContent();
            content->show();
        }
    }

    // Height-for-width views are asked at the given inner width, others fall back to their size
    // hint's height; an empty bubble is 0 high.
    int contentHeight(int contentWidth) const
    {
        if (!_content)
            return 0;
        return _content->hasHeightForWidth() ? _content->heightForWidth(contentWidth)
                                              : _content->sizeHint().height();
    }

protected:
    // Returning true keeps the request from QWidget's default handling; updateGeometry lets the
    // change reach MessageWidget, whose event() then lays everything out again.
    bool event(QEvent *event) override
    {
        // The content's size changed: the message view lays the bubble out again.
        if (event->type() == QEvent::LayoutRequest) {
            updateGeometry();
            return true;
        }
        return QWidget::event(event);
    }

    void resizeEvent(QResizeEvent *) override { _placeContent(); }

    void paintEvent(QPaintEvent *) override
    {
        // A fully transparent colour (info text, compression marker) draws nothing at all.
        if (_color.alpha() == 0)
            return;
        QPainter painter(this);
        // Antialiasing is turned on only when corners are rounded.
        painter.setRenderHint(QPainter::Antialiasing, _radius > 0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_color);
        painter.drawRoundedRect(QRectF(rect()), _radius, _radius);
    }

private:
    // The content fills the bubble minus its padding; called on resize, on a padding change and
    // when content is set.
    void _placeContent()
    {
        if (_content)
            _content->setGeometry(rect().marginsRemoved(_padding));
    }

    QColor _color;
    qreal _radius = 0;
    QMargins _padding;
    QWidget *_content = nullptr;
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

    // At least the divider's height, or the label's line height rounded up when that is taller.
    int rowHeight() const { return std::max(dividerHeight, qCeil(MaterialTheme::lineHeight(TextRole::labelSmall))); }
    bool hasHeightForWidth() const override { return true; }
    // The height does not depend on width: marginY above and below one row.
    int heightForWidth(int) const override { return 2 * marginY + rowHeight(); }
    QSize sizeHint() const override { return {400, heightForWidth(400)}; }

    // The label is centred in what is left after both margins, the text and both paddings; free is
    // split in half. Example: width 400, text 150 wide: free = 400 − 16 − 150 − 24 = 210, so x = 8
    // + 105 + 12 = 125. A view too narrow clamps free to 0 and the text starts at marginX +
    // textPadding.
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
        // Both lines sit at the middle of the text row.
        const int y = marginY + rowHeight() / 2;
        // The left line runs from marginX to textPadding before the label; with the example above
        // it is 125 − 12 − 8 = 105 wide.
        painter.fillRect(QRect(marginX, y, label.left() - textPadding - marginX, 1), MaterialTheme::color(Role::outline, 0.3));
        // QRect::right() is the last pixel inside, hence the +1; in the example rightStart = 274 +
        // 1 + 12 = 287 and the right line is 400 − 8 − 287 = 105 wide, matching the left one.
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
    // Any type not listed here, including an empty one, is shown as markdown.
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
    // The text colours are the "on" colours of the containers setProps paints the bubble in
    // (primaryContainer for the user, secondaryContainer otherwise).
    const QColor text = MaterialTheme::color(isUser ? Role::onPrimaryContainer : Role::onSecondaryContainer);
    MarkdownTheme theme = markdownTheme(TextRole::bodyMedium, text);
    MarkdownTextStyle link;
    // User links take the theme's primary colour; replies use the fixed assistantLinkColor.
    link.color = isUser ? MaterialTheme::color(Role::primary) : QColor::fromRgba(assistantLinkColor);
    theme.linkStyle = link;
    theme.horizontalRuleColor = MaterialTheme::color(Role::outline);
    return theme;
}

MessageWidget::MessageWidget(Props props, QWidget *parent)
    : QWidget(parent), _bubble(new MessageBubble(this)), _footer(new MessageFooter(this))
{
    // Height-for-width in the size policy makes parent layouts ask heightForWidth, which this view
    // answers from its own geometry.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // The footer stays hidden until setProps finds the message shows one.
    _footer->hide();
    setProps(std::move(props));
}

MessageWidget::~MessageWidget() = default;

void MessageWidget::_setKind(Kind kind)
{
    // The first call (no props yet) always rebuilds; later calls keep the content when the kind is
    // unchanged and a view exists.
    if (_hasProps && kind == _kind && _bubble->content())
        return;
    _kind = kind;
    // Another kind of content: nothing of the old one is kept (a builder never sees a view of
    // another kind as the one to reuse).
    _bubble->setContent(nullptr);
    // Dropping both pointers makes _updateContent look for the markdown view again in whatever the
    // builder returns next.
    _measured = nullptr;
    _measuredOwner = nullptr;
    switch (kind) {
    case Kind::errorText:
    case Kind::infoText:
        // Plain-text and marker views are made once here; _updateContent only restyles the
        // plain-text one.
        _bubble->setContent(new PlainTextView);
        break;
    case Kind::compressionMarker:
        _bubble->setContent(new CompressionMarker);
        break;
    case Kind::markdown:
    case Kind::toolCall:
    case Kind::toolResult:
    case Kind::approval:
        // Made by updateContent from the props.
        break;
    }
}

void MessageWidget::_updateContent()
{
    const ChatMessage &message = _props.message;
    // Without formatting the text direction is always left-to-right.
    const Qt::LayoutDirection direction =
        _props.formatting ? _props.formatting->getTextDirection(message.text()) : Qt::LeftToRight;
    switch (_kind) {
    case Kind::markdown: {
        // The builder gets the current content as `reuse`; with no builder the bubble stays empty.
        // A new view returned here replaces, and so deletes, the old one.
        QWidget *view = _props.buildMessageMarkdown
            ? _props.buildMessageMarkdown(_bubble->content(), message, messageMarkdownTheme(message.isUser),
                                           _props.messageIndex)
            : nullptr;
        _bubble->setContent(view);
        // Only a different view object is searched again; a reused view keeps its measured widget
        // and its natural-width cache, which checks the text itself.
        if (view != _measuredOwner) {
            _measuredOwner = view;
            // maxWidth −1 empties the cache, since _geometryFor never asks for less than 0.
            _naturalWidth.maxWidth = -1;
            auto *markdown = qobject_cast<MarkdownWidget *>(view);
            // The measured widget is the view itself when it is a MarkdownWidget, otherwise the
            // first MarkdownWidget found inside it.
            _measured = markdown ? markdown : view ? view->findChild<MarkdownWidget *>() : nullptr;
        }
        break;
    }
    case Kind::errorText:
    case Kind::infoText: {
        // The cast holds because _setKind made a PlainTextView for both of these kinds.
        auto *text = static_cast<PlainTextView *>(_bubble->content());
        const bool error = _kind == Kind::errorText;
        // Errors are upright bodyMedium in the error colour; notices are italic labelSmall in
        // onSurfaceVariant.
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
                             .expansionStates = _props.expansionStates,
                             .onToggleToolExpansion = _props.onToggleToolExpansion,
                             .formatting = _props.formatting,
                             .buildMarkdown = _props.buildMarkdown,
                             .onTapLink = _props.onTapLink,
                             .textDirection = direction};
        // Empty right after _setKind cleared it; otherwise the existing tile is of the same kind,
        // since a switch between call and result goes through _setKind and makes a new one.
        if (auto *existing = static_cast<ToolTile *>(_bubble->content()))
            existing->setProps(std::move(tile));
        else if (_kind == Kind::toolCall)
            _bubble->setContent(new ToolCallTile(std::move(tile)));
        else
            _bubble->setContent(new ToolResultTile(std::move(tile)));
        break;
    }
    case Kind::approval: {
        ToolApprovalCard::Props card{.approvalInfo = message.approvalInfo,
                                     .formatting = _props.formatting,
                                     .onTapLink = _props.onTapLink,
                                     .onApproveTool = _props.onApproveTool,
                                     .onRejectTool = _props.onRejectTool};
        // As with tiles, an existing card is updated in place and a new one made only after a kind
        // change.
        if (auto *existing = static_cast<ToolApprovalCard *>(_bubble->content()))
            existing->setProps(std::move(card));
        else
            _bubble->setContent(new ToolApprovalCard(std::move(card)));
        break;
    }
    case Kind::compressionMarker:
        break;
    }
}

void MessageWidget::setProps(Props props)
{
    // Another id or another side means the view now shows a different message; the first call
    // counts as one too. Worked out before _props is overwritten.
    const bool anotherMessage = !_hasProps || props.message.id != _props.message.id
        || props.message.isUser != _props.message.isUser;
    _props = std::move(props);
    const Kind kind = kindOf(_props.message.type);
    _setKind(kind);
    // Set only after _setKind, so that its first call always builds the content.
    _hasProps = true;
    _updateContent();

    QColor color;
    // Every kind but tool tiles and the marker starts from 8 on each side; approval widens it to
    // 12 and info narrows top and bottom to 4.
    QMargins padding(8, 8, 8, 8);
    switch (_kind) {
    case Kind::toolCall:
        color = MaterialTheme::color(Role::surfaceVariant);
        padding = {};
        break;
    case Kind::toolResult:
        // A failed tool result gets a faint error tint (30% opacity).
        color = ToolResultTile::isError(_props.message.toolInfo) ? MaterialTheme::color(Role::errorContainer, 0.3)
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
        color = MaterialTheme::color(_props.message.isUser ? Role::primaryContainer : Role::secondaryContainer);
        break;
    }
    // The approval card and the marker have square corners; all other bubbles use bubbleRadius.
    const qreal radius = _kind == Kind::approval || _kind == Kind::compressionMarker ? 0 : bubbleRadius;
    _bubble->setLook(color, radius, padding);

    if (anotherMessage) {
        // A "Copy" menu opened for the old message must not stay open over the new one.
        _footer->closeMenu();
        // A view shown for another message keeps no selection of the old one.
        for (MarkdownWidget *markdown : _bubble->findChildren<MarkdownWidget *>()) {
            // Only a non-empty selection is cleared.
            if (markdown->selectionEnd() > markdown->selectionStart())
                markdown->clearSelection();
        }
    }
    if (_showsFooter()) {
        const ChatMessage &message = _props.message;
        std::optional<QString> tokenUsage;
        // Token usage appears only on replies that carry it and only when formatting is given.
        if (!message.isUser && message.tokenUsage && _props.formatting)
            tokenUsage = _props.formatting->formatTokenUsageForDisplay(*message.tokenUsage);
        _footer->setProps({.isUser = message.isUser,
                            .timeText = _props.formatting
                                ? _props.formatting->formatTimestampForDisplay(*message.timestamp)
                                : *message.timestamp,
                            .tokenUsageText = std::move(tokenUsage),
                            .onCopy = [this] { _copyToClipboard(this); }});
        _footer->show();
    } else {
        _footer->closeMenu();
        _footer->hide();
    }

    const int oldHeight = _geometry.height;
    const int oldWidth = _geometry.width;
    // Forces _geometryFor to recompute even at an unchanged width, since kind, padding or content
    // may differ.
    _geometry.width = -1;
    _relayout();
    // The parent is told when the height changed, or when the previous layout was for another
    // width than the current one (as on the first call, where it was −1).
    if (oldWidth != width() || _geometry.height != oldHeight)
        updateGeometry();
}

bool MessageWidget::_fillsWidth() const
{
    // These kinds take all the available width; markdown and plain texts shrink to their natural
    // width.
    return _kind == Kind::toolCall || _kind == Kind::toolResult || _kind == Kind::approval
        || _kind == Kind::compressionMarker;
}

bool MessageWidget::_showsFooter() const
{
    // Needs a timestamp; tool tiles and the marker never show a footer even with one.
    return _props.message.timestamp && _kind != Kind::toolCall && _kind != Kind::toolResult
        && _kind != Kind::compressionMarker;
}

QMargins MessageWidget::bubbleMargin() const
{
    if (_kind == Kind::compressionMarker)
        return {};
    // Only the user's messages get the userIndent of 40 on the left; a stamped message leaves 2
    // below because its footer follows.
    return {_props.message.isUser ? userIndent : 0, 4, 0, _props.message.timestamp ? 2 : 4};
}

int MessageWidget::_contentNaturalWidth(int maxWidth) const
{
    QWidget *content = _bubble->content();
    if (!content)
        return 0;
    // Plain texts measure themselves.
    if (_kind == Kind::errorText || _kind == Kind::infoText)
        return static_cast<PlainTextView *>(content)->naturalWidth(maxWidth);
    if (_measured) {
        const NaturalWidth &known = _naturalWidth;
        const ChatMessage &message = _props.message;
        // The cached width stands only for the same maximum, the same side and the same text.
        if (known.maxWidth == maxWidth && known.isUser == message.isUser && known.text == message.text())
            return known.width;
        // A wrapper around the markdown view adds at most its layout's margins.
        int extra = 0;
        // Example: a wrapper whose layout has margins of 4 and 4, with maxWidth 300: the markdown
        // is measured at 292, then 8 is added back, capped at 300.
        if (content != _measured.data() && content->layout()) {
            const QMargins margins = content->layout()->contentsMargins();
            extra = margins.left() + margins.right();
        }
        const int width = std::min(maxWidth, _measured->naturalWidth(std::max(0, maxWidth - extra)) + extra);
        _naturalWidth = {message.text(), message.isUser, maxWidth, width};
        return width;
    }
    // A built view with no MarkdownWidget inside falls back to its size hint, no wider than
    // allowed.
    return std::min(maxWidth, content->sizeHint().width());
}

const MessageWidget::Geometry &MessageWidget::_geometryFor(int width) const
{
    // A layout already made for this width is reused.
    if (_geometry.width == width)
        return _geometry;
    Geometry g;
    g.width = width;
    const QMargins margin = bubbleMargin();
    const QMargins padding = _bubble->padding();
    const int paddingX = padding.left() + padding.right();
    const int available = std::max(0, width - margin.left() - margin.right());
    // Example: width 400 for a user message: available = 400 − 40 = 360; with padding 8 + 8 the
    // content may be 344 wide, and a natural width of 100 gives a bubble of 116.
    const int bubbleWidth = _fillsWidth()
        ? available
        : std::min(available, _contentNaturalWidth(std::max(0, available - paddingX)) + paddingX);
    // The content's height at the bubble's inner width, plus top and bottom padding.
    const int bubbleHeight =
        _bubble->contentHeight(std::max(0, bubbleWidth - paddingX)) + padding.top() + padding.bottom();
    // The user's bubbles keep to the right edge, all others to the left.
    const int x = _props.message.isUser ? width - margin.right() - bubbleWidth : margin.left();
    g.bubble = QRect(x, margin.top(), bubbleWidth, bubbleHeight);
    // The footer starts after the bubble and its bottom margin, spanning the view's whole width.
    int y = margin.top() + bubbleHeight + margin.bottom();
    if (_showsFooter()) {
        const int footerHeight = _footer->sizeHint().height();
        g.footer = QRect(0, y, width, footerHeight);
        y += footerHeight;
    }
    g.height = y;
    // Stored even from const callers; heightForWidth relies on this to save and restore the cache
    // around its query.
    _geometry = g;
    return _geometry;
}

void MessageWidget::_relayout()
{
    // Geometry is set only when it differs, to avoid needless resize events on the bubble and
    // footer.
    const Geometry &g = _geometryFor(width());
    if (_bubble->geometry() != g.bubble)
        _bubble->setGeometry(g.bubble);
    // With no footer the rectangle is null and the hidden footer is left where it was.
    if (!g.footer.isNull() && _footer->geometry() != g.footer)
        _footer->setGeometry(g.footer);
}

int MessageWidget::heightForWidth(int width) const
{
    // Asking for another width than the laid out one must not disturb the cached layout.
    if (width == _geometry.width)
        return _geometry.height;
    // Computing for another width overwrites the cache, so it is saved and put back afterwards.
    const Geometry kept = _geometry;
    const int height = _geometryFor(width).height;
    _geometry = kept;
    return height;
}

QSize MessageWidget::sizeHint() const
{
    // Before the view has a real width (1 or less) the height is measured at 400.
    const int width = this->width() > 1 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

QSize MessageWidget::minimumSizeHint() const { return {0, 0}; }

bool MessageWidget::event(QEvent *event)
{
    // Content changes reach here from the bubble; the layout is redone at the current width and
    // the parent told only if the height changed.
    if (event->type() == QEvent::LayoutRequest) {
        const int oldHeight = _geometry.height;
        _geometry.width = -1;
        _relayout();
        if (_geometry.height != oldHeight)
            updateGeometry();
        return true;
    }
    return QWidget::event(event);
}

void MessageWidget::resizeEvent(QResizeEvent *) { _relayout(); }

QRect MessageWidget::bubbleGeometry() const { return _bubble->geometry(); }
QColor MessageWidget::bubbleColor() const { return _bubble->color(); }
qreal MessageWidget::bubbleCornerRadius() const { return _bubble->radius(); }
QMargins MessageWidget::bubblePadding() const { return _bubble->padding(); }
QWidget *MessageWidget::content() const { return _bubble->content(); }
// Null whenever the footer is hidden, as for unstamped messages, tool tiles and the marker.
MessageFooter *MessageWidget::footer() const { return _footer->isHidden() ? nullptr : _footer; }

QList<MarkdownWidget *> MessageWidget::selectableViews() const
{
    QList<MarkdownWidget *> views;
    // Only SelectableMarkdownWidget views count; their inner MarkdownWidget is what gets listed.
    auto add = [&views](QWidget *view) {
        if (auto *selectable = qobject_cast<SelectableMarkdownWidget *>(view))
            views << &selectable->markdownWidget();
    };
    switch (_kind) {
    case Kind::markdown:
        add(_bubble->content());
        break;
    case Kind::toolCall:
        // A closed tile lists nothing; an open call tile lists one view per argument entry, in
        // entry order.
        if (auto *tile = static_cast<ToolCallTile *>(_bubble->content()); tile && tile->isExpanded()) {
            if (auto *body = static_cast<ToolCallBody *>(tile->body())) {
                for (ToolEntryView *entry : body->entries())
                    add(entry->box()->content());
            }
        }
        break;
    case Kind::toolResult:
        // An open result tile lists the view its formatter holds, if there is one.
        if (auto *tile = static_cast<ToolResultTile *>(_bubble->content()); tile && tile->isExpanded()) {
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
    // Gives the same texts selectableViews would show, using only the props: the expansion state
    // keyed by message id, closed by default.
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
    // For every kind but approval the copied text is simply the message text.
    if (_kind != Kind::approval)
        return _props.message.text();
    const ToolApprovalCard::Request request = ToolApprovalCard::requestOf(_props.message.approvalInfo);
    // An approval gives a heading, the needs-approval line and, when there are arguments, those
    // arguments as markdown; the result is trimmed.
    QString text = QStringLiteral("Tool Approval Required\n") + ToolApprovalCard::needsApprovalText(request.toolName)
        + QLatin1Char('\n');
    if (!request.arguments.isEmpty()) {
        // Without formatting the "Arguments:" heading is still added, followed by an empty line.
        const QString arguments =
            _props.formatting ? _props.formatting->formatArgumentsAsMarkdown(request.arguments.json()) : QString();
        text += QStringLiteral("Arguments:\n") + arguments + QLatin1Char('\n');
    }
    return text.trimmed();
}

void MessageWidget::_copyToClipboard(QPointer<QWidget> context)
{
    // The clipboard is set first, whatever happens to `context`.
    QGuiApplication::clipboard()->setText(_extractPlainText());
    // The QPointer is null if the context widget was deleted meanwhile; then no bar is shown.
    if (!context)
        return;
    // A plain bar (inverse surface), shorter than the application's own bars.
    if (MessageBarHost *host = MessageBarHost::of(context))
        host->showMessageBar({.text = QStringLiteral("Message copied to clipboard"),
                              .background = QColor::fromRgba(0xFF322F35),
                              .foreground = QColor::fromRgba(0xFFF5EFF7),
                              .duration = std::chrono::milliseconds(2000)});
}
