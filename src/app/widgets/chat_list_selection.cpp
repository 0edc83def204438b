/*
 * Keeps one text selection across the message list as two Points, anchor and focus, each naming a
 * message by identity and index, a selectable view of its bubble by number, and a character
 * position. An application-wide event filter turns presses, double clicks, moves and releases into
 * _startDrag, _moveDrag and _select. _select stores the ends, marks the text dirty and calls
 * _refresh, which rebuilds the text, draws each shown bubble's part through apply and reports it
 * to the list. selectedText walks the covered messages oldest first, taking text from shown views
 * or, for bubbles not shown, from markdown rendered into a few cached documents. messagesChanged
 * lets the ends follow their messages when the history moves.
 */
#include "chat_list_selection.h"

#include "call_safely.h"
#include "chat_message_list.h"
#include "markdown.h"
#include "widgets/message_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

#include <algorithm>

namespace {

// How often a drag held past an edge scrolls the list, and how far at least and at most.
constexpr int autoScrollInterval = 16;
constexpr int autoScrollMinStep = 4;
constexpr int autoScrollMaxStep = 40;
// Documents kept for views that are not shown (the two ends of a selection, mostly).
constexpr std::size_t keptDocuments = 4;
// Whole texts kept beyond two per message of the list.
constexpr qsizetype keptWholeTexts = 1000;

int lastPosition(const MarkdownDocument &document)
{
    // Clamped to 0 so an empty document yields 0 rather than -1.
    return std::max(0, document.characterCount() - 1);
}

} // namespace

// Parented to the list, so it is deleted with it.
ChatListSelection::ChatListSelection(ChatMessageList &list) : QObject(&list), _list(list)
{
    // Each timeout runs _autoScrollStep while a drag is held past an edge; the step stops the
    // timer itself.
    _autoScroll.setInterval(autoScrollInterval);
    connect(&_autoScroll, &QTimer::timeout, this, &ChatListSelection::_autoScrollStep);
    // Drags keep going to the widget pressed first, which the list may hand to another message
    // while it scrolls: they are followed wherever they are delivered.
    qApp->installEventFilter(this);
}

ChatListSelection::~ChatListSelection() = default;

// Example: (index 5, source 0) precedes (index 3, source 2), older message first; within one
// message source -1 (before) precedes every view and INT_MAX follows them all.
bool ChatListSelection::_precedes(const Point &a, const Point &b)
{
    // Reading order: older messages (higher indices) first.
    if (a.index != b.index)
        return a.index > b.index;
    if (a.source != b.source)
        return a.source < b.source;
    return a.position < b.position;
}

std::pair<ChatListSelection::Point, ChatListSelection::Point> ChatListSelection::_ordered() const
{
    // Returns the ends in reading order, whichever was placed first.
    return _precedes(_focus, _anchor) ? std::pair(_focus, _anchor) : std::pair(_anchor, _focus);
}

// A view gets from 0 and to -1 (its whole text) unless an end lies in it. Example: start (7, 1,
// pos 10), end (5, 0, pos 3): view (6, 2) is whole; (7, 1) runs from 10 to its end; (7, 0) gets
// nothing since the start's source 1 lies after it; (5, 0) runs from 0 to 3.
std::optional<ChatListSelection::Span> ChatListSelection::_spanIn(int index, int source) const
{
    if (!_anchor.isValid())
        return std::nullopt;
    const auto [start, end] = _ordered();
    // Ends at the bubble's edges never fall inside a view.
    if (start.index < index || (start.index == index && start.source > source))
        return std::nullopt;
    if (end.index > index || (end.index == index && end.source < source))
        return std::nullopt;
    Span span;
    if (start.index == index && start.source == source)
        span.from = start.position;
    if (end.index == index && end.source == source)
        span.to = end.position;
    // An empty or reversed stretch in one view gives nothing, as when both ends sit at position 4
    // of the same view.
    if (span.to >= 0 && span.to <= span.from)
        return std::nullopt;
    return span;
}

ChatListSelection::Point ChatListSelection::_point(int index, int source, int position) const
{
    // The identity is taken now, so the Point can be matched to its message again after the list
    // changes.
    return {_list._identityOf(index), index, source, position};
}

MessageWidget *ChatListSelection::_liveBubble(int index) const
{
    return _list.messageWidgetAt(index);
}

std::optional<std::pair<int, int>> ChatListSelection::_locate(MarkdownWidget *view) const
{
    // Walks up from the view to the viewport's direct child, which is its bubble.
    QWidget *bubble = view;
    while (bubble && bubble->parentWidget() != _list.viewport())
        bubble = bubble->parentWidget();
    // Only live bubbles are searched; a view in a spare bubble is not located.
    for (const ChatMessageList::Live &live : _list._live) {
        if (live.widget != bubble)
            continue;
        const int source = int(live.widget->selectableViews().indexOf(view));
        // A view no longer among its bubble's selectable views is not located.
        if (source < 0)
            return std::nullopt;
        return std::pair(live.index, source);
    }
    return std::nullopt;
}

ChatListSelection::Point ChatListSelection::_pointAt(QPoint listPosition) const
{
    // Clamped into the list, so a drag past an edge resolves to the row at that edge.
    const QPoint p(std::clamp(listPosition.x(), 0, std::max(0, _list.width() - 1)),
                   std::clamp(listPosition.y(), 0, std::max(0, _list.height() - 1)));
    const ChatMessageList::Live *below = nullptr;
    const ChatMessageList::Live *above = nullptr;
    // Spare bubbles are hidden after each layout, so only shown ones are tested.
    for (const ChatMessageList::Live &live : _list._live) {
        const QRect g = live.widget->geometry();
        if (!live.widget->isVisible())
            continue;
        // A point within a bubble's vertical span is resolved inside it, whatever its x.
        if (p.y() >= g.top() && p.y() <= g.bottom())
            return _pointInBubble(live.index, *live.widget, p - g.topLeft());
        // below keeps the nearest bubble whose top is under the point, above the nearest whose
        // bottom is over it.
        if (g.top() > p.y() && (!below || g.top() < below->widget->y()))
            below = &live;
        if (g.bottom() < p.y() && (!above || g.bottom() > above->widget->geometry().bottom()))
            above = &live;
    }
    // Between bubbles: the gap belongs to neither.
    if (below)
        return _point(below->index, beforeSources, 0);
    if (above)
        return _point(above->index, afterSources, 0);
    return {};
}

ChatListSelection::Point ChatListSelection::_pointInBubble(int index, MessageWidget &bubble, QPoint local) const
{
    const QList<MarkdownWidget *> views = bubble.selectableViews();
    int last = -1;
    for (int k = 0; k < views.size(); ++k) {
        MarkdownWidget *view = views[k];
        // Views hidden inside the bubble, such as a closed tile's, are skipped.
        if (!view->isVisibleTo(&bubble))
            continue;
        const QRect r(view->mapTo(&bubble, QPoint(0, 0)), view->size());
        // In the gap above a view: the start of that view.
        if (local.y() < r.top())
            return _point(index, k, 0);
        if (local.y() <= r.bottom())
            return _point(index, k, view->positionAt(local - r.topLeft()));
        last = k;
    }
    // Below the last visible view: the end of its text.
    if (last >= 0)
        return _point(index, last, lastPosition(views[last]->document()));
    // A bubble without visible views: its upper half maps before it, its lower half after; with
    // height 40, local y 15 gives beforeSources.
    return _point(index, local.y() < bubble.height() / 2 ? beforeSources : afterSources, 0);
}

QStringList ChatListSelection::_sourcesOf(int index, QList<MarkdownWidget *> *views) const
{
    // Shown bubble: the views and their markdown come from its widgets, so number k matches the
    // live view.
    if (MessageWidget *bubble = _liveBubble(index)) {
        *views = bubble->selectableViews();
        QStringList sources;
        for (MarkdownWidget *view : std::as_const(*views))
            sources << view->props().data;
        return sources;
    }
    views->clear();
    // Not shown: the markdown comes from the message's props and views stays empty, so _textOf
    // renders it.
    return MessageWidget::selectableMarkdown(_list._itemProps(index));
}

// A small most-recently-used cache: a hit moves its entry to the front; a miss reuses the last
// entry's document once four are held and renders into it.
const MarkdownDocument &ChatListSelection::_documentFor(const QString &markdown) const
{
    for (auto it = _documents.begin(); it != _documents.end(); ++it) {
        if (it->first == markdown) {
            _documents.splice(_documents.begin(), _documents, it);
            return *_documents.front().second;
        }
    }
    std::unique_ptr<MarkdownDocument> document;
    if (_documents.size() >= keptDocuments) {
        document = std::move(_documents.back().second);
        _documents.pop_back();
    } else {
        document = std::make_unique<MarkdownDocument>();
    }
    MarkdownWidget::Props props;
    props.data = markdown;
    MarkdownWidget::renderDocument(props, *document);
    _documents.emplace_front(markdown, std::move(document));
    return *_documents.front().second;
}

QString ChatListSelection::_textOf(const QString &markdown, MarkdownWidget *view, Span span) const
{
    // Whole-view texts are cached by markdown because a drag rebuilds the full selected text at
    // every step.
    const bool whole = span.from == 0 && span.to < 0;
    if (whole) {
        const auto known = _wholeTexts.constFind(markdown);
        if (known != _wholeTexts.constEnd())
            return *known;
    }
    const MarkdownDocument &document = view ? view->document() : _documentFor(markdown);
    const int last = lastPosition(document);
    // Both ends are clamped to the document, since stored positions may exceed a text that has
    // since changed.
    const QString text =
        document.selectedText(std::min(span.from, last), span.to < 0 ? last : std::min(span.to, last));
    if (whole) {
        // Texts of messages edited or gone since are dropped now and then.
        if (_wholeTexts.size() > 2 * qsizetype(_list.messages().size()) + keptWholeTexts)
            _wholeTexts.clear();
        _wholeTexts.insert(markdown, text);
    }
    return text;
}

QString ChatListSelection::selectedText() const
{
    // Rebuilt only when _textDirty is set, which every change of ends or messages does.
    if (!_textDirty)
        return _text;
    _textDirty = false;
    _text.clear();
    _endIndex = -1;
    // A collapsed selection, anchor equal to focus, has no text.
    if (!_anchor.isValid() || _anchor == _focus)
        return _text;
    const auto [start, end] = _ordered();
    const int count = int(_list.messages().size());
    bool first = true;
    // From the oldest covered message down to the newest, clamped to the list; a start at index 7
    // with 6 messages begins at 5.
    for (int i = std::min(start.index, count - 1); i >= std::max(end.index, 0); --i) {
        QList<MarkdownWidget *> views;
        const QStringList sources = _sourcesOf(i, &views);
        for (int k = 0; k < sources.size(); ++k) {
            const std::optional<Span> span = _spanIn(i, k);
            if (!span)
                continue;
            // views is empty for bubbles not shown, so those parts are rendered from markdown.
            const QString part = _textOf(sources[k], k < views.size() ? views[k] : nullptr, *span);
            // Empty parts add no line break, so each pair of parts is split by exactly one line
            // break.
            if (part.isEmpty())
                continue;
            if (!first)
                _text += u'\n';
            first = false;
            _text += part;
            // Ends at the smallest index that gave text, the newest message reached, which the
            // report passes on.
            _endIndex = i;
        }
    }
    return _text;
}

void ChatListSelection::apply()
{
    // Nothing drawn and nothing selected: no pass is needed; _drawn lets one pass clear the views
    // after a selection ends.
    if (!_drawn && !_anchor.isValid())
        return;
    // While set, the list's builders drop the views' own selection reports.
    _applying = true;
    bool drawn = false;
    for (const ChatMessageList::Live &live : _list._live) {
        const QList<MarkdownWidget *> views = live.widget->selectableViews();
        for (int k = 0; k < views.size(); ++k) {
            MarkdownWidget *view = views[k];
            if (const std::optional<Span> span = _spanIn(live.index, k)) {
                const int last = lastPosition(view->document());
                const int from = std::min(span->from, last);
                const int to = span->to < 0 ? last : std::min(span->to, last);
                // A stretch clamped to nothing, as with positions past a shorter text, falls
                // through to clearing.
                if (to > from) {
                    view->setSelection(from, to);
                    drawn = true;
                    continue;
                }
            }
            // Only views showing a non-empty selection are cleared.
            if (view->selectionEnd() > view->selectionStart())
                view->clearSelection();
        }
    }
    _applying = false;
    _drawn = drawn;
}

void ChatListSelection::_refresh(bool report)
{
    // The text is built before apply so _endIndex is current for the report.
    const QString text = selectedText();
    apply();
    Q_EMIT changed();
    if (report && !text.isEmpty()) {
        // The selection is the user's now: the list takes the copy and select-all keys.
        if (!_list.hasFocus())
            _list.setFocus(Qt::MouseFocusReason);
        // Reported with the newest message index that gave text and the list as context.
        callSafely(_list._props.onTextSelectedWithContext, text, _endIndex, static_cast<QWidget *>(&_list));
    }
}

void ChatListSelection::_select(const Point &anchor, const Point &focus)
{
    // A drag step to the same ends does nothing.
    if (anchor == _anchor && focus == _focus)
        return;
    // The old text is taken before the ends change so the new one can be compared with it.
    const QString before = selectedText();
    _anchor = anchor;
    _focus = focus;
    _textDirty = true;
    // A drag step that selects the same text reports nothing new.
    _refresh(selectedText() != before);
}

void ChatListSelection::selectAll()
{
    const int count = int(_list.messages().size());
    if (count == 0)
        return;
    // From before the oldest message's views to after the newest's, so every view of every message
    // is whole.
    _select(_point(count - 1, beforeSources, 0), _point(0, afterSources, 0));
}

void ChatListSelection::clear()
{
    // Ends any drag even when nothing is selected.
    _dragging = false;
    _autoScroll.stop();
    if (!_anchor.isValid())
        return;
    _anchor = _focus = Point();
    _textDirty = true;
    _refresh(false);
}

void ChatListSelection::copy() const
{
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void ChatListSelection::messagesChanged(std::size_t added)
{
    if (!_anchor.isValid())
        return;
    const int count = int(_list.messages().size());
    // Tries in turn: the same index still holds the message; the index shifted by `added`; for
    // messages without an id, the same place; then a scan of every message. With anchor at 3 and 2
    // added, index 5 is checked second.
    auto follow = [this, count, added](Point &p) {
        if (p.index < count && _list._identityOf(p.index) == p.identity)
            return true;
        if (const int shifted = p.index + int(added); added > 0 && shifted < count
            && _list._identityOf(shifted) == p.identity) {
            p.index = shifted;
            return true;
        }
        // A message without an id is known only by its place.
        if (p.identity.startsWith(u'#')) {
            if (p.index >= count)
                return false;
            // The Point keeps its place and takes the identity now found there.
            p.identity = _list._identityOf(p.index);
            return true;
        }
        for (int i = 0; i < count; ++i) {
            if (_list._identityOf(i) == p.identity) {
                p.index = i;
                return true;
            }
        }
        return false;
    };
    // If either end lost its message, the whole selection is dropped.
    if (!follow(_anchor) || !follow(_focus)) {
        clear();
        return;
    }
    // The text is rebuilt on next use; the callers' relayout redraws the views through apply.
    _textDirty = true;
}

void ChatListSelection::_startDrag(const Point &point, bool extend, bool pressTaken)
{
    // A press over no bubble gives an invalid point, which clears instead of starting.
    _dragging = point.isValid();
    _pressTaken = pressTaken;
    if (!_dragging) {
        clear();
        return;
    }
    // A press on text focuses the list for its copy and select-all keys; one on the space
    // around bubbles leaves the focus where it is.
    if (pressTaken)
        _list.setFocus(Qt::MouseFocusReason);
    // Shift extends from the existing anchor; otherwise the selection collapses to the press
    // point.
    if (extend && _anchor.isValid())
        _select(_anchor, point);
    else
        _select(point, point);
}

void ChatListSelection::_moveDrag(QPoint listPosition)
{
    _dragPosition = listPosition;
    // A move over no bubble keeps the previous focus.
    if (const Point focus = _pointAt(listPosition); focus.isValid())
        _select(_anchor, focus);
    // Auto-scroll starts once the pointer leaves the list vertically.
    const bool pastEdge = listPosition.y() < 0 || listPosition.y() >= _list.height();
    if (pastEdge && !_autoScroll.isActive())
        _autoScroll.start();
}

void ChatListSelection::_autoScrollStep()
{
    const int y = _dragPosition.y();
    // Positive: past the top edge, towards older messages.
    const int beyond = y < 0 ? -y : y >= _list.height() ? -(y - _list.height() + 1) : 0;
    if (!_dragging || beyond == 0) {
        _autoScroll.stop();
        return;
    }
    // Speed grows with distance: 30 gives 15, 100 gives 40 (capped), 3 gives 4.
    const int step = std::clamp(std::abs(beyond) / 2, autoScrollMinStep, autoScrollMaxStep);
    const double before = _list._pixels;
    _list._scrollBy(beyond > 0 ? step : -step);
    // At the end of the history: the next move past the edge starts again.
    if (_list._pixels == before)
        _autoScroll.stop();
    // The focus follows the content scrolling under the pointer held still.
    if (const Point focus = _pointAt(_dragPosition); focus.isValid())
        _select(_anchor, focus);
}

bool ChatListSelection::_handlePress(QWidget *receiver, QMouseEvent *event)
{
    // Only left presses in the list's window are handled.
    if (event->button() != Qt::LeftButton || receiver->window() != _list.window())
        return false;
    QWidget *viewport = _list.viewport();
    // Outside the viewport: presses on the scroll bar keep the selection, any other press in the
    // window clears it.
    if (receiver != viewport && !viewport->isAncestorOf(receiver)) {
        // The scroll bar moves the list under the selection; anything else ends it.
        QScrollBar *bar = _list.scrollBar();
        if (receiver != bar && !bar->isAncestorOf(receiver))
            clear();
        return false;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    // A press on selectable text is taken (true), so the view does not receive it.
    if (auto *view = qobject_cast<MarkdownWidget *>(receiver)) {
        const std::optional<std::pair<int, int>> at = _locate(view);
        // Presses on a control inside the text, or in a view that cannot be located, clear and
        // pass through.
        if (!at || view->isControlAt(event->position())) {
            clear();
            return false;
        }
        _startDrag(_point(at->first, at->second, view->positionAt(event->position())), extend, true);
        return true;
    }
    // The space around and between bubbles starts a drag too, but a press and release there
    // stays a tap on the chat body.
    QWidget *parent = receiver->parentWidget();
    // The viewport, a bubble or a bubble's direct child: a drag starts from the nearest point, but
    // the press still reaches the widget.
    if (receiver == viewport || qobject_cast<MessageWidget *>(receiver) || qobject_cast<MessageWidget *>(parent)) {
        _startDrag(_pointAt(_list.mapFromGlobal(event->globalPosition().toPoint())), extend, false);
        return false;
    }
    clear();
    return false;
}

bool ChatListSelection::_handleDoubleClick(QWidget *receiver, QMouseEvent *event)
{
    // Double clicks pick the word under the pointer in one view and leave the drag on, so a move
    // with the button held extends from it.
    auto *view = qobject_cast<MarkdownWidget *>(receiver);
    if (event->button() != Qt::LeftButton || !view)
        return false;
    const std::optional<std::pair<int, int>> at = _locate(view);
    if (!at || view->isControlAt(event->position()))
        return false;
    const auto [start, end] = view->document().wordAt(view->positionAt(event->position()));
    _dragging = true;
    _pressTaken = true;
    _select(_point(at->first, at->second, start), _point(at->first, at->second, end));
    return true;
}

void ChatListSelection::_showContextMenu(QPoint globalPosition)
{
    // Owned by the list and deleted when closed.
    auto *menu = new QMenu(&_list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copyAction = menu->addAction(QStringLiteral("Copy"), this, [this] { copy(); });
    // hasSelection builds the text, so Copy is greyed exactly when it would copy nothing.
    copyAction->setEnabled(hasSelection());
    menu->addAction(QStringLiteral("Select All"), this, [this] { selectAll(); });
    menu->popup(globalPosition);
}

bool ChatListSelection::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::ContextMenu:
        break;
    default:
        return false;
    }
    if (!watched->isWidgetType())
        return false;
    auto *receiver = static_cast<QWidget *>(watched);
    if (event->type() == QEvent::ContextMenu) {
        // Context menus anywhere in the list, bubbles included, get this menu; returning true
        // stops the receiver's own.
        if (receiver != &_list && !_list.isAncestorOf(receiver))
            return false;
        _showContextMenu(static_cast<QContextMenuEvent *>(event)->globalPos());
        return true;
    }
    // A mouse event the first widget left passes on to its parents as a copy: only the first
    // delivery counts.
    if (!event->spontaneous())
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return _handlePress(receiver, mouse);
    case QEvent::MouseButtonDblClick:
        return _handleDoubleClick(receiver, mouse);
    case QEvent::MouseMove:
        // Moves matter only during a drag.
        if (!_dragging)
            return false;
        // The button was released without a release reaching here: the drag ends.
        if (!(mouse->buttons() & Qt::LeftButton)) {
            _dragging = false;
            _autoScroll.stop();
            return false;
        }
        // Mapped from global, since the receiver may be any widget under the pointer.
        _moveDrag(_list.mapFromGlobal(mouse->globalPosition().toPoint()));
        return true;
    case QEvent::MouseButtonRelease:
        if (!_dragging || mouse->button() != Qt::LeftButton)
            return false;
        _dragging = false;
        _autoScroll.stop();
        // A drag from the space between bubbles that selected something is no tap.
        return _pressTaken || hasSelection();
    default:
        return false;
    }
}
