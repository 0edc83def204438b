// The notes panel's writes when two things overlap or an answer does not come, against the
// local service over loopback: a create while a rename moves a note onto its name, a rename
// that everything held of the old path follows, renames and saves whose answers are lost or
// late and are settled by reading the service, limits counted from sending, a failed save not
// shown as the note, and failures told after logging in again.
#include "../support/manual_clock.h"
#include "../support/rest_replies.h"
#include "notes_fixture.h"
#include "widgets/message_bar_host.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RestOverride)

class TestChatScreenNoteOutcomes : public NotesScreenTest {
    Q_OBJECT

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
            << "lost" << "Error renaming note: it is not known whether the rename arrived";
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

    // A save or tick that fails after its note was read again never leaves its text shown as
    // the note: the view shows what the service was last known to hold, which a failed read
    // keeps, or, with nothing known (the note read anew, or gone), no note and the read's
    // failure. The edit stays with its note; an editor open on it stays, and its saves keep the
    // note's front matter.
    void aFailedSaveIsNotShownAsTheNote_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("readStatus"); // of the note read again; 0: as usual
        QTest::addColumn<QStringList>("bars");
        const QString saveFailed = QStringLiteral("Failed to save note: 500 {}");
        const QString readFailed = QStringLiteral("Failed to load note kept.md: 503 {}");
        QTest::newRow("panel closed and opened") << false << "reopen" << 0 << QStringList{saveFailed};
        QTest::newRow("panel closed and opened, the read fails")
            << false << "reopen" << 503 << QStringList{readFailed, saveFailed};
        QTest::newRow("refresh, the read fails") << false << "refresh" << 503 << QStringList{readFailed, saveFailed};
        QTest::newRow("left and opened again, the read fails")
            << false << "leave" << 503 << QStringList{readFailed, saveFailed};
        QTest::newRow("left, opened again and edited, the read fails, saved again")
            << false << "leave, edit, save" << 503 << QStringList{saveFailed, QStringLiteral("Note saved: kept.md")};
        QTest::newRow("left, opened again and edited, the read fails, cancelled")
            << false << "leave, edit, cancel" << 503 << QStringList{saveFailed, readFailed};
        QTest::newRow("tick, panel closed and opened, the read fails")
            << true << "reopen" << 503 << QStringList{saveFailed};
        QTest::newRow("tick, panel closed and opened, the note is gone")
            << true << "reopen" << 404 << QStringList{QStringLiteral("Note not found: kept.md"), saveFailed};
    }
    void aFailedSaveIsNotShownAsTheNote()
    {
        QFETCH(bool, tick);
        QFETCH(QString, how);
        QFETCH(int, readStatus);
        QFETCH(QStringList, bars);
        const QString path = QStringLiteral("kept.md");
        const QString frontMatter = QStringLiteral("---\nid: 1\n---\n");
        const QString before = QStringLiteral("# Kept\n- [ ] a\n");
        auto screen = withNoteOpen(path, frontMatter + before);
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        const auto barsAre = [&](const QStringList &texts) { return barsShown(*screen, shown, texts); };
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held(RestAnswer{500, "{}"}));
        const QString edited = tick ? QStringLiteral("# Kept\n- [x] a\n") : QStringLiteral("# Kept\n- [ ] a\nedited\n");
        if (tick)
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
        else
            QVERIFY(editAndSave(*screen, edited));
        QVERIFY(held.wait());
        if (readStatus)
            service->setRestOverride("GET", QStringLiteral("/notes/") + path,
                                     RestOverride{.answer = RestAnswer{readStatus, "{}"}, .once = true});
        const qsizetype reads = requestsTo(QStringLiteral("/notes/") + path);
        const bool leave = how.startsWith(QLatin1String("leave"));
        if (how == QLatin1String("reopen")) {
            screen->appBar()->props().onToggleNotesPanel();
            QTRY_VERIFY(!screen->notesDrawer()->isOpen());
            screen->appBar()->props().onToggleNotesPanel();
        } else if (how == QLatin1String("refresh")) {
            screen->notesPanelProps().onRefresh();
        } else {
            screen->notesPanelProps().onBack(); // leaves the editor
            screen->notesPanelProps().onBack();
            QTRY_VERIFY(!screen->notesPanelProps().selectedNotePath);
            screen->openNote(path);
        }
        QTRY_VERIFY(requestsTo(QStringLiteral("/notes/") + path) == reads + 1 && !isReading(path));
        // Until the write ends, the note shows the text on its way. Behind the editor, a failed
        // read says so at once.
        QTRY_VERIFY(screen->noteViewProps().selectedNoteContent == edited);
        if (!tick && !leave && readStatus)
            QVERIFY(barsAre(bars.mid(0, 1)));
        if (how.contains(QLatin1String("edit"))) {
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
            QTRY_COMPARE(screen->noteViewProps().rawNoteController->text(), edited);
        }
        const bool editing = !tick && (!leave || how.contains(QLatin1String("edit")));
        QCOMPARE(screen->notesPanelProps().isEditingRawNote, editing);

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(barsAre(bars.mid(0, editing && leave ? 1 : bars.size())));
        QVERIFY(!screen->noteViewProps().isNoteContentLoading);
        if (editing) {
            // The editor stays with what was typed.
            QVERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
        }
        if (how == QLatin1String("leave, edit, save")) {
            service->clearRestOverrides();
            const QString again = edited + QStringLiteral("again\n");
            screen->noteViewProps().rawNoteController->setText(again);
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
            QVERIFY(barsAre(bars));
            QCOMPARE(stored(path), frontMatter + again);
            return;
        }
        if (how == QLatin1String("leave, edit, cancel")) {
            screen->notesPanelProps().onToggleEditRawNote();
            QVERIFY(barsAre(bars));
        } else if (!leave && readStatus != 404) {
            // What shows is what the service holds.
            QCOMPARE(*screen->noteViewProps().selectedNoteContent, before);
            if (editing)
                screen->notesPanelProps().onToggleEditRawNote(); // cancelled
            QTRY_COMPARE(drawnStates(*screen), QList<bool>{false});
            return;
        }
        // Nothing the service holds is known: no note, and the edit stays with it.
        QVERIFY(!screen->notesPanelProps().selectedNotePath);
        QTRY_COMPARE(panelContent(*screen)->body(), NotesPanelContent::Body::list);
        if (tick)
            return;
        screen->openNote(path);
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, before);
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), how == QLatin1String("leave") ? edited : before);
    }

    // A write that ends after a logout and a login again as the same user is told there, its
    // spinner ends with it, and the edit stays with its note. Refused as sent with the earlier
    // login, it is told like any failure and logs nobody out; a refused tick is undone.
    void aWriteEndingAfterLoggingInAgainIsTold_data()
    {
        QTest::addColumn<bool>("tick");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("bar");
        const QString refused = QStringLiteral("Error saving note: the login it was sent with was refused");
        QTest::newRow("save fails") << false << 500 << "Failed to save note: 500 {}";
        QTest::newRow("save saved") << false << 200 << "Note saved: again.md";
        QTest::newRow("save refused") << false << 401 << refused;
        QTest::newRow("tick refused") << true << 401 << refused;
    }
    void aWriteEndingAfterLoggingInAgainIsTold()
    {
        QFETCH(bool, tick);
        QFETCH(int, status);
        QFETCH(QString, bar);
        const QString path = QStringLiteral("again.md");
        const QString before = QStringLiteral("# Again\n- [ ] a\n");
        auto screen = withNoteOpen(path, before);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 status == 200 ? RestOverride::held() : RestOverride::held(RestAnswer{status, "{}"}));
        const QString edited = QStringLiteral("# Again\n- [ ] a\nmore\n");
        if (tick)
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
        else
            QVERIFY(editAndSave(*screen, edited));
        QVERIFY(held.wait());
        QCOMPARE(screen->noteViewProps().isNoteContentLoading, !tick);

        screen->appBar()->props().onLogout();
        if (!tick) {
            // Typed text on its way holds the logout; asked again, the user goes at once.
            QVERIFY(screen->session().isLoggedIn());
            screen->appBar()->props().onLogout();
        }
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword));
        const quint64 logouts = screen->session().logoutCount();
        QCOMPARE(service->releaseHeldAnswers(), 1);
        const QStringList told = tick ? QStringList{bar} : QStringList{ChatScreen::loggingOutText, bar};
        QTRY_COMPARE(barTexts(bars), told);
        QTRY_VERIFY(!screen->noteViewProps().isNoteContentLoading);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, path);
        QVERIFY(screen->session().isLoggedIn());
        QCOMPARE(screen->session().logoutCount(), logouts);
        if (status == 200)
            return;
        // The tick is undone; the editor the save came from is still open with what was typed.
        QCOMPARE(stored(path), before);
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, before);
        if (tick)
            return;
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), edited);
    }

    // The raw editor in use is closed only by the user: a refresh that comes back to its note
    // (at its new name after a rename), the panel opened again, or a create landing meanwhile
    // leaves it open with what was typed and the cursor where it was. The created note does not
    // open over it: the list shows it and the bar tells. The save then goes where the note is.
    void anEditorInUseStaysOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("refresh") << "refresh";
        QTest::newRow("panel closed and opened") << "reopen";
        QTest::newRow("a rename of the note lands") << "rename";
        QTest::newRow("a create lands") << "create";
    }
    void anEditorInUseStaysOpen()
    {
        QFETCH(QString, how);
        const QString path = QStringLiteral("e.md");
        const QString finalPath = how == QLatin1String("rename") ? QStringLiteral("f.md") : path;
        auto screen = withNoteOpen(path, QStringLiteral("# E\nbody\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        TextEditingController name(QStringLiteral("f.md"));
        std::optional<QCoro::Task<void>> write;
        if (how == QLatin1String("rename")) {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::held());
            write = screen->renameNote(path, name, false);
        } else if (how == QLatin1String("create")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/n.md"), RestOverride::held());
            write = screen->createNote(QStringLiteral("n"));
        }
        if (write)
            QVERIFY(held.wait());

        // The user edits the note, typing into the field, with the cursor after "E".
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(panelContent(*screen)->noteView()->editor());
        QPlainTextEdit *editor = panelContent(*screen)->noteView()->editor();
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(3);
        editor->setTextCursor(cursor);
        QTest::keyClicks(editor, QStringLiteral("dit"));
        const QString typed = QStringLiteral("# Edit\nbody\n");
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), typed);
        const TextSelection caret = screen->noteViewProps().rawNoteController->selection();
        QCOMPARE(caret, TextSelection::collapsed(6));

        const qsizetype reads = requestsTo(QStringLiteral("/notes/") + finalPath);
        if (how == QLatin1String("refresh")) {
            screen->notesPanelProps().onRefresh();
        } else if (how == QLatin1String("reopen")) {
            screen->appBar()->props().onToggleNotesPanel();
            QTRY_VERIFY(!screen->notesDrawer()->isOpen());
            screen->appBar()->props().onToggleNotesPanel();
        } else {
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(write->isReady());
        }
        // The note is read again behind the editor.
        QTRY_VERIFY(requestsTo(QStringLiteral("/notes/") + finalPath) == reads + 1 && !isReading(finalPath));
        QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading);
        QCOMPARE(screen->notesPanelProps().selectedNotePath, finalPath);
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QVERIFY(!screen->noteViewProps().isNoteContentLoading);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), typed);
        QCOMPARE(screen->noteViewProps().rawNoteController->selection(), caret);
        QCOMPARE(panelContent(*screen)->noteView()->body(), SelectedNoteView::Body::editor);
        QCOMPARE(panelContent(*screen)->noteView()->editor()->toPlainText(), typed);
        QCOMPARE(panelContent(*screen)->noteView()->editor()->textCursor().position(), 6);
        if (how == QLatin1String("create")) {
            QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Note created: n.md")});
            QVERIFY(NotesService::findNode(QStringLiteral("n.md"), screen->notesPanelProps().notesTree));
            QCOMPARE(stored(QStringLiteral("n.md")), QStringLiteral("# n\n\n"));
        }

        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTRY_COMPARE(stored(finalPath), typed);
        QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
        if (how == QLatin1String("rename"))
            QCOMPARE(stored(path), QStringLiteral("<missing>"));
    }

    // Another device made a note of the name a create asks for, and the list has not seen it. A
    // read of that path meanwhile shows the service's note, never the create's text; the create
    // is refused; edited and saved, the note is the service's note with the user's change.
    void aCreatesTextIsNeverShownAsTheNote()
    {
        auto screen = withPanelOpen();
        QVERIFY(screen);
        const QString path = QStringLiteral("n.md");
        const QString theirs = QStringLiteral("# Made elsewhere\n");
        putNote(path, theirs);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        // The create's own read of the path is slow.
        service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{.stall = true, .once = true});
        auto create = screen->createNote(QStringLiteral("n"));
        QVERIFY(held.wait());

        screen->openNote(path);
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, theirs);
        QTRY_COMPARE(shownNoteText(*screen), QStringLiteral("Made elsewhere"));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(create.isReady());
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("A note with this name already exists")});
        QCOMPARE(*screen->noteViewProps().selectedNoteContent, theirs);

        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), theirs);
        const QString edited = theirs + QStringLiteral("and mine\n");
        screen->noteViewProps().rawNoteController->setText(edited);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTRY_COMPARE(stored(path), edited);
        QCOMPARE(savedTexts(path), QStringList{edited});
    }

    // A tick or a rename whose answer was lost, and the read that would settle it too, is told
    // as not known. Once the service answers again (the session reconnects, or any request
    // succeeds), what it left behind is read and shown: the box as the service holds it, the
    // panel on the note's new name; a bar follows only where the write did not arrive.
    void anUnknownIsSettledOnceTheServiceAnswers_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QStringList>("bars");
        const QString tickUnknown = QStringLiteral("Error saving note: it is not known whether the change arrived");
        const QString renameUnknown = QStringLiteral("Error renaming note: it is not known whether the rename arrived");
        const QString tickLost = QStringLiteral("Error saving note: the change did not arrive");
        const QString renameLost = QStringLiteral("Error renaming note: the rename did not arrive");
        QTest::newRow("tick taken, reconnected") << false << true << "reconnect" << QStringList{tickUnknown};
        QTest::newRow("tick not taken, reconnected") << false << false << "reconnect" << QStringList{tickUnknown, tickLost};
        QTest::newRow("tick not taken, a request succeeds")
            << false << false << "request" << QStringList{tickUnknown, tickLost};
        QTest::newRow("rename taken, reconnected") << true << true << "reconnect" << QStringList{renameUnknown};
        QTest::newRow("rename not taken, reconnected")
            << true << false << "reconnect" << QStringList{renameUnknown, renameLost};
    }
    void anUnknownIsSettledOnceTheServiceAnswers()
    {
        QFETCH(bool, rename);
        QFETCH(bool, taken);
        QFETCH(QString, trigger);
        QFETCH(QStringList, bars);
        const QString path = QStringLiteral("d.md");
        const QString renamed = QStringLiteral("d2.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        // The network drops: the write's answer is lost, and so is the read after it.
        const RestOverride lost{.takeEffect = taken, .dropAnswer = true};
        TextEditingController name(renamed);
        if (rename) {
            service->setRestOverride("POST", QStringLiteral("/notes/rename"), lost);
            service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride{RestAnswer{503, "{}"}});
            auto task = screen->renameNote(path, name, false);
            QTRY_VERIFY(task.isReady());
        } else {
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, lost);
            service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        }
        QVERIFY(barsShown(*screen, shown, bars.mid(0, 1)));
        // Meanwhile the client keeps what it did: the box ticked, the panel on the old name.
        QCOMPARE(screen->notesPanelProps().selectedNotePath, path);
        QCOMPARE(drawnStates(*screen), QList<bool>{!rename});

        service->clearRestOverrides();
        if (trigger == QLatin1String("reconnect")) {
            service->dropConnections(ChatScreenFixture::annName);
            QTRY_VERIFY(screen->session().connectionState().isReconnecting);
            screen->session().reconnectNow();
        } else {
            screen->session().fetchConversations();
        }
        const QString nowAt = rename && taken ? renamed : path;
        QTRY_COMPARE(screen->notesPanelProps().selectedNotePath, nowAt);
        QTRY_COMPARE(drawnStates(*screen), QList<bool>{!rename && taken});
        QVERIFY(barsShown(*screen, shown, bars));
        QTRY_VERIFY(!screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));
        QTRY_VERIFY(RestReplies::open().empty());
        QCOMPARE(barTexts(shown), bars);
        QCOMPARE(stored(nowAt), QStringLiteral("- [") + (!rename && taken ? u'x' : u' ') + QStringLiteral("] a\n"));

        // What shows is what the next tick builds on, at the note's place now.
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QTRY_COMPARE(stored(nowAt), QStringLiteral("- [") + (!rename && taken ? u' ' : u'x') + QStringLiteral("] a\n"));
    }

    // A refused login ends the writes waiting with it too: the first refusal logs out, and the
    // others, refused for the same login, add no bar on the login page.
    void writesRefusedWithTheLoginLogOutOnce()
    {
        const QString path = QStringLiteral("refused.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n- [ ] b\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held(RestAnswer{401, "{}"}));
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(held.wait());
        QVERIFY(clickTask(*screen, QStringLiteral("b")));
        const quint64 logouts = screen->session().logoutCount();
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(RestReplies::waitUntilFinished());
        QCoreApplication::processEvents();
        QVERIFY(!screen->session().isLoggedIn());
        QCOMPARE(screen->session().logoutCount(), logouts + 1);
        QCOMPARE(barTexts(bars), QStringList());
        QCOMPARE(stored(path), QStringLiteral("- [ ] a\n- [ ] b\n"));
    }

    // A note or the tree read with an earlier login of the same user and refused is read again
    // with the login now, which stays logged in.
    void aReadRefusedForAnEarlierLoginIsReadAgain_data()
    {
        QTest::addColumn<bool>("tree");
        QTest::newRow("tree") << true;
        QTest::newRow("note") << false;
    }
    void aReadRefusedForAnEarlierLoginIsReadAgain()
    {
        QFETCH(bool, tree);
        const QString path = QStringLiteral("Welcome.md");
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("GET", tree ? QStringLiteral("/notes/") : QStringLiteral("/notes/") + path,
                                 RestOverride{.answer = RestAnswer{401, "{}"}, .stall = true, .once = true});
        if (tree)
            screen->fetchNotesTree();
        else
            screen->openNote(path);
        QVERIFY(held.wait());
        screen->appBar()->props().onLogout();
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword));
        const quint64 logouts = screen->session().logoutCount();
        QCOMPARE(service->releaseHeldAnswers(), 1);
        if (tree)
            QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading && !screen->notesPanelProps().currentItems->empty());
        else
            QTRY_VERIFY(noteShown(*screen, path));
        QVERIFY(screen->session().isLoggedIn());
        QCOMPARE(screen->session().logoutCount(), logouts);
        QCOMPARE(barTexts(bars), QStringList());
    }

    // A create whose answer and the read after it were lost is settled once the service answers
    // again: made after all, it is told and listed; not made, that is told.
    void anUnknownCreateIsSettledOnceTheServiceAnswers_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("bar");
        QTest::newRow("made") << true << "Note created: n.md";
        QTest::newRow("not made") << false << "Error creating note: the change did not arrive";
    }
    void anUnknownCreateIsSettledOnceTheServiceAnswers()
    {
        QFETCH(bool, taken);
        QFETCH(QString, bar);
        ManualRequestClock clock;
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/n.md"),
                                 RestOverride{.stall = true, .takeEffect = taken, .once = true});
        auto create = screen->createNote(QStringLiteral("n"));
        QVERIFY(held.wait());
        QTRY_VERIFY(!RestReplies::open(QStringLiteral("/notes/n.md")).empty());
        service->setRestOverride("GET", QStringLiteral("/notes/n.md"),
                                 RestOverride{.answer = RestAnswer{503, "{}"}, .once = true});
        clock.advance(standardRequestLimit);
        QTRY_VERIFY(create.isReady());
        const QString unknown = QStringLiteral("Error creating note: it is not known whether the change arrived");
        QVERIFY(barsShown(*screen, shown, {unknown}));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(!NotesService::findNode(QStringLiteral("n.md"), screen->notesPanelProps().notesTree));

        screen->session().fetchConversations();
        QVERIFY(barsShown(*screen, shown, {unknown, bar}));
        QTRY_VERIFY(!screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));
        QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading);
        QCOMPARE(NotesService::findNode(QStringLiteral("n.md"), screen->notesPanelProps().notesTree) != nullptr, taken);
        QCOMPARE(stored(QStringLiteral("n.md")), taken ? QStringLiteral("# n\n\n") : QStringLiteral("<missing>"));
    }

    // An editor save whose outcome was unknown keeps its text with the note; once a read shows
    // it arrived, the text is saved and no longer comes back over the note.
    void anEditorSaveSettledAsArrivedLeavesNoEditBehind()
    {
        const QString path = QStringLiteral("u.md");
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, QStringLiteral("# U\n"));
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::dropped());
        service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
        const QString edited = QStringLiteral("# U\nedited\n");
        QVERIFY(editAndSave(*screen, edited));
        QVERIFY(barsShown(*screen, shown,
                          {QStringLiteral("Error saving note: it is not known whether the change arrived")}));
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        service->clearRestOverrides();
        screen->openNote(QStringLiteral("other.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        QTRY_VERIFY(!screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));
        QCOMPARE(stored(path), edited);

        // Changed elsewhere since, the note opens on the editor with the service's text.
        putNote(path, QStringLiteral("# U\nchanged elsewhere\n"));
        screen->openNote(path);
        QTRY_VERIFY(noteShown(*screen, path));
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), QStringLiteral("# U\nchanged elsewhere\n"));
    }
};

QTEST_MAIN(TestChatScreenNoteOutcomes)
#include "test_chat_screen_note_outcomes.moc"
