/*
 * Widget tests for the chat screen: the app bar, the input area, the message list and the body
 * that stacks the list, status line and input, each built from a Props value and checked through
 * accessors, simulated mouse, wheel and key events, and rendered pixels. The helpers build
 * histories newest first, so index 0 is the newest message, and turn them into oldest-first
 * snapshots with every timestamp fixed. Selection tests find words through textPoint, drive drags
 * through the window, and compare the list's selected text with what each bubble's views draw.
 * Each test owns its scroll controller and widgets on the stack.
 */
#include "../support/painted_selection.h"
#include "../support/pictures.h"
#include "../support/text_point.h"
#include "chat_screen_formatting.h"
#include "material_theme.h"
#include "selectable_markdown_widget.h"
#include "text_selection_overlay.h"
#include "text_selection_service.h"
#include "utils/json_fields.h"
#include "widgets/chat_app_bar.h"
#include "widgets/chat_body.h"
#include "widgets/chat_input_area.h"
#include "widgets/chat_message_list.h"
#include "widgets/chat_status_bar.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/icon_button.h"
#include "widgets/reconnect_status_widget.h"
#include "widgets/scroll_controller.h"

#include <QClipboard>
#include <QCoroSignal>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using Role = MaterialTheme::ColorRole;

namespace {

// Completes a waiting refresh when told to.
class Gate : public QObject
{
    Q_OBJECT
public:
    // Emitting opened resumes the coroutine in pullPastTheBottomRefreshes that awaits this signal,
    // so the test decides when a refresh started by the list ends.
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

ChatMessage reply(int n, const QString &text = {})
{
    // Even n makes the first ChatMessage argument true, which selectionInTheChatBody reads back as
    // isUser; odd n gives the other side. The id is "id-n", and an empty text falls back to
    // "Message number n", the pattern messageNumbers searches for. Example: reply(3) is not the
    // user's, has id "id-3" and text "Message number 3".
    return ChatMessage(n % 2 == 0, QStringLiteral("text"), text.isEmpty() ? QStringLiteral("Message number %1").arg(n) : text,
                       QStringLiteral("id-%1").arg(n), std::nullopt, std::nullopt, QStringLiteral("2026-01-01T10:00:00Z"));
}

// `count` messages, newest (the highest number) first; every fifth one a few lines long.
std::deque<ChatMessage> history(int count)
{
    // push_front puts each later n in front, so index 0 holds count - 1; history(3) reads 2, 1, 0.
    std::deque<ChatMessage> messages;
    for (int n = 0; n < count; ++n) {
        QString text = QStringLiteral("Message number %1").arg(n);
        // n = 0, 5, 10 and so on get a second, wrapping paragraph, so rows along the list have
        // more than one height.
        if (n % 5 == 0)
            text += QStringLiteral("\n\nwith a second paragraph that is long enough to wrap onto another line "
                                   "when the list is narrow, and a **bold** end.");
        messages.push_front(reply(n, text));
    }
    return messages;
}

// A history snapshot of messages given newest first.
ChatHistory snapshotOf(const std::deque<ChatMessage> &newestFirst)
{
    // Reverse iterators turn the newest-first deque into the oldest-first vector the ChatHistory
    // is built from.
    return ChatHistory(std::vector<ChatMessage>(newestFirst.rbegin(), newestFirst.rend()));
}

// The screen's formatting, every message stamped "10:00" so footers do not depend on the day.
MessageFormattingPtr fixedTimeFormatting()
{
    class FixedTimeFormatting : public ChatScreenFormatting
    {
    public:
        // Only the display timestamp is overridden; everything else comes from
        // ChatScreenFormatting unchanged, and the one const instance is shared by whoever receives
        // the pointer.
        QString formatTimestampForDisplay(const QString &) const override { return QStringLiteral("10:00"); }
    };
    return std::make_shared<const FixedTimeFormatting>();
}

// Builds the props every list test starts from. When a log is given, link taps are recorded as
// "link URL" and selections as "selected INDEX TEXT", so a test can compare the whole sequence of
// callbacks; the log must outlive the list, since the lambdas keep only its address.
ChatMessageList::Props listProps(std::deque<ChatMessage> messages, ScrollController *scroll, QStringList *log = nullptr)
{
    ChatMessageList::Props props;
    props.messages = snapshotOf(messages);
    props.scrollController = scroll;
    props.formatting = fixedTimeFormatting();
    if (log) {
        props.onTapLink = [log](const QString &url) { *log << QStringLiteral("link ") + url; };
        // The context widget is ignored; only the index and text are logged.
        props.onTextSelectedWithContext = [log](const QString &text, int index, QWidget *) {
            *log << QStringLiteral("selected %1 %2").arg(index).arg(text);
        };
    }
    return props;
}

// Every bubble widget the list has made, shown or kept for later.
int madeBubbles(ChatMessageList &list) { return int(list.viewport()->findChildren<MessageWidget *>(Qt::FindDirectChildrenOnly).size()); }

// The selectable text view of the bubble shown for message `index`.
MarkdownWidget *viewOf(ChatMessageList &list, int index)
{
    // Null when the message has no bubble (never made or scrolled away) or its bubble has no
    // selectable view; callers dereference the result, so they ask only for messages on screen.
    MessageWidget *bubble = list.messageWidgetAt(index);
    return bubble && !bubble->selectableViews().isEmpty() ? bubble->selectableViews().front() : nullptr;
}

// A list of the messages, shown at 500 x 600.
struct ShownList
{
    // Members initialise in declaration order, so scroll exists before list takes its address, and
    // destruction runs the other way, so the list goes before the controller it points to.
    explicit ShownList(std::deque<ChatMessage> messages, QStringList *log = nullptr)
        : list(listProps(std::move(messages), &scroll, log))
    {
        list.resize(500, 600);
        list.show();
    }
    ScrollController scroll;
    ChatMessageList list;
};

// Replies with these texts, oldest first.
std::deque<ChatMessage> replies(const QStringList &texts)
{
    std::deque<ChatMessage> messages;
    // push_front reverses the given order: texts[0], the oldest, ends at the back, and
    // viewOf(list, size - 1 - k) finds texts[k]. reply's parity still applies, so texts[0] is the
    // user's.
    for (int n = 0; n < texts.size(); ++n)
        messages.push_front(reply(n, texts[n]));
    return messages;
}

// A left-button drag through the window, as the pointer makes it: press, moves, release.
void drag(QWindow *window, const QList<QPoint> &points)
{
    // Events go to the QWindow rather than a widget, so Qt routes each by position as it does real
    // pointer input and a drag can start over one child and end over another. The first point is
    // the press, every later one a move, and the release repeats the last; two points give one
    // move.
    QTest::mousePress(window, Qt::LeftButton, {}, points.front());
    for (const QPoint &point : points.mid(1))
        QTest::mouseMove(window, point);
    QTest::mouseRelease(window, Qt::LeftButton, {}, points.back());
}

// The text the shown bubbles' views draw as selected, oldest message first.
QString drawnSelection(ChatMessageList &list)
{
    // Sorting by descending messageIndex puts the oldest bubble first, the order selectedText
    // uses.
    QList<MessageWidget *> bubbles = list.liveMessageWidgets();
    std::sort(bubbles.begin(), bubbles.end(),
              [](MessageWidget *a, MessageWidget *b) { return a->props().messageIndex > b->props().messageIndex; });
    QStringList parts;
    for (MessageWidget *bubble : bubbles) {
        // Each view with a selection adds one line, so a bubble with several selected views adds
        // several, and bubbles selecting nothing add none.
        for (MarkdownWidget *view : bubble->selectableViews()) {
            if (!view->selectedText().isEmpty())
                parts << view->selectedText();
        }
    }
    return parts.join(u'\n');
}

// The numbers of the "Message number N" lines in a text, in order.
QList<int> messageNumbers(const QString &text)
{
    QList<int> numbers;
    // Static so the pattern is compiled once. Example: "Message number 5\nMessage number 6" yields
    // 5, 6.
    static const QRegularExpression pattern(QStringLiteral("Message number (\\d+)"));
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        numbers << it.next().captured(1).toInt();
    return numbers;
}

bool consecutive(const QList<int> &numbers)
{
    // Each number must be one more than the one before; an empty or one-element list passes. 3, 4,
    // 5 passes, 3, 5 fails.
    for (qsizetype i = 1; i < numbers.size(); ++i) {
        if (numbers[i] != numbers[i - 1] + 1)
            return false;
    }
    return true;
}

QImage render(QWidget &widget)
{
    // Filling with the surface colour first gives unpainted areas the theme background; with only
    // DrawChildren passed, the widget's window background is not drawn over it.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(MaterialTheme::color(Role::surface));
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// The runs of columns of `row` in `image` that hold ink (pixels far from the row's background),
// split where at least `gap` clear columns lie between them.
QList<QPair<int, int>> inkRuns(const QImage &image, const QRect &row, int gap)
{
    // The background is sampled one pixel inside the row's top-left corner, so the row must start
    // with clear space there.
    const QColor background = image.pixelColor(row.left() + 1, row.top() + 1);
    const auto inked = [&](int x) {
        for (int y = row.top(); y <= row.bottom(); ++y) {
            const QColor c = image.pixelColor(x, y);
            // A pixel counts as ink when any one of red, green or blue differs from the background
            // by more than 60.
            if (std::max({qAbs(c.red() - background.red()), qAbs(c.green() - background.green()),
                          qAbs(c.blue() - background.blue())}) > 60)
                return true;
        }
        return false;
    };
    QList<QPair<int, int>> runs;
    for (int x = row.left(); x <= row.right(); ++x) {
        if (!inked(x))
            continue;
        // A column within gap of the last run's end extends that run, a farther one starts a new
        // run. With gap 4, ink at columns 10, 12 and 20 gives runs (10, 12) and (20, 20), since 12
        // - 10 = 2 and 20 - 12 = 8.
        if (!runs.isEmpty() && x - runs.last().second <= gap)
            runs.last().second = x;
        else
            runs.append({x, x});
    }
    return runs;
}

} // namespace

// QtTest runs each private slot as a test in declaration order; a slot named with _data supplies
// the rows that its namesake runs once each.
class TestChatLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void appBarTitle_data();
    void appBarTitle();
    void appBarActions();
    void appBarMenuItems();
    void inputAreaStates_data();
    void inputAreaStates();
    void sendStopButton();
    void submitAndEditingComplete();
    void inputGrowsToHalfTheWindow();
    void emptyListShowsPrompt();
    void newestMessageSitsAtTheBottom();
    void longHistoryKeepsFewBubbles();
    void streamingGrowthKeepsTheBottom();
    void streamedTokenUpdatesOnlyItsBubble();
    void scrollingMeasuresNothingTwice();
    void messagesSharingAnIdEachGetABubble();
    void scrolledAwayPositionIsKept();
    void pullPastTheBottomRefreshes();
    void builderReportsSelectionsAtIndexZero();
    void bodyHandsItsPartsTheirFields();
    void tapOnTheBodyHidesTheQuoteOverlay();
    void dragSelectsAcrossBubbles_data();
    void dragSelectsAcrossBubbles();
    void clicksOnText();
    void selectionOutlivesScrollingAway();
    void selectionFollowsItsMessages();
    void dragPastAnEdgeScrolls_data();
    void dragPastAnEdgeScrolls();
    void copyAndSelectAllKeys();
    void contextMenuCopiesAndSelectsAll();
    void selectAllKeepsFewBubbles();
    void selectionInTheChatBody();
    void picture();
};

void TestChatLayout::appBarTitle_data()
{
    // The props title is always "Weekly plan"; it is shown, and tappable, only when both a
    // conversation entry and an id are set, and every other row expects "Tavrin" and no tap.
    QTest::addColumn<bool>("hasConversation");
    QTest::addColumn<bool>("hasId");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("tappable");
    QTest::newRow("nothing") << false << false << "Tavrin" << false;
    QTest::newRow("id not in the list") << false << true << "Tavrin" << false;
    QTest::newRow("entry without id") << true << false << "Tavrin" << false;
    QTest::newRow("both") << true << true << "Weekly plan" << true;
}

void TestChatLayout::appBarTitle()
{
    QFETCH(bool, hasConversation);
    QFETCH(bool, hasId);
    QFETCH(QString, shown);
    QFETCH(bool, tappable);

    int taps = 0;
    ChatAppBar::Props props;
    props.title = QStringLiteral("Weekly plan");
    if (hasConversation)
        props.currentConversation = ConversationInfo{7, QStringLiteral("Weekly plan"), 0};
    if (hasId)
        props.currentConversationId = 7;
    props.onTitleTap = [&taps] { ++taps; };
    ChatAppBar bar(props);
    // The bar is sized to its own hint height, and the check below expects that hint to be 56.
    bar.resize(600, bar.sizeHint().height());
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    QCOMPARE(bar.height(), 56);
    QCOMPARE(bar.titleText(), shown);
    QCOMPARE(bar.isTitleTappable(), tappable);
    QCOMPARE(bar.titleView()->cursor().shape(), tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // A click at the title's centre; the tap count shows whether the bar passed it to onTitleTap.
    QTest::mouseClick(bar.titleView(), Qt::LeftButton, {}, bar.titleView()->rect().center());
    QCOMPARE(taps, tappable ? 1 : 0);
    // Centred between the drawer button and the actions.
    const QRect title = bar.titleView()->geometry();
    // The notes button is the leftmost action (appBarActions checks it lies before the more
    // button), so its left edge and the drawer button's right edge bound the space the title is
    // centred in; 10 pixels absorb rounding.
    const int middle = (bar.drawerButton()->geometry().right() + bar.notesButton()->geometry().left()) / 2;
    QVERIFY2(qAbs(title.center().x() - middle) <= 10, qPrintable(QString::number(title.center().x())));
    // The test expects pixel (2, 2) of the rendered bar to show its fill, the inverse primary
    // role.
    QCOMPARE(render(bar).pixelColor(2, 2), MaterialTheme::color(Role::inversePrimary));
}

void TestChatLayout::appBarActions()
{
    QStringList log;
    ChatAppBar::Props props;
    props.onToggleNotesPanel = [&log] { log << QStringLiteral("notes"); };
    props.onShowLogs = [&log] { log << QStringLiteral("logs"); };
    props.onReload = [&log] { log << QStringLiteral("reload"); };
    props.onLogout = [&log] { log << QStringLiteral("logout"); };
    props.onOpenDrawer = [&log] { log << QStringLiteral("drawer"); };
    ChatAppBar bar(props);
    bar.resize(600, 56);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    QCOMPARE(bar.notesButton()->toolTip(), QStringLiteral("Toggle Notes Panel"));
    QCOMPARE(bar.notesButton()->iconName(), QStringLiteral("notes"));
    QCOMPARE(bar.moreButton()->toolTip(), QStringLiteral("More options"));
    QCOMPARE(bar.moreButton()->iconName(), QStringLiteral("more_vert"));
    QVERIFY(bar.notesButton()->x() < bar.moreButton()->x());
    // The two button clicks come first so the log order shows each button reached its own
    // callback.
    QTest::mouseClick(bar.notesButton(), Qt::LeftButton);
    QTest::mouseClick(bar.drawerButton(), Qt::LeftButton);

    QMenu *menu = bar.moreMenu();
    const QList<QAction *> actions = menu->actions();
    QCOMPARE(actions.size(), 3);
    const QStringList labels{QStringLiteral("View Logs"), QStringLiteral("Reload"), QStringLiteral("Logout")};
    const QStringList values{QStringLiteral("logs"), QStringLiteral("reload"), QStringLiteral("logout")};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(actions[i]->text(), labels[i]);
        QCOMPARE(actions[i]->data().toString(), values[i]);
        QVERIFY(!actions[i]->icon().isNull());
        // Triggering each action in turn must append its value; the expected log at the end checks
        // order and count.
        actions[i]->trigger();
    }
    // A value no action carries must be ignored: the final log has no entry for it.
    bar.onMenuSelected(QStringLiteral("other"));
    QCOMPARE(log, (QStringList{QStringLiteral("notes"), QStringLiteral("drawer"), QStringLiteral("logs"),
                               QStringLiteral("reload"), QStringLiteral("logout")}));
}

void TestChatLayout::appBarMenuItems()
{
    QStringList log;
    ChatAppBar::Props props;
    props.onReload = [&log] { log << QStringLiteral("reload"); };
    ChatAppBar bar(props);
    bar.resize(600, 56);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));

    IconButton *more = bar.moreButton();
    // The menu opens from a real click on the more button, and QTRY_VERIFY runs the event loop
    // until the popup is shown.
    QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
    QMenu *menu = bar.moreMenu();
    QTRY_VERIFY(menu->isVisible());

    // Each item, 48 high: the icon drawn 24 wide, 12 in from the edge, then 8 and the label.
    const QImage shot = menu->grab().toImage();
    for (QAction *action : menu->actions()) {
        const QRect row = menu->actionGeometry(action);
        QCOMPARE(row.height(), 48);
        const QList<QPair<int, int>> runs = inkRuns(shot, row, 4);
        QVERIFY2(runs.size() >= 2, qPrintable(action->text()));
        // Centre of the first run relative to the row: a run from x 15 to 32 gives (15 + 32 + 1) /
        // 2 = 24, which is 12 of margin plus half of a 24-wide icon.
        const qreal iconCentre = (runs[0].first + runs[0].second + 1) / 2.0 - row.left();
        const int iconInk = runs[0].second - runs[0].first + 1;
        const int labelStart = runs[1].first - row.left();
        const QString where = QStringLiteral("%1: icon ink %2 wide about %3, label from %4")
                                  .arg(action->text()).arg(iconInk).arg(iconCentre).arg(labelStart);
        QVERIFY2(qAbs(iconCentre - (12 + 12)) <= 1.5, qPrintable(where));
        // A glyph drawn in a 24-pixel box inks less than the box, so only a lower bound is set on
        // its width.
        QVERIFY2(iconInk >= 14, qPrintable(where));
        // The label must start after 12 of margin, 24 of icon and 8 of gap, at 44, with up to 3
        // pixels more allowed.
        QVERIFY2(labelStart >= 12 + 24 + 8 && labelStart <= 12 + 24 + 8 + 3, qPrintable(where));
    }

    // Index 1 is Reload, as appBarActions lists the items; a click on its row must close the menu
    // and fire only onReload.
    const QRect reload = menu->actionGeometry(menu->actions().at(1));
    QTest::mouseClick(menu, Qt::LeftButton, {}, reload.center());
    QTRY_VERIFY(!menu->isVisible());
    QCOMPARE(log, QStringList{QStringLiteral("reload")});
}

void TestChatLayout::inputAreaStates_data()
{
    QTest::addColumn<QString>("blocker");
    QTest::addColumn<bool>("isProcessing");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("icon");
    // The blocker column names which flags to raise. Only ready and running keep input enabled;
    // stopping has its own hint, every other blocker shows "Loading...", and the icon follows
    // isProcessing alone.
    QTest::newRow("ready") << "" << false << "Type a message..." << true << "send";
    QTest::newRow("running") << "" << true << "Type a message..." << true << "stop";
    QTest::newRow("stopping") << "cancelling" << true << QStringLiteral("Stopping\u2026") << false << "stop";
    QTest::newRow("reconnecting") << "reconnecting" << false << "Loading..." << false << "send";
    QTest::newRow("rate limited") << "rateLimited" << true << "Loading..." << false << "stop";
    QTest::newRow("server error") << "serverError" << false << "Loading..." << false << "send";
    QTest::newRow("history") << "history" << false << "Loading..." << false << "send";
    QTest::newRow("no conversation") << "noConversation" << false << "Loading..." << false << "send";
    // The connection's state wins over a stop in progress.
    QTest::newRow("stopping while reconnecting") << "cancelling+reconnecting" << true << "Loading..." << false << "stop";
}

void TestChatLayout::inputAreaStates()
{
    QFETCH(QString, blocker);
    QFETCH(bool, isProcessing);
    QFETCH(QString, hint);
    QFETCH(bool, enabled);
    QFETCH(QString, icon);

    TextEditingController controller;
    FocusNode focus;
    ChatInputArea::Props props;
    props.messageController = &controller;
    props.focusNode = &focus;
    props.currentConversationId = 3;
    props.isProcessing = isProcessing;
    // contains lets "cancelling+reconnecting" raise both flags, while the single blockers below
    // need an exact match.
    props.isCancelling = blocker.contains(QLatin1String("cancelling"));
    props.isReconnecting = blocker.contains(QLatin1String("reconnecting"));
    props.isRateLimited = blocker == QLatin1String("rateLimited");
    props.hasServerError = blocker == QLatin1String("serverError");
    props.isLoadingHistory = blocker == QLatin1String("history");
    // Clearing the id set just above models having no conversation at all.
    if (blocker == QLatin1String("noConversation"))
        props.currentConversationId.reset();
    ChatInputArea area(props);

    QCOMPARE(area.hintText(), hint);
    QCOMPARE(area.textField()->editor()->placeholderText(), hint);
    // The editor and the button must be enabled exactly when _canSendMessage is true.
    QCOMPARE(area._canSendMessage(), enabled);
    QCOMPARE(area.textField()->editor()->isEnabled(), enabled);
    QCOMPARE(area.sendStopButton()->isEnabled(), enabled);
    QCOMPARE(area.sendStopButton()->iconName(), icon);
    const InputDecoration decoration = *area.textField()->props().decoration;
    // A disabled input is filled, with surface variant at half alpha; an enabled one is unfilled
    // and has no fill colour at all, hence the check for absence.
    QCOMPARE(decoration.filled, !enabled);
    QCOMPARE(decoration.border, InputDecoration::Border::outline);
    if (enabled)
        QVERIFY(!decoration.fillColor);
    else
        QCOMPARE(*decoration.fillColor, MaterialTheme::color(Role::surfaceVariant, 0.5));
    // No line cap on the field: inputGrowsToHalfTheWindow shows its height is bounded by the
    // window instead.
    QCOMPARE(area.textField()->props().maxLines, std::nullopt);
    QCOMPARE(area.textField()->props().textCapitalization, TextCapitalization::sentences);
}

void TestChatLayout::sendStopButton()
{
    QStringList log;
    TextEditingController controller;
    ChatInputArea::Props props;
    props.messageController = &controller;
    props.currentConversationId = 1;
    props.onSendMessage = [&log] { log << QStringLiteral("send"); };
    props.onStop = [&log] { log << QStringLiteral("stop"); };
    ChatInputArea area(props);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));

    // The button sends even an empty input: the controller decides what that leads to.
    QTest::mouseClick(area.sendStopButton(), Qt::LeftButton);
    QCOMPARE(log, QStringList{QStringLiteral("send")});

    props.isProcessing = true;
    // isProcessing through setProps turns the same button into stop, so the next click goes to
    // onStop.
    area.setProps(props);
    QTest::mouseClick(area.sendStopButton(), Qt::LeftButton);
    QCOMPARE(log, (QStringList{QStringLiteral("send"), QStringLiteral("stop")}));

    // Once stopping, the button is off, and a press that still arrives does nothing.
    props.isCancelling = true;
    area.setProps(props);
    QVERIFY(!area.sendStopButton()->isEnabled());
    // Called directly because a disabled button takes no clicks; the log staying at two entries
    // shows neither callback ran.
    area._handleSendStopPressed();
    QCOMPARE(log.size(), 2);
}

void TestChatLayout::submitAndEditingComplete()
{
    int sends = 0;
    TextEditingController controller;
    ChatInputArea::Props props;
    props.messageController = &controller;
    props.currentConversationId = 1;
    props.onSendMessage = [&sends] { ++sends; };
    ChatInputArea area(props);

    // An empty submit, and editing completion with an empty controller, send nothing.
    area._handleSubmitted(QString());
    area._handleEditingComplete();
    QCOMPARE(sends, 0);
    // The submit of "hi" and the completion once the controller itself holds "hi" make two sends
    // between them.
    area._handleSubmitted(QStringLiteral("hi"));
    controller.setText(QStringLiteral("hi"));
    area._handleEditingComplete();
    QCOMPARE(sends, 2);

    // While history loads, neither path sends even with text present.
    props.isLoadingHistory = true;
    area.setProps(props);
    area._handleSubmitted(QStringLiteral("hi"));
    area._handleEditingComplete();
    QCOMPARE(sends, 2);
}

void TestChatLayout::inputGrowsToHalfTheWindow()
{
    TextEditingController controller;
    QWidget window;
    window.resize(500, 400);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    // The stretch above takes the spare height, so the input area sits at the window's bottom and
    // grows upward as its field does.
    column->addStretch(1);
    ChatInputArea::Props props;
    props.messageController = &controller;
    props.currentConversationId = 1;
    auto *area = new ChatInputArea(props);
    column->addWidget(area);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Height of the one-line field, the baseline the growth is compared with.
    const int oneLine = area->textField()->height();
    QStringList lines;
    for (int i = 0; i < 3; ++i)
        lines << QStringLiteral("line %1").arg(i);
    controller.setText(lines.join(u'\n'));
    QTRY_VERIFY(area->textField()->height() > oneLine);
    // Bottom of the send button in the area's coordinates; the field must end 5 pixels below it.
    const int buttonBottom = area->sendStopButton()->mapTo(area, QPoint(0, area->sendStopButton()->height())).y();
    const int fieldBottom = area->textField()->geometry().bottom() + 1;
    QCOMPARE(fieldBottom - buttonBottom, 5);

    // Sixty lines exceed any cap, so the field stops at half the window: 200 of 400, then 300 of
    // 600 after the resize.
    for (int i = 3; i < 60; ++i)
        lines << QStringLiteral("line %1").arg(i);
    controller.setText(lines.join(u'\n'));
    QTRY_COMPARE(area->textField()->height(), 200);
    window.resize(500, 600);
    QTRY_COMPARE(area->textField()->height(), 300);
}

void TestChatLayout::emptyListShowsPrompt()
{
    ScrollController scroll;
    ChatMessageList list(listProps({}, &scroll));
    list.resize(400, 300);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QVERIFY(list.emptyText()->isVisible());
    QCOMPARE(list.emptyText()->text(), QStringLiteral("Send a message to start chatting!"));
    QCOMPARE(list.emptyText()->alignment(), Qt::AlignCenter);
    QCOMPARE(list.liveMessageWidgets().size(), 0);

    // Messages given through setProps hide the prompt and get one bubble each.
    list.setProps(listProps(history(2), &scroll));
    QVERIFY(!list.emptyText()->isVisible());
    QCOMPARE(list.liveMessageWidgets().size(), 2);
}

void TestChatLayout::newestMessageSitsAtTheBottom()
{
    ScrollController scroll;
    ChatMessageList list(listProps(history(3), &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    MessageWidget *newest = list.messageWidgetAt(0);
    MessageWidget *older = list.messageWidgetAt(1);
    QVERIFY(newest && older);
    QCOMPARE(newest->props().message.text(), QStringLiteral("Message number 2"));
    QCOMPARE(newest->props().messageIndex, 0);
    // Geometry bottoms are inclusive, hence + 1: the newest bubble ends exactly padding above the
    // list's bottom edge, at 500 - padding here.
    QCOMPARE(newest->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
    // Bubbles touch with no gap between widgets.
    QCOMPARE(older->geometry().bottom() + 1, newest->geometry().top());
    QCOMPARE(newest->x(), ChatMessageList::padding);
    QCOMPARE(newest->width(), list.width() - 2 * ChatMessageList::padding);
    // Three short messages fit in 500 pixels, so the scroll bar stays hidden.
    QVERIFY(!list.scrollBar()->isVisible());

    // The same snapshot again (a tick) changes nothing.
    const QRect before = newest->geometry();
    ChatMessageList::Props again = list.props();
    list.setProps(again);
    // The same widget pointer, not only the same text, shows the bubble was kept rather than
    // rebuilt.
    QCOMPARE(list.messageWidgetAt(0), newest);
    QCOMPARE(newest->geometry(), before);
    QCOMPARE(newest->props().messageIndex, 0);

    // A new message comes in under the others; the bubbles keep their messages.
    std::deque<ChatMessage> more = history(3);
    more.push_front(reply(3, QStringLiteral("Newest")));
    list.setProps(listProps(more, &scroll));
    // The bubble that showed message 2 moves to index 1 along with its message, and the new one
    // takes the bottom.
    QCOMPARE(list.messageWidgetAt(1), newest);
    QCOMPARE(list.messageWidgetAt(1)->props().messageIndex, 1);
    QCOMPARE(list.messageWidgetAt(0)->props().message.text(), QStringLiteral("Newest"));
    QCOMPARE(list.messageWidgetAt(0)->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
}

void TestChatLayout::longHistoryKeepsFewBubbles()
{
    ScrollController scroll;
    // Ten thousand rows check that bubbles are made only for rows near the view.
    ChatMessageList list(listProps(history(10000), &scroll));
    list.resize(500, 600);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // The count goes into the failure message so a broken limit shows how many were made.
    QVERIFY2(madeBubbles(list) < 40, qPrintable(QString::number(madeBubbles(list))));
    QCOMPARE(list.messageWidgetAt(0)->props().message.text(), QStringLiteral("Message number 9999"));
    QCOMPARE(list.messageWidgetAt(0)->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
    QVERIFY(list.scrollBar()->isVisible());
    // The bar runs opposite to the controller: pixels 0, the newest at the bottom, is the bar's
    // maximum.
    QCOMPARE(list.scrollBar()->value(), list.scrollBar()->maximum());
    // The scroll range is the whole content extent less the visible height.
    QCOMPARE(scroll.maxScrollExtent(), list.contentExtent() - list.height());

    // Scrolling far up hands the same few widgets to older messages.
    const int made = madeBubbles(list);
    // Steps of 450 are shorter than the 600-pixel view, so every row passes through it; the widget
    // count may grow by at most 10 over the start.
    for (double pixels = 0; pixels < 30000; pixels += 450) {
        scroll.jumpTo(pixels);
        QVERIFY(madeBubbles(list) <= made + 10);
    }
    // 30000 pixels up, the newest message no longer has a bubble.
    QVERIFY(!list.messageWidgetAt(0));
    const QList<MessageWidget *> shown = list.liveMessageWidgets();
    QVERIFY(!shown.isEmpty());
    for (MessageWidget *w : shown) {
        // Each shows the message of its index, and the shown ones fill the list.
        QCOMPARE(w->props().message.text().section(u'\n', 0, 0),
                 QStringLiteral("Message number %1").arg(9999 - w->props().messageIndex));
        // The bubble's height equals the row extent the list lays out with, so positions and sizes
        // agree.
        QCOMPARE(w->height(), list.itemExtent(w->props().messageIndex));
    }

    // Wheel towards the newest goes back down; the end is the oldest message at the top.
    scroll.jumpTo(1e12);
    // An overshoot of 1e12 is clamped to maxScrollExtent.
    QCOMPARE(scroll.pixels(), scroll.maxScrollExtent());
    MessageWidget *oldest = list.messageWidgetAt(9999);
    QVERIFY(oldest);
    // At that end the oldest row starts padding below the top, mirroring the newest at the bottom.
    QCOMPARE(oldest->y(), ChatMessageList::padding);
    QCOMPARE(list.scrollBar()->value(), 0);
    scroll.jumpTo(0);
    QCOMPARE(list.messageWidgetAt(0)->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
}

void TestChatLayout::streamingGrowthKeepsTheBottom()
{
    ScrollController scroll;
    std::deque<ChatMessage> messages = history(200);
    // The reply's id is "stream", apart from history's "id-N", so everShown can key bubbles by id.
    messages.push_front(ChatMessage(false, QStringLiteral("text"), QStringLiteral("Once"), QStringLiteral("stream")));
    ChatMessageList list(listProps(messages, &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    MessageWidget *streaming = list.messageWidgetAt(0);
    const int startHeight = streaming->height();
    QSet<QString> everShown;
    for (MessageWidget *w : list.liveMessageWidgets())
        everShown.insert(*w->props().message.id);
    QString text = QStringLiteral("Once");
    for (int token = 0; token < 40; ++token) {
        text += QStringLiteral(" upon a time");
        // Only the front message's text grows; listProps builds a whole new snapshot for each
        // token.
        messages.front().setText(text);
        list.setProps(listProps(messages, &scroll));
        // The same widget for every token: the growing reply is updated in place, not given a new
        // bubble.
        QCOMPARE(list.messageWidgetAt(0), streaming);
        QCOMPARE(streaming->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
        QCOMPARE(list.messageWidgetAt(1)->geometry().bottom() + 1, streaming->geometry().top());
        // Pixels stay at 0, so the growth pushes older bubbles upward instead of scrolling the
        // bottom away.
        QCOMPARE(scroll.pixels(), 0.0);
        for (MessageWidget *w : list.liveMessageWidgets())
            everShown.insert(*w->props().message.id);
    }
    // Forty tokens wrap onto new lines, so growth of more than 40 pixels shows the height is
    // measured again.
    QVERIFY(streaming->height() > startHeight + 40);
    // Each token replaced the reply's measured height instead of keeping one per text.
    QCOMPARE(list.measuredHeightCount(), everShown.size());
}

// Which message each shown bubble shows (by its text's first line).
QHash<MessageWidget *, QString> shownMessages(ChatMessageList &list)
{
    // Keyed by widget pointer, so two snapshots show which widgets now show another message.
    QHash<MessageWidget *, QString> shown;
    for (MessageWidget *w : list.liveMessageWidgets())
        shown.insert(w, w->props().message.text().section(u'\n', 0, 0));
    return shown;
}

// How many bubbles show another message than before: those handed over to rows coming into view.
int handedOver(ChatMessageList &list, const QHash<MessageWidget *, QString> &before)
{
    int count = 0;
    const QHash<MessageWidget *, QString> now = shownMessages(list);
    // A widget missing from before counts too: value() then gives an empty string, which no
    // message's first line equals.
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        count += before.value(it.key()) != it.value() ? 1 : 0;
    return count;
}

// A snapshot in which only the streamed reply changed gives only that reply's bubble new props
// (and the bubbles of rows its growth brings into view) and measures only its row; the others
// keep what they show.
void TestChatLayout::streamedTokenUpdatesOnlyItsBubble()
{
    ScrollController scroll;
    std::deque<ChatMessage> messages = history(200);
    messages.push_front(ChatMessage(false, QStringLiteral("assistant_streaming"), QStringLiteral("Once")));
    ChatMessageList list(listProps(messages, &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // A copy of the list's own history, updated in place and passed back through setMessages, as a
    // store changing one message would be.
    ChatHistory store = list.messages();
    QVERIFY(list.liveMessageWidgets().size() > 3);
    QHash<MessageWidget *, QString> shown;
    for (MessageWidget *w : list.liveMessageWidgets())
        shown.insert(w, w->props().message.text());

    QString text = QStringLiteral("Once");
    for (int token = 0; token < 30; ++token) {
        // Every tenth token adds a paragraph, so the row grows by whole paragraphs as well as by
        // wrapping.
        text += token % 10 == 9 ? QStringLiteral("\n\nand then") : QStringLiteral(" upon a time");
        store.update(0, [&](ChatMessage &m) { m.setText(text); });
        // Counters are read before the update: bubble updates must rise by exactly one for the
        // reply plus one per row brought into view.
        const quint64 updates = list.bubbleUpdateCount();
        const quint64 measurements = list.measurementCount();
        QHash<MessageWidget *, QString> before = shownMessages(list);
        // The reply's own bubble is not handed over: its change is what counts as one.
        before.remove(list.messageWidgetAt(0));
        list.setMessages(store, {});
        // handedOver counts the reply's bubble, removed from before, as one; minus 1 leaves only
        // the rows that came into view.
        const int entered = handedOver(list, before) - 1;
        QCOMPARE(list.bubbleUpdateCount(), updates + 1 + quint64(entered));
        // Measurements may be fewer, since an entering row may have been measured already.
        QVERIFY(list.measurementCount() <= measurements + 1 + quint64(entered));
        QCOMPARE(list.messageWidgetAt(0)->selectableViews().front()->props().data, text);
        QCOMPARE(list.messageWidgetAt(0)->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
    }
    // The reply's row was measured again as it wrapped onto more lines.
    QCOMPARE(list.itemExtent(0), list.messageWidgetAt(0)->height());
    for (MessageWidget *w : list.liveMessageWidgets()) {
        // Only widgets shown at the start that are still shown are compared; they must keep the
        // text they had then.
        if (w != list.messageWidgetAt(0) && shown.contains(w))
            QCOMPARE(w->props().message.text(), shown.value(w));
    }
}

// Scrolling moves and hands over bubbles: a step inside the kept margin gives no bubble new
// props, and rows measured once are not measured again on the way back.
void TestChatLayout::scrollingMeasuresNothingTwice()
{
    ScrollController scroll;
    ChatMessageList list(listProps(history(300), &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // The first jump stays within a quarter of the cache extent, where no bubble changes message;
    // the others go to 0, 333 and 20. Each jump must update exactly as many bubbles as it handed
    // to other messages.
    for (const double pixels : {double(ChatMessageList::cacheExtent) / 4, 0.0, 333.0, 20.0}) {
        const quint64 updates = list.bubbleUpdateCount();
        const QHash<MessageWidget *, QString> before = shownMessages(list);
        scroll.jumpTo(pixels);
        QCOMPARE(list.bubbleUpdateCount(), updates + quint64(handedOver(list, before)));
    }
    scroll.jumpTo(0);

    const auto roundTrip = [&] {
        // Up to the far end and back in 150-pixel steps, shorter than the 500-pixel view, so every
        // row is shown on the way.
        for (double pixels = 0; pixels < scroll.maxScrollExtent(); pixels += 150)
            scroll.jumpTo(pixels);
        scroll.jumpTo(scroll.maxScrollExtent());
        for (double pixels = scroll.maxScrollExtent(); pixels > 0; pixels -= 150)
            scroll.jumpTo(pixels);
        scroll.jumpTo(0);
    };
    roundTrip();
    const quint64 measured = list.measurementCount();
    // All 300 rows are measured during the first trip.
    QVERIFY(measured >= 300);
    const double extent = list.contentExtent();
    roundTrip();
    // A second trip measures nothing and leaves the content extent as it was: the first trip's
    // measurements are kept.
    QCOMPARE(list.measurementCount(), measured);
    QCOMPARE(list.contentExtent(), extent);
    QCOMPARE(list.messageWidgetAt(0)->geometry().bottom() + 1, list.height() - ChatMessageList::padding);
}

void TestChatLayout::messagesSharingAnIdEachGetABubble()
{
    ScrollController scroll;
    std::deque<ChatMessage> messages;
    for (int n = 0; n < 4; ++n)
        messages.push_front(ChatMessage(false, QStringLiteral("text"), QStringLiteral("Part %1").arg(n), QStringLiteral("same")));
    ChatMessageList list(listProps(messages, &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    for (int round = 0; round < 2; ++round) {
        // Each round adds one more message with the same id at the bottom.
        messages.push_front(ChatMessage(false, QStringLiteral("text"), QStringLiteral("More"), QStringLiteral("same")));
        list.setProps(listProps(messages, &scroll));
        QSet<MessageWidget *> distinct;
        for (int i = 0; i < int(messages.size()); ++i) {
            MessageWidget *w = list.messageWidgetAt(i);
            QVERIFY(w && w->isVisible());
            QCOMPARE(w->props().message.text(), messages[std::size_t(i)].text());
            distinct.insert(w);
        }
        // One distinct widget per message: no two rows share a bubble.
        QCOMPARE(distinct.size(), qsizetype(messages.size()));
        // No bubble is left showing outside the list's bookkeeping.
        int shown = 0;
        for (MessageWidget *w : list.viewport()->findChildren<MessageWidget *>(Qt::FindDirectChildrenOnly))
            shown += w->isVisible() ? 1 : 0;
        QCOMPARE(shown, int(messages.size()));
    }
}

void TestChatLayout::scrolledAwayPositionIsKept()
{
    ScrollController scroll;
    ChatMessageList list(listProps(history(300), &scroll));
    list.resize(400, 500);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // One notch up the wheel moves towards older messages.
    QWheelEvent up(QPointF(200, 250), list.mapToGlobal(QPointF(200, 250)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&list, &up);
    const double pixels = scroll.pixels();
    QVERIFY(pixels > 0);
    // At pixels p the bar's value is its maximum less p rounded.
    QCOMPARE(list.scrollBar()->value(), list.scrollBar()->maximum() - int(std::lround(pixels)));

    // A redraw with the same messages leaves the position alone.
    list.setProps(listProps(history(300), &scroll));
    QCOMPARE(scroll.pixels(), pixels);

    // Dragging the bar to its top shows the oldest message.
    list.scrollBar()->setValue(0);
    QCOMPARE(scroll.pixels(), scroll.maxScrollExtent());
    QVERIFY(list.messageWidgetAt(299));
}

void TestChatLayout::pullPastTheBottomRefreshes()
{
    ScrollController scroll;
    Gate gate;
    int refreshes = 0;
    ChatMessageList::Props props = listProps(history(30), &scroll);
    // The refresh counts its start and then waits on the gate, so it stays in progress until
    // gate.open().
    props.onRefresh = [&]() -> QCoro::Task<void> {
        ++refreshes;
        co_await qCoro(&gate, &Gate::opened);
    };
    ChatMessageList list(props);
    list.resize(400, 400);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // A wheel event with a negative vertical delta, in both the pixel and angle fields, while the
    // list rests at pixels 0.
    auto pull = [&list](int dy) {
        QWheelEvent down(QPointF(200, 200), list.mapToGlobal(QPointF(200, 200)), QPoint(0, dy), QPoint(0, dy),
                         Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false);
        QApplication::sendEvent(&list, &down);
    };
    // A pull of 40 starts no refresh; after a further 70 one has started.
    pull(-40);
    QCOMPARE(refreshes, 0);
    pull(-70);
    QCOMPARE(refreshes, 1);
    QVERIFY(list.isRefreshing());
    QVERIFY(list.refreshIndicator()->isVisible());
    // The indicator's bottom lies refreshDisplacement above the list's bottom edge.
    QCOMPARE(list.refreshIndicator()->geometry().bottom() + 1, list.height() - ChatMessageList::refreshDisplacement);
    QCOMPARE(list.refreshIndicator()->strokeWidth(), 2.5);
    // One refresh at a time.
    pull(-200);
    QCOMPARE(refreshes, 1);
    // The pulls leave the scroll position at 0.
    QCOMPARE(scroll.pixels(), 0.0);

    gate.open();
    // QTRY_VERIFY runs the event loop so the resumed coroutine can finish and the list leave its
    // refreshing state.
    QTRY_VERIFY(!list.isRefreshing());
    QVERIFY(!list.refreshIndicator()->isVisible());
}

void TestChatLayout::builderReportsSelectionsAtIndexZero()
{
    QStringList log;
    ScrollController scroll;
    ChatMessageList list(listProps(history(1), &scroll, &log));
    // The builder is called with no parent and a plain markdown string; the view it makes reports
    // selections with index 0, as the log shows.
    QWidget *view = list._buildSelectableMarkdown()(nullptr, QStringLiteral("**args**"), MessageWidget::messageMarkdownTheme(false), {});
    auto *selectable = qobject_cast<SelectableMarkdownWidget *>(view);
    QVERIFY(selectable);
    QCOMPARE(selectable->props().data, QStringLiteral("**args**"));
    selectable->props().onTextSelected(QStringLiteral("args"), selectable);
    // The per-message builder is given index 4, and its view reports selections with that index
    // and link taps through onTapLink.
    QWidget *own = list._buildSelectableMarkdownWidget()(nullptr, reply(5), MessageWidget::messageMarkdownTheme(false), 4);
    auto *forMessage = qobject_cast<SelectableMarkdownWidgetForMessage *>(own);
    QVERIFY(forMessage);
    QCOMPARE(forMessage->messageIndex(), 4);
    forMessage->props().onTextSelected(QStringLiteral("number"), forMessage);
    forMessage->props().onTapLink(QStringLiteral("https://example.com"));
    QCOMPARE(log, (QStringList{QStringLiteral("selected 0 args"), QStringLiteral("selected 4 number"),
                               QStringLiteral("link https://example.com")}));
    // Made without a parent, both views belong to the test and are deleted here.
    delete view;
    delete own;
}

void TestChatLayout::bodyHandsItsPartsTheirFields()
{
    TextEditingController controller;
    ScrollController scroll;
    ChatBody::Props props;
    props.messages = snapshotOf(history(2));
    props.scrollController = &scroll;
    props.isReconnecting = true;
    // A reconnect 30 seconds ahead; the banner must be shown while reconnecting.
    props.nextReconnectTime = QDateTime::currentDateTime().addSecs(30);
    props.onReconnectNow = [] {};
    props.messageController = &controller;
    props.currentConversationId = 4;
    props.isProcessing = true;
    props.formatting = fixedTimeFormatting();
    ChatBody body(props);
    body.resize(480, 600);
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));

    QCOMPARE(body.messageList()->liveMessageWidgets().size(), 2);
    QVERIFY(body.statusBar()->reconnectBanner() && body.statusBar()->reconnectBanner()->isVisible());
    // Reconnecting blocks the input, so its hint reads "Loading...", while isProcessing keeps the
    // stop icon.
    QCOMPARE(body.inputArea()->hintText(), QStringLiteral("Loading..."));
    QCOMPARE(body.inputArea()->sendStopButton()->iconName(), QStringLiteral("stop"));
    // The list takes the height the other two leave, top down: list, status line, input.
    QCOMPARE(body.messageList()->y(), 0);
    QCOMPARE(body.messageList()->geometry().bottom() + 1, body.statusBar()->y());
    QCOMPARE(body.statusBar()->geometry().bottom() + 1, body.inputArea()->y());
    QCOMPARE(body.inputArea()->geometry().bottom() + 1, body.height());

    // With reconnecting off and its callback gone the banner hides, the third message gets a
    // bubble, and the input is ready again.
    props.isReconnecting = false;
    props.onReconnectNow = nullptr;
    props.messages = snapshotOf(history(3));
    body.setProps(props);
    QVERIFY(!body.statusBar()->reconnectBanner()->isVisible());
    QCOMPARE(body.messageList()->liveMessageWidgets().size(), 3);
    QCOMPARE(body.inputArea()->hintText(), QStringLiteral("Type a message..."));
}

void TestChatLayout::tapOnTheBodyHidesTheQuoteOverlay()
{
    int taps = 0;
    int sends = 0;
    TextEditingController controller;
    ScrollController scroll;
    ChatBody::Props props;
    props.messages = snapshotOf(history(1));
    props.scrollController = &scroll;
    props.messageController = &controller;
    props.currentConversationId = 4;
    props.onTapOutsideSelection = [&taps] { ++taps; };
    props.onSendMessage = [&sends] { ++sends; };
    ChatBody body(props);
    body.resize(480, 600);
    body.show();
    QVERIFY(QTest::qWaitForWindowExposed(&body));

    // The empty space above the only bubble.
    QWidget *target = body.childAt(QPoint(240, 40));
    QVERIFY(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&body, QPoint(240, 40)));
    QCOMPARE(taps, 1);
    // A button takes its own click.
    QTest::mouseClick(body.inputArea()->sendStopButton(), Qt::LeftButton);
    // The button's click counts as a send and leaves the tap count at 1.
    QCOMPARE(sends, 1);
    QCOMPARE(taps, 1);
}

void TestChatLayout::dragSelectsAcrossBubbles_data()
{
    QTest::addColumn<QStringList>("texts"); // oldest first
    QTest::addColumn<int>("from");          // position of the first bubble, oldest first
    QTest::addColumn<QString>("fromText");  // the selection starts before it
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("toText");    // and ends after it
    QTest::addColumn<bool>("upwards");      // dragged from the end to the start
    QTest::addColumn<QString>("selected");

    const QStringList two{QStringLiteral("alpha beta gamma"), QStringLiteral("one two three")};
    const QStringList three{QStringLiteral("alpha beta gamma"),
                            QStringLiteral("middle **bold** [docs](https://d.example) end"),
                            QStringLiteral("one two three")};
    QTest::newRow("within one bubble") << two << 0 << "beta" << 0 << "gamma" << false << "beta gamma";
    QTest::newRow("two bubbles") << two << 0 << "beta" << 1 << "two" << false << "beta gamma\none two";
    // Link text is left out of the copy, leaving two spaces where "docs" stood between "bold" and
    // "end".
    QTest::newRow("three bubbles, link text left out")
        << three << 0 << "beta" << 2 << "two" << false << "beta gamma\nmiddle bold  end\none two";
    // Dragged from the end back to the start, the same range must give the same text.
    QTest::newRow("three bubbles dragged upwards")
        << three << 0 << "beta" << 2 << "two" << true << "beta gamma\nmiddle bold  end\none two";
    // Quotes and code blocks stand in frames of their own in a bubble's text document.
    const QStringList quotes{QStringLiteral("intro\n\n> alpha beta gamma\n\nafter"),
                             QStringLiteral("before\n\n> one two three\n\nend")};
    QTest::newRow("within one bubble, into a quote")
        << quotes << 0 << "intro" << 0 << "beta" << false << "intro\nalpha beta";
    QTest::newRow("within one bubble, out of a quote")
        << quotes << 0 << "beta" << 0 << "after" << false << "beta gamma\nafter";
    QTest::newRow("from a quote into a quote")
        << quotes << 0 << "beta" << 1 << "two" << false << "beta gamma\nafter\nbefore\none two";
    QTest::newRow("from a quote into a quote dragged upwards")
        << quotes << 0 << "beta" << 1 << "two" << true << "beta gamma\nafter\nbefore\none two";
    QTest::newRow("from a code block into a list item")
        << QStringList{QStringLiteral("text\n\n```\nlet beta = 1;\n```\n\nafter"), QStringLiteral("- one two three")}
        << 0 << "beta" << 1 << "two" << false << "beta = 1;\nafter\n• one two";
    QTest::newRow("from a task into a code block")
        << QStringList{QStringLiteral("- [ ] alpha beta gamma"), QStringLiteral("```\none two three\n```")} << 0
        << "beta" << 1 << "two" << false << "beta gamma\none two";
    QTest::newRow("from a quoted list item into a quoted task")
        << QStringList{QStringLiteral("> - alpha beta gamma"), QStringLiteral("> - [x] one two three")} << 0 << "beta"
        << 1 << "two" << false << "beta gamma\none two";
}

// A drag selects from one bubble into the next ones; the selection reads oldest first, one line
// per bubble, and the quote overlay is offered the whole of it with the index of the newest bubble.
void TestChatLayout::dragSelectsAcrossBubbles()
{
    QFETCH(QStringList, texts);
    QFETCH(int, from);
    QFETCH(QString, fromText);
    QFETCH(int, to);
    QFETCH(QString, toText);
    QFETCH(bool, upwards);
    QFETCH(QString, selected);

    QStringList log;
    ScrollController scroll;
    ChatMessageList::Props props = listProps(replies(texts), &scroll, &log);
    TextSelectionService service;
    QString quoted;
    // Keeps the logging callback and chains it with the selection service, so the log records each
    // report and the service can show a quote overlay.
    const auto report = props.onTextSelectedWithContext;
    props.onTextSelectedWithContext = [&](const QString &text, int index, QWidget *context) {
        report(text, index, context);
        // The overlay's quote action stores the chosen text in quoted.
        service.onTextSelectedWithContext(text, index, context, [&quoted](const QString &chosen, std::function<void()> dismiss) {
            return new SelectionOverlayWidget([&quoted, chosen] { quoted = chosen; }, std::move(dismiss));
        });
    };
    ChatMessageList list(props);
    list.resize(500, 600);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    const int last = int(texts.size()) - 1;
    // textPoint places the start before fromText and, with true, the end after toText, in the
    // list's coordinates.
    const QPoint start = textPoint(list, *viewOf(list, last - from), fromText);
    const QPoint end = textPoint(list, *viewOf(list, last - to), toText, true);
    // The drag passes through the midpoint so the list sees a move between press and release.
    const QPoint middle = (start + end) / 2;
    if (upwards)
        drag(list.windowHandle(), {end, middle, start});
    else
        drag(list.windowHandle(), {start, middle, end});

    QVERIFY(list.hasSelection());
    QCOMPARE(list.selectedText(), selected);
    // What the bubbles draw is what is selected: their views' selections, and the highlight from
    // the first selected character to the last.
    QCOMPARE(drawnSelection(list), selected);
    MarkdownWidget &first = *viewOf(list, last - from);
    MarkdownWidget &final = *viewOf(list, last - to);
    // Document positions where the selection should start and end, as QTextDocument::find reports
    // them.
    const int startPosition = first.document().textDocument()->find(fromText).selectionStart();
    const int endPosition = final.document().textDocument()->find(toText).selectionEnd();
    QCOMPARE(highlightStartMismatch(first, startPosition), QString());
    QCOMPARE(highlightEndMismatch(final, endPosition), QString());
    // The last report carries the index of the newest bubble in the selection, last - to, with the
    // whole joined text.
    QCOMPARE(log.last(), QStringLiteral("selected %1 %2").arg(last - to).arg(selected));
    SelectionOverlayWidget *pill = list.findChild<SelectionOverlayWidget *>();
    QVERIFY(pill && pill->isVisible());
    // Exactly one overlay, though the drag moved across several bubbles.
    QCOMPARE(list.findChildren<SelectionOverlayWidget *>().size(), 1);
    QTest::mouseClick(pill->quoteButton(), Qt::LeftButton);
    QCOMPARE(quoted, selected);
}

// A double click selects a word in one bubble; Shift with a click extends the selection from
// its start into another bubble; a click on a link is the link's and ends the selection.
void TestChatLayout::clicksOnText()
{
    QStringList log;
    ShownList shown(replies({QStringLiteral("alpha beta gamma"), QStringLiteral("one two [docs](https://d.example)")}),
                    &log);
    ChatMessageList &list = shown.list;
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QWindow *window = list.windowHandle();
    // Four pixels into the word, so the double click lands inside "beta" and not at its edge.
    const QPoint inBeta = textPoint(list, *viewOf(list, 1), QStringLiteral("beta")) + QPoint(4, 0);
    QTest::mouseDClick(window, Qt::LeftButton, {}, inBeta);
    // The release after the double click ends the press sequence as a real pointer does.
    QTest::mouseRelease(window, Qt::LeftButton, {}, inBeta);
    QCOMPARE(list.selectedText(), QStringLiteral("beta"));

    // Shift with a click at the end of "two" in the newest bubble extends from the start of
    // "beta".
    QTest::mouseClick(window, Qt::LeftButton, Qt::ShiftModifier, textPoint(list, *viewOf(list, 0), QStringLiteral("two"), true));
    QCOMPARE(list.selectedText(), QStringLiteral("beta gamma\none two"));

    // A plain click on the link's text.
    QTest::mouseClick(window, Qt::LeftButton, {}, textPoint(list, *viewOf(list, 0), QStringLiteral("docs")) + QPoint(4, 0));
    QCOMPARE(log.last(), QStringLiteral("link https://d.example"));
    QVERIFY(!list.hasSelection());
    QVERIFY(drawnSelection(list).isEmpty());
}

// A selection whose bubbles scroll out of view, and are handed to other messages, is still the
// same selection: it copies while away and is drawn again when they come back.
void TestChatLayout::selectionOutlivesScrollingAway()
{
    ShownList shown(history(300));
    ChatMessageList &list = shown.list;
    ScrollController &scroll = shown.scroll;
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    // From "number" in message 298 to the end of "number" in message 299, across a bubble
    // boundary.
    drag(list.windowHandle(), {textPoint(list, *viewOf(list, 1), QStringLiteral("number")),
                               textPoint(list, *viewOf(list, 0), QStringLiteral("number"), true)});
    const QString selected = list.selectedText();
    QCOMPARE(selected, QStringLiteral("number 298\nMessage number"));
    MessageWidget *newest = list.messageWidgetAt(0);
    // The picture before scrolling; coming back must draw the same pixels.
    const QImage before = list.grab().toImage();

    // Far enough up that neither selected row has a bubble.
    scroll.jumpTo(20000);
    QVERIFY(!list.messageWidgetAt(0) && !list.messageWidgetAt(1));
    // The bubble that showed the newest message shows another one now, with nothing selected.
    QVERIFY(newest->isHidden() || newest->props().messageIndex > 1);
    QVERIFY(drawnSelection(list).isEmpty());
    QCOMPARE(list.selectedText(), selected);
    // Copy works from the list's own record of the selection while no bubble draws it.
    list.copySelectedText();
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);

    scroll.jumpTo(0);
    QCOMPARE(drawnSelection(list), selected);
    // Pixel-identical, so the highlight is drawn again exactly where it was.
    QCOMPARE(list.grab().toImage(), before);
}

// New messages arriving below keep the selection on the messages it was made in; a history
// without them (another conversation) ends it.
void TestChatLayout::selectionFollowsItsMessages()
{
    std::deque<ChatMessage> messages = replies({QStringLiteral("alpha beta gamma"), QStringLiteral("one two three")});
    ShownList shown(messages);
    ChatMessageList &list = shown.list;
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    drag(list.windowHandle(), {textPoint(list, *viewOf(list, 1), QStringLiteral("beta")),
                               textPoint(list, *viewOf(list, 0), QStringLiteral("two"), true)});
    const QString selected = QStringLiteral("beta gamma\none two");
    QCOMPARE(list.selectedText(), selected);

    // A newer message at index 0 moves the selected messages to indexes 1 and 2.
    messages.push_front(reply(2, QStringLiteral("newer words")));
    list.setProps(listProps(messages, &shown.scroll));
    QCOMPARE(list.selectedText(), selected);
    QCOMPARE(drawnSelection(list), selected);
    // The oldest message, now at index 2, still draws its part; the new message draws nothing.
    QCOMPARE(viewOf(list, 2)->selectedText(), QStringLiteral("beta gamma"));
    QVERIFY(viewOf(list, 0)->selectedText().isEmpty());

    // A history of one unrelated message with another id.
    list.setProps(listProps({ChatMessage(false, QStringLiteral("text"), QStringLiteral("another conversation"),
                                         QStringLiteral("other"))},
                            &shown.scroll));
    QVERIFY(!list.hasSelection());
    QVERIFY(drawnSelection(list).isEmpty());
}

void TestChatLayout::dragPastAnEdgeScrolls_data()
{
    QTest::addColumn<bool>("upwards");
    QTest::newRow("past the top edge") << true;
    QTest::newRow("past the bottom edge") << false;
}

// Holding a drag past the top or bottom edge scrolls the list and extends the selection; the
// bubble the drag started in is handed to other messages meanwhile and the drag goes on.
void TestChatLayout::dragPastAnEdgeScrolls()
{
    QFETCH(bool, upwards);
    ShownList shown(history(300));
    ChatMessageList &list = shown.list;
    ScrollController &scroll = shown.scroll;
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // For the downward case the drag starts at the oldest end.
    if (!upwards)
        scroll.jumpTo(1e12);
    const double startPixels = scroll.pixels();
    // From the end of the newest message, or the start of the oldest.
    const int index = upwards ? 0 : 299;
    MarkdownWidget *startView = viewOf(list, index);
    // Upwards starts at the end of "299" in the newest message, downwards at the start of
    // "Message" in the oldest, so each selection is anchored at one end of the history.
    const QPoint start = upwards ? textPoint(list, *startView, QStringLiteral("299"), true)
                                 : textPoint(list, *startView, QStringLiteral("Message"));

    QWindow *window = list.windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    // 80 pixels past the top or bottom edge; with no further moves, holding there must keep
    // scrolling.
    QTest::mouseMove(window, QPoint(250, upwards ? -80 : list.height() + 80));
    QTRY_VERIFY(std::abs(scroll.pixels() - startPixels) > 2000);
    // The bubble the drag began in has gone to another message meanwhile.
    QVERIFY(!list.messageWidgetAt(index));
    // Back inside the list the scrolling stops.
    QTest::mouseMove(window, QPoint(250, 300));
    const double stopped = scroll.pixels();
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(250, 300));

    const QString selected = list.selectedText();
    const QList<int> numbers = messageNumbers(selected);
    // More than 20 message numbers, all consecutive, so no row was skipped while scrolling.
    QVERIFY2(numbers.size() > 20, qPrintable(selected.left(200)));
    QVERIFY(consecutive(numbers));
    // The anchored end of the history is the last or first line of the text.
    if (upwards)
        QVERIFY(selected.endsWith(QStringLiteral("Message number 299")));
    else
        QVERIFY(selected.startsWith(QStringLiteral("Message number 0")));
    QCOMPARE(drawnSelection(list).isEmpty(), false);
    // The position read on re-entry holds after the release: no scrolling went on.
    QCOMPARE(scroll.pixels(), stopped);

    // The drag's start is still drawn as selected when it comes back into view.
    scroll.jumpTo(startPixels);
    QVERIFY(!viewOf(list, index)->selectedText().isEmpty());
}

// With the list focused by a press on its text, Ctrl+C copies the selection and Ctrl+A selects
// the whole history.
void TestChatLayout::copyAndSelectAllKeys()
{
    ShownList shown({reply(2, QStringLiteral("one two three")),
                     ChatMessage(false, QStringLiteral("info"), QStringLiteral("Reconnected"), QStringLiteral("i")),
                     reply(0, QStringLiteral("alpha [link](https://l.example) beta"))});
    ChatMessageList &list = shown.list;
    // Waits for activation, not just exposure, since the key events need the active window.
    QVERIFY(QTest::qWaitForWindowActive(&list));

    // From "beta" in the oldest reply to the end of "one" in the newest, across the notice.
    drag(list.windowHandle(), {textPoint(list, *viewOf(list, 2), QStringLiteral("beta")),
                               textPoint(list, *viewOf(list, 0), QStringLiteral("one"), true)});
    QVERIFY(list.hasFocus());
    // Cleared first so an earlier clipboard value cannot pass the check.
    QGuiApplication::clipboard()->clear();
    QTest::keySequence(list.windowHandle(), QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta\none"));

    QTest::keySequence(list.windowHandle(), QKeySequence::SelectAll);
    // The notice has no selectable text; link text stays out.
    QCOMPARE(list.selectedText(), QStringLiteral("alpha  beta\none two three"));
    QTest::keySequence(list.windowHandle(), QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("alpha  beta\none two three"));
}

// A right click offers Copy (only with a selection) and Select All.
void TestChatLayout::contextMenuCopiesAndSelectsAll()
{
    ShownList shown(replies({QStringLiteral("alpha beta gamma"), QStringLiteral("one two three")}));
    ChatMessageList &list = shown.list;
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    QWindow *window = list.windowHandle();

    auto openMenu = [&](QPoint at) {
        QTest::mouseClick(window, Qt::RightButton, {}, at);
        QMenu *menu = nullptr;
        // QTRY_VERIFY returns from the function it is in on failure, so it sits in a lambda of its
        // own; openMenu then returns the popup, or null when none appeared.
        [&] { QTRY_VERIFY((menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()))); }();
        return menu;
    };
    auto actions = [](QMenu *menu) {
        QStringList texts;
        for (QAction *action : menu->actions())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return texts;
    };

    const QPoint inGamma = textPoint(list, *viewOf(list, 1), QStringLiteral("gamma"));
    QMenu *menu = openMenu(inGamma);
    QVERIFY(menu);
    // No selection yet: Copy is listed but disabled.
    QCOMPARE(actions(menu), (QStringList{QStringLiteral("Copy (off)"), QStringLiteral("Select All")}));
    menu->close();

    // Selects from "gamma" to the end of "one".
    drag(window, {inGamma, textPoint(list, *viewOf(list, 0), QStringLiteral("one"), true)});
    // The right click leaves the selection alone.
    menu = openMenu(textPoint(list, *viewOf(list, 0), QStringLiteral("two")));
    QVERIFY(menu);
    QCOMPARE(actions(menu), (QStringList{QStringLiteral("Copy"), QStringLiteral("Select All")}));
    QGuiApplication::clipboard()->clear();
    menu->actions().at(0)->trigger();
    menu->close();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("gamma\none"));

    menu = openMenu(inGamma);
    QVERIFY(menu);
    // Select All from the menu takes both messages whole, and every bubble draws it.
    menu->actions().at(1)->trigger();
    menu->close();
    QCOMPARE(list.selectedText(), QStringLiteral("alpha beta gamma\none two three"));
    QCOMPARE(drawnSelection(list), list.selectedText());
}

// Select All over a long history takes the text of messages never shown without making their
// bubbles (the arguments of an open tool call among them, as its view shows them), and hands the
// quote overlay all of it.
void TestChatLayout::selectAllKeepsFewBubbles()
{
    std::deque<ChatMessage> messages = history(10000);
    // Message 999, far above the bubbles shown.
    messages[9000] = ChatMessage(
        false, QStringLiteral("tool_request"), QString(), QStringLiteral("tool"),
        ToolInfo::fromJson(Json::parse(R"({"tools": [{"tool": "search_notes", "input": {"query": "lakes"}}]})")));
    QStringList log;
    ShownList shown(messages, &log);
    ChatMessageList &list = shown.list;
    ChatMessageList::Props props = list.props();
    // Id "tool" is set true in expansionStates; the checks below expect its "Query: lakes" text in
    // the selection.
    props.expansionStates.insert(QStringLiteral("tool"), true);
    list.setProps(props);
    QVERIFY(QTest::qWaitForWindowExposed(&list));
    // Bubble count before Select All, which must not change.
    const int made = madeBubbles(list);

    list.selectAll();
    QCOMPARE(madeBubbles(list), made);
    const QString selected = list.selectedText();
    QList<int> expected;
    // Every number but 999, whose row is the tool call and has no "Message number" text.
    for (int n = 0; n < 10000; ++n) {
        if (n != 999)
            expected << n;
    }
    QCOMPARE(messageNumbers(selected), expected);
    QVERIFY(selected.contains(QStringLiteral("Message number 5\nwith a second paragraph")));
    // The tool call's text stands where message 999 would, between 998 and 1000.
    QVERIFY(selected.contains(QStringLiteral("Message number 998\nQuery: lakes\nMessage number 1000\n")));
    // A single report, with index 0, the newest message.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.last(), QStringLiteral("selected 0 ") + selected);
    // The bubbles shown draw the whole of their texts as selected: the end of the selection.
    const QString drawn = drawnSelection(list);
    // Each shown bubble draws one message's number, so each draws all its text.
    QCOMPARE(messageNumbers(drawn).size(), list.liveMessageWidgets().size());
    QVERIFY(selected.endsWith(u'\n' + drawn));

    // Scrolled into view, the tool call draws what was taken for it.
    for (double pixels = 0; !list.messageWidgetAt(9000); pixels += 2000)
        shown.scroll.jumpTo(pixels);
    QCOMPARE(list.messageWidgetAt(9000)->selectableViews().size(), 1);
    QCOMPARE(list.messageWidgetAt(9000)->selectableViews().front()->selectedText(), QStringLiteral("Query: lakes"));
}

// In the chat body: a click outside the selected text ends the selection (in the input, or on
// the space around the bubbles, which stays a tap on the body); the input's own selection and
// keys are its own; a drag from the space beside a bubble selects, and its release is no tap.
void TestChatLayout::selectionInTheChatBody()
{
    int taps = 0;
    // The input starts with text so its own Select All and Copy can be checked.
    TextEditingController controller(QStringLiteral("draft text"));
    ScrollController scroll;
    ChatBody::Props props;
    // The older is the user's: right-aligned, with space on its left.
    props.messages = snapshotOf(
        std::deque<ChatMessage>{reply(1, QStringLiteral("one two three")), reply(0, QStringLiteral("alpha beta gamma"))});
    props.scrollController = &scroll;
    props.messageController = &controller;
    props.currentConversationId = 4;
    props.onTapOutsideSelection = [&taps] { ++taps; };
    ChatBody body(props);
    body.resize(480, 600);
    body.show();
    QVERIFY(QTest::qWaitForWindowActive(&body));
    ChatMessageList &list = *body.messageList();
    QWindow *window = body.windowHandle();
    const QPoint end = textPoint(body, *viewOf(list, 0), QStringLiteral("two"), true);
    // Selects from "beta" to the end of "two" and tells whether the expected text came out.
    auto select = [&] {
        drag(window, {textPoint(body, *viewOf(list, 1), QStringLiteral("beta")), end});
        return list.selectedText() == QStringLiteral("beta gamma\none two");
    };

    QVERIFY(select());
    QCOMPARE(taps, 0);
    QPlainTextEdit *editor = body.inputArea()->textField()->editor();
    // A click in the editor ends the list's selection and gives the editor focus.
    QTest::mouseClick(window, Qt::LeftButton, {}, editor->mapTo(&body, editor->rect().center()));
    QVERIFY(!list.hasSelection());
    QVERIFY(drawnSelection(list).isEmpty());
    QTRY_VERIFY(editor->hasFocus());
    // With the editor focused, Select All and Copy act on the draft and leave the list unselected.
    QTest::keySequence(window, QKeySequence::SelectAll);
    QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("draft text"));
    QTest::keySequence(window, QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("draft text"));
    QVERIFY(!list.hasSelection());

    QVERIFY(select());
    // The empty space above the bubbles.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(240, 40));
    QVERIFY(!list.hasSelection());
    QVERIFY(drawnSelection(list).isEmpty());
    QCOMPARE(taps, 1);

    MessageWidget *user = list.messageWidgetAt(1);
    // The user's bubble is right-aligned, so 20 pixels in from the row's left lies in empty space
    // beside it.
    QVERIFY(user->props().message.isUser && user->bubbleGeometry().left() > 40);
    drag(window, {user->mapTo(&body, QPoint(20, user->bubbleGeometry().center().y())), end});
    // The drag from that space selects the whole of "alpha beta gamma" onward, and its release
    // adds no tap.
    QCOMPARE(list.selectedText(), QStringLiteral("alpha beta gamma\none two"));
    QCOMPARE(taps, 1);
}

void TestChatLayout::picture()
{
    TextEditingController controller(QStringLiteral("Can you summarise it?"));
    ScrollController scroll;
    QWidget window;
    window.resize(520, 640);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    ChatAppBar::Props barProps;
    barProps.title = QStringLiteral("Weekly plan");
    barProps.currentConversation = ConversationInfo{7, QStringLiteral("Weekly plan"), 0};
    barProps.currentConversationId = 7;
    auto *appBar = new ChatAppBar(barProps);
    column->addWidget(appBar);
    std::deque<ChatMessage> messages = history(40);
    messages.push_front(ChatMessage(false, QStringLiteral("text"),
                                    QStringLiteral("Here is the plan:\n\n1. **Monday**: review\n2. *Tuesday*: write"),
                                    QStringLiteral("stream")));
    // List props are built only for their snapshot and formatting, which the body reuses.
    const ChatMessageList::Props list = listProps(messages, &scroll);
    ChatBody::Props body;
    body.messages = list.messages;
    body.scrollController = &scroll;
    body.formatting = list.formatting;
    // Bottom progress with a "..." ellipsis makes the status line show its dots line.
    body.showBottomProgress = true;
    body.ellipsis = QStringLiteral("...");
    body.messageController = &controller;
    body.currentConversationId = 7;
    body.isProcessing = true;
    auto *chatBody = new ChatBody(body);
    column->addWidget(chatBody, 1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Posted events, such as pending layout requests, are delivered before the render.
    QCoreApplication::sendPostedEvents();
    const QImage image = render(window);
    QVERIFY(keepPicture(image, QStringLiteral("chat_layout.png")));

    // Bar, list, status line and input follow each other down the window without overlapping.
    auto onWindow = [&](const QWidget *widget) { return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()); };
    const QRect bar = onWindow(appBar);
    const QRect listRect = onWindow(chatBody->messageList());
    const QRect status = onWindow(chatBody->statusBar());
    const QRect input = onWindow(chatBody->inputArea());
    QCOMPARE(bar.top(), 0);
    QCOMPARE(listRect.top(), bar.bottom() + 1);
    QCOMPARE(status.top(), listRect.bottom() + 1);
    QCOMPARE(input.top(), status.bottom() + 1);
    QCOMPARE(input.bottom(), window.height() - 1);
    // The list shows its newest message whole, at its bottom, and the typing dots are drawn.
    MessageWidget *newest = chatBody->messageList()->messageWidgetAt(0);
    QVERIFY(newest);
    const QRect newestRect = onWindow(newest);
    QVERIFY(listRect.contains(newestRect));
    QVERIFY(listRect.bottom() - newestRect.bottom() <= 2 * ChatMessageList::padding);
    QVERIFY(chatBody->statusBar()->ellipsisLine()->isVisible());
    const QRect dots = onWindow(chatBody->statusBar()->ellipsisLine());
    // Background is sampled near the dots line's top-right corner; the ink must exist and end left
    // of centre.
    const QRect dotsInk = inkBounds(image, dots, image.pixelColor(dots.right() - 1, dots.top() + 1));
    QVERIFY(!dotsInk.isEmpty());
    QVERIFY(dotsInk.right() < dots.center().x());
}

// QTEST_MAIN creates the application object the widgets need and runs every slot.
QTEST_MAIN(TestChatLayout)
#include "test_chat_layout.moc"
