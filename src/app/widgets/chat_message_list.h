#pragma once

// The chat's message list, newest message at the bottom. Only the bubbles in view, and a margin
// above and below, exist as `MessageWidget`s; they are handed to other messages as the list
// scrolls. Heights of the other messages come from layouts measured before (kept per message
// content and width) or, for messages never shown, from an estimate, so a long history opens
// at once. The scroll position lives in the owner's `ScrollController`; position 0 is the bottom,
// so a growing newest bubble pushes the older ones up while the list stays at its bottom.
//
// The history comes as a persistent snapshot (ChatHistory): a new one that shares rows with the
// last costs what changed in it. A changed row gets its bubble updated (when shown) and its
// height replaced in a Fenwick tree of row heights; scrolling only moves, and hands over, bubbles.
//
// Scrolling past the bottom (wheel or touchpad) starts `onRefresh` and shows a spinner until it
// has finished.
//
// One text selection spans the bubbles (ChatListSelection): a drag selects across them, Ctrl+C
// copies and Ctrl+A selects the whole history while the list has the focus.

#include "chat_history.h"
#include "row_heights.h"
#include "scroll_controller.h"
#include "selectable_markdown_widget.h"
#include "widgets/message_widget.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QScrollBar;
class ChatListSelection;
class CircularProgressIndicator;

class ChatMessageList : public QWidget
{
    Q_OBJECT

public:
    static constexpr int padding = 8;
    // How far beyond the visible area bubbles are kept built, above and below.
    static constexpr int cacheExtent = 250;
    // The spinner's distance from the bottom edge while a refresh runs.
    static constexpr int refreshDisplacement = 40;

    struct Props
    {
        ChatHistory messages;
        ScrollController *scrollController = nullptr;
        ExpansionStates expansionStates;
        ToggleToolExpansionCallback onToggleToolExpansion;
        std::function<QCoro::Task<void>()> onRefresh;
        MessageFormattingPtr formatting;
        TapLinkCallback onTapLink;
        ToolCallIdCallback onApproveTool;
        ToolCallIdCallback onRejectTool;
        SelectableMarkdownWidgetForMessage::TextSelectedWithContextCallback onTextSelectedWithContext;
    };

    explicit ChatMessageList(Props props, QWidget *parent = nullptr);
    ~ChatMessageList() override;

    void setProps(Props props);
    // A new snapshot of the history and the tool tiles' open states, the rest kept: what a
    // build hands the list when only the messages changed.
    void setMessages(ChatHistory messages, ExpansionStates expansionStates);
    const Props &props() const { return _props; }
    const ChatHistory &messages() const { return _props.messages; }
    // The bubbles shown tell their times again (a date that moved on), nothing else changed.
    void refreshShownTimes();

    // The views the list hands its bubbles for markdown that is not a message's own text and for
    // a message's own text.
    MarkdownBuilder _buildSelectableMarkdown() const;
    MessageMarkdownBuilder _buildSelectableMarkdownWidget() const;

    // The bubbles that exist now, in no particular order, and the one showing message `index`.
    QList<MessageWidget *> liveMessageWidgets() const;
    MessageWidget *messageWidgetAt(int index) const;
    // "Send a message to start chatting!", shown while there are no messages.
    QLabel *emptyText() const { return _empty; }
    QScrollBar *scrollBar() const { return _scrollBar; }
    QWidget *viewport() const { return _viewport; }
    // The height the list gives message `index` now (measured or estimated).
    int itemExtent(int index) const;
    double contentExtent() const;
    // How many measured heights the list keeps (at most one per message).
    qsizetype measuredHeightCount() const { return _measured.size(); }
    // How often, so far, a bubble was given another message or a changed one, and how often a
    // row's height was taken from its bubble because it was not known for the row as it is.
    quint64 bubbleUpdateCount() const { return _bubbleUpdates; }
    quint64 measurementCount() const { return _measurements; }

    // Starts `onRefresh` unless one is running; the spinner shows until it finishes.
    void _startRefresh();
    bool isRefreshing() const { return _refreshing; }
    CircularProgressIndicator *refreshIndicator() const { return _indicator; }

    // The selection across bubbles: its text (oldest message first, a line break between
    // bubbles), Select All, clearing it, and copying it to the clipboard.
    bool hasSelection() const;
    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copySelectedText() const;

Q_SIGNALS:
    void selectionChanged();

protected:
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class ChatListSelection;

    struct Live
    {
        QString identity;
        int index = -1;
        MessageWidget *widget = nullptr;
        // The list's props the widget was last given; 0 when it shows another index.
        quint64 generation = 0;
        // The message it was given, as it was then.
        ChatHistory::Row row;
    };

    MessageWidget::Props _itemProps(int index) const;
    // Brings the rows from the messages and tile states of `previous` to the current ones.
    void _syncRows(const ChatHistory &previous, const ExpansionStates &previousExpansion);
    // Every row again: heights known for the message, or estimates.
    void _resetRows();
    // The height of the row at `position` (counted from the oldest) for its message as it is now
    // (`added`: a new row, which had none).
    void _refreshRow(std::size_t position, bool added = false);
    int _estimateHeight(const ChatMessage &message) const;
    // The height measured for the message as it is now, or -1.
    int _measuredHeight(const ChatHistory::Row &row) const;
    void _remember(const ChatHistory::Row &row, int height);
    // The position, counted from the oldest, of message `index` (newest first), and back.
    std::size_t _positionOf(int index) const { return messages().size() - 1 - std::size_t(index); }
    int _itemWidth() const;
    QString _identityOf(int index) const;
    void _placeIndicator();
    void _relayout();
    void _scrollBy(double delta);
    QCoro::Task<void> _runRefresh();

    Props _props;
    MarkdownBuilder _markdownBuilder;
    MessageMarkdownBuilder _messageMarkdownBuilder;
    QLabel *_empty;
    QWidget *_viewport;
    QScrollBar *_scrollBar;
    CircularProgressIndicator *_indicator;
    // Per row, oldest first: the height given to it and whether it was measured at this width.
    RowHeights _heights;
    std::vector<bool> _rowMeasured;
    std::vector<Live> _live;
    std::vector<MessageWidget *> _spare;
    // Measured heights by message id, with the content they were measured for, at one width.
    struct Measured
    {
        ChatHistory::Row message;
        bool open = false;
        int height = 0;
    };
    QHash<QString, Measured> _measured;
    int _measuredWidth = -1;
    quint64 _propsGeneration = 0;
    quint64 _bubbleUpdates = 0;
    quint64 _measurements = 0;
    // The position when no scroll controller is given.
    double _pixels = 0;
    bool _layingOut = false;
    bool _syncingScrollBar = false;
    bool _refreshing = false;
    double _overscroll = 0;
    QPointer<ScrollController> _connectedController;
    ChatListSelection *_selection;
};
