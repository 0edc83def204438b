// The notes panel against the local service over loopback. Browsing: fetching and listing the
// seeded tree, opening notes without their front matter, the back history, answers that come
// for a note no longer shown and failures (late answers: test_chat_screen_late_answers).
// Editing: task boxes ticked in place, saves that keep the front matter, creating and renaming
// through the dialogs, saves sent one after another, and answers that come too late to apply.
#include "../support/log_capture.h"
#include "../support/manual_clock.h"
#include "../support/rest_replies.h"
#include "notes_fixture.h"
#include "server_url.h"
#include "services/timezone_service.h"
#include "text_selection_overlay.h"
#include "utils/url_utils.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/message_bar_host.h"
#include "widgets/notes_panel.h"
#include "widgets/notes_panel_content.h"
#include "widgets/slide_over_drawer.h"

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QScopeGuard>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringDecoder>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

using ChatScreenFixture::annName;
using ChatScreenFixture::annPassword;
using ChatScreenFixture::bobName;
using ChatScreenFixture::bobPassword;

} // namespace

Q_DECLARE_METATYPE(RestOverride)

class TestChatScreenNotes : public NotesScreenTest {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        service = ChatScreenFixture::startServiceForAnnAndBob();
        QVERIFY(service);
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    // The first opening fetches the tree and lists the root, folders first; a tapped note shows
    // without its front matter and the root is recorded.
    void openingListsTheRootAndOpensNotes()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 0);
        screen->appBar()->props().onToggleNotesPanel();
        QVERIFY(screen->notesDrawer()->isOpen());
        QVERIFY(screen->notesPanelProps().isNotesLoading);
        QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);
        const QStringList root{QStringLiteral("journal"), QStringLiteral("projects"), QStringLiteral("Reading list.md"),
                               QStringLiteral("Welcome.md")};
        QCOMPARE(namesOf(screen->notesPanelProps().currentItems), root);
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("."));
        NotesPanelContent *content = panelContent(*screen);
        QVERIFY(content);
        QTRY_COMPARE(content->rowCount(), 4);
        QCOMPARE(content->row(0).title, QStringLiteral("journal"));
        QCOMPARE(content->titleShown(), QStringLiteral("Notes"));
        // The panel is handed the tree's own root list, and a later build hands it the same tree
        // and list again, copying neither.
        const NoteListing shown = content->props().currentItems;
        QCOMPARE(shown, screen->notesPanelProps().notesTree.nodes());
        const int builds = screen->buildCount();
        screen->redraw();
        QTRY_VERIFY(screen->buildCount() > builds);
        QCOMPARE(content->props().currentItems, shown);
        QVERIFY(content->props().notesTree == screen->notesPanelProps().notesTree);

        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));
        QVERIFY(screen->noteViewProps().isNoteContentLoading);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QVERIFY(screen->noteViewProps().selectedNoteContent->startsWith(QStringLiteral("# Welcome\n")));
        QVERIFY(!screen->noteViewProps().selectedNoteContent->contains(QStringLiteral("tags:")));
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("."));
        QCOMPARE(screen->notesNavigationStack().entries, QStringList{QStringLiteral("./")});
        QTRY_COMPARE(content->body(), NotesPanelContent::Body::note);
        // The note view shows its spinner first; its markdown comes with the redraw of the text.
        QTRY_VERIFY(content->noteView()->noteMarkdown());
        QTRY_VERIFY(!screen->notesDrawer()->isAnimating());

        // Entries without a path or of another kind are ignored.
        screen->notesPanelProps().onItemTap(NoteNode{.name = QStringLiteral("x"), .type = QStringLiteral("file")});
        screen->notesPanelProps().onItemTap(
            NoteNode{.type = QStringLiteral("link"), .path = QStringLiteral("Welcome.md")});
        QCOMPARE(screen->notesNavigationStack().entries.size(), 1);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));

        // Widening changes only the panel's width.
        screen->notesPanelProps().onToggleExpand();
        QTRY_VERIFY(qobject_cast<NotesPanel *>(screen->notesDrawer()->content())->props().isNotesPanelExpanded);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));
    }

    // Every link between the notes a new user finds lands on a note the service holds, tapped
    // in the note as drawn.
    void theSeededNotesLinksLandOnNotes()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QStringList notes;
        for (const auto &[path, note] : ann().notes)
            notes << path;
        QStringList reached;
        for (const QString &from : notes) {
            screen->openNote(from);
            QTRY_VERIFY(noteShown(*screen, from) && noteMarkdown(*screen));
            QStringList links;
            const QTextDocument &text = *noteMarkdown(*screen)->document().textDocument();
            for (QTextBlock block = text.begin(); block.isValid(); block = block.next())
                for (auto it = block.begin(); !it.atEnd(); ++it)
                    if (it.fragment().charFormat().isAnchor() && isLocalNoteLink(it.fragment().charFormat().anchorHref()))
                        links << it.fragment().charFormat().anchorHref();
            for (const QString &link : links) {
                screen->openNote(from);
                QTRY_VERIFY(noteShown(*screen, from));
                screen->noteViewProps().onTapLink(link);
                QTRY_VERIFY(RestReplies::open().empty() && !screen->noteViewProps().isNoteContentLoading);
                const std::optional<QString> to = screen->notesPanelProps().selectedNotePath;
                QVERIFY2(to && to != from && noteShown(*screen, *to), qPrintable(from + QStringLiteral(": ") + link));
                QVERIFY(notes.contains(*to));
                reached << *to;
            }
        }
        QVERIFY(!reached.isEmpty());
        QVERIFY(bars.isEmpty());
    }

    // Back walks back through the recorded places, then climbs to the root, then closes.
    void backWalksTheHistoryThenClimbs_data()
    {
        QTest::addColumn<bool>("byTaps");
        QTest::newRow("recorded places") << true;
        QTest::newRow("no history") << false;
    }
    void backWalksTheHistoryThenClimbs()
    {
        QFETCH(bool, byTaps);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        const QString note = QStringLiteral("projects/2024/roadmap.md");
        if (byTaps) {
            screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("projects")));
            screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("2024")));
            screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("roadmap.md")));
            QCOMPARE(screen->notesNavigationStack().entries,
                     (QStringList{QStringLiteral("./"), QStringLiteral("projects/"), QStringLiteral("projects/2024/")}));
        } else {
            screen->openNote(note, false);
            QVERIFY(screen->notesNavigationStack().entries.isEmpty());
        }
        QTRY_VERIFY(noteShown(*screen, note));
        QVERIFY(screen->noteViewProps().selectedNoteContent->startsWith(QStringLiteral("# Roadmap")));

        for (const QString &folder : {QStringLiteral("projects/2024"), QStringLiteral("projects"), QStringLiteral(".")}) {
            screen->notesPanelProps().onBack();
            QCOMPARE(screen->notesPanelProps().currentPath, folder);
            QVERIFY(!screen->notesPanelProps().selectedNotePath);
            QCOMPARE(namesOf(screen->notesPanelProps().currentItems).isEmpty(), false);
            QVERIFY(screen->notesDrawer()->isOpen());
        }
        QVERIFY(screen->notesNavigationStack().entries.isEmpty());
        screen->notesPanelProps().onBack();
        QVERIFY(!screen->notesDrawer()->isOpen());
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);
    }

    // While another note loads, the editor does not open: it would hold the previous note's text
    // and a save would write that over the note being opened.
    void theEditorWaitsForTheNotesText()
    {
        putNote(QStringLiteral("b.md"), QStringLiteral("# B\n"));
        auto screen = withNoteOpen(QStringLiteral("a.md"), QStringLiteral("# A\n"));
        QVERIFY(screen);
        screen->notesPanelProps().onToggleEditRawNote();
        screen->noteViewProps().rawNoteController->setText(QStringLiteral("# A\nunsaved\n"));

        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("GET", QStringLiteral("/notes/b.md"), RestOverride::held());
        screen->openNote(QStringLiteral("b.md"));
        QVERIFY(held.wait());
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        screen->notesPanelProps().onToggleEditRawNote();
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("b.md")));
        screen->notesPanelProps().onToggleEditRawNote();
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), QStringLiteral("# B\n"));
    }

    // Back while the raw editor is open only leaves it; a link to the open note records the note
    // itself, so Back opens it again.
    void backLeavesTheEditorAndReopensALinkedNote()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("Welcome.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        screen->notesPanelProps().onToggleEditRawNote();
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *screen->noteViewProps().selectedNoteContent);
        screen->notesPanelProps().onBack();
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        QVERIFY(screen->noteViewProps().rawNoteController->text().isEmpty());
        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));
        QCOMPARE(screen->notesNavigationStack().entries, QStringList{QStringLiteral("./")});

        const qsizetype fetches = requestsTo(QStringLiteral("/notes/Welcome.md"));
        screen->openNote(QStringLiteral("Welcome.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(screen->notesNavigationStack().entries, (QStringList{QStringLiteral("./"), QStringLiteral("Welcome.md")}));
        screen->notesPanelProps().onBack();
        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(requestsTo(QStringLiteral("/notes/Welcome.md")), fetches + 2);
        screen->notesPanelProps().onBack();
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("."));
        QVERIFY(!screen->notesPanelProps().selectedNotePath);
    }

    // Reopening the panel fetches an open note again, or lists the folder from the kept tree,
    // and records nothing.
    void reopeningRefreshesThePlace()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("projects")));
        screen->appBar()->props().onToggleNotesPanel();
        QVERIFY(!screen->notesDrawer()->isOpen());
        screen->appBar()->props().onToggleNotesPanel();
        QVERIFY(screen->notesDrawer()->isOpen());
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects"));
        QCOMPARE(namesOf(screen->notesPanelProps().currentItems),
                 (QStringList{QStringLiteral("2024"), QStringLiteral("archive"), QStringLiteral("ideas.md")}));
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);

        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("ideas.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/ideas.md")));
        const QStringList history = screen->notesNavigationStack().entries;
        screen->appBar()->props().onToggleNotesPanel();
        screen->appBar()->props().onToggleNotesPanel();
        QVERIFY(screen->noteViewProps().isNoteContentLoading);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/ideas.md")));
        QCOMPARE(requestsTo(QStringLiteral("/notes/projects/ideas.md")), 2);
        QCOMPARE(screen->notesNavigationStack().entries, history);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);
    }

    // Refresh comes back to the open note, or to the deepest folder left when its folder went.
    void refreshComesBackToThePlace_data()
    {
        QTest::addColumn<bool>("removeFolder");
        QTest::newRow("note kept") << false;
        QTest::newRow("folder gone") << true;
    }
    void refreshComesBackToThePlace()
    {
        QFETCH(bool, removeFolder);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("projects")));
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("2024")));
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("roadmap.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/2024/roadmap.md")));
        const QStringList history = screen->notesNavigationStack().entries;
        if (removeFolder) {
            LocalUser &user = *service->user(annName);
            user.notes.erase(QStringLiteral("projects/2024/roadmap.md"));
            user.folders.erase(QStringLiteral("projects/2024"));
        }
        auto refresh = screen->fetchNotesTree();
        QTRY_VERIFY(refresh.isReady());
        QVERIFY(!screen->notesPanelProps().isNotesLoading);
        QCOMPARE(screen->notesNavigationStack().entries, history);
        if (removeFolder) {
            QVERIFY(!screen->notesPanelProps().selectedNotePath);
            QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects"));
            QCOMPARE(namesOf(screen->notesPanelProps().currentItems), (QStringList{QStringLiteral("archive"), QStringLiteral("ideas.md")}));
        } else {
            QVERIFY(noteShown(*screen, QStringLiteral("projects/2024/roadmap.md")));
            QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects/2024"));
            QCOMPARE(requestsTo(QStringLiteral("/notes/projects/2024/roadmap.md")), 2);
        }
    }

    // An answer for a note that is no longer the one asked for last neither shows its text under
    // the newer note nor closes it, nor reopens a note over a folder listed since.
    void staleNoteAnswersAreDropped_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("thenFolder");
        QTest::newRow("text, then another note") << 200 << false;
        QTest::newRow("failure, then another note") << 500 << false;
        QTest::newRow("text, then a folder") << 200 << true;
        QTest::newRow("failure, then a folder") << 500 << true;
    }
    void staleNoteAnswersAreDropped()
    {
        QFETCH(int, status);
        QFETCH(bool, thenFolder);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        RestOverride late;
        late.stall = true;
        if (status != 200)
            late.answer = RestAnswer{status, R"({"detail": "busy"})"};
        service->setRestOverride("GET", QStringLiteral("/notes/Welcome.md"), late);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);

        auto first = screen->openNote(QStringLiteral("Welcome.md"));
        QTRY_COMPARE(held.size(), 1);
        if (thenFolder) {
            screen->showNotesFolder(QStringLiteral("journal"));
        } else {
            screen->openNote(QStringLiteral("Reading list.md"));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("Reading list.md")));
        }
        QVERIFY(!first.isReady());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(first.isReady());
        QCoreApplication::processEvents();
        if (thenFolder) {
            QVERIFY(!screen->notesPanelProps().selectedNotePath);
            QVERIFY(!screen->noteViewProps().selectedNoteContent);
            QVERIFY(!screen->noteViewProps().isNoteContentLoading);
            QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("journal"));
        } else {
            QVERIFY(noteShown(*screen, QStringLiteral("Reading list.md")));
            QVERIFY(screen->noteViewProps().selectedNoteContent->startsWith(QStringLiteral("# Reading list")));
        }
        QCOMPARE(bars.count(), 0);
    }

    // Failed fetches report the service's text; a failed note returns to the list and keeps the
    // history entry; a failed tree keeps the stored tree and lists nothing.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("bar");
        QTest::newRow("tree 500") << QStringLiteral("/notes/") << QString() << 500
                                  << QStringLiteral("Failed to load notes: 500");
        QTest::newRow("missing note") << QString() << QStringLiteral("gone.md") << 0
                                      << QStringLiteral("Note not found: gone.md");
        QTest::newRow("note 500") << QStringLiteral("/notes/Welcome.md") << QStringLiteral("Welcome.md") << 500
                                  << QStringLiteral("Failed to load note Welcome.md: 500 {\"detail\": \"busy\"}");
    }
    void failuresAreReported()
    {
        QFETCH(QString, route);
        QFETCH(QString, note);
        QFETCH(int, status);
        QFETCH(QString, bar);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        if (status)
            service->setRestOverride("GET", route, RestOverride{RestAnswer{status, R"({"detail": "busy"})"}});
        const NoteTree tree = screen->notesPanelProps().notesTree;
        if (note.isEmpty()) {
            screen->fetchNotesTree();
            QTRY_COMPARE(bars.count(), 1);
            QVERIFY(!screen->notesPanelProps().isNotesLoading);
            QVERIFY(screen->notesPanelProps().currentItems->empty());
            QVERIFY(screen->notesPanelProps().notesTree == tree);
            QTRY_COMPARE(panelContent(*screen)->messageLabel()->text(), QStringLiteral("Empty folder"));
        } else {
            screen->openNote(note);
            QTRY_COMPARE(bars.count(), 1);
            QVERIFY(!screen->notesPanelProps().selectedNotePath);
            QVERIFY(!screen->noteViewProps().isNoteContentLoading);
            QCOMPARE(screen->notesNavigationStack().entries, QStringList{QStringLiteral("./")});
            QTRY_COMPARE(panelContent(*screen)->body(), NotesPanelContent::Body::list);
        }
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        QVERIFY(screen->session().isLoggedIn());
    }

    // A refused login on a notes request logs out and leaves the notes state as it was, but for
    // the loading, which ends with the request.
    void unauthorizedLogsOut_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("tree") << QStringLiteral("/notes/");
        QTest::newRow("note") << QStringLiteral("/notes/Welcome.md");
    }
    void unauthorizedLogsOut()
    {
        QFETCH(QString, route);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        service->setRestOverride("GET", route, RestOverride{RestAnswer{401, R"({"detail": "expired"})"}});
        const bool tree = route == QLatin1String("/notes/");
        if (tree)
            screen->fetchNotesTree();
        else
            screen->openNote(QStringLiteral("Welcome.md"));
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(!screen->notesPanelProps().isNotesLoading);
        QVERIFY(!screen->noteViewProps().isNoteContentLoading);
        if (!tree)
            QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("Welcome.md"));
        QTRY_VERIFY(!screen->notesDrawer()->isOpen());
    }

    // "Quote in chat" on a note's selection quotes it in the chat input.
    void quotingFromANote()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->messageController().setValue(QStringLiteral("ab"), TextSelection::collapsed(1));
        screen->noteViewProps().onTextSelected(QStringLiteral("  one\ntwo "), screen->notesDrawer());
        auto *overlay = screen->selectionOverlay()
                            ? screen->selectionOverlay()->findChild<SelectionOverlayWidget *>()
                            : nullptr;
        QVERIFY(overlay);
        overlay->quoteButton()->click();
        QCOMPARE(screen->messageController().text(), QStringLiteral("a> one\ntwo\n\nb"));
        QCOMPARE(screen->messageController().selection(), TextSelection::collapsed(1 + 11));

        screen->noteViewProps().onTextSelected(QStringLiteral("   "), screen->notesDrawer());
        QVERIFY(!screen->selectionOverlay());
    }
    // ---- Editing ----

    // A tick rewrites only the mark of the box the view numbers so, whatever surrounds it, and
    // saves the whole text; an index without a box changes and sends nothing.
    void tickingRewritesTheTickedLine_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QList<bool>>("states");
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("value");
        QTest::addColumn<QString>("saved"); // null: nothing changes and nothing is sent
        QTest::newRow("untick the second") << "- [ ] a\n- [x] b" << QList<bool>{false, true} << 1 << false
                                           << "- [ ] a\n- [ ] b";
        QTest::newRow("upper-case mark unticked") << "- [X] done" << QList<bool>{true} << 0 << false << "- [ ] done";
        QTest::newRow("ticked in lower case") << "- [ ] done" << QList<bool>{false} << 0 << true << "- [x] done";
        QTest::newRow("upper-case mark ticked again") << "- [X] done" << QList<bool>{true} << 0 << true
                                                      << "- [x] done";
        QTest::newRow("lead kept") << "   - [ ] a" << QList<bool>{false} << 0 << true << "   - [x] a";
        QTest::newRow("quote lead kept") << ">  \t- [ ] a\n" << QList<bool>{false} << 0 << true << ">  \t- [x] a\n";
        QTest::newRow("tail kept") << "- [ ]  two  blanks\t*end* " << QList<bool>{false} << 0 << true
                                   << "- [x]  two  blanks\t*end* ";
        QTest::newRow("carriage returns kept") << "- [ ] a\r\n- [ ] b\r\n" << QList<bool>{false, false} << 1 << true
                                               << "- [ ] a\r\n- [x] b\r\n";
        QTest::newRow("line separators kept")
            << QStringView(u"- [ ] a\u2028b\u2029c\r\n- [ ] d").toString() << QList<bool>{false, false} << 0 << true
            << QStringView(u"- [x] a\u2028b\u2029c\r\n- [ ] d").toString();
        QTest::newRow("separator in the lead") << QStringView(u"\u2029- [ ] a").toString() << QList<bool>{false} << 0
                                               << true << QStringView(u"\u2029- [x] a").toString();
        // Only what the view draws as a box counts: not "-[ ] d", not a line that ends at "]".
        QTest::newRow("six lines") << "- [ ] a\n- [x] b\n- [X] c\ntext\n-[ ] d\n  - [ ]"
                                   << QList<bool>{false, true, true} << 2 << false
                                   << "- [ ] a\n- [x] b\n- [ ] c\ntext\n-[ ] d\n  - [ ]";
        QTest::newRow("index past the end") << "- [ ] a\n-[ ] b" << QList<bool>{false} << 1 << true << QString();
        QTest::newRow("negative index") << "- [ ] a" << QList<bool>{false} << -1 << true << QString();
    }
    void tickingRewritesTheTickedLine()
    {
        QFETCH(QString, note);
        QFETCH(QList<bool>, states);
        QFETCH(int, index);
        QFETCH(bool, value);
        QFETCH(QString, saved);
        const QString path = QStringLiteral("tasks.md");
        auto screen = withNoteOpen(path, note);
        QVERIFY(screen);
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, note);
        QCOMPARE(screen->noteViewProps().getCheckboxStates(note), states);
        QTRY_COMPARE(drawnStates(*screen), states);

        screen->noteViewProps().onCheckboxToggle(index, value);
        if (saved.isNull()) {
            QCOMPARE(*screen->noteViewProps().selectedNoteContent, note);
            // A real tick afterwards is the only text that reaches the service.
            screen->noteViewProps().onCheckboxToggle(0, true);
            saved = QString(note).replace(0, 5, QStringLiteral("- [x]"));
        }
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, saved);
        QTRY_COMPARE(stored(path), saved);
        QCOMPARE(savedTexts(path), QStringList{saved});
        QTRY_COMPARE(drawnStates(*screen), screen->noteViewProps().getCheckboxStates(saved));
    }

    // In a note holding every form the view does not draw as a box, clicking the box inside the
    // quote ticks that box and rewrites only its line.
    void tickingInAMixedNote()
    {
        const QString note = QStringLiteral("# Mixed\n"
                                            "- [ ] first\n"
                                            "-[ ] no blank\n"
                                            "-  [ ] two blanks\n"
                                            "- [ ]\n"
                                            "- plain item\n"
                                            "- [ ] under a plain item\n"
                                            "\n"
                                            "```\n"
                                            "- [x] in a fence\n"
                                            "```\n"
                                            "> - [ ] in a quote\n"
                                            "- [x] last\n");
        const QString path = QStringLiteral("mixed.md");
        auto screen = withNoteOpen(path, note);
        QVERIFY(screen);
        QTRY_COMPARE(drawnTasks(*screen).size(), 3);
        QStringList texts;
        for (const DrawnTask &task : drawnTasks(*screen))
            texts << task.text;
        QCOMPARE(texts, (QStringList{QStringLiteral("first"), QStringLiteral("in a quote"), QStringLiteral("last")}));
        QCOMPARE(drawnStates(*screen), (QList<bool>{false, false, true}));

        QVERIFY(clickTask(*screen, QStringLiteral("in a quote")));
        const QString ticked = QString(note).replace(QStringLiteral("> - [ ] in a quote"),
                                                     QStringLiteral("> - [x] in a quote"));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, ticked);
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{false, true, true}));
        QTRY_COMPARE(stored(path), ticked);

        QVERIFY(clickTask(*screen, QStringLiteral("last")));
        const QString unticked = QString(ticked).replace(QStringLiteral("- [x] last"), QStringLiteral("- [ ] last"));
        QTRY_COMPARE(stored(path), unticked);
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{false, true, false}));
    }

    // Both saves put the front matter the note came with back in front of the text, byte for
    // byte; a note without one gains none. Opened again, the note shows what was saved.
    void savesKeepTheFrontMatter_data()
    {
        QTest::addColumn<QString>("frontMatter");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("byEditor");
        // What the save puts between the front matter and the text.
        QTest::addColumn<QString>("joint");
        const QString withMark = QStringView(u"\uFEFF---\r\ntitle: x\r\n---\r\n").toString();
        const QString plain = QStringLiteral("---\ntags: [a]\n---\n");
        const QString body = QStringLiteral("\n# Kept\r\n- [ ] a\n");
        for (const bool byEditor : {false, true}) {
            const char *how = byEditor ? "editor" : "tick";
            QTest::addRow("%s, byte order mark and CR LF", how) << withMark << body << byEditor << QString();
            QTest::addRow("%s, plain", how) << plain << body << byEditor << QString();
            QTest::addRow("%s, none", how) << QString() << body << byEditor << QString();
        }
        // Front matter that ends the note gets a line break before the text, in the note's style.
        QTest::newRow("editor, front matter ends the note") << "---\ntitle: x\n---" << QString() << true << "\n";
        QTest::newRow("editor, front matter ends the note, CR LF")
            << "---\r\ntitle: x\r\n---" << QString() << true << "\r\n";
    }
    void savesKeepTheFrontMatter()
    {
        QFETCH(QString, frontMatter);
        QFETCH(QString, body);
        QFETCH(bool, byEditor);
        QFETCH(QString, joint);
        const QString path = QStringLiteral("kept.md");
        auto screen = withNoteOpen(path, frontMatter + body);
        QVERIFY(screen);
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, body);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);

        QString text;
        if (byEditor) {
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
            QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), body);
            text = QStringLiteral("# Kept\n- [x] a\nmore\n");
            screen->noteViewProps().rawNoteController->setText(text);
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
            QVERIFY(screen->noteViewProps().isNoteContentLoading);
            QVERIFY(bars.wait());
            QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Note saved: kept.md"));
            QVERIFY(!screen->notesPanelProps().isEditingRawNote);
            QVERIFY(!screen->noteViewProps().isNoteContentLoading);
            QVERIFY(screen->noteViewProps().rawNoteController->text().isEmpty());
            QCOMPARE(*screen->noteViewProps().selectedNoteContent, text);
        } else {
            text = QString(body).replace(QStringLiteral("[ ]"), QStringLiteral("[x]"));
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
        }
        QTRY_COMPARE(stored(path), frontMatter + joint + text);
        QCOMPARE(savedTexts(path), QStringList{frontMatter + joint + text});

        screen->openNote(path, false);
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, text);
        QCOMPARE(bars.size(), byEditor ? 1 : 0);
    }

    // The create dialog makes the note in the listed folder with its heading, lists the tree
    // again and opens the note with history.
    void createInTheListedFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("initialText");
        QTest::addColumn<QString>("bar");
        QTest::newRow("root, upper-case extension") << "." << "  Plan.MD " << true << "Plan.MD" << "# Plan.MD\n\n"
                                                    << "Note created: Plan.MD";
        QTest::newRow("folder") << "projects" << "Plan" << false << "projects/Plan.md" << "# Plan\n\n"
                                << "Note created: Plan.md";
    }
    void createInTheListedFolder()
    {
        QFETCH(QString, folder);
        QFETCH(QString, typed);
        QFETCH(bool, byEnter);
        QFETCH(QString, path);
        QFETCH(QString, initialText);
        QFETCH(QString, bar);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        if (folder != QLatin1String("."))
            screen->notesPanelProps().onItemTap(itemNamed(*screen, folder));
        const QStringList history = screen->notesNavigationStack().entries;
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);

        QVERIFY(clickHeader(*screen, QStringLiteral("Create New Note")));
        auto *dialog = qobject_cast<MaterialDialog *>(screen->noteDialog());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Create New Note"));
        AutoDirectionTextField *field = dialogField(*screen);
        QVERIFY(field);
        QCOMPARE(field->props().decoration->hintText, QStringLiteral("Enter filename (without .md)"));
        QCOMPARE(field->props().decoration->border, InputDecoration::Border::outline);
        QCOMPARE(field->props().maxLines, 1);
        QCOMPARE(field->props().textCapitalization, TextCapitalization::none);
        QCOMPARE(dialogButtons(*screen), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Create")}));
        QTRY_VERIFY(field->editor()->hasFocus());
        // The dialog is wide enough for the whole hint.
        QVERIFY(field->editor()->viewport()->width()
                >= field->editor()->fontMetrics().horizontalAdvance(field->props().decoration->hintText));

        QPointer<QDialog> open = dialog;
        field->props().controller->setText(typed);
        if (byEnter)
            QTest::keyClick(field->editor(), Qt::Key_Return);
        else
            dialogButton(*screen, QStringLiteral("Create"))->click();
        QTRY_VERIFY(!open);
        QVERIFY(bars.wait());
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        QVERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, initialText);
        QCOMPARE(savedTexts(path), QStringList{initialText});
        QCOMPARE(stored(path), initialText);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 2);
        QCOMPARE(screen->notesPanelProps().currentPath, folder);
        QCOMPARE(screen->notesNavigationStack().entries,
                 history + QStringList{folder == QLatin1String(".") ? QStringLiteral("./") : folder + QLatin1Char('/')});
    }

    // Names are checked before anything is sent: an empty one keeps the dialog open, a file
    // name with a separator closes it and sends nothing.
    void namesAreChecked_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<bool>("staysOpen");
        QTest::newRow("empty file name") << false << "   " << "Filename cannot be empty" << true;
        QTest::newRow("slash") << false << "a/b" << "Filename cannot contain path separators" << false;
        QTest::newRow("backslash") << false << "a\\b.md" << "Filename cannot contain path separators" << false;
        QTest::newRow("empty new name") << true << " \t " << "Name cannot be empty" << true;
        QTest::newRow("a listed note's name") << false << "Welcome" << "A note with this name already exists" << false;
        QTest::newRow("a listed note's file name")
            << false << "Welcome.md" << "A note with this name already exists" << false;
    }
    void namesAreChecked()
    {
        QFETCH(bool, rename);
        QFETCH(QString, typed);
        QFETCH(QString, bar);
        QFETCH(bool, staysOpen);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const qsizetype puts = requestsOf("PUT");
        const qsizetype posts = requestsOf("POST");
        if (rename)
            screen->notesPanelProps().onRename(QStringLiteral("Welcome.md"), false);
        else
            screen->notesPanelProps().onCreateNote();
        QPointer<QDialog> dialog = screen->noteDialog();
        QVERIFY(dialog);
        dialogField(*screen)->props().controller->setText(typed);
        dialogButton(*screen, rename ? QStringLiteral("Rename") : QStringLiteral("Create"))->click();
        QTRY_COMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        if (staysOpen) {
            QVERIFY(dialog && dialog->isVisible());
            dialogButton(*screen, QStringLiteral("Cancel"))->click();
        }
        QTRY_VERIFY(!dialog);
        QCOMPARE(stored(QStringLiteral("Welcome.md")).left(4), QStringLiteral("---\n"));

        // A create that goes through afterwards is the only request made.
        screen->notesPanelProps().onCreateNote();
        dialogField(*screen)->props().controller->setText(QStringLiteral("fine"));
        dialogButton(*screen, QStringLiteral("Create"))->click();
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("fine.md")));
        QCOMPARE(requestsOf("PUT"), puts + 1);
        QCOMPARE(requestsOf("POST"), posts);
    }

    // Failed requests show the service's text; a failed editor save keeps the editor open with
    // its text; a refused login logs out.
    void failedRequestsAreReported_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("bar");
        QTest::newRow("save") << "save" << 500 << "Failed to save note: 500 {\"detail\": \"busy\"}";
        QTest::newRow("create") << "create" << 500 << "Failed to create note: 500 {\"detail\": \"busy\"}";
        QTest::newRow("rename") << "rename" << 409 << "Failed to rename note: 409 {\"detail\": \"busy\"}";
        QTest::newRow("save refused") << "save" << 401 << QString();
        QTest::newRow("create refused") << "create" << 401 << QString();
        QTest::newRow("rename refused") << "rename" << 401 << QString();
    }
    void failedRequestsAreReported()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(QString, bar);
        auto screen = withNoteOpen(QStringLiteral("fail.md"), QStringLiteral("# Fail\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const RestOverride failing{RestAnswer{status, R"({"detail": "busy"})"}};
        const QString edited = QStringLiteral("# Fail\nedited\n");
        if (action == QLatin1String("save")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/fail.md"), failing);
            screen->notesPanelProps().onToggleEditRawNote();
            screen->noteViewProps().rawNoteController->setText(edited);
            screen->saveNote();
        } else if (action == QLatin1String("create")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/new.md"), failing);
            screen->createNote(QStringLiteral("new"));
        } else {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), failing);
            TextEditingController name(QStringLiteral("other.md"));
            screen->renameNote(QStringLiteral("fail.md"), name, false);
        }
        if (bar.isNull()) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("fail.md"));
            QCOMPARE(bars.size(), 0);
            return;
        }
        QVERIFY(bars.wait());
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(noteShown(*screen, QStringLiteral("fail.md")));
        QCOMPARE(stored(QStringLiteral("fail.md")), QStringLiteral("# Fail\n"));
        if (action == QLatin1String("save")) {
            QVERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
        }
    }

    // A failed tick save is told like a failed editor save, and the box shows what the service
    // holds again; a tick still waiting behind it keeps its box.
    void failedTickIsToldAndUndone_data()
    {
        QTest::addColumn<bool>("laterTick");
        QTest::newRow("alone") << false;
        QTest::newRow("a tick waiting behind it") << true;
    }
    void failedTickIsToldAndUndone()
    {
        QFETCH(bool, laterTick);
        auto screen = withNoteOpen(QStringLiteral("t.md"), QStringLiteral("- [ ] a\n- [ ] b\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/t.md"), RestOverride::held(RestAnswer{500, "{}"}));
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        service->clearRestOverrides();
        if (laterTick) {
            QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, false}));
            QVERIFY(clickTask(*screen, QStringLiteral("b")));
        }
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(bars.wait());
        QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Failed to save note: 500 {}"));
        const QString shown = laterTick ? QStringLiteral("- [ ] a\n- [x] b\n") : QStringLiteral("- [ ] a\n- [ ] b\n");
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, shown);
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{false, laterTick}));
        // The tick behind it went out without the failed one's mark.
        QTRY_COMPARE(stored(QStringLiteral("t.md")), laterTick ? shown : QStringLiteral("- [ ] a\n- [ ] b\n"));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(bars.size(), 1);
    }

    // The rename dialog starts with the last segment; the answer's new path is opened or listed
    // after the tree is fetched again. An answer without a new path changes nothing.
    void renameANoteOrAFolder_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("note") << false;
        QTest::newRow("folder") << true;
    }
    void renameANoteOrAFolder()
    {
        QFETCH(bool, isFolder);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("projects")));
        if (isFolder) {
            screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("2024")));
        } else {
            screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("ideas.md")));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/ideas.md")));
        }
        const QStringList history = screen->notesNavigationStack().entries;
        QTRY_COMPARE(panelContent(*screen)->titleShown(), isFolder ? QStringLiteral("2024") : QStringLiteral("ideas.md"));
        QWidget *title = panelContent(*screen)->title();
        QTest::mouseClick(title, Qt::LeftButton, {}, title->rect().center());
        auto *dialog = qobject_cast<MaterialDialog *>(screen->noteDialog());
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), isFolder ? QStringLiteral("Rename Folder") : QStringLiteral("Rename Note"));
        AutoDirectionTextField *field = dialogField(*screen);
        QCOMPARE(field->props().decoration->hintText,
                 isFolder ? QStringLiteral("Enter folder name") : QStringLiteral("Enter filename (without .md)"));
        QCOMPARE(field->props().decoration->border, InputDecoration::Border::outline);
        TextEditingController *controller = field->props().controller;
        QCOMPARE(controller->text(), isFolder ? QStringLiteral("2024") : QStringLiteral("ideas.md"));
        QCOMPARE(dialogButtons(*screen), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Rename")}));
        QTRY_VERIFY(field->editor()->hasFocus());

        controller->setText(isFolder ? QStringLiteral(" 2025 ") : QStringLiteral("plans.md"));
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QTRY_VERIFY(!screen->noteDialog());
        if (isFolder) {
            QTRY_COMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects/2025"));
            QTRY_COMPARE(namesOf(screen->notesPanelProps().currentItems), QStringList{QStringLiteral("roadmap.md")});
            QVERIFY(ann().folders.count(QStringLiteral("projects/2025")));
        } else {
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/plans.md")));
            QVERIFY(screen->noteViewProps().selectedNoteContent->startsWith(QStringLiteral("# Ideas")));
            QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects"));
        }
        QTRY_COMPARE(requestsTo(QStringLiteral("/notes/")), 2);
        QCOMPARE(screen->notesNavigationStack().entries, history);
        const RestRequest &post = *std::find_if(service->restRequests().rbegin(), service->restRequests().rend(),
                                                [](const RestRequest &request) { return request.method == "POST"; });
        QCOMPARE(post.body, isFolder ? QByteArray(R"({"old_path":"projects/2024","new_name":"2025"})")
                                     : QByteArray(R"({"old_path":"projects/ideas.md","new_name":"plans.md"})"));

        // Success without a new path: the tree tells that nothing happened, and so does a bar.
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride{RestAnswer{200, "{}"}});
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const QString folder = screen->notesPanelProps().currentPath;
        const std::optional<QString> note = screen->notesPanelProps().selectedNotePath;
        TextEditingController other(QStringLiteral("other"));
        auto task = screen->renameNote(note.value_or(folder), other, isFolder);
        QTRY_VERIFY(task.isReady());
        QCOMPARE(screen->notesPanelProps().currentPath, folder);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, note);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 3);
        QTRY_COMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Error renaming note: the answer named no new path"));
    }

    // Ticks made while a tick's save is held go out after it, newest text only, so the service
    // ends with the last text; an editor save made meanwhile goes last with the newest text.
    void savesGoOutOneAfterAnother_data()
    {
        QTest::addColumn<bool>("thenEditor");
        QTest::newRow("two more ticks") << false;
        QTest::newRow("a tick, then the editor") << true;
    }
    void savesGoOutOneAfterAnother()
    {
        QFETCH(bool, thenEditor);
        const QString frontMatter = QStringLiteral("---\nid: 7\n---\n");
        const QString path = QStringLiteral("order.md");
        auto screen = withNoteOpen(path, frontMatter + QStringLiteral("- [ ] a\n- [ ] b\n- [ ] c\n"));
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());

        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        service->clearRestOverrides();
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        QString last = QStringLiteral("- [x] a\n- [x] b\n- [ ] c\n");
        if (thenEditor) {
            screen->notesPanelProps().onToggleEditRawNote();
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), last);
            last = QStringLiteral("- [x] a\n- [x] b\n- [ ] c\nd\n");
            screen->noteViewProps().rawNoteController->setText(last);
            screen->saveNote();
        } else {
            QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, true, false}));
            QVERIFY(clickTask(*screen, QStringLiteral("c")));
            last = QStringLiteral("- [x] a\n- [x] b\n- [x] c\n");
        }
        QCOMPARE(savedTexts(path), QStringList{frontMatter + QStringLiteral("- [x] a\n- [ ] b\n- [ ] c\n")});

        // The held save takes effect now; the newest text must come after it.
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(stored(path), frontMatter + last);
        QCOMPARE(savedTexts(path),
                 (QStringList{frontMatter + QStringLiteral("- [x] a\n- [ ] b\n- [ ] c\n"), frontMatter + last}));
        QTRY_VERIFY(!screen->noteViewProps().isNoteContentLoading);
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, last);
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
    }

    // A rename waits for the save in flight, and the saves queued behind it go to the new name:
    // the service ends with the newest text under the new name and nothing under the old one.
    void savesFollowARename_data()
    {
        QTest::addColumn<bool>("isFolder");
        QTest::newRow("note") << false;
        QTest::newRow("folder") << true;
    }
    void savesFollowARename()
    {
        QFETCH(bool, isFolder);
        const QString path = QStringLiteral("moving/box.md");
        const QString renamed = isFolder ? QStringLiteral("moved/box.md") : QStringLiteral("moving/moved.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n- [ ] b\n"));
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        service->clearRestOverrides();

        TextEditingController name(isFolder ? QStringLiteral("moved") : QStringLiteral("moved.md"));
        auto rename = screen->renameNote(isFolder ? QStringLiteral("moving") : path, name, isFolder);
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        // Nothing goes out while the first save is held.
        const auto &requests = service->restRequests();
        QVERIFY(std::none_of(requests.begin(), requests.end(),
                             [](const RestRequest &request) { return request.method == "POST"; }));

        QCOMPARE(service->releaseHeldAnswers(), 1);
        const QString last = QStringLiteral("- [x] a\n- [x] b\n");
        QTRY_COMPARE(stored(renamed), last);
        QCOMPARE(stored(path), QStringLiteral("<missing>"));
        QCOMPARE(savedTexts(renamed), QStringList{last});
        QTRY_VERIFY(rename.isReady());
    }

    // The note fetched again after a rename does not undo a tick made while the tree was being
    // fetched: the tick's save is still waiting, so its text stays, and the next tick keeps it.
    void aTickDuringTheRefetchAfterARenameStays()
    {
        auto screen = withNoteOpen(QStringLiteral("box.md"), QStringLiteral("- [ ] a\n- [ ] b\n- [ ] c\n"));
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride::held());
        TextEditingController name(QStringLiteral("moved.md"));
        auto rename = screen->renameNote(QStringLiteral("box.md"), name, false);
        QVERIFY(held.wait());
        service->clearRestOverrides();
        QVERIFY(clickTask(*screen, QStringLiteral("b")));

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_COMPARE(stored(QStringLiteral("moved.md")), QStringLiteral("- [ ] a\n- [x] b\n- [ ] c\n"));
        QVERIFY(noteShown(*screen, QStringLiteral("moved.md")));
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{false, true, false}));
        QVERIFY(clickTask(*screen, QStringLiteral("c")));
        QTRY_COMPARE(stored(QStringLiteral("moved.md")), QStringLiteral("- [ ] a\n- [x] b\n- [x] c\n"));
    }

    // An answer that arrives after another note was opened, or after logout, leaves what is
    // shown alone: no text of another note, no note opened over it, no editor closed. Only the
    // list is fetched again after a create or rename, to show the new name.
    void lateSaveAnswersAreNotApplied_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("logout");
        QTest::addColumn<QString>("bar");
        // How a write ended is told wherever the user is now, on the login page too.
        QTest::newRow("editor save, another note") << "save" << false << "Note saved: late.md";
        QTest::newRow("editor save, logout") << "save" << true << "Note saved: late.md";
        QTest::newRow("create, another note") << "create" << false << "Note created: new.md";
        QTest::newRow("rename, another note") << "rename" << false << QString();
        QTest::newRow("rename, logout") << "rename" << true << QString();
    }
    void lateSaveAnswersAreNotApplied()
    {
        QFETCH(QString, action);
        QFETCH(bool, logout);
        QFETCH(QString, bar);
        const QString path = QStringLiteral("late.md");
        const QString other = QStringLiteral("other.md");
        putNote(other, QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, QStringLiteral("---\na: 1\n---\n# Late\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        const RestOverride hold = RestOverride::held();
        TextEditingController name(QStringLiteral("renamed.md"));
        std::optional<QCoro::Task<void>> task;
        if (action == QLatin1String("save")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/late.md"), hold);
            screen->notesPanelProps().onToggleEditRawNote();
            screen->noteViewProps().rawNoteController->setText(QStringLiteral("# Late\nsaved\n"));
            task = screen->saveNote();
        } else if (action == QLatin1String("create")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/new.md"), hold);
            task = screen->createNote(QStringLiteral("new"));
        } else {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), hold);
            task = screen->renameNote(path, name, false);
        }
        QVERIFY(held.wait());

        // Typed text on its way holds a logout: asked again, the user goes at once.
        const bool typedOut = logout && action == QLatin1String("save");
        if (logout) {
            screen->appBar()->props().onLogout();
            if (typedOut) {
                QVERIFY(screen->session().isLoggedIn());
                screen->appBar()->props().onLogout();
            }
            QVERIFY(!screen->session().isLoggedIn());
        } else {
            screen->openNote(other);
            QTRY_VERIFY(noteShown(*screen, other));
        }
        const QStringList history = screen->notesNavigationStack().entries;
        const qsizetype treeFetches = requestsTo(QStringLiteral("/notes/"));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(task->isReady());
        QCoreApplication::processEvents();

        if (action == QLatin1String("save"))
            QCOMPARE(stored(path), QStringLiteral("---\na: 1\n---\n# Late\nsaved\n"));
        if (logout) {
            // The note kept for the same user's return shows what the service holds now, under
            // the name it has now.
            QVERIFY(!screen->session().isLoggedIn());
            QCOMPARE(screen->notesPanelProps().selectedNotePath,
                     action == QLatin1String("rename") ? QStringLiteral("renamed.md") : path);
            QCOMPARE(*screen->noteViewProps().selectedNoteContent,
                     action == QLatin1String("save") ? QStringLiteral("# Late\nsaved\n") : QStringLiteral("# Late\n"));
        } else {
            QVERIFY(noteShown(*screen, other));
            QCOMPARE(*screen->noteViewProps().selectedNoteContent, QStringLiteral("# Other\n"));
            QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        }
        // The history follows a rename; nothing else changes it.
        QStringList expectedHistory = history;
        if (action == QLatin1String("rename"))
            expectedHistory.replaceInStrings(QRegularExpression(QStringLiteral("^late\\.md$")), QStringLiteral("renamed.md"));
        QCOMPARE(screen->notesNavigationStack().entries, expectedHistory);
        // The list is fetched again after a create or rename, wherever the panel is now.
        const bool listChanged = !logout && action != QLatin1String("save");
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), treeFetches + (listChanged ? 1 : 0));
        QStringList expectedBars;
        if (typedOut)
            expectedBars << ChatScreen::loggingOutText;
        if (!bar.isNull())
            expectedBars << bar;
        QTRY_COMPARE(barTexts(bars), expectedBars);
    }

    // ---- Writes under slow, failing and lost answers ----

    // A note made elsewhere since the listing, or one the service cannot be asked about, is
    // never written over: only a "not found" lets a create go on.
    void createNeverReplacesANote_data()
    {
        QTest::addColumn<int>("readStatus"); // 0: the service answers as it holds
        QTest::addColumn<QString>("bar");
        QTest::newRow("made since the listing") << 0 << "A note with this name already exists";
        QTest::newRow("read fails") << 500 << "Failed to load note Fresh.md: 500 {}";
    }
    void createNeverReplacesANote()
    {
        QFETCH(int, readStatus);
        QFETCH(QString, bar);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        const QString text = QStringLiteral("---\nid: 1\n---\nmine\n");
        putNote(QStringLiteral("Fresh.md"), text);
        if (readStatus)
            service->setRestOverride("GET", QStringLiteral("/notes/Fresh.md"), RestOverride{RestAnswer{readStatus, "{}"}});
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const qsizetype puts = requestsOf("PUT");
        auto task = screen->createNote(QStringLiteral("Fresh"));
        QTRY_VERIFY(task.isReady());
        QCOMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        QCOMPARE(requestsOf("PUT"), puts);
        QCOMPARE(stored(QStringLiteral("Fresh.md")), text);
    }

    // While a note's writes wait or run, every fetch of it shows the newest text queued, so the
    // next tick builds on it; the save's own answer still tells how it went.
    void fetchesShowTheNewestQueuedText_data()
    {
        QTest::addColumn<bool>("byEditor");
        QTest::addColumn<QString>("fetch");
        for (const bool byEditor : {true, false}) {
            for (const char *fetch : {"panel closed and opened", "refresh", "back and open again"})
                QTest::addRow("%s, %s", byEditor ? "editor save" : "ticks", fetch) << byEditor << QString::fromLatin1(fetch);
        }
    }
    void fetchesShowTheNewestQueuedText()
    {
        QFETCH(bool, byEditor);
        QFETCH(QString, fetch);
        const QString path = QStringLiteral("queued.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n- [ ] b\n- [ ] c\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());
        QString queued;
        if (byEditor) {
            screen->notesPanelProps().onToggleEditRawNote();
            queued = QStringLiteral("- [ ] a\n- [ ] b\n- [ ] c\nmore\n");
            screen->noteViewProps().rawNoteController->setText(queued);
            screen->saveNote();
            QVERIFY(held.wait());
        } else {
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
            QVERIFY(held.wait());
            QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, false, false}));
            QVERIFY(clickTask(*screen, QStringLiteral("b")));
            queued = QStringLiteral("- [x] a\n- [x] b\n- [ ] c\n");
        }
        service->clearRestOverrides();

        if (fetch == QLatin1String("panel closed and opened")) {
            screen->appBar()->props().onToggleNotesPanel();
            QTRY_VERIFY(!screen->notesDrawer()->isOpen());
            screen->appBar()->props().onToggleNotesPanel();
        } else if (fetch == QLatin1String("refresh")) {
            screen->notesPanelProps().onRefresh();
        } else {
            // The first Back leaves the editor.
            if (screen->notesPanelProps().isEditingRawNote)
                screen->notesPanelProps().onBack();
            screen->notesPanelProps().onBack();
            QTRY_VERIFY(!screen->notesPanelProps().selectedNotePath);
            screen->openNote(path);
        }
        // The note read again behind the editor that saved leaves it open with its text, and the
        // save's spinner up; a Back closed it, as the user asked.
        const bool editorStays = byEditor && screen->notesPanelProps().isEditingRawNote;
        if (editorStays) {
            QTRY_VERIFY(requestsTo(QStringLiteral("/notes/") + path) == 2 && !isReading(path));
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), queued);
            QCOMPARE(*screen->noteViewProps().selectedNoteContent, queued);
            QVERIFY(screen->noteViewProps().isNoteContentLoading);
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
        }
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, queued);
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{!byEditor, !byEditor, false}));

        QVERIFY(clickTask(*screen, QStringLiteral("c")));
        const QString last = QString(queued).replace(QStringLiteral("- [ ] c"), QStringLiteral("- [x] c"));
        if (!editorStays)
            QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(stored(path), last);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        // A refresh reads the note again once its tree came, which may be after the tick went.
        QTRY_COMPARE(screen->noteViewProps().selectedNoteContent, last);
        if (byEditor)
            QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Note saved: queued.md"));
        QCOMPARE(bars.size(), byEditor ? 1 : 0);
    }

    // A write that gets no answer holds up no other note's writes; once its time limit passed,
    // it is aborted, and the note read to tell what happened: here the service does not hold it,
    // so it is told and the box shows what the service holds.
    void oneUnansweredWriteHoldsNothingElse()
    {
        ManualRequestClock clock;
        putNote(QStringLiteral("free.md"), QStringLiteral("- [ ] f\n"));
        auto screen = withNoteOpen(QStringLiteral("stuck.md"), QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/stuck.md"), RestOverride::held());
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());

        screen->openNote(QStringLiteral("free.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("free.md")));
        QTRY_VERIFY(clickTask(*screen, QStringLiteral("f")));
        QTRY_COMPARE(stored(QStringLiteral("free.md")), QStringLiteral("- [x] f\n"));
        QTRY_VERIFY(RestReplies::open(QStringLiteral("/notes/free.md")).empty());
        QVERIFY(screen->noteWrites().isUnderWay());

        clock.advance(standardRequestLimit);
        QVERIFY(bars.wait());
        QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Error saving note: no complete answer within 30 seconds"));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QCOMPARE(stored(QStringLiteral("stuck.md")), QStringLiteral("- [ ] a\n"));
        screen->openNote(QStringLiteral("stuck.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("stuck.md")));
        QTRY_COMPARE(drawnStates(*screen), QList<bool>{false});
    }

    // A tick or save whose answer never came is settled by reading the note: taken, it is kept
    // as done without a word; not taken, it is told and undone; with the note unreadable too,
    // it is told, the box left as it is, and the next write of the note reads it first, going
    // out only once the read tells.
    void aWriteWithoutAnAnswerIsSettledByReading_data()
    {
        QTest::addColumn<RestOverride>("put");
        QTest::addColumn<bool>("pastTheLimit");
        QTest::addColumn<int>("readStatus"); // of the note read after the answer was lost; 0: as held
        QTest::addColumn<QString>("bar");
        QTest::addColumn<bool>("ticked");
        const QString noAnswer = QStringLiteral("Error saving note: the service closed the connection before answering");
        const QString unknown = QStringLiteral("Error saving note: it is not known whether the change arrived");
        const QString tooLate = QStringLiteral("Error saving note: no complete answer within 30 seconds");
        // The network layer sends a save again when its connection breaks: every attempt is lost.
        QTest::newRow("taken, answer lost") << RestOverride::dropped() << false << 0 << QString() << true;
        QTest::newRow("taken, answered too late")
            << RestOverride{.stall = true, .takeEffect = true, .once = true} << true << 0 << QString() << true;
        QTest::newRow("not taken, no answer in time") << RestOverride::held() << true << 0 << tooLate << false;
        QTest::newRow("not taken, answer lost")
            << RestOverride{.dropAnswer = true} << false << 0 << noAnswer << false;
        QTest::newRow("answer lost, note unreadable") << RestOverride::dropped() << false << 500 << unknown << true;
    }
    void aWriteWithoutAnAnswerIsSettledByReading()
    {
        QFETCH(RestOverride, put);
        QFETCH(bool, pastTheLimit);
        QFETCH(int, readStatus);
        QFETCH(QString, bar);
        QFETCH(bool, ticked);
        ManualRequestClock clock;
        const QString path = QStringLiteral("lost.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n- [ ] b\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, put);
        if (readStatus)
            service->setRestOverride("GET", QStringLiteral("/notes/") + path,
                                     RestOverride{.answer = RestAnswer{readStatus, "{}"}, .once = true});
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        if (put.stall) {
            QVERIFY(held.wait());
            QTRY_VERIFY(!RestReplies::open(QStringLiteral("/notes/") + path).empty());
        }
        if (pastTheLimit)
            clock.advance(standardRequestLimit);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        if (bar.isNull()) {
            QCOMPARE(bars.size(), 0);
        } else {
            QTRY_COMPARE(bars.size(), 1);
            QCOMPARE(bars.at(0).at(0).toString(), bar);
        }
        const QString tickedText = QStringLiteral("- [x] a\n- [ ] b\n");
        QCOMPARE(stored(path), ticked ? tickedText : QStringLiteral("- [ ] a\n- [ ] b\n"));
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{ticked, false}));

        // The next tick builds on what is shown; after an unknown, the note is read first.
        service->clearRestOverrides();
        const qsizetype reads = requestsTo(QStringLiteral("/notes/") + path);
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        QTRY_COMPARE(stored(path), ticked ? QStringLiteral("- [x] a\n- [x] b\n") : QStringLiteral("- [ ] a\n- [x] b\n"));
        QCOMPARE(requestsTo(QStringLiteral("/notes/") + path), reads + (readStatus ? 1 : 0));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(bars.size(), bar.isNull() ? 0 : 1);
        service->releaseHeldAnswers();
        QCOMPARE(stored(path), ticked ? QStringLiteral("- [x] a\n- [x] b\n") : QStringLiteral("- [ ] a\n- [x] b\n"));
    }

    // After a write whose outcome nothing could tell, the next write of the note fails unsent
    // while the note still cannot be read, and keeps the editor's text.
    void theNextWriteWaitsForAnUnknownToBeSettled()
    {
        const QString path = QStringLiteral("unknown.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::dropped());
        service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(bars.wait());
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());

        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        const QString edited = QStringLiteral("- [x] a\nmore\n");
        screen->noteViewProps().rawNoteController->setText(edited);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTRY_COMPARE(bars.size(), 2);
        QCOMPARE(bars.at(1).at(0).toString(), QStringLiteral("Error saving note: it is not known whether the last change arrived"));
        QVERIFY(!savedTexts(path).contains(edited));
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);

        // Readable again: the save reads the note, then goes.
        service->clearRestOverrides();
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTRY_COMPARE(stored(path), edited);
        QTRY_COMPARE(bars.size(), 3);
        QCOMPARE(bars.at(2).at(0).toString(), QStringLiteral("Note saved: unknown.md"));
    }

    // Closing the window while note writes are under way: it stays and says so, and closes by
    // itself once they are over; when one fails, it is told and the window stays open with the
    // edit, and closing again asks about it; a second close while it waits closes at once.
    void closingWaitsForNoteWrites_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("answered") << "answered";
        QTest::newRow("refused") << "refused";
        QTest::newRow("closed again") << "closed again";
    }
    void closingWaitsForNoteWrites()
    {
        QFETCH(QString, how);
        const LogCapture log;
        auto screen = withNoteOpen(QStringLiteral("close.md"), QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/close.md"),
                                 how == QLatin1String("refused") ? RestOverride::held(RestAnswer{500, "{}"})
                                                                 : RestOverride::held());
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        screen->noteViewProps().rawNoteController->setText(QStringLiteral("- [ ] a\nedited\n"));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());

        QVERIFY(!screen->close());
        QVERIFY(screen->isVisible());
        QTRY_COMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).at(0).toString(), ChatScreen::closingText);
        if (how == QLatin1String("closed again")) {
            QVERIFY(screen->close());
            QVERIFY(!screen->isVisible());
            QVERIFY(log.contains(QStringLiteral("Closed with note changes still on their way to the service")));
            service->releaseHeldAnswers();
            return;
        }
        QCOMPARE(service->releaseHeldAnswers(), 1);
        if (how == QLatin1String("answered")) {
            QTRY_VERIFY(!screen->isVisible());
            QCOMPARE(stored(QStringLiteral("close.md")), QStringLiteral("- [ ] a\nedited\n"));
            return;
        }
        QTRY_COMPARE(bars.size(), 2);
        QCOMPARE(bars.at(1).at(0).toString(), QStringLiteral("Failed to save note: 500 {}"));
        QVERIFY(screen->isVisible());
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), QStringLiteral("- [ ] a\nedited\n"));
        // Nothing under way now, but the edit is not saved: closing again asks first.
        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), QStringLiteral("Changes to close.md are not saved.\n\nSave them before closing?"));
        QVERIFY(answerQuestion(*screen, QStringLiteral("Discard")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(QStringLiteral("close.md")), QStringLiteral("- [ ] a\n"));
    }

    // An editor text whose save failed stays with its note for this run and this user, until
    // it is saved or the editor is cancelled.
    void aFailedSaveKeepsTheEdit_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("kept");
        QTest::newRow("another note opened meanwhile") << "another note" << true;
        QTest::newRow("no answer in time") << "no answer" << true;
        QTest::newRow("refused, same user again") << "same user" << true;
        QTest::newRow("refused, another user") << "another user" << false;
        QTest::newRow("cancelled") << "cancelled" << false;
    }
    void aFailedSaveKeepsTheEdit()
    {
        QFETCH(QString, how);
        QFETCH(bool, kept);
        std::optional<ManualRequestClock> clock;
        if (how == QLatin1String("no answer"))
            clock.emplace();
        const QString path = QStringLiteral("Welcome.md");
        const QString before = stored(path);
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, before);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        const bool refused = how == QLatin1String("same user") || how == QLatin1String("another user");
        const RestAnswer failure{refused ? 401 : 500, "{}"};
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 how == QLatin1String("no answer") ? RestOverride::held() : RestOverride::held(failure));
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        const QString edited = QStringLiteral("# Welcome\n\nRewritten.\n");
        screen->noteViewProps().rawNoteController->setText(edited);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());
        if (how == QLatin1String("another note")) {
            screen->openNote(QStringLiteral("other.md"));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        }
        if (how != QLatin1String("no answer"))
            QCOMPARE(service->releaseHeldAnswers(), 1);
        else
            clock->advance(standardRequestLimit);
        if (refused) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QVERIFY(logIn(*screen, how == QLatin1String("same user") ? annName : bobName,
                          how == QLatin1String("same user") ? annPassword : bobPassword));
            service->clearRestOverrides();
            // The chat page shows again, with its drawer as the logout left it.
            QTRY_VERIFY(screen->chatBody()->isVisibleTo(screen.get()));
            if (!screen->notesDrawer()->isOpen())
                screen->appBar()->props().onToggleNotesPanel();
            QTRY_VERIFY(screen->notesDrawer()->isOpen());
            QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading && !screen->notesPanelProps().currentItems->empty());
            screen->openNote(path);
        } else {
            QVERIFY(bars.wait());
            service->clearRestOverrides();
            if (how == QLatin1String("cancelled")) {
                QVERIFY(screen->notesPanelProps().isEditingRawNote);
                screen->notesPanelProps().onToggleEditRawNote(); // the editor's cancel button
            } else if (how == QLatin1String("another note")) {
                screen->openNote(path);
            } else {
                // Left open on the failed text, it stays open while its note is read again.
                QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
                screen->openNote(path, false);
            }
        }
        QTRY_VERIFY(noteShown(*screen, path));
        // Where the editor was closed (another note, a cancel, another user), it opens again.
        const bool stayedOpen = how == QLatin1String("no answer") || how == QLatin1String("same user");
        QCOMPARE(screen->notesPanelProps().isEditingRawNote, stayedOpen);
        if (!stayedOpen)
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        const QString notesText = *screen->noteViewProps().selectedNoteContent;
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), kept ? edited : notesText);
        if (how == QLatin1String("no answer"))
            service->releaseHeldAnswers();
        if (!kept)
            return;
        // Saved now, the edit is gone from the store: the editor opens on the note's text.
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
        QTRY_COMPARE(stored(path), QStringLiteral("---\ntitle: Welcome\ntags: [start]\n---\n") + edited);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
        screen->noteViewProps().rawNoteController->setText(QStringLiteral("changed, then cancelled"));
        screen->notesPanelProps().onToggleEditRawNote(); // the editor's cancel button
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
    }

    // A rename is sent once. When its answer is lost, refused as not found or unreadable, the
    // tree tells whether it happened: a rename the service carried out is shown as done, and
    // later saves go to the new name without bringing back the old one.
    void aRenameThatTookEffectIsShownDone_data()
    {
        QTest::addColumn<RestOverride>("answer");
        QTest::addColumn<bool>("tookEffect");
        QTest::newRow("answer lost") << RestOverride::dropped(true) << true;
        QTest::newRow("refused as not found")
            << RestOverride{.answer = RestAnswer{404, R"({"detail": "Not found"})"}, .takeEffect = true} << true;
        QTest::newRow("unreadable") << RestOverride{.answer = RestAnswer{200, "<html>"}, .takeEffect = true} << true;
        QTest::newRow("answer lost, not carried out") << RestOverride{.answer = std::nullopt, .dropAnswer = true} << false;
    }
    void aRenameThatTookEffectIsShownDone()
    {
        QFETCH(RestOverride, answer);
        QFETCH(bool, tookEffect);
        const QString path = QStringLiteral("r2.md");
        const QString renamed = QStringLiteral("r2-renamed.md");
        auto screen = withNoteOpen(path, QStringLiteral("# R2\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), answer);
        const qsizetype posts = requestsOf("POST");
        TextEditingController name(renamed);
        auto task = screen->renameNote(path, name, false);
        QTRY_VERIFY(task.isReady());
        service->clearRestOverrides();
        QCOMPARE(requestsOf("POST"), posts + 1);
        QCOMPARE(stored(renamed), tookEffect ? QStringLiteral("# R2\n") : QStringLiteral("<missing>"));
        const QString open = tookEffect ? renamed : path;
        QTRY_VERIFY(noteShown(*screen, open));
        if (tookEffect)
            QCOMPARE(bars.size(), 0);
        else
            QVERIFY(bars.size() == 1 && bars.at(0).at(0).toString().startsWith(QStringLiteral("Error renaming note: ")));

        screen->notesPanelProps().onToggleEditRawNote();
        screen->noteViewProps().rawNoteController->setText(QStringLiteral("# R2\nsaved\n"));
        screen->saveNote();
        QTRY_COMPARE(stored(open), QStringLiteral("# R2\nsaved\n"));
        QCOMPARE(stored(tookEffect ? path : renamed), QStringLiteral("<missing>"));
    }

    // When neither the rename's answer nor the tree tells whether it took effect, a write of the
    // note waiting behind it reads the tree first when its turn comes: it follows the rename the
    // tree shows, and fails unsent while the tree cannot be read, as sent to the old name it
    // could bring the note back there.
    void writesBehindAnUnsettledRenameReadTheTree_data()
    {
        QTest::addColumn<bool>("treeReadable");
        QTest::newRow("the tree tells") << true;
        QTest::newRow("the tree cannot be read") << false;
    }
    void writesBehindAnUnsettledRenameReadTheTree()
    {
        QFETCH(bool, treeReadable);
        const QString path = QStringLiteral("u.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::dropped(true));
        service->setRestOverride("GET", QStringLiteral("/notes/"),
                                 RestOverride{.answer = RestAnswer{500, "{}"}, .stall = true, .once = treeReadable});
        TextEditingController name(QStringLiteral("v.md"));
        auto rename = screen->renameNote(path, name, false);
        QVERIFY(held.wait());
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_VERIFY(bars.size() >= 1);
        QVERIFY(bars.at(0).at(0).toString().startsWith(QStringLiteral("Error renaming note: ")));
        if (!treeReadable) {
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_COMPARE(bars.size(), 2);
            QCOMPARE(bars.at(1).at(0).toString(), QStringLiteral("Error saving note: the note may have been renamed"));
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
            QCOMPARE(savedTexts(path), QStringList());
            QCOMPARE(stored(path), QStringLiteral("<missing>"));
            QCOMPARE(stored(QStringLiteral("v.md")), QStringLiteral("- [ ] a\n"));
            QTRY_COMPARE(drawnStates(*screen), QList<bool>{false});
            service->clearRestOverrides();
            return;
        }
        QTRY_COMPARE(stored(QStringLiteral("v.md")), QStringLiteral("- [x] a\n"));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(stored(path), QStringLiteral("<missing>"));
        QCOMPARE(savedTexts(path), QStringList());
        QCOMPARE(bars.size(), 1);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("v.md")));
        QCOMPARE(drawnStates(*screen), QList<bool>{true});
    }
};

QTEST_MAIN(TestChatScreenNotes)
#include "test_chat_screen_notes.moc"
