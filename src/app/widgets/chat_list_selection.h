#pragma once

// The one text selection of the chat's message list. It may span several bubbles and the text
// of their tool views. Its ends are held as (message, selectable view of the bubble, position in
// that view's text), not as widgets, so it outlives the bubbles that the list hands to other
// messages while it scrolls; the bubbles in view are given their part of it after every layout.
//
// It takes the list's presses, drags and double clicks on selectable text (and drags started on
// the empty space around bubbles), scrolls the list while a drag is held past its top or bottom
// edge, offers Copy and Select All in a context menu, and clears the selection on a click
// elsewhere in the window. Every change to a non-empty selection is reported with the whole
// selected text through the list's `onTextSelectedWithContext`.

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <climits>
#include <list>
#include <memory>
#include <optional>
#include <utility>

class ChatMessageList;
class MarkdownDocument;
class MarkdownWidget;
class MessageWidget;
class QMouseEvent;
class QWidget;

class ChatListSelection : public QObject
{
    Q_OBJECT

public:
    explicit ChatListSelection(ChatMessageList &list);
    ~ChatListSelection() override;

    bool hasSelection() const { return !selectedText().isEmpty(); }
    // The selected text of every bubble, oldest first, one line break between them; link text
    // left out.
    QString selectedText() const;
    void selectAll();
    void clear();
    // Puts the selected text on the clipboard (nothing when none is selected).
    void copy() const;

    // The list's messages changed (`added` new ones at the newest end, when that is all that
    // moved them): the ends follow their messages; a message gone ends it.
    void messagesChanged(std::size_t added = 0);
    // Gives the bubbles the list shows now their part of the selection.
    void apply();
    // Whether the views' selections are being set from this one (their own reports are not the
    // user's).
    bool isApplying() const { return _applying; }

Q_SIGNALS:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A place in the list's text. `source` numbers the selectable views of the message's bubble;
    // `beforeSources` and `afterSources` stand for the bubble's edges (a bubble may have none).
    static constexpr int beforeSources = -1;
    static constexpr int afterSources = INT_MAX;
    struct Point
    {
        QString identity;
        int index = -1;
        int source = beforeSources;
        int position = 0;
        bool isValid() const { return index >= 0; }
        bool operator==(const Point &other) const = default;
    };
    // A stretch of one view's text; `to` -1: to its end.
    struct Span
    {
        int from = 0;
        int to = -1;
    };

    static bool _precedes(const Point &a, const Point &b);
    std::pair<Point, Point> _ordered() const;
    std::optional<Span> _spanIn(int index, int source) const;
    Point _point(int index, int source, int position) const;

    // The bubble shown for a message, and its selectable views.
    MessageWidget *_liveBubble(int index) const;
    // The place a drag to this point of the list reaches.
    Point _pointAt(QPoint listPosition) const;
    Point _pointInBubble(int index, MessageWidget &bubble, QPoint local) const;
    // The list's message index and view number of a selectable view in a shown bubble.
    std::optional<std::pair<int, int>> _locate(MarkdownWidget *view) const;

    // The markdown of a message's selectable views: the views' own when it is shown.
    QStringList _sourcesOf(int index, QList<MarkdownWidget *> *views) const;
    QString _textOf(const QString &markdown, MarkdownWidget *view, Span span) const;
    const MarkdownDocument &_documentFor(const QString &markdown) const;

    void _select(const Point &anchor, const Point &focus);
    void _refresh(bool report);
    void _startDrag(const Point &point, bool extend, bool pressTaken);
    void _moveDrag(QPoint listPosition);
    void _autoScrollStep();
    bool _handlePress(QWidget *receiver, QMouseEvent *event);
    bool _handleDoubleClick(QWidget *receiver, QMouseEvent *event);
    void _showContextMenu(QPoint globalPosition);

    ChatMessageList &_list;
    Point _anchor;
    Point _focus;
    // The selected text and the newest message it takes text from, as last worked out.
    mutable QString _text;
    mutable int _endIndex = -1;
    mutable bool _textDirty = false;
    // Whole texts of views by their markdown: taken again at every step of a drag.
    mutable QHash<QString, QString> _wholeTexts;
    // Documents of views not shown, for the ends of the selection (the last few used).
    mutable std::list<std::pair<QString, std::unique_ptr<MarkdownDocument>>> _documents;
    bool _applying = false;
    // Whether views may still show a part of a selection.
    bool _drawn = false;
    bool _dragging = false;
    // The press was taken from the widgets under it (it started on text).
    bool _pressTaken = false;
    QPoint _dragPosition;
    QTimer _autoScroll;
};
