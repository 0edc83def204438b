/*
 * Shows the chat's messages as a bottom-anchored list in which only the bubbles within the
 * viewport plus cacheExtent are live MessageWidgets; bubbles that leave that band go to a spare
 * pool and are handed to other messages. Row heights in _heights start as estimates, or as heights
 * remembered by message id, and are replaced by heightForWidth once a bubble is shown. setProps
 * and setMessages diff the history through _syncRows, then _relayout clamps the scroll offset
 * (pixels up from the newest end), picks the rows in view, assigns, measures and places bubbles,
 * syncs the scroll bar and controller, and lets the selection draw. Wheel scrolling,
 * pull-to-refresh and keyboard copy go through here too.
 */
#include "chat_message_list.h"

#include "call_safely.h"
#include "chat_list_selection.h"
#include "circular_progress_indicator.h"
#include "markdown_builders.h"
#include "material_theme.h"
#include "text_color.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSet>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;
using Kind = MessageWidget::Kind;

constexpr int scrollBarThickness = 8;
constexpr qreal refreshStrokeWidth = 2.5;
// Measured heights kept for messages no longer in the list (another conversation's) go at this size.
constexpr qsizetype measuredLimit = 20000;
// Rough shapes of a bubble for messages never shown: text padding, margins, footer, tool tile.
constexpr int estimatedTextPadding = 12;
constexpr int estimatedMargins = 8;
constexpr int estimatedFooter = 28;
constexpr int estimatedTile = 56;
constexpr int estimatedApproval = 160;
constexpr int estimatedMarker = 24;

bool sameText(const QString &a, const QString &b)
{
    // Two strings sharing the same data and size are equal without comparing characters.
    return (a.constData() == b.constData() && a.size() == b.size()) || a == b;
}

bool isTool(const ChatMessage &message)
{
    const Kind kind = MessageWidget::kindOf(message.type);
    return kind == Kind::toolCall || kind == Kind::toolResult;
}

bool expandedIn(const ExpansionStates &states, const ChatMessage &message)
{
    // Messages without an id are never expanded; ids missing from the states count as closed.
    return message.id && states.value(*message.id, false);
}

bool isOpen(const ExpansionStates &states, const ChatMessage &message)
{
    return isTool(message) && expandedIn(states, message);
}

// Whether a message's bubble has the same height as the other's at the same width (`open`: its
// tool tile is open).
bool sameShape(const ChatMessage &a, bool aOpen, const ChatMessage &b, bool bOpen)
{
    // The footer is one line whatever the usage says; only tool views and approval cards draw
    // their objects.
    if (a.isUser != b.isUser || !sameText(a.type, b.type) || a.id != b.id || !sameText(a.text(), b.text())
        || a.timestamp.has_value() != b.timestamp.has_value() || a.tokenUsage.has_value() != b.tokenUsage.has_value())
        return false;
    // Besides the fields above, tool bubbles depend on their tool info and open state, approvals
    // on their info; other kinds on nothing more.
    switch (MessageWidget::kindOf(a.type)) {
    case Kind::toolCall:
    case Kind::toolResult:
        return a.toolInfo == b.toolInfo && aOpen == bOpen;
    case Kind::approval:
        return a.approvalInfo == b.approvalInfo;
    default:
        return true;
    }
}

// A view made for the list leaves the keyboard focus to the list, which copies its selection.
QWidget *leavingFocusToList(QWidget *view)
{
    // Needs a SelectableMarkdownWidget: both builders below pass their own results here.
    static_cast<SelectableMarkdownWidget *>(view)->markdownWidget().setFocusPolicy(Qt::NoFocus);
    return view;
}

} // namespace

ChatMessageList::ChatMessageList(Props props, QWidget *parent) : QWidget(parent)
{
    _empty = new QLabel(QStringLiteral("Send a message to start chatting!"), this);
    _empty->setAlignment(Qt::AlignCenter);
    setTextColor(_empty, MaterialTheme::color(Role::onSurface));

    _viewport = new QWidget(this);
    // Filtered for LayoutRequest, so a bubble changing size triggers a relayout.
    _viewport->installEventFilter(this);

    _scrollBar = new QScrollBar(Qt::Vertical, this);
    _scrollBar->setFixedWidth(scrollBarThickness);
    // A thin transparent bar with no arrow buttons; the handle is onSurface at 30% opacity.
    _scrollBar->setStyleSheet(
        QStringLiteral("QScrollBar { background: transparent; width: %1px; margin: 0; }"
                       "QScrollBar::handle { background: %2; border-radius: 4px; min-height: 24px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(scrollBarThickness)
            .arg(MaterialTheme::color(Role::onSurface, 0.3).name(QColor::HexArgb)));
    _scrollBar->hide();
    // Turns user moves of the bar into the list's offset; _syncingScrollBar suppresses this while
    // _relayout sets the value itself.
    connect(_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (_syncingScrollBar)
            return;
        // The bar runs top-down, the list's position bottom-up.
        const double pixels = _scrollBar->maximum() - value;
        // With maximum 1000, a value of 1000 (bar at the bottom) gives pixels 0, the newest end.
        if (_props.scrollController)
            _props.scrollController->jumpTo(pixels);
        else
            _pixels = pixels;
        _relayout();
    });

    _indicator = new CircularProgressIndicator(this);
    _indicator->setStrokeWidth(refreshStrokeWidth);
    _indicator->hide();

    // Made before setProps, since _syncRows calls messagesChanged on it and the builders capture
    // it.
    _selection = new ChatListSelection(*this);
    connect(_selection, &ChatListSelection::changed, this, &ChatMessageList::selectionChanged);

    setProps(std::move(props));
}

ChatMessageList::~ChatMessageList() = default;

void ChatMessageList::setProps(Props props)
{
    std::swap(_props, props);
    // `props` now holds the previous inputs. Callbacks may have changed: every bubble takes the
    // new props.
    ++_propsGeneration;
    // Rebuilt because they capture the current onTextSelectedWithContext and onTapLink.
    _markdownBuilder = _buildSelectableMarkdown();
    _messageMarkdownBuilder = _buildSelectableMarkdownWidget();

    // One controller is connected at a time; its changes trigger relayouts.
    if (_connectedController != _props.scrollController) {
        if (_connectedController)
            disconnect(_connectedController, nullptr, this, nullptr);
        _connectedController = _props.scrollController;
        if (_connectedController)
            connect(_connectedController, &ScrollController::changed, this, [this] { _relayout(); });
    }
    // Diffs the previous messages and expansion states against the new ones now in _props.
    _syncRows(props.messages, props.expansionStates);
    _relayout();
}

void ChatMessageList::refreshShownTimes()
{
    // A new generation makes every live bubble take fresh props at the next layout, which redraws
    // the shown times.
    ++_propsGeneration;
    _relayout();
}

void ChatMessageList::setMessages(ChatHistory messages, ExpansionStates expansionStates)
{
    // The previous history and states are held only for the diff.
    const ChatHistory previous = std::exchange(_props.messages, std::move(messages));
    const ExpansionStates previousExpansion = std::exchange(_props.expansionStates, std::move(expansionStates));
    _syncRows(previous, previousExpansion);
    _relayout();
}

// The list's selection draws into the views and reports the whole of it; the views report
// only what is selected in them by other means.
MarkdownBuilder ChatMessageList::_buildSelectableMarkdown() const
{
    // The callback and a guarded pointer to the selection are captured by value, not through this.
    auto onTextSelectedWithContext = _props.onTextSelectedWithContext;
    QPointer<ChatListSelection> selection = _selection;
    MarkdownBuilder build =
        selectableMarkdownBuilder([onTextSelectedWithContext, selection](const QString &text, QWidget *context) {
            // Reports made while the selection sets the views are dropped; with the selection gone
            // they pass. Index 0 is sent.
            if (!selection || !selection->isApplying())
                callSafely(onTextSelectedWithContext, text, 0, context);
        });
    // Every view it makes leaves the keyboard focus to the list.
    return [build](const auto &...arguments) { return leavingFocusToList(build(arguments...)); };
}

MessageMarkdownBuilder ChatMessageList::_buildSelectableMarkdownWidget() const
{
    auto onTextSelectedWithContext = _props.onTextSelectedWithContext;
    QPointer<ChatListSelection> selection = _selection;
    MessageMarkdownBuilder build = selectableMessageMarkdownBuilder(
        _props.onTapLink, [onTextSelectedWithContext, selection](const QString &text, int index, QWidget *context) {
            if (!selection || !selection->isApplying())
                callSafely(onTextSelectedWithContext, text, index, context);
        });
    return [build](const auto &...arguments) { return leavingFocusToList(build(arguments...)); };
}

MessageWidget::Props ChatMessageList::_itemProps(int index) const
{
    MessageWidget::Props props;
    // Indices count from the newest message; the heights are kept by position, counted from the
    // oldest.
    props.message = messages()[std::size_t(index)];
    props.messageIndex = index;
    props.expansionStates = _props.expansionStates;
    props.onToggleToolExpansion = _props.onToggleToolExpansion;
    props.formatting = _props.formatting;
    props.buildMarkdown = _markdownBuilder;
    props.buildMessageMarkdown = _messageMarkdownBuilder;
    props.onTapLink = _props.onTapLink;
    props.onApproveTool = _props.onApproveTool;
    props.onRejectTool = _props.onRejectTool;
    return props;
}

int ChatMessageList::_itemWidth() const
{
    // Width left for a bubble after padding on both sides, at least 1.
    return std::max(1, width() - 2 * padding);
}

int ChatMessageList::_estimateHeight(const ChatMessage &message) const
{
    const int footer = message.timestamp ? estimatedFooter : 0;
    switch (MessageWidget::kindOf(message.type)) {
    case Kind::toolCall:
    case Kind::toolResult:
        return estimatedTile + footer;
    case Kind::approval:
        return estimatedApproval + footer;
    case Kind::compressionMarker:
        return estimatedMarker;
    default:
        break;
    }
    // Measured once per process, through function-local statics.
    static const qreal charWidth = QFontMetricsF(MaterialTheme::font(TextRole::bodyMedium)).averageCharWidth();
    static const qreal lineHeight = MaterialTheme::lineHeight(TextRole::bodyMedium);
    const int available = _itemWidth() - (message.isUser ? MessageWidget::userIndent : 0) - 2 * estimatedTextPadding;
    const qsizetype perLine = std::max<qsizetype>(1, qsizetype(available / std::max<qreal>(1, charWidth)));
    qsizetype lines = 0;
    qsizetype lineLength = 0;
    for (const QChar c : message.text()) {
        if (c == u'\n') {
            lines += std::max<qsizetype>(1, (lineLength + perLine - 1) / perLine);
            lineLength = 0;
        } else {
            ++lineLength;
        }
    }
    lines += std::max<qsizetype>(1, (lineLength + perLine - 1) / perLine);
    return int(std::ceil(qreal(lines) * lineHeight)) + 2 * estimatedTextPadding + estimatedMargins + footer;
}

void ChatMessageList::_syncRows(const ChatHistory &previous, const ExpansionStates &previousExpansion)
{
    // Expansion changes alone can change heights even when no message changed.
    const bool expansionChanged = _props.expansionStates != previousExpansion;
    const ChatHistory::Changes changes = ChatHistory::changesBetween(previous, messages());
    // Nothing to do when history, states and row count all agree.
    if (changes.none() && !expansionChanged && _heights.size() == messages().size())
        return;
    // A reset, or rows out of step with the previous history, rebuilds every height; otherwise
    // rows are patched in place.
    if (changes.reset || _heights.size() != previous.size()) {
        _resetRows();
    } else {
        // A bubble showing one of them takes the message as it is now at the next layout.
        for (const std::size_t position : changes.changed)
            _refreshRow(position);
        // New messages go at the end of the position order, estimated unless a height is
        // remembered.
        for (std::size_t position = previous.size(); position < messages().size(); ++position) {
            _heights.append(0);
            _rowMeasured.push_back(false);
            _refreshRow(position, true);
        }
        if (expansionChanged) {
            // A tool tile opened or closed: only its rows change height.
            QSet<QString> toggled;
            // Both maps are scanned so a key present in only one of them counts when its value is
            // not false.
            for (auto it = _props.expansionStates.cbegin(); it != _props.expansionStates.cend(); ++it) {
                if (previousExpansion.value(it.key(), false) != it.value())
                    toggled.insert(it.key());
            }
            for (auto it = previousExpansion.cbegin(); it != previousExpansion.cend(); ++it) {
                if (_props.expansionStates.value(it.key(), false) != it.value())
                    toggled.insert(it.key());
            }
            if (!toggled.isEmpty()) {
                for (std::size_t position = 0; position < messages().size(); ++position) {
                    const ChatMessage &message = *messages().rowAt(position);
                    if (isTool(message) && message.id && toggled.contains(*message.id))
                        _refreshRow(position);
                }
            }
        }
    }
    // Every bubble shown takes the tiles' states.
    if (expansionChanged)
        ++_propsGeneration;
    // A reset passes 0, so the selection searches by identity instead of assuming a shift.
    _selection->messagesChanged(changes.reset ? 0 : changes.added);
}

void ChatMessageList::_resetRows()
{
    // Estimates and measurements hold for one width: the next layout at this width keeps them.
    if (const int width = _itemWidth(); width != _measuredWidth) {
        _measuredWidth = width;
        _measured.clear();
    }
    const ChatHistory &messages = this->messages();
    const std::size_t n = messages.size();
    std::vector<int> heights(n);
    _rowMeasured.assign(n, false);
    for (std::size_t position = 0; position < n; ++position) {
        const ChatHistory::Row &row = messages.rowAt(position);
        // A remembered height for a message of the same shape counts as measured; the rest are
        // estimated.
        const int measured = _measuredHeight(row);
        _rowMeasured[position] = measured >= 0;
        heights[position] = measured >= 0 ? measured : _estimateHeight(*row);
    }
    _heights.assign(std::move(heights));
}

void ChatMessageList::_refreshRow(std::size_t position, bool added)
{
    const ChatHistory::Row &row = messages().rowAt(position);
    const int measured = _measuredHeight(row);
    _rowMeasured[position] = measured >= 0;
    // A changed message is measured again once shown; until then the height it had is closer
    // than an estimate (a streamed reply grows by a line at most).
    if (measured >= 0)
        _heights.set(position, measured);
    else if (added)
        _heights.set(position, _estimateHeight(*row));
}

int ChatMessageList::_measuredHeight(const ChatHistory::Row &row) const
{
    // -1 means no usable height: no id, none remembered, or the message's shape changed.
    if (!row->id)
        return -1;
    const auto found = _measured.constFind(*row->id);
    if (found == _measured.constEnd())
        return -1;
    const bool open = isOpen(_props.expansionStates, *row);
    // The same row object only needs the same open state; another object is compared by shape, so
    // an equal copy keeps its height.
    if (found->message == row ? found->open != open : !sameShape(*found->message, found->open, *row, open))
        return -1;
    return found->height;
}

void ChatMessageList::_remember(const ChatHistory::Row &row, int height)
{
    // One entry per message: a streamed reply replaces its own height at every token.
    if (row->id)
        _measured.insert(*row->id, {row, isOpen(_props.expansionStates, *row), height});
}

QString ChatMessageList::_identityOf(int index) const
{
    const ChatMessage &message = messages()[std::size_t(index)];
    // A missing or empty id gives '#' and the index, as "#4", which ChatListSelection treats as a
    // place rather than a message.
    if (message.id && !message.id->isEmpty())
        return u'i' + *message.id;
    return u'#' + QString::number(index);
}

void ChatMessageList::_relayout()
{
    // Bubbles are made and measured only at the width they are shown at.
    if (_layingOut || !isVisible())
        return;
    // Guards against reentry while bubbles are resized and shown below.
    _layingOut = true;
    const ChatHistory &messages = this->messages();
    const int n = int(messages.size());
    const int h = height();
    _empty->setGeometry(rect());
    _empty->setVisible(n == 0);
    _viewport->setGeometry(rect());
    _viewport->setVisible(n > 0);

    // Distance scrolled up from the newest end; the controller holds it when one is given.
    double pixels = _props.scrollController ? _props.scrollController->pixels() : _pixels;
    // Empty list: every bubble becomes a spare and the offset resets to 0.
    if (n == 0) {
        for (const Live &live : _live) {
            live.widget->hide();
            _spare.push_back(live.widget);
        }
        _live.clear();
        _scrollBar->hide();
        _pixels = 0;
        if (_props.scrollController)
            _props.scrollController->applyLayout(0, 0, h);
        _layingOut = false;
        return;
    }

    const int width = _itemWidth();
    // Another width: what is shown is measured again below, the rest estimated.
    if (width != _measuredWidth)
        _resetRows();
    // Remembered heights are dropped past 20000 or twice the message count, whichever is larger.
    if (_measured.size() > std::max<qsizetype>(measuredLimit, 2 * qsizetype(n)))
        _measured.clear();

    // Distances from the content's bottom edge: the bottom of row `position` (counted from the
    // oldest) lies this far up.
    const auto bottomOf = [this](std::size_t position) { return _heights.total() - _heights.sumBefore(position + 1); };
    // total + 2·padding − h: how far the content can scroll; 0 when it fits.
    double maxExtent = 0;
    // Measuring the bubbles in view may change their heights and so what is in view: a few
    // rounds settle it (heights measured once stay).
    for (int round = 0; round < 4; ++round) {
        // Recomputed each round because measuring changes the total.
        const qint64 total = _heights.total();
        maxExtent = std::max<double>(0, double(total + 2 * padding - h));
        pixels = std::clamp(pixels, 0.0, maxExtent);

        // The band to realize, as distances from the content's bottom, widened by cacheExtent on
        // both sides.
        const qint64 low = qint64(std::floor(pixels)) - cacheExtent - padding;
        const qint64 high = qint64(std::ceil(pixels)) + h + cacheExtent - padding;
        // The newest row whose top lies above `low`, the oldest whose bottom lies below `high`.
        const std::size_t newest = _heights.rowAt(std::max<qint64>(0, total - low - 1));
        const std::size_t oldest = _heights.rowAt(std::max<qint64>(0, total - high));
        // Positions become indices counted from the newest: with n 10, position 9 is index 0.
        const int first = std::clamp(n - 1 - int(newest), 0, n - 1);
        const int last = std::clamp(n - 1 - int(oldest), first, n - 1);

        // Bubbles keep showing the same message where they can; the rest are handed over.
        QHash<QString, Live> previous;
        // Live bubbles by identity, so a message keeps its bubble while it stays in the band.
        for (const Live &live : _live) {
            // Two messages with one id: the second view is free for anyone.
            if (previous.contains(live.identity))
                _spare.push_back(live.widget);
            else
                previous.insert(live.identity, live);
        }
        std::vector<Live> next;
        next.reserve(std::size_t(last - first + 1));
        std::vector<int> unassigned;
        for (int i = first; i <= last; ++i) {
            const QString identity = _identityOf(i);
            const auto found = previous.find(identity);
            if (found != previous.end()) {
                Live live = found.value();
                previous.erase(found);
                // A kept bubble at another index takes props again: generation 0 never matches, as
                // setProps has raised the generation above 0.
                if (live.index != i)
                    live.generation = 0;
                live.index = i;
                next.push_back(live);
            } else {
                // A slot with no widget yet, filled from spares or a new bubble below.
                next.push_back({identity, i, nullptr, 0, {}});
                unassigned.push_back(int(next.size()) - 1);
            }
        }
        // Bubbles whose messages left the band become spares.
        for (const Live &live : std::as_const(previous))
            _spare.push_back(live.widget);
        for (const int slot : unassigned) {
            Live &live = next[std::size_t(slot)];
            // The last spare released is reused first; a new bubble is made with current props and
            // row, so it skips the update below.
            if (!_spare.empty()) {
                live.widget = _spare.back();
                _spare.pop_back();
            } else {
                live.widget = new MessageWidget(_itemProps(live.index), _viewport);
                live.generation = _propsGeneration;
                live.row = messages.rowAt(_positionOf(live.index));
                ++_bubbleUpdates;
            }
        }
        _live = std::move(next);

        bool changed = false;
        for (Live &live : _live) {
            const std::size_t position = _positionOf(live.index);
            // Stale props or a replaced row object: the bubble takes new props before being
            // measured.
            if (live.generation != _propsGeneration || live.row != messages.rowAt(position)) {
                live.widget->setProps(_itemProps(live.index));
                live.generation = _propsGeneration;
                live.row = messages.rowAt(position);
                ++_bubbleUpdates;
            }
            const int measured = live.widget->heightForWidth(width);
            // changed is set only when a height moved, so an exact estimate costs no extra round.
            if (!_rowMeasured[position] || _heights.at(position) != measured) {
                changed = changed || _heights.at(position) != measured;
                _heights.set(position, measured);
                _rowMeasured[position] = true;
                _remember(messages.rowAt(position), measured);
                ++_measurements;
            }
        }
        // Stops once no height moved, after four rounds at most.
        if (!changed)
            break;
    }

    for (MessageWidget *spare : _spare)
        spare->hide();
    for (const Live &live : _live) {
        const std::size_t position = _positionOf(live.index);
        const int rowHeight = _heights.at(position);
        // top = h − (padding + bottom distance − pixels) − row height; with padding p, h 600, a
        // row 100 high whose bottom lies 200 up, scrolled 50: top = 600 − p − 150 − 100 = 350 − p.
        const qint64 bottomFromEnd = padding + bottomOf(position) - qint64(std::lround(pixels));
        const int top = int(h - bottomFromEnd - rowHeight);
        live.widget->setGeometry(padding, top, width, rowHeight);
        live.widget->show();
    }

    _syncingScrollBar = true;
    _scrollBar->setRange(0, int(std::lround(maxExtent)));
    _scrollBar->setPageStep(h);
    _scrollBar->setSingleStep(20);
    // The bar runs top-down, so its value is the extent minus the offset.
    _scrollBar->setValue(int(std::lround(maxExtent - pixels)));
    // Laid over the list's right edge, on top of the bubbles.
    _scrollBar->setGeometry(width + 2 * padding - scrollBarThickness, 0, scrollBarThickness, h);
    _scrollBar->setVisible(maxExtent > 0);
    _scrollBar->raise();
    _syncingScrollBar = false;

    // The clamped offset is stored even with a controller, since _scrollBy and the wheel read
    // _pixels.
    _pixels = pixels;
    if (_props.scrollController)
        _props.scrollController->applyLayout(pixels, maxExtent, h);
    _placeIndicator();
    // Drawn after bubbles take props and places, since a reused bubble may now show another
    // message's text.
    _selection->apply();
    _layingOut = false;
}

void ChatMessageList::_placeIndicator()
{
    const QSize size = _indicator->sizeHint();
    // Centred horizontally, refreshDisplacement above the bottom edge.
    _indicator->setGeometry((width() - size.width()) / 2, height() - refreshDisplacement - size.height(), size.width(),
                             size.height());
    _indicator->raise();
}

QList<MessageWidget *> ChatMessageList::liveMessageWidgets() const
{
    QList<MessageWidget *> widgets;
    for (const Live &live : _live)
        widgets << live.widget;
    return widgets;
}

MessageWidget *ChatMessageList::messageWidgetAt(int index) const
{
    // nullptr for a message not shown.
    for (const Live &live : _live) {
        if (live.index == index)
            return live.widget;
    }
    return nullptr;
}

int ChatMessageList::itemExtent(int index) const
{
    return _heights.at(_positionOf(index));
}

double ChatMessageList::contentExtent() const
{
    return double(2 * padding + _heights.total());
}

void ChatMessageList::_scrollBy(double delta)
{
    // Not clamped here; _relayout clamps the offset to 0..maxExtent.
    const double pixels = _pixels + delta;
    if (_props.scrollController)
        _props.scrollController->jumpTo(pixels);
    else
        _pixels = pixels;
    _relayout();
}

void ChatMessageList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _relayout();
}

void ChatMessageList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _relayout();
}

void ChatMessageList::wheelEvent(QWheelEvent *event)
{
    // Ignored when empty, so the event goes on to the parent.
    if (messages().empty()) {
        event->ignore();
        return;
    }
    // Each new gesture starts the pull from zero.
    if (event->phase() == Qt::ScrollBegin)
        _overscroll = 0;
    // Positive: towards older messages, up the screen.
    const double delta = !event->pixelDelta().isNull()
        ? event->pixelDelta().y()
        : event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * 20;
    // One mouse notch (angle 120) at 3 scroll lines gives 120 / 120 · 3 · 20 = 60 pixels.
    if (delta < 0 && _pixels <= 0) {
        // Pulling past the newest message: a quarter of the list's height starts a refresh.
        _overscroll -= delta;
        // A list 800 high needs 200 pixels of pull to start a refresh.
        if (_overscroll >= height() / 4.0) {
            _overscroll = 0;
            _startRefresh();
        }
    } else {
        _overscroll = 0;
        _scrollBy(delta);
    }
    event->accept();
}

bool ChatMessageList::eventFilter(QObject *watched, QEvent *event)
{
    // A bubble's content changed its size (a tile opening, a text growing).
    if (watched == _viewport && event->type() == QEvent::LayoutRequest)
        _relayout();
    return QWidget::eventFilter(watched, event);
}

bool ChatMessageList::hasSelection() const
{
    return _selection->hasSelection();
}

QString ChatMessageList::selectedText() const
{
    return _selection->selectedText();
}

void ChatMessageList::selectAll()
{
    _selection->selectAll();
}

void ChatMessageList::clearSelection()
{
    _selection->clear();
}

void ChatMessageList::copySelectedText() const
{
    _selection->copy();
}

bool ChatMessageList::event(QEvent *event)
{
    // The list's copy and select-all keys come before any shortcut of the window.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override makes the keys arrive as key presses here instead of firing a
        // shortcut.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void ChatMessageList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copySelectedText();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ChatMessageList::_startRefresh()
{
    // One refresh at a time, and none without a handler.
    if (_refreshing || !_props.onRefresh)
        return;
    // The task is started and not awaited here.
    _runRefresh();
}

QCoro::Task<void> ChatMessageList::_runRefresh()
{
    // Guards against the list being deleted while awaiting.
    QPointer<ChatMessageList> self = this;
    _refreshing = true;
    _placeIndicator();
    _indicator->show();
    // Copied so a setProps during the await does not replace the handler being awaited.
    const auto onRefresh = _props.onRefresh;
    co_await onRefresh();
    if (!self)
        co_return;
    _refreshing = false;
    _indicator->hide();
}
