/*
 * Exercises the notes side panel: its header, folder listing, selected-note view, raw editor,
 * width strip and drawer embedding. Most tests build a NotesPanelContent from Props inside a
 * NotesPanel in a shown window through PanelFixture, whose Recorder binds every callback so that
 * clicks and keystrokes can be checked as recorded calls, renames, taps, ticks, links and
 * selections. Many tests draw the same props twice, once fresh and once through setProps from a
 * different state, so construction and update must give the same result. Picture tests grab
 * widgets, store the images through keepPicture and check pixel colours at fixed places.
 */
#include "../support/pictures.h"
#include "../support/text_point.h"
#include "text_selection_overlay.h"
#include "text_selection_service.h"
#include "utils/json_fields.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/list_tile.h"
#include "widgets/material_markdown.h"
#include "widgets/notes_panel.h"
#include "widgets/notes_panel_content.h"
#include "widgets/selected_note_view.h"
#include "widgets/slide_over_drawer.h"

#include "material_theme.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

#include <memory>

using Body = NotesPanelContent::Body;
using NoteBody = SelectedNoteView::Body;

namespace {

// Four entries, each covering one row case: a folder, a named note with a timestamp, a note
// without a name and a note without a timestamp. These give the "Unnamed" row and the bare "rel:"
// subtitle in folderRowsShowTheirEntriesInOrder, and index 3 is the entry that test renames.
Json sampleItems()
{
    return Json::parse(R"([
        {"name": "projects", "type": "folder", "path": "docs/projects", "children": []},
        {"name": "readme.md", "type": "file", "path": "docs/readme.md", "last_modified": "2026-12-01T10:00:00"},
        {"type": "file", "path": "docs/nameless.md", "last_modified": "2026-11-30T08:00:00"},
        {"name": "todo.md", "type": "file", "path": "docs/todo.md"}
    ])");
}

// Entries as a listing hands them to the panel, in the order given.
NoteListing listingOf(const Json &nodes)
{
    // Shared so that copies of Props given to fixtures all point at one list; entries are
    // converted one by one with NoteNode::fromJson and keep their input order.
    auto listing = std::make_shared<NoteList>();
    for (const Json &node : nodes)
        listing->push_back(NoteNode::fromJson(node));
    return listing;
}

// Holds a heading, bold text, a link to roadmap.md, three task items (only the second ticked in
// the text), a quote and a code block. Tests search the rendered text for "the roadmap", "write
// the summary" and "send the invitations", and a selection of characters 0 to 6 gives "Weekly"
// because the heading markup is not part of the shown text.
const QString sampleNote = QStringLiteral(
    "# Weekly plan\n\nThe open points of **this week**, see [the roadmap](roadmap.md).\n\n"
    "- [ ] write the summary\n- [x] book the room\n- [ ] send the invitations\n\n"
    "> Quoted from the last meeting: keep it short.\n\n```\nmake test\n```\n");

// Everything the views report, and the inputs that bind to it.
struct Recorder
{
    // Names of the argument-less callbacks in the order they fired; tests compare the whole list,
    // so both order and count matter.
    QStringList calls;
    QList<std::pair<QString, bool>> renames;
    QList<NoteNode> taps;
    QList<std::pair<int, bool>> ticks;
    QList<QString> links;
    QList<std::pair<QString, QWidget *>> selections;
    // Every text handed to getCheckboxStates, which lets a test check how often the states were
    // asked for and with which text.
    QStringList statesAskedFor;
    // The owner's side of the raw editor: tests put text and selections into it, and read back
    // what the editor wrote into it after typing.
    TextEditingController controller;

    // Overwrites every callback in props with a recording one, so a test that needs a callback
    // absent must clear it after calling bind. formatRelativeTime prefixes "rel:", so a row
    // subtitle shows exactly the text it was given, and an empty timestamp shows as "rel:".
    NotesPanelContent::Props bind(NotesPanelContent::Props props, SelectedNoteView::Props note = {})
    {
        props.onToggleEditRawNote = [this] { calls << QStringLiteral("toggleEdit"); };
        props.onBack = [this] { calls << QStringLiteral("back"); };
        props.onRename = [this](const QString &path, bool isFolder) { renames.append({path, isFolder}); };
        props.onCreateNote = [this] { calls << QStringLiteral("create"); };
        props.onRefresh = [this] { calls << QStringLiteral("refresh"); };
        props.onSave = [this] { calls << QStringLiteral("save"); };
        props.onToggleExpand = [this] { calls << QStringLiteral("expand"); };
        props.onItemTap = [this](const NoteNode &node) { taps.append(node); };
        props.formatRelativeTime = [](const QString &text) { return QStringLiteral("rel:") + text; };
        // The note props are captured by value and bound again on each build, so every note view
        // the content creates reports into this same recorder.
        props.noteViewBuilder = [this, note] { return bindNote(note); };
        return props;
    }

    SelectedNoteView::Props bindNote(SelectedNoteView::Props note)
    {
        note.rawNoteController = &controller;
        note.onTapLink = [this](const QString &url) { links.append(url); };
        note.onCheckboxToggle = [this](int index, bool checked) { ticks.append({index, checked}); };
        // Always answers true, true, false whatever the text says. The sample ticks only the
        // second item, so a first box shown ticked proves the view uses the owner's states and not
        // the text's.
        note.getCheckboxStates = [this](const QString &text) {
            statesAskedFor << text;
            return QList<bool>{true, true, false};
        };
        note.onTextSelected = [this](const QString &text, QWidget *context) { selections.append({text, context}); };
        return note;
    }
};

// Lets the header's visible actions be compared by tooltip and in order.
QStringList tooltips(const std::vector<QAbstractButton *> &buttons)
{
    QStringList texts;
    for (QAbstractButton *button : buttons)
        texts << button->toolTip();
    return texts;
}

// A null point means the widget's centre; QPoint(0, 0) is also null, so a click at the exact
// origin cannot be asked for and lands at the centre.
void click(QWidget *widget, QPoint at = {})
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// Grabs the widget as it is drawn and hands the image to keepPicture under the given name; the out
// parameter lets the caller run further pixel checks on the same image.
void takePicture(QWidget &widget, const QString &name, QImage &image)
{
    image = widget.grab().toImage();
    QVERIFY(keepPicture(image, name));
}

// What every picture of a panel shows: the header's fill across the top, the strip down the
// start edge to the bottom (clear of the rounded corners there), and the body drawn beside the
// strip and below the header.
void checkPanelPicture(const QImage &image)
{
    // An empty grab would make every pixel lookup below meaningless, so it is rejected first.
    QVERIFY(!image.isNull());
    const QColor header(0xFF607D8B);
    const int corner = int(SlideOverDrawer::cornerRadius);
    // Sampled at x equal to the corner radius and y 1, clear of the rounded top corner.
    QCOMPARE(image.pixelColor(corner, 1), header);
    QCOMPARE(image.pixelColor(image.width() - 2, NotesPanelContent::headerHeight - 2), header);
    // The strip is sampled in its middle column, one pixel above the bottom corner's curve.
    QCOMPARE(image.pixelColor(NotesPanelContent::stripWidth / 2, image.height() - corner - 1), QColor(0xFFE0E0E0));
    // The bottom-right pixel is taken as the body's background, whatever view fills the body.
    const QColor body = image.pixelColor(image.width() - 2, image.height() - 2);
    // Fails if the strip colour reaches the far edge, which would mean the body was never drawn
    // beside the strip.
    QVERIFY(body != QColor(0xFFE0E0E0));
    const QRect content(NotesPanelContent::stripWidth, NotesPanelContent::headerHeight,
                        image.width() - NotesPanelContent::stripWidth, image.height() - NotesPanelContent::headerHeight);
    // inkBounds is asked for pixels inside the content area that differ from the body background;
    // a non-empty result shows the body drew something there.
    QVERIFY(!inkBounds(image, content, body).isEmpty());
}

// A panel in a window, as the chat screen shows it.
struct PanelFixture
{
    // Declared first so it is destroyed last: the window, panel and content, whose callbacks point
    // into the recorder, go before it.
    Recorder recorder;
    // Owns the panel, which in turn owns the content, so deleting the window frees the whole tree.
    QWidget window;
    NotesPanel *panel = nullptr;
    NotesPanelContent *content = nullptr;

    // The window defaults to 360 by 640, and the panel is sized to its default width at the full
    // window height. Waiting for exposure makes later grabs and clicks hit laid-out, painted
    // widgets.
    explicit PanelFixture(NotesPanelContent::Props props, SelectedNoteView::Props note = {}, QSize size = {360, 640})
    {
        content = new NotesPanelContent(recorder.bind(std::move(props), note));
        // The panel starts collapsed and gets the window as parent directly, with no drawer, so
        // its position is fixed at the window's origin.
        panel = new NotesPanel({.isNotesPanelExpanded = false, .child = content}, &window);
        window.resize(size);
        panel->resize(NotesPanel::defaultWidth, size.height());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
    }

    // Binds the callbacks afresh on each call, as an owner does when it redraws, so tests see that
    // the content copes with callbacks being replaced.
    void setProps(NotesPanelContent::Props props, SelectedNoteView::Props note = {})
    {
        content->setProps(recorder.bind(std::move(props), note));
    }
};

} // namespace

// QtTest runs these private slots in declaration order, and each slot ending in _data supplies the
// rows for the slot of the same name.
class TestNotesPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void headerFollowsThePlace_data();
    void headerFollowsThePlace();
    void headerButtonsCallTheirActions();
    void titleTapRenamesWhatIsShown_data();
    void titleTapRenamesWhatIsShown();
    void bodyFollowsLoadingAndEmptiness_data();
    void bodyFollowsLoadingAndEmptiness();
    void folderRowsShowTheirEntriesInOrder();
    void rowsReportTheirNodeAndDrawTheirIcons();
    void callbacksMayRedrawTheViewAtOnce();
    void widthFollowsTheExpandedFlag();
    void rightToLeftMirrorsThePanel();
    void noteViewStates();
    void noteShowsTheOwnersTaskStatesAndReportsTicks();
    void noteReportsLinksAndSelections();
    void editorKeepsTextAndCaretAcrossRedraws();
    void editorKeepsTheNotesLineBreaks();
    void editorStoresWhatWasTyped_data();
    void editorStoresWhatWasTyped();
    void scrollPositionsLastUntilSomethingElseIsShown();
    void renderPictures();
};

// Installed once before all tests, so colours and fonts read from MaterialTheme in the checks are
// the ones the widgets draw with.
void TestNotesPanel::initTestCase()
{
    MaterialTheme::install(*qApp);
}

// The title is the last segment of the current path, and a trailing slash is ignored, so
// "docs/api/" gives "api". The root "." shows "Notes" and cannot be tapped. An open note shows its
// file name, and editing shows "Edit: " plus that name, turns the back button into a close-icon
// Cancel Edit and swaps the first action for Save Note.
void TestNotesPanel::headerFollowsThePlace_data()
{
    QTest::addColumn<QString>("currentPath");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("tappable");
    QTest::addColumn<QString>("backTooltip");
    QTest::addColumn<QString>("backIcon");
    QTest::addColumn<QStringList>("actions");

    const QString refresh = QStringLiteral("Refresh Notes List");
    QTest::newRow("root") << "." << QString() << false << "Notes" << false << "Back" << "arrow_back"
                          << QStringList{QStringLiteral("Create New Note"), refresh};
    QTest::newRow("folder") << "docs/api" << QString() << false << "api" << true << "Back" << "arrow_back"
                            << QStringList{QStringLiteral("Create New Note"), refresh};
    QTest::newRow("folder with trailing slash") << "docs/api/" << QString() << false << "api" << true << "Back"
                                                << "arrow_back" << QStringList{QStringLiteral("Create New Note"), refresh};
    QTest::newRow("note") << "." << "docs/readme.md" << false << "readme.md" << true << "Back" << "arrow_back"
                          << QStringList{QStringLiteral("Edit Raw Markdown"), refresh};
    QTest::newRow("editing") << "docs" << "docs/readme.md" << true << "Edit: readme.md" << false << "Cancel Edit"
                             << "close" << QStringList{QStringLiteral("Save Note"), refresh};
    // With no note to save, editing leaves only the refresh action in the header.
    QTest::newRow("editing without a note") << "docs" << QString() << true << "Edit: " << false << "Cancel Edit"
                                            << "close" << QStringList{refresh};
}

void TestNotesPanel::headerFollowsThePlace()
{
    QFETCH(QString, currentPath);
    QFETCH(QString, note);
    QFETCH(bool, editing);
    QFETCH(QString, title);
    QFETCH(bool, tappable);
    QFETCH(QString, backTooltip);
    QFETCH(QString, backIcon);
    QFETCH(QStringList, actions);

    // The note path is set only for rows that give one, so a null string in the table means the
    // note path stays unset.
    NotesPanelContent::Props props{.currentPath = currentPath, .isEditingRawNote = editing};
    if (!note.isNull())
        props.selectedNotePath = note;
    // Each place is drawn both freshly and after another place, so every change is applied.
    PanelFixture fresh(props);
    // Starts from the opposite editing flag and another path and note, so every header field must
    // change when the row's props are applied.
    PanelFixture moved({.currentPath = QStringLiteral("somewhere/else"), .isEditingRawNote = !editing,
                        .selectedNotePath = QStringLiteral("x/y.md")});
    moved.setProps(props);
    for (PanelFixture *f : {&fresh, &moved}) {
        QCOMPARE(f->content->titleShown(), title);
        // Whether the title can be tapped is read from its cursor: a pointing hand when it can, an
        // arrow when it cannot.
        QCOMPARE(f->content->title()->cursor().shape(), tappable ? Qt::PointingHandCursor : Qt::ArrowCursor);
        QCOMPARE(f->content->backButton()->toolTip(), backTooltip);
        QCOMPARE(f->content->backIcon(), backIcon);
        QCOMPARE(tooltips(f->content->visibleActions()), actions);
    }

    // Header: 56 high, the fixed fill, the title in title large and onPrimary.
    NotesPanelContent &content = *fresh.content;
    QCOMPARE(content.header()->height(), NotesPanelContent::headerHeight);
    // The fill is sampled two pixels below the header's top, in the middle column, away from the
    // rounded corners.
    const QImage header = content.header()->grab().toImage();
    QCOMPARE(header.pixelColor(header.width() / 2, 2), QColor(0xFF607D8B));
    QCOMPARE(content.backButton()->x(), NotesPanelContent::headerPadding);
    // The title starts 16 pixels after the back button's right edge.
    QCOMPARE(content.title()->x(), NotesPanelContent::headerPadding + content.backButton()->width() + 16);
    const QImage titleImage = content.title()->grab().toImage();
    // Anti-aliased glyphs give only some pixels the exact onPrimary colour, so the scan stops at
    // the first exact match and needs only one.
    bool onPrimaryText = false;
    for (int x = 0; x < titleImage.width() && !onPrimaryText; ++x)
        for (int y = 0; y < titleImage.height() && !onPrimaryText; ++y)
            onPrimaryText = titleImage.pixelColor(x, y) == MaterialTheme::color(MaterialTheme::ColorRole::onPrimary);
    QVERIFY(onPrimaryText);
    // Compared by pixel size so that title large and the title's font agree on text height,
    // whatever else differs between the two fonts.
    QCOMPARE(MaterialTheme::pixelSize(content.title()->font()),
             MaterialTheme::pixelSize(MaterialTheme::font(MaterialTheme::TextRole::titleLarge)));
}

void TestNotesPanel::headerButtonsCallTheirActions()
{
    // A folder with no note open shows Create and then Refresh as its actions, so clicking them in
    // order records "create" and then "refresh".
    PanelFixture f({.currentPath = QStringLiteral("docs"), .currentItems = listingOf(sampleItems())});
    for (QAbstractButton *button : f.content->visibleActions())
        click(button);
    click(f.content->backButton());
    // A click on the width strip asks the owner to widen or narrow the panel, which is recorded as
    // "expand".
    click(f.content->widthStrip());
    QCOMPARE(f.recorder.calls, (QStringList{"create", "refresh", "back", "expand"}));

    // With a note open: edit; while editing: save, and the back button cancels the edit.
    f.recorder.calls.clear();
    // With a note open the first action is Edit Raw Markdown, so clicking it records toggleEdit.
    f.setProps({.currentPath = QStringLiteral("docs"), .selectedNotePath = QStringLiteral("docs/readme.md")});
    click(f.content->visibleActions().front());
    f.setProps({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                .selectedNotePath = QStringLiteral("docs/readme.md")});
    // While editing, the first action is Save, and the back button then cancels the edit through
    // toggleEdit as well.
    click(f.content->visibleActions().front());
    click(f.content->backButton());
    QCOMPARE(f.recorder.calls, (QStringList{"toggleEdit", "save", "toggleEdit"}));

    // Without a save to call (the editor's own save is out), Save shows disabled and a press
    // calls nothing.
    f.recorder.calls.clear();
    // bind overwrites onSave, so the save callback can only be cleared after bind has run.
    NotesPanelContent::Props saving = f.recorder.bind({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                                                       .selectedNotePath = QStringLiteral("docs/readme.md")});
    saving.onSave = {};
    f.content->setProps(std::move(saving));
    QAbstractButton *save = f.content->visibleActions().front();
    QCOMPARE(save->toolTip(), QStringLiteral("Save Note"));
    QVERIFY(!save->isEnabled());
    click(save);
    // An empty list shows that the disabled press reached no callback at all.
    QCOMPARE(f.recorder.calls, QStringList());

    // Focus shows on a header button only when the keyboard brought it there.
    QAbstractButton *refresh = f.content->visibleActions().back();
    const QColor header(0xFF607D8B);
    // Focus gained by mouse leaves the sample point five pixels in and twenty down inside the
    // button showing plain header fill; focus gained by Tab must paint over that same point.
    refresh->setFocus(Qt::MouseFocusReason);
    QCOMPARE(f.content->header()->grab(refresh->geometry()).toImage().pixelColor(5, 20), header);
    refresh->clearFocus();
    refresh->setFocus(Qt::TabFocusReason);
    QVERIFY(f.content->header()->grab(refresh->geometry()).toImage().pixelColor(5, 20) != header);

    // The strip: 20 wide along the start edge below the header, pointing hand.
    QWidget *strip = f.content->widthStrip();
    QCOMPARE(strip->width(), NotesPanelContent::stripWidth);
    QCOMPARE(strip->mapTo(f.content, QPoint(0, 0)), QPoint(0, NotesPanelContent::headerHeight));
    QCOMPARE(strip->height(), f.content->height() - NotesPanelContent::headerHeight);
    QCOMPARE(strip->cursor().shape(), Qt::PointingHandCursor);
    // Sampled at x 10, the middle of the 20-pixel strip, four pixels below its top.
    QCOMPARE(strip->grab().toImage().pixelColor(10, 4), QColor(0xFFE0E0E0));
}

// A null path means that no rename should be reported. A folder reports its own path with isFolder
// true, an open note reports the note's path even when the current folder differs, and the title
// ignores taps while editing.
void TestNotesPanel::titleTapRenamesWhatIsShown_data()
{
    QTest::addColumn<QString>("currentPath");
    QTest::addColumn<QString>("note");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("isFolder");

    QTest::newRow("root") << "." << QString() << false << QString() << false;
    QTest::newRow("folder") << "docs/api" << QString() << false << "docs/api" << true;
    QTest::newRow("note") << "docs" << "docs/readme.md" << false << "docs/readme.md" << false;
    QTest::newRow("note at the root") << "." << "readme.md" << false << "readme.md" << false;
    QTest::newRow("editing") << "docs" << "docs/readme.md" << true << QString() << false;
}

void TestNotesPanel::titleTapRenamesWhatIsShown()
{
    QFETCH(QString, currentPath);
    QFETCH(QString, note);
    QFETCH(bool, editing);
    QFETCH(QString, path);
    QFETCH(bool, isFolder);

    NotesPanelContent::Props props{.currentPath = currentPath, .isEditingRawNote = editing};
    if (!note.isNull())
        props.selectedNotePath = note;
    PanelFixture f(props);
    click(f.content->title());
    // With no expected path, the title tap must not have reached onRename at all.
    if (path.isNull())
        QVERIFY(f.recorder.renames.isEmpty());
    else
        QCOMPARE(f.recorder.renames, (QList<std::pair<QString, bool>>{{path, isFolder}}));
}

// The body is carried as an int because that is the column's type. Loading with an empty tree
// shows the spinner, even with a note open. Loading with a tree but no items shows "Loading...".
// An empty listing that is not loading shows "Empty folder". An open note wins over the list once
// a tree is present, and a listing shows even while a fetch is running.
void TestNotesPanel::bodyFollowsLoadingAndEmptiness_data()
{
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("treeEmpty");
    QTest::addColumn<bool>("itemsEmpty");
    QTest::addColumn<bool>("noteOpen");
    QTest::addColumn<int>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("first fetch") << true << true << true << false << int(Body::loading) << QString();
    QTest::newRow("first fetch with a note open") << true << true << true << true << int(Body::loading) << QString();
    QTest::newRow("fetch again") << true << false << true << false << int(Body::message) << "Loading...";
    QTest::newRow("empty folder") << false << false << true << false << int(Body::message) << "Empty folder";
    QTest::newRow("empty tree") << false << true << true << false << int(Body::message) << "Empty folder";
    QTest::newRow("note open") << true << false << false << true << int(Body::note) << QString();
    QTest::newRow("listing") << false << false << false << false << int(Body::list) << QString();
    QTest::newRow("listing while fetching") << true << false << false << false << int(Body::list) << QString();
}

void TestNotesPanel::bodyFollowsLoadingAndEmptiness()
{
    QFETCH(bool, loading);
    QFETCH(bool, treeEmpty);
    QFETCH(bool, itemsEmpty);
    QFETCH(bool, noteOpen);
    QFETCH(int, body);
    QFETCH(QString, message);

    NotesPanelContent::Props props{.isNotesLoading = loading};
    if (!treeEmpty)
        props.notesTree = NoteTree::fromJson(sampleItems());
    if (!itemsEmpty)
        props.currentItems = listingOf(sampleItems());
    if (noteOpen)
        props.selectedNotePath = QStringLiteral("docs/readme.md");
    // The note view gets text to show, so an open note reaches its note body and not the
    // no-content message.
    PanelFixture fresh(props, {.selectedNoteContent = QStringLiteral("text")});
    // Starts from a plain listing, so every row except the listing rows switches the body away
    // from the list.
    PanelFixture moved({.currentItems = listingOf(sampleItems())});
    moved.setProps(props, {.selectedNoteContent = QStringLiteral("text")});
    for (PanelFixture *f : {&fresh, &moved}) {
        QCOMPARE(int(f->content->body()), body);
        if (body == int(Body::message))
            QCOMPARE(f->content->messageLabel()->text(), message);
        if (body == int(Body::loading))
            QVERIFY(f->content->progress()->isVisible());
        if (body == int(Body::note))
            QCOMPARE(f->content->noteView()->body(), NoteBody::note);
    }
}

void TestNotesPanel::folderRowsShowTheirEntriesInOrder()
{
    PanelFixture f({.currentPath = QStringLiteral("docs"),
                    .notesTree = NoteTree::fromJson(sampleItems()),
                    .currentItems = listingOf(sampleItems())});
    // One row per listing entry, in listing order.
    QCOMPARE(f.content->rowCount(), 4);
    using Row = NotesPanelContent::Row;
    // A folder row has no subtitle; a note row's subtitle is its last_modified value passed
    // through formatRelativeTime.
    QCOMPARE(f.content->row(0), (Row{true, QStringLiteral("projects"), QString()}));
    QCOMPARE(f.content->row(1), (Row{false, QStringLiteral("readme.md"), QStringLiteral("rel:2026-12-01T10:00:00")}));
    // An entry without a name is titled "Unnamed".
    QCOMPARE(f.content->row(2), (Row{false, QStringLiteral("Unnamed"), QStringLiteral("rel:2026-11-30T08:00:00")}));
    // A missing timestamp still reaches formatRelativeTime, as an empty string, giving the bare
    // "rel:".
    QCOMPARE(f.content->row(3), (Row{false, QStringLiteral("todo.md"), QStringLiteral("rel:")}));

    // Folders are one-line tiles, notes two-line ones.
    TileListView *list = f.content->listView();
    // Row heights come from the tile kind: one line for folders, two lines for notes.
    QCOMPARE(list->visualRect(list->model()->index(0, 0)).height(), ListTile::oneLineHeight);
    QCOMPARE(list->visualRect(list->model()->index(1, 0)).height(), ListTile::twoLineHeight);

    // A redraw with one entry renamed changes that row only; the list is not reset.
    QSignalSpy changed(list->model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(list->model(), &QAbstractItemModel::modelReset);
    Json items = sampleItems();
    items[3]["name"] = "later.md";
    f.setProps({.currentPath = QStringLiteral("docs"),
                .notesTree = NoteTree::fromJson(sampleItems()),
                .currentItems = listingOf(items)});
    // Exactly one change, starting at row 3 and with no reset, so the update compares the old and
    // new listing entry by entry instead of rebuilding the model.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().first().toModelIndex().row(), 3);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(f.content->row(3).title, QStringLiteral("later.md"));
}

void TestNotesPanel::rowsReportTheirNodeAndDrawTheirIcons()
{
    const Json items = sampleItems();
    PanelFixture f(
        {.currentPath = QStringLiteral("docs"), .notesTree = NoteTree::fromJson(items), .currentItems = listingOf(items)});
    TileListView *list = f.content->listView();
    // Rows are clicked in the order 1 then 0, so the recorded order shows each tap is reported
    // when it happens, and the nodes equal the ones built from the same entries.
    for (int row : {1, 0}) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        click(list->viewport(), r.center());
    }
    QCOMPARE(f.recorder.taps, (QList<NoteNode>{NoteNode::fromJson(items[1]), NoteNode::fromJson(items[0])}));

    // The folder and the note icons differ; both sit 16 from the start edge in onSurfaceVariant.
    const auto iconImage = [&](int row) {
        const QRect r = list->visualRect(list->model()->index(row, 0));
        // A 24 by 24 square starting 16 pixels from the row's left edge and centred on the row's
        // height, where the leading icon is expected.
        return list->viewport()->grab(QRect(r.left() + 16, r.center().y() - 12, 24, 24)).toImage();
    };
    const QImage folder = iconImage(0);
    const QImage note = iconImage(1);
    QVERIFY(folder != note);
    bool iconColour = false;
    const QColor expected = MaterialTheme::color(MaterialTheme::ColorRole::onSurfaceVariant);
    // Only the folder icon is scanned; one exact onSurfaceVariant pixel is enough to show the icon
    // colour.
    for (int x = 0; x < folder.width() && !iconColour; ++x)
        for (int y = 0; y < folder.height() && !iconColour; ++y)
            iconColour = folder.pixelColor(x, y) == expected;
    QVERIFY(iconColour);
}

void TestNotesPanel::callbacksMayRedrawTheViewAtOnce()
{
    // An owner that redraws inside its callback replaces the props the callback came from.
    const Json items = sampleItems();
    // These callbacks are set by hand rather than by a Recorder, so each can call setProps on the
    // content while its own dispatch is still running.
    QList<NoteNode> taps;
    QList<std::pair<QString, bool>> renames;
    // Declared before the lambdas so they can capture it by reference; it is filled only after
    // props are complete.
    std::unique_ptr<NotesPanelContent> content;
    NotesPanelContent::Props props{.currentPath = QStringLiteral("docs/api"),
                                   .notesTree = NoteTree::fromJson(items),
                                   .currentItems = listingOf(items)};
    // The callback replaces the props it came from, including itself, before it records; the test
    // needs the tap still delivered once with the original node.
    props.onItemTap = [&](const NoteNode &node) {
        content->setProps({.currentPath = QStringLiteral("other")});
        taps.append(node);
    };
    props.onRename = [&](const QString &path, bool isFolder) {
        content->setProps({.currentPath = QStringLiteral("other")});
        renames.append({path, isFolder});
    };
    content = std::make_unique<NotesPanelContent>(props);
    content->resize(360, 640);
    content->show();
    TileListView *list = content->listView();
    click(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
    QCOMPARE(taps, QList<NoteNode>{NoteNode::fromJson(items[1])});
    // The tap left the content showing "other", so the original props are put back before the
    // title is tapped.
    content->setProps(props);
    click(content->title());
    // The title still reports the folder it showed when tapped, docs/api as a folder, although the
    // callback swapped the props first.
    QCOMPARE(renames, (QList<std::pair<QString, bool>>{{QStringLiteral("docs/api"), true}}));
}

void TestNotesPanel::widthFollowsTheExpandedFlag()
{
    QWidget window;
    window.resize(1000, 700);
    // Placed on the end side of the window, so the panel is expected flush with the window's right
    // edge.
    SlideOverDrawer host(SlideOverDrawer::Side::end, &window);
    auto *content = new NotesPanelContent({});
    auto *panel = new NotesPanel({.isNotesPanelExpanded = false, .child = content});
    host.setContent(panel);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    host.open();
    // The drawer animates open; geometry is checked only after the animation stops.
    QTRY_VERIFY(!host.isAnimating());

    QCOMPARE(panel->width(), 360);
    QCOMPARE(panel->geometry().right(), window.width() - 1);
    // The collapsed panel's strip shows the chevron that points toward widening.
    QCOMPARE(content->widthStripIcon(), QStringLiteral("chevron_left"));

    // Both objects get the flag: the panel uses it for its width, and the content uses it for the
    // strip's chevron.
    panel->setProps({.isNotesPanelExpanded = true, .child = content});
    content->setProps({.isNotesPanelExpanded = true});
    // QTRY because the width animates. The expected widths, 950 for a 1000-wide window and 760 for
    // an 800-wide one, are both 95% of the window's width.
    QTRY_COMPARE(panel->width(), 950);
    QCOMPARE(panel->geometry().right(), window.width() - 1);
    QCOMPARE(content->widthStripIcon(), QStringLiteral("chevron_right"));

    // The widened panel follows the window.
    window.resize(800, 700);
    QTRY_COMPARE(panel->width(), 760);

    panel->setProps({.isNotesPanelExpanded = false, .child = content});
    content->setProps({.isNotesPanelExpanded = false});
    QTRY_COMPARE(panel->width(), 360);
    QCOMPARE(content->widthStripIcon(), QStringLiteral("chevron_left"));
    // Collapsing keeps the same content object, still parented to the panel.
    QCOMPARE(content->parentWidget(), panel);

    // A new content replaces the old one, which goes.
    QPointer<NotesPanelContent> old = content;
    auto *replacement = new NotesPanelContent({});
    panel->setProps({.isNotesPanelExpanded = false, .child = replacement});
    QCOMPARE(replacement->parentWidget(), panel);
    QTRY_VERIFY(!old);
    // The new child is laid out to fill the whole panel.
    QTRY_COMPARE(replacement->geometry(), panel->rect());
}

void TestNotesPanel::rightToLeftMirrorsThePanel()
{
    PanelFixture f({.currentPath = QStringLiteral("docs"),
                    .notesTree = NoteTree::fromJson(sampleItems()),
                    .currentItems = listingOf(sampleItems())});
    // Set on the window, from which the content inherits its direction.
    f.window.setLayoutDirection(Qt::RightToLeft);
    // Activating the layout applies the mirrored geometry at once, before the strip position is
    // read.
    f.content->layout()->activate();
    const int width = f.content->width();
    QCOMPARE(f.content->widthStrip()->mapTo(f.content, QPoint(0, 0)).x(), width - NotesPanelContent::stripWidth);
    // QTRY because the header's mirrored placement may only settle after further events.
    QTRY_COMPARE(f.content->backButton()->geometry().right(), width - 1 - NotesPanelContent::headerPadding);
    // The panel's rounded corners face the content, on the right now: the top right pixel is
    // outside the header's fill, the top left one inside it.
    const QImage header = f.content->header()->grab().toImage();
    QCOMPARE(header.pixelColor(0, 0), QColor(0xFF607D8B));
    QVERIFY(header.pixelColor(header.width() - 1, 0) != QColor(0xFF607D8B));
    // Rows start at the right: the icon 16 from the right edge.
    TileListView *list = f.content->listView();
    const QRect row = list->visualRect(list->model()->index(0, 0));
    const QImage rowImage = list->viewport()->grab(row).toImage();
    const QColor icon = MaterialTheme::color(MaterialTheme::ColorRole::onSurfaceVariant);
    bool iconAtRight = false;
    // The scan covers the 24 columns ending 16 pixels from the row's right edge, which is the
    // mirror of the icon's place in left-to-right layout.
    for (int x = row.width() - 40; x < row.width() - 16 && !iconAtRight; ++x)
        for (int y = 0; y < row.height() && !iconAtRight; ++y)
            iconAtRight = rowImage.pixelColor(x, y) == icon;
    QVERIFY(iconAtRight);
}

void TestNotesPanel::noteViewStates()
{
    Recorder recorder;
    // The editor reads the controller, so its text is set before the view ever shows the editor.
    recorder.controller.setText(QStringLiteral("raw text"));
    SelectedNoteView view(recorder.bindNote({.isNoteContentLoading = true, .selectedNoteContent = sampleNote}));
    view.resize(360, 500);
    view.show();
    // Content is present too, yet the loading flag alone decides the body.
    QCOMPARE(view.body(), NoteBody::loading);
    QVERIFY(view.progress()->isVisible());

    // Loading wins over editing; editing over the missing text.
    view.setProps(recorder.bindNote({.isNoteContentLoading = true, .isEditingRawNote = true}));
    QCOMPARE(view.body(), NoteBody::loading);
    view.setProps(recorder.bindNote({.isEditingRawNote = true}));
    QCOMPARE(view.body(), NoteBody::editor);
    // The editor shows the controller's text although these props carry no note content.
    QCOMPARE(view.editor()->toPlainText(), QStringLiteral("raw text"));
    QCOMPARE(view.editor()->placeholderText(), QStringLiteral("Enter content..."));
    // The editor fills the view but for 8 all round.
    QCOMPARE(view.editorField()->geometry(), view.rect().adjusted(8, 8, -8, -8));

    view.setProps(recorder.bindNote({}));
    QCOMPARE(view.body(), NoteBody::noContent);
    QCOMPARE(view.noContentLabel()->text(), QStringLiteral("No content or failed to load."));

    view.setProps(recorder.bindNote({.selectedNoteContent = sampleNote}));
    QCOMPARE(view.body(), NoteBody::note);
    // The markdown widget gets the note text unchanged, with no padding of its own, and sits 12
    // pixels in from the view's top-left corner.
    QCOMPARE(view.noteMarkdown()->props().data, sampleNote);
    QCOMPARE(view.noteMarkdown()->markdownWidget().padding(), QMargins());
    QCOMPARE(view.noteMarkdown()->mapTo(&view, QPoint(0, 0)), QPoint(12, 12));
    // The ambient body text, nothing else.
    QVERIFY(view.noteMarkdown()->props().theme == materialMarkdownTheme());
}

void TestNotesPanel::noteShowsTheOwnersTaskStatesAndReportsTicks()
{
    Recorder recorder;
    SelectedNoteView view(recorder.bindNote({.selectedNoteContent = sampleNote}));
    view.resize(400, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The owner's states are asked for with the shown text and handed to the markdown view.
    QCOMPARE(recorder.statesAskedFor, QStringList{sampleNote});
    QCOMPARE(view.noteMarkdown()->props().checkboxStates, (QList<bool>{true, true, false}));

    MarkdownWidget &md = view.noteMarkdown()->markdownWidget();
    // The position one character before an item's text, in the rendered document, is used as the
    // place to aim the click; 10 pixels to the right of that caret lands on the item's box.
    const int box = md.document().textDocument()->find(QStringLiteral("send the invitations")).selectionStart() - 1;
    const QPoint at = caretPoint(md, box) + QPoint(10, 0);
    click(&md, at);
    // The third box, index 2, which the owner reported as false, reports true: the new state after
    // the click. The first box, shown true, then reports false.
    QCOMPARE(recorder.ticks, (QList<std::pair<int, bool>>{{2, true}}));
    const int first = md.document().textDocument()->find(QStringLiteral("write the summary")).selectionStart() - 1;
    click(&md, caretPoint(md, first) + QPoint(10, 0));
    QCOMPARE(recorder.ticks, (QList<std::pair<int, bool>>{{2, true}, {0, false}}));
}

void TestNotesPanel::noteReportsLinksAndSelections()
{
    Recorder recorder;
    SelectedNoteView view(recorder.bindNote({.selectedNoteContent = sampleNote}));
    view.resize(400, 600);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    MarkdownWidget &md = view.noteMarkdown()->markdownWidget();
    // Position of the link's first character in the rendered text; one character further in keeps
    // the click inside the link.
    const int link = md.document().textDocument()->find(QStringLiteral("the roadmap")).selectionStart();
    QTest::mouseMove(&md, QPoint(1, 1)); // lays the text out at the view's width
    click(&md, caretPoint(md, link + 1));
    // The link's target is reported as written in the note, without being resolved.
    QCOMPARE(recorder.links, QList<QString>{QStringLiteral("roadmap.md")});

    md.setSelection(0, 6);
    // Selecting characters 0 to 6 fires the callback once, with the selected text and the markdown
    // widget itself as context.
    QCOMPARE(recorder.selections.size(), 1);
    QCOMPARE(recorder.selections[0].first, QStringLiteral("Weekly"));
    QCOMPARE(recorder.selections[0].second, view.noteMarkdown());
}

// The editor shows every line break as one; what the user types changes only where it is
// typed, so a note's "\r\n" and a lone "\r" stay, and a typed break follows the note's style.
void TestNotesPanel::editorKeepsTheNotesLineBreaks()
{
    PanelFixture f({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                    .selectedNotePath = QStringLiteral("docs/readme.md")},
                   {.isEditingRawNote = true, .selectedNoteContent = sampleNote});
    // Set after the fixture, so the open editor must pick up the controller's later change.
    f.recorder.controller.setText(QStringLiteral("one\r\ntwo\rthree\r\n"));
    QPlainTextEdit *editor = f.content->noteView()->editor();
    QCOMPARE(editor->toPlainText(), QStringLiteral("one\ntwo\nthree\n"));
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    // Editor position 7 is after "one\n" and "two". In the controller that same place is 8,
    // because of the "\r\n", so typing "!" leaves the controller's caret at 9.
    cursor.setPosition(7); // after "two"
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, QStringLiteral("!"));
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("one\r\ntwo!\rthree\r\n"));
    QCOMPARE(f.recorder.controller.selection(), TextSelection::collapsed(9));
    // The editor's caret goes from 8 to 9. In the controller the caret lands at 10, after
    // "one\r\n", "two!" and the kept "\r", which is where the new "\r\n" begins.
    QTest::keyClick(editor, Qt::Key_Return);
    // The new break is taken for the one after the old: the lone "\r" stays where it was.
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("one\r\ntwo!\r\r\nthree\r\n"));
    QCOMPARE(editor->toPlainText(), QStringLiteral("one\ntwo!\n\nthree\n"));
    QCOMPARE(editor->textCursor().position(), 9);
    QCOMPARE(f.recorder.controller.selection(), TextSelection::collapsed(10));
}

// Every Enter, Shift+Enter too, is a line break in the note's style; characters the editor's
// document takes as ends of blocks stay in the note where the user did not type.
void TestNotesPanel::editorStoresWhatWasTyped_data()
{
    // Shift+Enter inserts a break in the note's style: "\n" in a LF note and "\r\n" in a CR LF
    // note. Ctrl+Shift+Enter does the same.
    QTest::addColumn<QString>("note");
    QTest::addColumn<int>("caret");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("stored");
    QTest::newRow("Shift+Enter, LF") << "a\n- [ ] b" << 1 << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                     << "a\n\n- [ ] b";
    QTest::newRow("Shift+Enter, CR LF") << "a\r\nb" << 1 << Qt::KeyboardModifiers(Qt::ShiftModifier) << "a\r\n\r\nb";
    QTest::newRow("Ctrl+Shift+Enter") << "ab" << 1 << (Qt::ControlModifier | Qt::ShiftModifier) << "a\nb";
    // Five characters with the frame marks between the letters; caret 5 is the end, so the break
    // is appended and the marks stay as they were.
    const QString frames = QStringView(u"x\uFDD0y\uFDD1z").toString();
    QTest::newRow("frame marks kept") << frames << 5 << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                      << frames + QStringLiteral("\n");
    // Caret 0 puts the break in front, and both separator characters stay untouched in the stored
    // text.
    const QString separators = QStringView(u"p\u2028q\u2029r").toString();
    QTest::newRow("separators kept") << separators << 0 << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                     << QStringLiteral("\n") + separators;
}

void TestNotesPanel::editorStoresWhatWasTyped()
{
    QFETCH(QString, note);
    QFETCH(int, caret);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, stored);
    PanelFixture f({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                    .selectedNotePath = QStringLiteral("docs/readme.md")},
                   {.isEditingRawNote = true, .selectedNoteContent = sampleNote});
    // Set after the editor exists, so the editor must show whatever the controller holds now.
    f.recorder.controller.setText(note);
    QPlainTextEdit *editor = f.content->noteView()->editor();
    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(caret);
    editor->setTextCursor(cursor);
    QTest::keyClick(editor, Qt::Key_Return, modifiers);
    QCOMPARE(f.recorder.controller.text(), stored);
    // One key press moves the caret by exactly one position, whatever modifiers were held.
    QCOMPARE(editor->textCursor().position(), caret + 1);
}

void TestNotesPanel::editorKeepsTextAndCaretAcrossRedraws()
{
    PanelFixture f({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                    .selectedNotePath = QStringLiteral("docs/readme.md")},
                   {.isEditingRawNote = true, .selectedNoteContent = sampleNote});
    // The owner fills the editor when it opens.
    f.recorder.controller.setText(QStringLiteral("first line\nsecond line"));
    SelectedNoteView *view = f.content->noteView();
    QVERIFY(view);
    QCOMPARE(view->body(), NoteBody::editor);
    QPlainTextEdit *editor = view->editor();
    QCOMPARE(editor->toPlainText(), QStringLiteral("first line\nsecond line"));

    editor->setFocus();
    QTextCursor cursor = editor->textCursor();
    // Caret after "first"; the six characters of " typed" then put the controller's caret at 5
    // plus 6, which is 11.
    cursor.setPosition(5);
    editor->setTextCursor(cursor);
    QTest::keyClicks(editor, QStringLiteral(" typed"));
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("first typed line\nsecond line"));
    QCOMPARE(f.recorder.controller.selection(), TextSelection::collapsed(11));

    // Redraws (the tick, new callbacks) leave the editor, its text and caret alone.
    for (int i = 0; i < 3; ++i)
        f.setProps({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                    .selectedNotePath = QStringLiteral("docs/readme.md")},
                   {.isEditingRawNote = true, .selectedNoteContent = sampleNote});
    QCOMPARE(view->editor(), editor);
    QCOMPARE(f.content->noteView(), view);
    QCOMPARE(editor->toPlainText(), QStringLiteral("first typed line\nsecond line"));
    QCOMPARE(editor->textCursor().position(), 11);
    QVERIFY(editor->hasFocus());
    // Typing at the kept caret 11 lands after "typed", so the controller's text grows there.
    QTest::keyClicks(editor, QStringLiteral("!"));
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("first typed! line\nsecond line"));
    // Enter breaks the line; Tab leaves the field and types nothing.
    QTest::keyClick(editor, Qt::Key_Return);
    // The note uses plain "\n", so Enter stores "\n".
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("first typed!\n line\nsecond line"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QVERIFY(!editor->hasFocus());
    QCOMPARE(f.recorder.controller.text(), QStringLiteral("first typed!\n line\nsecond line"));

    // A selection made by the owner is shown.
    f.recorder.controller.setSelection({0, 5});
    QCOMPARE(editor->textCursor().selectedText(), QStringLiteral("first"));

    // Leaving the editor and coming back shows the controller's text again (the owner cleared it).
    f.setProps({.currentPath = QStringLiteral("docs"), .selectedNotePath = QStringLiteral("docs/readme.md")},
               {.selectedNoteContent = sampleNote});
    // Cleared after leaving edit mode, so the editor's old text cannot be what shows when editing
    // resumes.
    f.recorder.controller.clear();
    QCOMPARE(view->body(), NoteBody::note);
    f.recorder.controller.setText(sampleNote);
    f.setProps({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
                .selectedNotePath = QStringLiteral("docs/readme.md")},
               {.isEditingRawNote = true, .selectedNoteContent = sampleNote});
    // The same editor object as before now shows the controller's new text.
    QCOMPARE(editor->toPlainText(), sampleNote);
}

void TestNotesPanel::scrollPositionsLastUntilSomethingElseIsShown()
{
    Json items = Json::array();
    for (int i = 0; i < 40; ++i)
        items.push_back({{"name", "note " + std::to_string(i) + ".md"}, {"type", "file"}, {"path", "n.md"}});
    const NotesPanelContent::Props listing{.notesTree = NoteTree::fromJson(items), .currentItems = listingOf(items)};
    PanelFixture f(listing);
    QScrollBar *listBar = f.content->listView()->verticalScrollBar();
    QVERIFY(listBar->maximum() > 0);
    listBar->setValue(listBar->maximum());
    // Redrawing the same listing keeps the list scrolled to its end.
    f.setProps(listing);
    QCOMPARE(listBar->value(), listBar->maximum());

    QString longNote;
    for (int i = 0; i < 60; ++i)
        longNote += QStringLiteral("Paragraph %1 of a long note.\n\n").arg(i);
    NotesPanelContent::Props noteOpen = listing;
    noteOpen.selectedNotePath = QStringLiteral("long.md");
    f.setProps(noteOpen, {.selectedNoteContent = longNote});
    SelectedNoteView *view = f.content->noteView();
    QScrollBar *noteBar = view->noteScrollArea()->verticalScrollBar();
    // QTRY because the long note may be laid out only after more events, and the bar has no range
    // until then.
    QTRY_VERIFY(noteBar->maximum() > 0);
    noteBar->setValue(200);
    view->noteMarkdown()->markdownWidget().setSelection(0, 9);
    // A tick redraws the note in place.
    f.setProps(noteOpen, {.selectedNoteContent = longNote});
    // Same content, so both the scroll offset and the selection of the first nine characters,
    // "Paragraph", survive the redraw.
    QCOMPARE(noteBar->value(), 200);
    QCOMPARE(view->noteMarkdown()->markdownWidget().selectedText(), QStringLiteral("Paragraph"));

    // Another note, after its load, starts at the top.
    f.setProps(noteOpen, {.isNoteContentLoading = true});
    f.setProps(noteOpen, {.selectedNoteContent = longNote + QStringLiteral("more")});
    QCOMPARE(noteBar->value(), 0);
    QCOMPARE(view->noteMarkdown()->markdownWidget().selectedText(), QString());

    // Back to the list: at its top too.
    f.setProps(listing);
    QCOMPARE(f.content->body(), Body::list);
    // The list was scrolled to its end before the note was opened, yet it now starts at its top.
    QCOMPARE(listBar->value(), 0);
}

void TestNotesPanel::renderPictures()
{
    // Each picture uses a 1000 by 640 window, wider than the panel, runs an optional prepare step,
    // grabs the panel, applies the shared picture checks and then an optional extra check.
    const auto render = [](NotesPanelContent::Props props, SelectedNoteView::Props note, const QString &name,
                           const std::function<void(PanelFixture &)> &prepare = {},
                           const std::function<void(PanelFixture &, const QImage &)> &check = {}) {
        PanelFixture f(std::move(props), std::move(note), {1000, 640});
        if (prepare)
            prepare(f);
        QImage image;
        takePicture(*f.panel, name, image);
        checkPanelPicture(image);
        if (check)
            check(f, image);
    };
    const Json items = sampleItems();
    const NoteTree tree = NoteTree::fromJson(items);
    const NoteListing listing = listingOf(items);
    render({.currentPath = QStringLiteral("docs"), .notesTree = tree, .currentItems = listing}, {},
           QStringLiteral("notes_panel_folder.png"));
    render({.currentPath = QStringLiteral("docs"), .selectedNotePath = QStringLiteral("docs/weekly plan.md"),
            .notesTree = tree, .currentItems = listing},
           {.selectedNoteContent = sampleNote}, QStringLiteral("notes_panel_note.png"));
    render({.currentPath = QStringLiteral("docs"), .isEditingRawNote = true,
            .selectedNotePath = QStringLiteral("docs/weekly plan.md"), .notesTree = tree, .currentItems = listing},
           {.isEditingRawNote = true, .selectedNoteContent = sampleNote}, QStringLiteral("notes_panel_editing.png"),
           [](PanelFixture &f) {
               // The controller fills the editor before focus is given, so the picture shows the
               // note text in a focused field.
               f.recorder.controller.setText(sampleNote);
               f.content->noteView()->editor()->setFocus();
           },
           [](PanelFixture &f, const QImage &image) {
               // The focused editor is framed in the primary colour.
               QVERIFY(f.content->noteView()->editor()->hasFocus());
               const QWidget *editor = f.content->noteView()->editor();
               // The point on the editor's left edge, halfway down, in panel coordinates.
               const QPoint left = editor->mapTo(f.panel, QPoint(0, editor->height() / 2));
               bool framed = false;
               // Scans from the strip's edge to 2 pixels inside the editor along that line; any
               // pixel near the primary colour counts as the frame.
               for (int x = NotesPanelContent::stripWidth; x <= left.x() + 2; ++x)
                   framed = framed || nearColor(image.pixelColor(x, left.y()), MaterialTheme::color(MaterialTheme::ColorRole::primary));
               QVERIFY(framed);
           });

    // The panel slid over a window, widened.
    QWidget window;
    // The window paints its palette's Window colour, so the colour behind the scrim is known and
    // the dimmed colour can be computed.
    window.setAutoFillBackground(true);
    window.resize(900, 600);
    SlideOverDrawer host(SlideOverDrawer::Side::end, &window);
    Recorder recorder;
    // A selection in the note shows the quote pill 10 from the window's right and bottom edges.
    TextSelectionService selection;
    // The builder ignores the selected text; the pill gets a no-op first action and the dismiss
    // callback it is handed.
    const OverlayBuilder pill = [](const QString &, std::function<void()> dismiss) -> QWidget * {
        return new SelectionOverlayWidget([] {}, std::move(dismiss));
    };
    auto *content = new NotesPanelContent(recorder.bind(
        {.currentPath = QStringLiteral("docs"), .selectedNotePath = QStringLiteral("docs/weekly plan.md"),
         .notesTree = tree, .currentItems = listing, .isNotesPanelExpanded = true},
        {.selectedNoteContent = sampleNote}));
    host.setContent(new NotesPanel({.isNotesPanelExpanded = true, .child = content}));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    host.open();
    QTRY_VERIFY(!host.isAnimating());
    SelectableMarkdownWidget *note = content->noteView()->noteMarkdown();
    // Copies the current props and changes only onTextSelected, so every other note setting stays
    // as the panel built it.
    note->setProps([&] {
        SelectableMarkdownWidget::Props props = note->props();
        props.onTextSelected = [&](const QString &text, QWidget *context) {
            selection.onTextSelectedInNotes(text, context, pill);
        };
        return props;
    }());
    note->markdownWidget().setSelection(0, 6);
    // The selection of characters 0 to 6 goes to the service, which must now hold an overlay
    // entry.
    QVERIFY(selection.overlayEntry);
    auto *overlay = window.findChild<SelectionOverlayWidget *>();
    QVERIFY(overlay);
    QTRY_VERIFY(overlay->isVisible());
    const QRect onWindow(overlay->mapTo(&window, QPoint(0, 0)), overlay->size());
    // The pill stands 10 pixels from both the window's right and its bottom edge.
    QCOMPARE(window.width() - 1 - onWindow.right(), 10);
    QCOMPARE(window.height() - 1 - onWindow.bottom(), 10);
    QImage image;
    takePicture(window, QStringLiteral("notes_panel_drawer.png"), image);
    // The panel stands against the window's end, the rest of the window dimmed by the scrim, and
    // the pill is drawn where it stands.
    QWidget *panel = host.content();
    const QRect panelRect(panel->mapTo(&window, QPoint(0, 0)), panel->size());
    QCOMPARE(panelRect.right(), window.width() - 1);
    QVERIFY(panelRect.left() > 0);
    const QColor behind = window.palette().color(QPalette::Window);
    // Black at scrimOpacity times 255, painted over the window colour, gives the expected dimmed
    // colour.
    const QColor scrim = paintedOver(QColor(0, 0, 0, qRound(255 * SlideOverDrawer::scrimOpacity)), behind);
    // Sampled halfway between the window's left edge and the panel, at mid height, where only the
    // scrim covers the window.
    QVERIFY(nearColor(image.pixelColor(panelRect.left() / 2, window.height() / 2), scrim));
    // The crop of the panel must pass the same checks as a standalone panel picture.
    checkPanelPicture(image.copy(panelRect));
    // The pill's area must hold pixels differing from the colour 2 pixels to its left, so it was
    // drawn into the grab.
    QVERIFY(!inkBounds(image, onWindow, image.pixelColor(onWindow.left() - 2, onWindow.center().y())).isEmpty());
}

// Creates the application object and runs every test slot; the moc include that follows is needed
// because the Q_OBJECT class is declared in this file.
QTEST_MAIN(TestNotesPanel)
#include "test_notes_panel.moc"
