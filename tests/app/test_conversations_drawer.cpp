/*
 * Tests the conversations drawer and the slide-over host that carries it, without any chat service
 * behind them. Every drawer built through DrawerFixture has its callbacks swapped for recorders,
 * so taps, clicks and key presses are checked by the conversation ids and counts they leave
 * behind. Props go in once at construction and again through setProps, and the tests read back
 * rows, body state, model signals, geometry and grabbed pixels. Colours are compared against
 * MaterialTheme values, which is why the theme is installed in initTestCase before any test runs.
 * The host tests drive opening, closing, the scrim, Escape, resizing and layout direction, and
 * renderPicture composes one saved image from three drawers and checks where its parts landed.
 */
#include "../support/pictures.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/conversations_drawer.h"
#include "widgets/slide_over_drawer.h"

#include "material_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Role = MaterialTheme::ColorRole;
using Body = ConversationsDrawer::Body;

namespace {

// Three conversations whose third field is the list's own unread value; Work carries 7 so that
// rowsShowTheClientsUnreadCounts can show the drawer ignores it and uses the separate unreadCounts
// map instead.
std::vector<ConversationInfo> sampleConversations()
{
    return {{1, QStringLiteral("Work"), 7},
            {2, QStringLiteral("Holiday plans"), 0},
            {3, QStringLiteral("Reading list"), 0}};
}

// A drawer whose callbacks record what they receive.
struct DrawerFixture
{
    // Counts onNewConversation calls made through the bound callback.
    int newConversations = 0;
    // Conversation ids in the order onSelectConversation received them, so a test can check both
    // which rows were hit and in what sequence.
    QList<ConversationId> selected;
    // Declared after the recorders, so it is destroyed before them and the drawer can never call
    // into a counter or list that is already gone; renderPicture resets it early to keep only
    // bind.
    std::unique_ptr<ConversationsDrawer> drawer;

    // The drawer is shown at its default width and 640 high, since visibility checks, visualRect
    // and grab all depend on a laid-out, visible widget.
    explicit DrawerFixture(ConversationsDrawer::Props props = {})
    {
        drawer = std::make_unique<ConversationsDrawer>(bind(std::move(props)));
        drawer->resize(ConversationsDrawer::defaultWidth, 640);
        drawer->show();
    }

    // Any callbacks already in props are overwritten with ones that capture this, so the fixture
    // must outlive every drawer it binds.
    ConversationsDrawer::Props bind(ConversationsDrawer::Props props)
    {
        props.onNewConversation = [this] { ++newConversations; };
        props.onSelectConversation = [this](ConversationId id) { selected.append(id); };
        return props;
    }

    // Binds again on each update, because a props value without callbacks would otherwise drop the
    // recorders.
    void setProps(ConversationsDrawer::Props props) { drawer->setProps(bind(std::move(props))); }

    // Rectangle of the row in the list viewport's coordinates, which is what mouse clicks on the
    // viewport and grabs of it expect.
    QRect rowRect(int row) const
    {
        QListView *list = drawer->listView();
        return list->visualRect(list->model()->index(row, 0));
    }

    // Grabs only that row, so pixel coordinates in the result are relative to the row's top-left;
    // in a 56-high row, y 28 is its vertical centre.
    QImage rowImage(int row) const
    {
        QListView *list = drawer->listView();
        return list->viewport()->grab(rowRect(row)).toImage();
    }
};

// Compares red, green and blue separately and ignores alpha; with the default tolerance 6, values
// 100 and 106 match but 100 and 107 do not.
bool near(QColor a, QColor b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The opaque colour `overlay` gives over `base`.
QColor blended(QColor base, QColor overlay)
{
    // Per channel, base times (1 - a) plus overlay times a; for a black overlay at alpha 0.3 over
    // white this gives 0.7 in each channel.
    const qreal a = overlay.alphaF();
    return QColor::fromRgbF(float(base.redF() * (1 - a) + overlay.redF() * a),
                            float(base.greenF() * (1 - a) + overlay.greenF() * a),
                            float(base.blueF() * (1 - a) + overlay.blueF() * a));
}

} // namespace

// QtTest runs these private slots in declaration order, with initTestCase before all the others.
class TestConversationsDrawer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void drawsHeaderAndNewConversation();
    void bodyFollowsLoadingAndEmptiness_data();
    void bodyFollowsLoadingAndEmptiness();
    void rowsShowTheClientsUnreadCounts();
    void selectedRowAndUnreadDotAreDrawn();
    void longNamesAreCutBeforeTheEndPadding();
    void tapsReportTheirConversation();
    void newPropsChangeOnlyTheRowsThatDiffer();
    void hostSlidesOpenAndCloses();
    void hostComesFromTheStartSide_data();
    void hostComesFromTheStartSide();
    void renderPicture();
};

void TestConversationsDrawer::initTestCase()
{
    // Installs the theme on the application once, so the fonts and colours the drawers paint with
    // match the ones the tests look up.
    MaterialTheme::install(*qApp);
}

// Checks the fixed layout: a 56-high header with its title 16 in, the New Conversation tile
// directly under it, then the list at 56 + 56 + 16 = 128.
void TestConversationsDrawer::drawsHeaderAndNewConversation()
{
    DrawerFixture f({.conversations = sampleConversations()});
    QCOMPARE(f.drawer->sizeHint().width(), 360);
    QCOMPARE(f.drawer->headerTitle()->text(), QStringLiteral("Conversations"));
    QCOMPARE(MaterialTheme::pixelSize(f.drawer->headerTitle()->font()),
             MaterialTheme::pixelSize(MaterialTheme::font(MaterialTheme::TextRole::titleLarge)));
    QCOMPARE(f.drawer->headerTitle()->palette().color(QPalette::WindowText), MaterialTheme::color(Role::onPrimary));
    QCOMPARE(f.drawer->headerTitle()->parentWidget()->height(), 56);
    QCOMPARE(f.drawer->headerTitle()->x(), 16);

    const QImage image = f.drawer->grab().toImage();
    // Samples the header's fill at two far corners of its 56-pixel band, expecting the same opaque
    // colour at both.
    QCOMPARE(image.pixelColor(f.drawer->width() - 40, 4), QColor(0xFF607D8B));
    QCOMPARE(image.pixelColor(4, 52), QColor(0xFF607D8B));

    QAbstractButton *tile = f.drawer->newConversationTile();
    QCOMPARE(tile->text(), QStringLiteral("New Conversation"));
    QCOMPARE(tile->y(), 56);
    QCOMPARE(tile->height(), 56);
    // The list starts below the divider (16 of space).
    QCOMPARE(f.drawer->listView()->mapTo(f.drawer.get(), QPoint()).y(), 56 + 56 + 16);
}

// The table encodes the rule that loading decides the body before emptiness does: with loading
// set, a non-empty list still shows the spinner.
void TestConversationsDrawer::bodyFollowsLoadingAndEmptiness_data()
{
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("withConversations");
    QTest::addColumn<int>("body");
    QTest::newRow("loading, empty") << true << false << int(Body::loading);
    QTest::newRow("loading wins over a list") << true << true << int(Body::loading);
    QTest::newRow("nothing yet") << false << false << int(Body::empty);
    QTest::newRow("a list") << false << true << int(Body::list);
}

void TestConversationsDrawer::bodyFollowsLoadingAndEmptiness()
{
    QFETCH(bool, loading);
    QFETCH(bool, withConversations);
    QFETCH(int, body);
    // The fixture takes props by value, so this local copy can be changed and sent again at the
    // end of the test.
    ConversationsDrawer::Props props;
    props.isLoadingConversations = loading;
    if (withConversations)
        props.conversations = sampleConversations();
    DrawerFixture f(props);
    QCOMPARE(int(f.drawer->body()), body);
    QCOMPARE(f.drawer->progress()->isVisible(), loading);
    QCOMPARE(f.drawer->progress()->isAnimating(), loading);
    QCOMPARE(f.drawer->emptyLabel()->isVisible(), body == int(Body::empty));
    QCOMPARE(f.drawer->emptyLabel()->text(), QStringLiteral("No conversations yet."));
    QCOMPARE(f.drawer->listView()->isVisible(), body == int(Body::list));
    // The tile is there in every state.
    QVERIFY(f.drawer->newConversationTile()->isVisible());

    // The next redraw leaves the loading state.
    props.isLoadingConversations = false;
    // With loading cleared, the body falls back to list or empty purely by whether conversations
    // were given, and the spinner stops animating.
    f.setProps(props);
    QCOMPARE(f.drawer->body(), withConversations ? Body::list : Body::empty);
    QVERIFY(!f.drawer->progress()->isAnimating());
}

// Ids in unreadCounts that are not in the list, like 99, are ignored, and a zero count gives no
// suffix; a positive count is appended as " (n)".
void TestConversationsDrawer::rowsShowTheClientsUnreadCounts()
{
    DrawerFixture f({.conversations = sampleConversations(),
                     .currentConversationId = 2,
                     .unreadCounts = {{1, 3}, {3, 0}, {99, 5}}});
    QCOMPARE(f.drawer->rowCount(), 3);
    // The list's own "unread" of Work (7) is not what is shown.
    QCOMPARE(f.drawer->row(0), (ConversationsDrawer::Row{1, QStringLiteral("Work (3)"), 3, false}));
    QCOMPARE(f.drawer->row(1), (ConversationsDrawer::Row{2, QStringLiteral("Holiday plans"), 0, true}));
    QCOMPARE(f.drawer->row(2), (ConversationsDrawer::Row{3, QStringLiteral("Reading list"), 0, false}));

    // No current conversation: nothing is selected; no counts: no suffixes.
    f.setProps({.conversations = sampleConversations()});
    // After props without a current id or counts, every row must lose both its selected mark and
    // its unread value.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!f.drawer->row(i).selected);
        QCOMPARE(f.drawer->row(i).unread, 0);
    }
    QCOMPARE(f.drawer->row(0).text, QStringLiteral("Work"));
}

// Pixel checks on grabbed rows: the unread dot, the selected row's tint and text colours, and the
// dot's side under mirroring.
void TestConversationsDrawer::selectedRowAndUnreadDotAreDrawn()
{
    DrawerFixture f({.conversations = sampleConversations(), .currentConversationId = 2, .unreadCounts = {{1, 3}}});
    const QColor surface = MaterialTheme::color(Role::surface);
    const QImage unreadRow = f.rowImage(0);
    QCOMPARE(unreadRow.height(), 56);
    // The red dot: 8 by 8 at the start padding, centred on the row.
    QVERIFY(near(unreadRow.pixelColor(20, 28), QColor(0xFFF44336)));
    // y 22 and 34 lie 6 from the centre at 28, beyond the half-height of 4 of an 8-high dot, so
    // both must still show the surface.
    QVERIFY(near(unreadRow.pixelColor(20, 22), surface));
    QVERIFY(near(unreadRow.pixelColor(20, 34), surface));

    const QImage selectedRow = f.rowImage(1);
    // The expected tint is primaryContainer at alpha 0.3 painted over the surface, worked out with
    // blended rather than read off a fixed value.
    const QColor tint = blended(surface, MaterialTheme::color(Role::primaryContainer, 0.3));
    QVERIFY(near(selectedRow.pixelColor(4, 4), tint));
    QVERIFY(near(selectedRow.pixelColor(selectedRow.width() - 4, 52), tint));
    // The selected row has no unread count, so no dot may appear there; tolerance 40 makes this
    // check strict against any reddish ink.
    QVERIFY(!near(selectedRow.pixelColor(20, 28), QColor(0xFFF44336), 40));
    // The selected text is drawn in the primary colour, the others in on-surface.
    auto hasColour = [](const QImage &image, QColor colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (near(image.pixelColor(x, y), colour, 2))
                    return true;
        return false;
    };
    QVERIFY(hasColour(selectedRow, MaterialTheme::color(Role::primary)));
    QVERIFY(!hasColour(selectedRow, MaterialTheme::color(Role::onSurface)));
    QVERIFY(hasColour(f.rowImage(2), MaterialTheme::color(Role::onSurface)));
    QVERIFY(near(f.rowImage(2).pixelColor(4, 4), surface));

    // Right to left, the dot stands at the right edge.
    f.drawer->setLayoutDirection(Qt::RightToLeft);
    const QImage mirrored = f.rowImage(0);
    QVERIFY(near(mirrored.pixelColor(mirrored.width() - 20, 28), QColor(0xFFF44336)));
    QVERIFY(near(mirrored.pixelColor(20, 28), surface));
}

// A name far too long for the row, plus a " (12)" suffix, to check where the cut-off text stops.
void TestConversationsDrawer::longNamesAreCutBeforeTheEndPadding()
{
    const QString longName = QStringLiteral("A conversation with a very long name that cannot fit in the drawer");
    DrawerFixture f({.conversations = {{5, longName, 0}}, .unreadCounts = {{5, 12}}});
    QCOMPARE(f.drawer->row(0).text, longName + QStringLiteral(" (12)"));
    const QImage row = f.rowImage(0);
    const QColor surface = MaterialTheme::color(Role::surface);
    // Text reaches the end region, but nothing is drawn in the last 24 pixels.
    bool inkBeforePadding = false;
    for (int y = 0; y < row.height(); ++y) {
        // Each of the last 24 columns must be surface within 2, which means no text, ellipsis or
        // antialiasing may reach the end padding.
        for (int x = row.width() - 24; x < row.width(); ++x)
            QVERIFY2(near(row.pixelColor(x, y), surface, 2), qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));
        // The 36 columns just before the padding must hold some ink, tolerance 40, so the text
        // really was cut there and not far earlier.
        for (int x = row.width() - 60; x < row.width() - 24; ++x)
            inkBeforePadding = inkBeforePadding || !near(row.pixelColor(x, y), surface, 40);
    }
    QVERIFY(inkBeforePadding);
}

// Clicks at row centres report ids in click order; the tile and the keyboard reach their callbacks
// too, and a replaced callback takes over at once.
void TestConversationsDrawer::tapsReportTheirConversation()
{
    DrawerFixture f({.conversations = sampleConversations(), .currentConversationId = 1});
    QListView *list = f.drawer->listView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, f.rowRect(2).center());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, f.rowRect(0).center());
    QCOMPARE(f.selected, (QList<ConversationId>{3, 1}));
    QCOMPARE(f.newConversations, 0);
    // A click below the last row reports nothing.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(20, f.rowRect(2).bottom() + 40));
    QCOMPARE(f.selected.size(), 2);

    QTest::mouseClick(f.drawer->newConversationTile(), Qt::LeftButton);
    QCOMPARE(f.newConversations, 1);
    QTest::keyClick(f.drawer->newConversationTile(), Qt::Key_Return);
    QCOMPARE(f.newConversations, 2);

    // Keyboard: Enter on the current row.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(f.selected.last(), 2);

    // A redraw with a new callback: the next tap goes to it.
    QList<ConversationId> other;
    // A copy of the current props with only the selection callback replaced, so no row data
    // changes on this setProps.
    ConversationsDrawer::Props props = f.drawer->props();
    props.onSelectConversation = [&other](ConversationId id) { other.append(id); };
    f.drawer->setProps(props);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, f.rowRect(1).center());
    QCOMPARE(other, (QList<ConversationId>{2}));
    // The old recorder keeps its three ids (two clicks and Enter) and gets nothing from the click
    // after the swap.
    QCOMPARE(f.selected.size(), 3);
}

// Checks that setProps updates the model by the smallest change: equal props emit nothing, and the
// rows keep their scroll position.
void TestConversationsDrawer::newPropsChangeOnlyTheRowsThatDiffer()
{
    std::vector<ConversationInfo> many;
    // 40 rows of 56 are far taller than the 640-high drawer, so the list can scroll; the tests
    // below need that.
    for (int i = 1; i <= 40; ++i)
        many.push_back({i, QStringLiteral("Conversation %1").arg(i), 0});
    ConversationsDrawer::Props props{.conversations = many, .currentConversationId = 1};
    DrawerFixture f(props);
    QAbstractItemModel *model = f.drawer->listView()->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(model, &QAbstractItemModel::modelReset);
    QScrollBar *scroll = f.drawer->listView()->verticalScrollBar();
    QVERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum() / 2);
    const int scrolled = scroll->value();

    // The same values again (as the 600 ms tick brings them): nothing changes.
    f.setProps(props);
    QCOMPARE(changed.size() + inserted.size() + removed.size() + reset.size(), 0);

    // One unread count: one row.
    props.unreadCounts = {{7, 2}};
    f.setProps(props);
    QCOMPARE(changed.size(), 1);
    // Ids start at 1, so conversation 7 sits at row index 6.
    QCOMPARE(changed.first().at(0).toModelIndex().row(), 6);
    QCOMPARE(f.drawer->row(6).text, QStringLiteral("Conversation 7 (2)"));

    // Another current conversation: the two rows whose mark moves.
    changed.clear();
    props.currentConversationId = 3;
    f.setProps(props);
    // Moving the current conversation from 1 to 3 changes exactly rows 0 and 2, reported in that
    // order.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 2);

    // A conversation added at the end, then the list shortened: rows are inserted and removed,
    // never reset, and the list stays where it was scrolled.
    changed.clear();
    props.conversations.push_back({41, QStringLiteral("New one"), 0});
    f.setProps(props);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(changed.size(), 0);
    // Shortening 41 rows to 30 removes the last 11 as a single rowsRemoved signal.
    props.conversations.resize(30);
    f.setProps(props);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(f.drawer->rowCount(), 30);
    QCOMPARE(reset.size(), 0);
    QCOMPARE(scroll->value(), scrolled);

    // A new conversation in front shifts every row's values; the rows themselves stay.
    changed.clear();
    props.conversations.insert(props.conversations.begin(), {50, QStringLiteral("Newest"), 0});
    f.setProps(props);
    QCOMPARE(f.drawer->row(0).text, QStringLiteral("Newest"));
    // After inserting in front, 31 rows remain and conversation 30 has shifted one place down to
    // index 30.
    QCOMPARE(f.drawer->row(30).id, 30);
    QCOMPARE(reset.size(), 0);
}

// Drives the host by open, close, scrim clicks and Escape, while checking its geometry, its
// animated position and its openChanged signals.
void TestConversationsDrawer::hostSlidesOpenAndCloses()
{
    QWidget chat;
    chat.resize(900, 600);
    auto *drawer = new ConversationsDrawer({.conversations = sampleConversations()});
    SlideOverDrawer host(SlideOverDrawer::Side::start, &chat);
    host.setContent(drawer);
    chat.show();
    chat.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&chat));
    QVERIFY(!host.isVisible());
    QVERIFY(!host.isOpen());

    QSignalSpy openChanged(&host, &SlideOverDrawer::openChanged);
    host.open();
    QVERIFY(host.isOpen());
    QCOMPARE(openChanged.size(), 1);
    QCOMPARE(openChanged.last().at(0).toBool(), true);
    QVERIFY(host.isVisible());
    QCOMPARE(host.geometry(), chat.rect());
    QTRY_COMPARE(host.position(), 1.0);
    QCOMPARE(drawer->geometry(), QRect(0, 0, 360, 600));
    // Keys go to the drawer.
    QVERIFY(host.hasFocus());

    // The drawer does not close itself on a tap, and presses inside it stay there.
    QTest::mouseClick(drawer->listView()->viewport(), Qt::LeftButton, {},
                      drawer->listView()->visualRect(drawer->listView()->model()->index(1, 0)).center());
    // x 200 is inside the 360-wide drawer, so this press belongs to the drawer and the host stays
    // open.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(200, 590));
    QVERIFY(host.isOpen());

    // The window grows: the scrim follows, the drawer keeps its width.
    chat.resize(1000, 700);
    QCOMPARE(host.geometry(), chat.rect());
    QCOMPARE(drawer->geometry(), QRect(0, 0, 360, 700));

    // A press on the scrim closes it.
    QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(700, 300));
    QVERIFY(!host.isOpen());
    QCOMPARE(openChanged.last().at(0).toBool(), false);
    QTRY_VERIFY(!host.isVisible());
    QCOMPARE(host.position(), 0.0);
    // Closing an already closed host emits nothing, so the signal count stays at the two from the
    // open and the scrim press.
    host.close();
    QCOMPARE(openChanged.size(), 2);

    // Escape closes it too; a narrow window caps the drawer's width.
    chat.resize(300, 500);
    host.open();
    QTRY_COMPARE(host.position(), 1.0);
    // A 300-wide window is narrower than the drawer's 360, so the drawer takes the whole width.
    QCOMPARE(drawer->width(), 300);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!host.isOpen());
    QTRY_VERIFY(!host.isVisible());
    // Also from inside the content, once Tab has moved the focus there.
    host.open();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(drawer->isAncestorOf(QApplication::focusWidget()));
    drawer->listView()->setFocus();
    QTest::keyClick(drawer->listView(), Qt::Key_Escape);
    QVERIFY(!host.isOpen());
    QTRY_VERIFY(!host.isVisible());

    // Opening again half-way through closing turns back.
    host.open();
    QTRY_COMPARE(host.position(), 1.0);
    host.close();
    // Waits until the close animation has moved the drawer part of the way, so the open below
    // reverses a slide in progress rather than starting from closed.
    QTRY_VERIFY(host.position() < 0.9);
    host.open();
    QTRY_COMPARE(host.position(), 1.0);
    QVERIFY(host.isVisible());
}

// Expected final x: start in left-to-right sits at 0, while start in right-to-left and end in
// left-to-right both sit at 800 - 360 = 440, against the right edge.
void TestConversationsDrawer::hostComesFromTheStartSide_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("direction");
    QTest::addColumn<int>("x");
    QTest::newRow("start, left to right") << int(SlideOverDrawer::Side::start) << int(Qt::LeftToRight) << 0;
    QTest::newRow("start, right to left") << int(SlideOverDrawer::Side::start) << int(Qt::RightToLeft) << 800 - 360;
    QTest::newRow("end, left to right") << int(SlideOverDrawer::Side::end) << int(Qt::LeftToRight) << 800 - 360;
}

void TestConversationsDrawer::hostComesFromTheStartSide()
{
    QFETCH(int, side);
    QFETCH(int, direction);
    QFETCH(int, x);
    QWidget chat;
    chat.setLayoutDirection(Qt::LayoutDirection(direction));
    chat.resize(800, 500);
    SlideOverDrawer host(SlideOverDrawer::Side(side), &chat);
    auto *drawer = new ConversationsDrawer({});
    host.setContent(drawer);
    chat.show();
    host.open();
    // Before the slide has moved, the drawer waits beyond its side.
    QVERIFY(host.isAnimating());
    QCOMPARE(host.position(), 0.0);
    const int startX = drawer->x();
    // At position 0 the drawer is parked off its side: left of 0 when it ends at 0, past 440 when
    // it ends at the right edge.
    QVERIFY(x == 0 ? startX < 0 : startX > x);
    QTRY_COMPARE(host.position(), 1.0);
    QCOMPARE(drawer->x(), x);
}

void TestConversationsDrawer::renderPicture()
{
    // A chat area with the drawer open over it, beside the drawer's loading and empty states.
    QWidget chat;
    chat.resize(760, 700);
    QPalette palette = chat.palette();
    palette.setColor(QPalette::Window, MaterialTheme::color(Role::surface));
    chat.setPalette(palette);
    chat.setAutoFillBackground(true);
    auto *bubble = new QLabel(QStringLiteral("The chat goes on behind the scrim."), &chat);
    bubble->setGeometry(420, 80, 300, 60);
    auto *drawer = new ConversationsDrawer({});
    // The fixture's own drawer is discarded; f stays alive only so that bind can give the open
    // drawer recording callbacks.
    DrawerFixture f;
    f.drawer.reset();
    drawer->setProps(f.bind({.conversations = {{1, QStringLiteral("Work"), 0},
                                               {2, QStringLiteral("Holiday plans"), 0},
                                               {3, QStringLiteral("Reading list"), 4},
                                               {4, QStringLiteral("A conversation with a rather long name about many things"), 0},
                                               {5, QStringLiteral("Groceries"), 0},
                                               {6, QStringLiteral("Conversation 6"), 0}},
                             .currentConversationId = 2,
                             .unreadCounts = {{1, 3}, {4, 12}}}));
    SlideOverDrawer host(SlideOverDrawer::Side::start, &chat);
    host.setContent(drawer);
    chat.show();
    host.open();
    QTRY_COMPARE(host.position(), 1.0);

    DrawerFixture loading({.conversations = sampleConversations(), .isLoadingConversations = true});
    loading.drawer->resize(360, 700);
    DrawerFixture empty({.isLoadingConversations = false});
    empty.drawer->resize(360, 700);

    // Width 760 + 2 × (360 + 8) = 1496: the chat area, then the loading drawer at x 768 and the
    // empty drawer at 1136, each after an 8-pixel gap.
    QImage image(760 + 2 * (360 + 8), 700, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    chat.render(&painter, QPoint(0, 0));
    loading.drawer->render(&painter, QPoint(768, 0));
    empty.drawer->render(&painter, QPoint(768 + 368, 0));
    painter.end();
    QVERIFY(keepPicture(image, QStringLiteral("conversations_drawer.png")));

    // The open drawer covers the chat's start; the chat beyond it is dimmed by the scrim, also
    // at the drawer's rounded outer corner.
    const QColor surface = MaterialTheme::color(Role::surface);
    // The expected scrim is black at the host's scrimOpacity painted over the surface colour.
    const QColor scrim = paintedOver(QColor(0, 0, 0, qRound(255 * SlideOverDrawer::scrimOpacity)), surface);
    const QRect open(drawer->mapTo(&chat, QPoint(0, 0)), drawer->size());
    QCOMPARE(open.left(), 0);
    QVERIFY(nearColor(image.pixelColor(open.right() + 40, 600), scrim));
    // y 600 lies below the six rows, which end at 128 + 6 × 56 = 464, so the drawer shows its
    // plain surface there.
    QCOMPARE(image.pixelColor(open.center().x(), 600), surface);
    // The drawer's bottom-right pixel shows scrim, which means its outer corner is rounded and not
    // painted as a square.
    QVERIFY(nearColor(image.pixelColor(open.right(), open.bottom()), scrim));
    // The current conversation's row is tinted, the others are not.
    QListView *list = drawer->listView();
    // Samples 4 pixels in from a row's right edge at its vertical centre, away from both the text
    // and the unread dot.
    auto rowPixel = [&](int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        return image.pixelColor(list->viewport()->mapTo(&chat, QPoint(rect.right() - 4, rect.center().y())));
    };
    QVERIFY(rowPixel(1) != surface);
    QCOMPARE(rowPixel(2), surface);
    // The spinner and the empty text stand in the middle of the drawer's body: the spinner by
    // its place (its arc turns, so its ink moves), the text by its ink.
    const auto bodyAt = [](int left) { return QRect(left, 56 + 56 + 16, 360, 700 - (56 + 56 + 16)); };
    QWidget *progress = loading.drawer->progress();
    QVERIFY(progress->isVisible());
    const QPoint spinner = progress->mapTo(loading.drawer.get(), progress->rect().center()) + QPoint(768, 0);
    // The spinner's centre must sit within 4 horizontally and 40 vertically of the body's centre.
    QVERIFY(qAbs(spinner.x() - bodyAt(768).center().x()) <= 4);
    QVERIFY(qAbs(spinner.y() - bodyAt(768).center().y()) <= 40);
    QVERIFY(!inkBounds(image, bodyAt(768), surface).isEmpty());
    QVERIFY(empty.drawer->emptyLabel()->isVisible());
    const QRect ink = inkBounds(image, bodyAt(768 + 368), surface);
    QVERIFY(!ink.isEmpty());
    // The empty text's ink, measured against the surface, must also sit within 4 horizontally and
    // 40 vertically of the body's centre.
    QVERIFY(qAbs(ink.center().x() - bodyAt(768 + 368).center().x()) <= 4);
    QVERIFY(qAbs(ink.center().y() - bodyAt(768 + 368).center().y()) <= 40);
}

QTEST_MAIN(TestConversationsDrawer)
#include "test_conversations_drawer.moc"
