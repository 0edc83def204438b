// The notes panel's browsing against the local service over loopback: fetching and listing the
// seeded tree, opening notes without their front matter, the back history, answers that come
// for a note no longer shown, failures, and answers that arrive after the screen is gone.
#include "chat_screen.h"
#include "chat_screen_fixture.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"
#include "text_selection_overlay.h"
#include "widgets/message_bar_host.h"
#include "widgets/notes_panel.h"
#include "widgets/notes_panel_content.h"
#include "widgets/slide_over_drawer.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

using namespace std::chrono_literals;

namespace {

const QString annName = QStringLiteral("ann");
const QString annPassword = QStringLiteral("secret");
const QString bobName = QStringLiteral("bob");
const QString bobPassword = QStringLiteral("hunter2");

QStringList namesOf(const Json &items)
{
    QStringList names;
    for (const Json &node : items)
        names << QString::fromStdString(node.value("name", std::string()));
    return names;
}

} // namespace

class TestChatScreenNotes : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    static bool logIn(ChatScreen &screen, const QString &name, const QString &password)
    {
        return ChatScreenFixture::logIn(screen, name, password, [&] { return screen.notesDrawer() != nullptr; });
    }

    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = std::make_unique<ChatScreen>();
        screen->resize(900, 700);
        screen->show();
        return logIn(*screen, annName, annPassword) ? std::move(screen) : nullptr;
    }

    // Opens the panel on a logged-in screen and waits for the root listing.
    std::unique_ptr<ChatScreen> withPanelOpen()
    {
        auto screen = loggedIn();
        if (!screen)
            return nullptr;
        screen->_toggleNotesPanel();
        const bool listed = QTest::qWaitFor(
            [&] { return !screen->_isNotesLoading && !screen->_currentItems.empty(); }, 5000);
        return listed && screen->notesDrawer()->isOpen() ? std::move(screen) : nullptr;
    }

    qsizetype requestsTo(const QString &path) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const RestRequest &request) {
            return request.method == "GET" && request.rawPath == path;
        });
    }

    static Json itemNamed(const ChatScreen &screen, const QString &name)
    {
        for (const Json &node : screen._currentItems)
            if (QString::fromStdString(node.value("name", std::string())) == name)
                return node;
        return Json::object();
    }

    static NotesPanelContent *panelContent(const ChatScreen &screen)
    {
        auto *panel = qobject_cast<NotesPanel *>(screen.notesDrawer()->content());
        return panel ? qobject_cast<NotesPanelContent *>(panel->props().child) : nullptr;
    }

    static bool noteShown(const ChatScreen &screen, const QString &path)
    {
        return screen._selectedNotePath == path && !screen._isNoteContentLoading && screen._selectedNoteContent;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(annName, annPassword);
        service->addUser(bobName, bobPassword);
        QVERIFY(ChatScreenFixture::startService(*service));
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    // The first opening fetches the tree and lists the root, folders first; a tapped note shows
    // without its front matter and the root is recorded.
    void openingListsTheRootAndOpensNotes()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 0);
        screen->_toggleNotesPanel();
        QVERIFY(screen->notesDrawer()->isOpen());
        QVERIFY(screen->_isNotesLoading);
        QTRY_VERIFY(!screen->_isNotesLoading);
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);
        const QStringList root{QStringLiteral("journal"), QStringLiteral("projects"), QStringLiteral("Reading list.md"),
                               QStringLiteral("Welcome.md")};
        QCOMPARE(namesOf(screen->_currentItems), root);
        QCOMPARE(screen->_currentPath, QStringLiteral("."));
        NotesPanelContent *content = panelContent(*screen);
        QVERIFY(content);
        QTRY_COMPARE(content->rowCount(), 4);
        QCOMPARE(content->row(0).title, QStringLiteral("journal"));
        QCOMPARE(content->titleShown(), QStringLiteral("Notes"));

        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));
        QVERIFY(screen->_isNoteContentLoading);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QVERIFY(screen->_selectedNoteContent->startsWith(QStringLiteral("# Welcome\n")));
        QVERIFY(!screen->_selectedNoteContent->contains(QStringLiteral("tags:")));
        QCOMPARE(screen->_currentPath, QStringLiteral("."));
        QCOMPARE(screen->_notesNavigationStack.entries, QStringList{QStringLiteral("./")});
        QTRY_COMPARE(content->body(), NotesPanelContent::Body::note);
        QVERIFY(content->noteView()->noteMarkdown());
        QTRY_VERIFY(!screen->notesDrawer()->isAnimating());
        QVERIFY(screen->grab().save(QStringLiteral("chat_screen_notes.png")));

        // Entries without a path or of another kind are ignored.
        screen->_handleNoteListItemTap(Json::parse(R"({"type": "file", "name": "x"})"));
        screen->_handleNoteListItemTap(Json::parse(R"({"type": "link", "path": "Welcome.md"})"));
        QCOMPARE(screen->_notesNavigationStack.entries.size(), 1);
        QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));

        // Widening changes only the panel's width.
        screen->_toggleNotesPanelExpand();
        QTRY_VERIFY(qobject_cast<NotesPanel *>(screen->notesDrawer()->content())->props().isNotesPanelExpanded);
        QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));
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
            screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("projects")));
            screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("2024")));
            screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("roadmap.md")));
            QCOMPARE(screen->_notesNavigationStack.entries,
                     (QStringList{QStringLiteral("./"), QStringLiteral("projects/"), QStringLiteral("projects/2024/")}));
        } else {
            screen->_fetchAndDisplayNoteContent(note, false);
            QVERIFY(screen->_notesNavigationStack.entries.isEmpty());
        }
        QTRY_VERIFY(noteShown(*screen, note));
        QVERIFY(screen->_selectedNoteContent->startsWith(QStringLiteral("# Roadmap")));

        for (const QString &folder : {QStringLiteral("projects/2024"), QStringLiteral("projects"), QStringLiteral(".")}) {
            screen->_goBackInNotesPanel();
            QCOMPARE(screen->_currentPath, folder);
            QVERIFY(!screen->_selectedNotePath);
            QCOMPARE(namesOf(screen->_currentItems).isEmpty(), false);
            QVERIFY(screen->notesDrawer()->isOpen());
        }
        QVERIFY(screen->_notesNavigationStack.entries.isEmpty());
        screen->_goBackInNotesPanel();
        QVERIFY(!screen->notesDrawer()->isOpen());
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);
    }

    // Back while the raw editor is open only leaves it; a link to the open note records the note
    // itself, so Back opens it again.
    void backLeavesTheEditorAndReopensALinkedNote()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("Welcome.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        screen->_toggleEditRawNote();
        QVERIFY(screen->_isEditingRawNote);
        QCOMPARE(screen->_rawNoteController.text(), *screen->_selectedNoteContent);
        screen->_goBackInNotesPanel();
        QVERIFY(!screen->_isEditingRawNote);
        QVERIFY(screen->_rawNoteController.text().isEmpty());
        QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));
        QCOMPARE(screen->_notesNavigationStack.entries, QStringList{QStringLiteral("./")});

        const qsizetype fetches = requestsTo(QStringLiteral("/notes/Welcome.md"));
        screen->_fetchAndDisplayNoteContent(QStringLiteral("Welcome.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(screen->_notesNavigationStack.entries, (QStringList{QStringLiteral("./"), QStringLiteral("Welcome.md")}));
        screen->_goBackInNotesPanel();
        QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        QCOMPARE(requestsTo(QStringLiteral("/notes/Welcome.md")), fetches + 2);
        screen->_goBackInNotesPanel();
        QCOMPARE(screen->_currentPath, QStringLiteral("."));
        QVERIFY(!screen->_selectedNotePath);
    }

    // Reopening the panel fetches an open note again, or lists the folder from the kept tree,
    // and records nothing.
    void reopeningRefreshesThePlace()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("projects")));
        screen->_toggleNotesPanel();
        QVERIFY(!screen->notesDrawer()->isOpen());
        screen->_toggleNotesPanel();
        QVERIFY(screen->notesDrawer()->isOpen());
        QCOMPARE(screen->_currentPath, QStringLiteral("projects"));
        QCOMPARE(namesOf(screen->_currentItems),
                 (QStringList{QStringLiteral("2024"), QStringLiteral("archive"), QStringLiteral("ideas.md")}));
        QCOMPARE(requestsTo(QStringLiteral("/notes/")), 1);

        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("ideas.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/ideas.md")));
        const QStringList history = screen->_notesNavigationStack.entries;
        screen->_toggleNotesPanel();
        screen->_toggleNotesPanel();
        QVERIFY(screen->_isNoteContentLoading);
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/ideas.md")));
        QCOMPARE(requestsTo(QStringLiteral("/notes/projects/ideas.md")), 2);
        QCOMPARE(screen->_notesNavigationStack.entries, history);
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
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("projects")));
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("2024")));
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("roadmap.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/2024/roadmap.md")));
        const QStringList history = screen->_notesNavigationStack.entries;
        if (removeFolder) {
            LocalUser &user = *service->user(annName);
            user.notes.erase(QStringLiteral("projects/2024/roadmap.md"));
            user.folders.erase(QStringLiteral("projects/2024"));
        }
        auto refresh = screen->_fetchNotesTree();
        QTRY_VERIFY(refresh.isReady());
        QVERIFY(!screen->_isNotesLoading);
        QCOMPARE(screen->_notesNavigationStack.entries, history);
        if (removeFolder) {
            QVERIFY(!screen->_selectedNotePath);
            QCOMPARE(screen->_currentPath, QStringLiteral("projects"));
            QCOMPARE(namesOf(screen->_currentItems), (QStringList{QStringLiteral("archive"), QStringLiteral("ideas.md")}));
        } else {
            QVERIFY(noteShown(*screen, QStringLiteral("projects/2024/roadmap.md")));
            QCOMPARE(screen->_currentPath, QStringLiteral("projects/2024"));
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
        RestOverride slow;
        slow.delayMs = 150;
        if (status != 200)
            slow.answer = RestAnswer{status, R"({"detail": "busy"})"};
        service->setRestOverride("GET", QStringLiteral("/notes/Welcome.md"), slow);

        auto first = screen->_fetchAndDisplayNoteContent(QStringLiteral("Welcome.md"));
        if (thenFolder) {
            screen->_navigateToNotesPanelPath(QStringLiteral("journal"));
        } else {
            screen->_fetchAndDisplayNoteContent(QStringLiteral("Reading list.md"));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("Reading list.md")));
        }
        QTRY_VERIFY(first.isReady());
        QCoreApplication::processEvents();
        if (thenFolder) {
            QVERIFY(!screen->_selectedNotePath);
            QVERIFY(!screen->_selectedNoteContent);
            QVERIFY(!screen->_isNoteContentLoading);
            QCOMPARE(screen->_currentPath, QStringLiteral("journal"));
        } else {
            QVERIFY(noteShown(*screen, QStringLiteral("Reading list.md")));
            QVERIFY(screen->_selectedNoteContent->startsWith(QStringLiteral("# Reading list")));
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
        const Json tree = screen->_notesTree;
        if (note.isEmpty()) {
            screen->_fetchNotesTree();
            QTRY_COMPARE(bars.count(), 1);
            QVERIFY(!screen->_isNotesLoading);
            QVERIFY(screen->_currentItems.empty());
            QVERIFY(screen->_notesTree == tree);
            QTRY_COMPARE(panelContent(*screen)->messageLabel()->text(), QStringLiteral("Empty folder"));
        } else {
            screen->_fetchAndDisplayNoteContent(note);
            QTRY_COMPARE(bars.count(), 1);
            QVERIFY(!screen->_selectedNotePath);
            QVERIFY(!screen->_isNoteContentLoading);
            QCOMPARE(screen->_notesNavigationStack.entries, QStringList{QStringLiteral("./")});
            QTRY_COMPARE(panelContent(*screen)->body(), NotesPanelContent::Body::list);
        }
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        QVERIFY(screen->_isLoggedIn);
    }

    // A refused login on a notes request logs out and leaves the notes state as it was.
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
            screen->_fetchNotesTree();
        else
            screen->_fetchAndDisplayNoteContent(QStringLiteral("Welcome.md"));
        QTRY_VERIFY(!screen->_isLoggedIn);
        if (tree) {
            QVERIFY(screen->_isNotesLoading);
        } else {
            QCOMPARE(screen->_selectedNotePath, QStringLiteral("Welcome.md"));
            QVERIFY(screen->_isNoteContentLoading);
        }
        QTRY_VERIFY(!screen->notesDrawer()->isOpen());
    }

    // Answers that come after the screen has gone change nothing and ask for nothing more.
    void lateAnswersAfterTheEnd_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("tree") << QStringLiteral("/notes/");
        QTest::newRow("note") << QStringLiteral("/notes/Welcome.md");
    }
    void lateAnswersAfterTheEnd()
    {
        QFETCH(QString, route);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->_handleNoteListItemTap(itemNamed(*screen, QStringLiteral("Welcome.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Welcome.md")));
        RestOverride slow;
        slow.delayMs = 100;
        service->setRestOverride("GET", route, slow);
        const qsizetype before = requestsTo(route);
        auto task = route == QLatin1String("/notes/") ? screen->_fetchNotesTree()
                                                      : screen->_fetchAndDisplayNoteContent(QStringLiteral("Welcome.md"));
        QTRY_COMPARE(requestsTo(route), before + 1);
        const std::size_t sent = service->restRequests().size();
        screen.reset();
        QTRY_VERIFY(task.isReady());
        QCoreApplication::processEvents();
        // A tree answer would have reopened the note.
        QCOMPARE(service->restRequests().size(), sent);
    }

    // Answers to requests of the previous user, a refusal included, leave the next user's notes
    // and session alone.
    void answersOfAnEarlierLoginAreDropped_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        QTest::newRow("tree") << QStringLiteral("/notes/") << 200;
        QTest::newRow("tree 401") << QStringLiteral("/notes/") << 401;
        QTest::newRow("note") << QStringLiteral("/notes/Welcome.md") << 200;
        QTest::newRow("note 401") << QStringLiteral("/notes/Welcome.md") << 401;
    }
    void answersOfAnEarlierLoginAreDropped()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        auto screen = withPanelOpen();
        QVERIFY(screen);
        RestOverride slow;
        slow.delayMs = 1000;
        if (status != 200)
            slow.answer = RestAnswer{status, R"({"detail": "expired"})"};
        service->setRestOverride("GET", route, slow);
        const bool tree = route == QLatin1String("/notes/");
        auto task = tree ? screen->_fetchNotesTree() : screen->_fetchAndDisplayNoteContent(QStringLiteral("Welcome.md"));
        screen->_logout();
        QVERIFY(logIn(*screen, bobName, bobPassword));
        QVERIFY(!task.isReady());
        QTRY_VERIFY(task.isReady());
        QCoreApplication::processEvents();
        QVERIFY(screen->_isLoggedIn);
        QCOMPARE(screen->_username, bobName);
        QVERIFY(screen->_notesTree.empty());
        QVERIFY(!screen->_selectedNotePath);
        QVERIFY(!screen->_selectedNoteContent);
        QVERIFY(!screen->_isNotesLoading);
        QVERIFY(!screen->_isNoteContentLoading);
    }

    // "Quote in chat" on a note's selection quotes it in the chat input.
    void quotingFromANote()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->_messageController.setValue(QStringLiteral("ab"), TextSelection::collapsed(1));
        screen->_onTextSelectedInNotes(QStringLiteral("  one\ntwo "), screen->notesDrawer());
        auto *overlay = screen->_textSelectionService.overlayEntry
                            ? screen->_textSelectionService.overlayEntry->findChild<SelectionOverlayWidget *>()
                            : nullptr;
        QVERIFY(overlay);
        overlay->quoteButton()->click();
        QCOMPARE(screen->_messageController.text(), QStringLiteral("a> one\ntwo\n\nb"));
        QCOMPARE(screen->_messageController.selection(), TextSelection::collapsed(1 + 11));

        screen->_onTextSelectedInNotes(QStringLiteral("   "), screen->notesDrawer());
        QVERIFY(!screen->_textSelectionService.overlayEntry);
    }
};

QTEST_MAIN(TestChatScreenNotes)
#include "test_chat_screen_notes.moc"
