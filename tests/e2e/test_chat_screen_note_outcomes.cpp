// The notes panel's writes when two things overlap or an answer does not come, against the
// local service over loopback: a create while a rename moves a note onto its name, a rename
// that everything held of the old path follows, renames and saves whose answers are lost or
// late and are settled by reading the service, limits counted from sending, a failed save not
// shown as the note, and failures told after logging in again.
#include "../support/manual_clock.h"
#include "../support/rest_replies.h"
#include "notes_fixture.h"
#include "widgets/message_bar_host.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RestOverride)

class TestChatScreenNoteOutcomes : public NotesScreenTest {
    Q_OBJECT

    static QStringList barTexts(const QSignalSpy &bars)
    {
        QStringList texts;
        for (const QList<QVariant> &bar : bars)
            texts << bar.at(0).toString();
        return texts;
    }

    qsizetype requestsFor(const QByteArray &method, const QString &path) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const RestRequest &request) {
            return request.method == method && QUrl::fromPercentEncoding(request.rawPath) == path;
        });
    }

    // Opens the raw editor on the open note, types `text` and presses Save, as the user does.
    static bool editAndSave(ChatScreen &screen, const QString &text)
    {
        if (!clickHeader(screen, QStringLiteral("Edit Raw Markdown")))
            return false;
        if (!QTest::qWaitFor([&] { return screen.notesPanelProps().isEditingRawNote; }, 5000))
            return false;
        screen.noteViewProps().rawNoteController->setText(text);
        return clickHeader(screen, QStringLiteral("Save Note"));
    }

private Q_SLOTS:
    void init()
    {
        service = ChatScreenFixture::startServiceForAnnAndBob();
        QVERIFY(service);
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    // A rename still on its way onto a name takes that name: a create of it is refused at once,
    // nothing is read or written for it, and the moved note keeps its text.
    void aCreateNeverReplacesANoteARenameMovesOnto()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        const QString welcome = stored(QStringLiteral("Welcome.md"));
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::held());
        TextEditingController name(QStringLiteral("Plan.md"));
        auto rename = screen->renameNote(QStringLiteral("Welcome.md"), name, false);
        QVERIFY(held.wait());

        auto create = screen->createNote(QStringLiteral("Plan"));
        QTRY_VERIFY(create.isReady());
        QCOMPARE(barTexts(bars), QStringList{QStringLiteral("A note with this name already exists")});
        QCOMPARE(requestsFor("GET", QStringLiteral("/notes/Plan.md")), 0);
        QCOMPARE(savedTexts(QStringLiteral("Plan.md")), QStringList());

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(stored(QStringLiteral("Plan.md")), welcome);
        QCOMPARE(stored(QStringLiteral("Welcome.md")), QStringLiteral("<missing>"));
        QCOMPARE(bars.size(), 1);
    }

    // Once a folder rename took effect, the note opened from the old listing, the listed folder,
    // the back history and the listing itself follow it, also when the tree cannot be read after
    // it: the next save goes to the note's new place and nothing comes back at the old one.
    void aRenameTakesAlongEverythingOfTheOldPath()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("projects")));
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("2024")));
        QTRY_COMPARE(namesOf(screen->notesPanelProps().currentItems), QStringList{QStringLiteral("roadmap.md")});
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::held());
        service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride{RestAnswer{500, "{}"}});
        TextEditingController name(QStringLiteral("2025"));
        auto rename = screen->renameNote(QStringLiteral("projects/2024"), name, true);
        QVERIFY(held.wait());

        // From the list shown while the rename is on its way.
        screen->notesPanelProps().onItemTap(itemNamed(*screen, QStringLiteral("roadmap.md")));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("projects/2024/roadmap.md")));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Failed to load notes: 500")});

        QCOMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("projects/2025/roadmap.md"));
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects/2025"));
        QCOMPARE(screen->notesNavigationStack().entries,
                 (QStringList{QStringLiteral("./"), QStringLiteral("projects/"), QStringLiteral("projects/2025/")}));
        service->clearRestOverrides();

        const QString edited = QStringLiteral("# Roadmap\n\nAutumn too.\n");
        QVERIFY(editAndSave(*screen, edited));
        QTRY_COMPARE(stored(QStringLiteral("projects/2025/roadmap.md")), QStringLiteral("---\nstatus: draft\n---\n") + edited);
        QCOMPARE(stored(QStringLiteral("projects/2024/roadmap.md")), QStringLiteral("<missing>"));
        QVERIFY(!ann().folders.count(QStringLiteral("projects/2024")));
        QTRY_COMPARE(barTexts(bars).last(), QStringLiteral("Note saved: roadmap.md"));

        // Back in the listing, its entries are where the notes are now.
        screen->notesPanelProps().onBack();
        QTRY_VERIFY(!screen->notesPanelProps().selectedNotePath);
        QCOMPARE(screen->notesPanelProps().currentPath, QStringLiteral("projects/2025"));
        const NoteNode roadmap = itemNamed(*screen, QStringLiteral("roadmap.md"));
        QCOMPARE(roadmap.path, QStringLiteral("projects/2025/roadmap.md"));
    }

    // A rename that got no answer may still be carried out; the next write to its old path reads
    // the tree first and follows the rename once it has happened, so the note is never written
    // again under its old name. Before that the rename is told as failed.
    void aWriteAfterARenameWithoutAnAnswerFollowsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("renameBar");
        QTest::newRow("ran out of time, carried out later")
            << "late" << "Error renaming note: no complete answer within 30 seconds";
        QTest::newRow("answer and tree both lost")
            << "lost" << "Error renaming note: the service closed the connection before answering";
    }
    void aWriteAfterARenameWithoutAnAnswerFollowsIt()
    {
        QFETCH(QString, how);
        QFETCH(QString, renameBar);
        ManualRequestClock clock;
        const QString path = QStringLiteral("r.md");
        const QString renamed = QStringLiteral("s.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        TextEditingController name(renamed);
        if (how == QLatin1String("late")) {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::late());
            auto rename = screen->renameNote(path, name, false);
            QVERIFY(held.wait());
            QTRY_VERIFY(!RestReplies::open(QStringLiteral("/notes/rename")).empty());
            clock.advance(standardRequestLimit);
            QTRY_VERIFY(rename.isReady());
            // The service carries it out now, the client long gone.
            QTRY_VERIFY(RestReplies::open(QStringLiteral("/notes/rename")).empty());
            QCOMPARE(service->releaseHeldAnswers(), 1);
        } else {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::dropped(true));
            service->setRestOverride("GET", QStringLiteral("/notes/"),
                                     RestOverride{.answer = RestAnswer{500, "{}"}, .once = true});
            auto rename = screen->renameNote(path, name, false);
            QTRY_VERIFY(rename.isReady());
        }
        QTRY_COMPARE(barTexts(bars), QStringList{renameBar});
        QCOMPARE(stored(renamed), QStringLiteral("- [ ] a\n"));
        QVERIFY(noteShown(*screen, path));

        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QTRY_COMPARE(stored(renamed), QStringLiteral("- [x] a\n"));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(stored(path), QStringLiteral("<missing>"));
        QCOMPARE(savedTexts(path), QStringList());
        QTRY_VERIFY(noteShown(*screen, renamed));
        QCOMPARE(drawnStates(*screen), QList<bool>{true});
        QCOMPARE(bars.size(), 1);
    }

    // A tick whose answer was lost after the service took it stays done, and the ticks made
    // while it was settled build on it: the service ends with what the boxes show.
    void ticksBehindALostTickKeepIt()
    {
        ManualRequestClock clock;
        const QString path = QStringLiteral("ab.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n- [ ] b\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 RestOverride{.stall = true, .takeEffect = true, .once = true});
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, false}));
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, true}));
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        QTRY_COMPARE(drawnStates(*screen), (QList<bool>{true, false}));

        clock.advance(standardRequestLimit);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(stored(path), QStringLiteral("- [x] a\n- [ ] b\n"));
        QCOMPARE(drawnStates(*screen), (QList<bool>{true, false}));
        QCOMPARE(bars.size(), 0);
        service->releaseHeldAnswers();
    }

    // An editor save that the service took but answered only after the limit is a saved note:
    // told so, the editor closed, and the next tick builds on the saved text.
    void aSaveAnsweredTooLateIsShownSaved()
    {
        ManualRequestClock clock;
        const QString path = QStringLiteral("slow.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 RestOverride{.stall = true, .takeEffect = true, .once = true});
        const QString edited = QStringLiteral("- [ ] a\n- [ ] b\n");
        QVERIFY(editAndSave(*screen, edited));
        QVERIFY(held.wait());
        QTRY_VERIFY(!RestReplies::open(QStringLiteral("/notes/") + path).empty());
        clock.advance(standardRequestLimit);
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Note saved: slow.md")});
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        QVERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, edited);

        QTRY_VERIFY(clickTask(*screen, QStringLiteral("b")));
        QTRY_COMPARE(stored(path), QStringLiteral("- [ ] a\n- [x] b\n"));
        service->releaseHeldAnswers();
    }

    // A write waiting behind a slow one gets its whole time limit once it is sent: a rename
    // queued behind a tick that took most of the limit still waits its own answer.
    void aLimitCountsFromSending()
    {
        ManualRequestClock clock;
        const QString path = QStringLiteral("x.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::held());
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        TextEditingController name(QStringLiteral("y.md"));
        auto rename = screen->renameNote(path, name, false);
        clock.advance(standardRequestLimit - 1s);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(held.wait()); // the rename is sent only now
        clock.advance(standardRequestLimit - 1s);
        QVERIFY(!rename.isReady());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("y.md")));
        QCOMPARE(stored(QStringLiteral("y.md")), QStringLiteral("- [x] a\n"));
        QCOMPARE(bars.size(), 0);
    }

    // A read that never gets an answer ends at its limit like any failed read: its spinner goes,
    // its failure is told, and its connection is free for the next read.
    void aReadWithoutAnAnswerEnds_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("bar");
        QTest::newRow("tree") << "/notes/" << "Error fetching notes tree: no complete answer within 30 seconds";
        QTest::newRow("note") << "/notes/Welcome.md"
                              << "Error fetching note content: no complete answer within 30 seconds";
    }
    void aReadWithoutAnAnswerEnds()
    {
        QFETCH(QString, read);
        QFETCH(QString, bar);
        ManualRequestClock clock;
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("GET", read, RestOverride::held());
        // More reads than the connections a host gets: each holds one until its limit.
        const bool tree = read == QLatin1String("/notes/");
        for (int i = 0; i < 7; ++i) {
            if (tree)
                screen->fetchNotesTree();
            else
                screen->openNote(QStringLiteral("Welcome.md"), false);
        }
        QTRY_COMPARE(held.size(), 6);
        QVERIFY(tree ? screen->notesPanelProps().isNotesLoading : screen->noteViewProps().isNoteContentLoading);
        clock.advance(standardRequestLimit);
        QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading && !screen->noteViewProps().isNoteContentLoading);
        QTRY_VERIFY(bars.size() >= 1);
        QCOMPARE(bars.at(0).at(0).toString(), bar);
        service->clearRestOverrides();
        screen->openNote(QStringLiteral("Reading list.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("Reading list.md")));
    }

    // A save that fails after the note was read again (Refresh, or the panel opened again, shows
    // the text queued) leaves the note showing what the service holds; the edit stays with it.
    void aFailedSaveIsNotShownAsTheNote_data()
    {
        QTest::addColumn<bool>("reopen");
        QTest::newRow("refresh") << false;
        QTest::newRow("panel closed and opened") << true;
    }
    void aFailedSaveIsNotShownAsTheNote()
    {
        QFETCH(bool, reopen);
        const QString path = QStringLiteral("kept.md");
        const QString before = QStringLiteral("# Kept\n");
        auto screen = withNoteOpen(path, before);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held(RestAnswer{500, "{}"}));
        const QString edited = QStringLiteral("# Kept\nedited\n");
        QVERIFY(editAndSave(*screen, edited));
        QVERIFY(held.wait());
        if (reopen) {
            screen->appBar()->props().onToggleNotesPanel();
            QTRY_VERIFY(!screen->notesDrawer()->isOpen());
            screen->appBar()->props().onToggleNotesPanel();
        } else {
            screen->notesPanelProps().onRefresh();
        }
        QTRY_VERIFY(noteShown(*screen, path) && *screen->noteViewProps().selectedNoteContent == edited);

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Failed to save note: 500 {}")});
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, before);
        QVERIFY(!screen->noteViewProps().isNoteContentLoading);
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
    }

    // A save that ends after a logout and a login again as the same user is told there, and its
    // spinner ends with it.
    void aWriteEndingAfterLoggingInAgainIsTold_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("bar");
        QTest::newRow("fails") << 500 << "Failed to save note: 500 {}";
        QTest::newRow("saved") << 200 << "Note saved: again.md";
    }
    void aWriteEndingAfterLoggingInAgainIsTold()
    {
        QFETCH(int, status);
        QFETCH(QString, bar);
        const QString path = QStringLiteral("again.md");
        auto screen = withNoteOpen(path, QStringLiteral("# Again\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 status == 200 ? RestOverride::held() : RestOverride::held(RestAnswer{status, "{}"}));
        QVERIFY(editAndSave(*screen, QStringLiteral("# Again\nmore\n")));
        QVERIFY(held.wait());
        QVERIFY(screen->noteViewProps().isNoteContentLoading);

        screen->appBar()->props().onLogout();
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(barTexts(bars), QStringList{bar});
        QTRY_VERIFY(!screen->noteViewProps().isNoteContentLoading);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, path);
    }
};

QTEST_MAIN(TestChatScreenNoteOutcomes)
#include "test_chat_screen_note_outcomes.moc"
