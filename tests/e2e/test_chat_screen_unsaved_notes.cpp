// Text typed in the notes panel's raw editor against the local service over loopback, typed key
// by key into the real editor: leaving the editor for another note or a listing keeps it with its
// note; closing the window or logging out asks first whether to save or drop it; Save is not
// offered twice for one text; a save whose outcome was unknown is told once a read shows it
// landed; and writes of unknown outcome are read again on their own, further apart each time.
#include "../support/manual_clock.h"
#include "../support/rest_replies.h"
#include "notes_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TestChatScreenUnsavedNotes : public NotesScreenTest {
    Q_OBJECT

    static inline const QString frontMatter = QStringLiteral("---\ntags: [plan]\n---\n");

    static QString question(const QString &notes, const QString &ask)
    {
        return QStringLiteral("Changes to ") + notes + QStringLiteral(" are not saved.\n\n") + ask;
    }

private Q_SLOTS:
    void init()
    {
        service = ChatScreenFixture::startServiceForAnnAndBob();
        QVERIFY(service);
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    // Opening another note or a listing closes the editor but keeps what was typed with its
    // note, and says so; Edit on that note opens on it again. Cancel drops it, a save that
    // landed takes it: either way nothing is left to ask about.
    void leavingTheEditorKeepsWhatWasTyped_data()
    {
        QTest::addColumn<QString>("leave");
        QTest::addColumn<QString>("end");
        QTest::newRow("a link in a reply, then cancelled") << "link" << "cancel";
        QTest::newRow("a folder listed, then saved") << "folder" << "save";
    }
    void leavingTheEditorKeepsWhatWasTyped()
    {
        QFETCH(QString, leave);
        QFETCH(QString, end);
        const QString path = QStringLiteral("a.md");
        const QString body = QStringLiteral("# A\nbody");
        putNote(QStringLiteral("b.md"), QStringLiteral("# B\n"));
        auto screen = withNoteOpen(path, frontMatter + body);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral(" more"));
        QCOMPARE(typed, body + QStringLiteral(" more"));

        if (leave == QLatin1String("link")) {
            screen->chatBody()->props().onTapLink(QStringLiteral("b.md"));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("b.md")));
        } else {
            screen->showNotesFolder(QStringLiteral("."));
            QVERIFY(!screen->notesPanelProps().selectedNotePath);
        }
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Changes kept, not saved: a.md")});
        QCOMPARE(requestsFor("PUT", QStringLiteral("/notes/") + path), 0);

        // Back on the note: it shows what the service holds, says that text is kept for it, and
        // Edit opens on what was typed.
        screen->openNote(path);
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(screen->noteViewProps().selectedNoteContent, body);
        QVERIFY(barsShown(*screen, bars, {QStringLiteral("Changes kept, not saved: a.md"),
                                          QStringLiteral("Changes kept, not saved: a.md")}));
        MessageBarHost::of(screen.get())->hideCurrentMessageBar();
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
        QCOMPARE(rawEditor(*screen)->toPlainText(), *typed);

        if (end == QLatin1String("cancel")) {
            QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
            QVERIFY(!screen->notesPanelProps().isEditingRawNote);
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
            QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), body);
            QCOMPARE(stored(path), frontMatter + body);
        } else {
            // Typed on further, the save carries the kept text on with it.
            QTest::keyClicks(rawEditor(*screen), QStringLiteral("!"));
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
            QTRY_COMPARE(stored(path), frontMatter + *typed + QStringLiteral("!"));
            QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
            QTRY_COMPARE(barTexts(bars).last(), QStringLiteral("Note saved: a.md"));
        }
        // Nothing typed is held any more: the window closes without a question.
        QVERIFY(screen->close());
        QVERIFY(!screen->unsavedQuestion());
    }

    // A rename of the note on its way while the user types and leaves the editor: once it
    // lands, the kept text is the renamed note's, and Save writes it there.
    void aKeptTextFollowsARename()
    {
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(QStringLiteral("k.md"), QStringLiteral("# K\n"));
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("POST", QStringLiteral("/notes/rename"), RestOverride::held());
        TextEditingController name(QStringLiteral("k2.md"));
        auto rename = screen->renameNote(QStringLiteral("k.md"), name, false);
        QVERIFY(held.wait());
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("typed"));
        QCOMPARE(typed, QStringLiteral("# K\ntyped"));
        screen->chatBody()->props().onTapLink(QStringLiteral("other.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(rename.isReady());
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());

        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), question(QStringLiteral("k2.md"), QStringLiteral("Save them before closing?")));
        QVERIFY(answerQuestion(*screen, QStringLiteral("Save")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(QStringLiteral("k2.md")), *typed);
        QCOMPARE(stored(QStringLiteral("k.md")), QStringLiteral("<missing>"));
    }

    // Closing the window while typed text is not saved asks first, naming the note, before it
    // waits for writes under way. Cancel keeps everything; Discard closes without the text; Save
    // sends it and closes once it landed, or stays with the text, told, when it failed.
    void closingAsksAboutUnsavedText_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saveFails");
        QTest::addColumn<bool>("closes");
        QTest::newRow("editor, cancelled") << "editor" << "Cancel" << false << false;
        QTest::newRow("editor, discarded") << "editor" << "Discard" << false << true;
        QTest::newRow("editor, saved") << "editor" << "Save" << false << true;
        QTest::newRow("editor, save fails") << "editor" << "Save" << true << false;
        QTest::newRow("kept from the editor left, saved") << "kept" << "Save" << false << true;
        QTest::newRow("editor with a tick out, discarded") << "tick" << "Discard" << false << true;
        QTest::newRow("editor with a tick out, saved") << "tick" << "Save" << false << true;
    }
    void closingAsksAboutUnsavedText()
    {
        QFETCH(QString, held);
        QFETCH(QString, answer);
        QFETCH(bool, saveFails);
        QFETCH(bool, closes);
        const QString path = QStringLiteral("c.md");
        const QString body = QStringLiteral("- [ ] a\nbody");
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, frontMatter + body);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy answersHeld(service.get(), &LocalService::restAnswerHeld);
        const bool tick = held == QLatin1String("tick");
        if (tick) {
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{.stall = true, .once = true});
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
            QVERIFY(answersHeld.wait());
        }
        const QString before = tick ? QStringLiteral("- [x] a\nbody") : body;
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral(" more"));
        QCOMPARE(typed, before + QStringLiteral(" more"));
        if (held == QLatin1String("kept")) {
            screen->chatBody()->props().onTapLink(QStringLiteral("other.md"));
            QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        }
        if (saveFails)
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{500, "{}"}});

        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), question(QStringLiteral("c.md"), QStringLiteral("Save them before closing?")));
        // Asked first: the window does not wait for the tick before the user answered.
        QVERIFY(!barTexts(bars).contains(ChatScreen::closingText));
        QVERIFY(answerQuestion(*screen, answer));
        if (tick) {
            QTRY_VERIFY(barTexts(bars).contains(ChatScreen::closingText));
            QVERIFY(screen->isVisible());
            QCOMPARE(service->releaseHeldAnswers(), 1);
        }
        const bool saved = answer == QLatin1String("Save") && !saveFails;
        if (closes) {
            QTRY_VERIFY(!screen->isVisible());
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
            QCOMPARE(stored(path), frontMatter + (saved ? *typed : before));
            QCOMPARE(savedTexts(path).count(frontMatter + *typed), saved ? 1 : 0);
            return;
        }
        if (saveFails) {
            QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        }
        // The window stays with what was typed, and asks again.
        QVERIFY(screen->isVisible());
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
        QCOMPARE(rawEditor(*screen)->toPlainText(), *typed);
        QCOMPARE(stored(path), frontMatter + body);
        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), question(QStringLiteral("c.md"), QStringLiteral("Save them before closing?")));
    }

    // Several notes holding text are named together, and Save sends each with its own front
    // matter.
    void closingSavesEveryNoteNamed()
    {
        putNote(QStringLiteral("x.md"), QStringLiteral("# X\n"));
        auto screen = withNoteOpen(QStringLiteral("w.md"), frontMatter + QStringLiteral("# W\n"));
        QVERIFY(screen);
        const std::optional<QString> first = editAndType(*screen, QStringLiteral("one"));
        screen->chatBody()->props().onTapLink(QStringLiteral("x.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("x.md")));
        const std::optional<QString> second = editAndType(*screen, QStringLiteral("two"));
        QVERIFY(first && second);

        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), QStringLiteral("Changes to these notes are not saved:\nw.md\nx.md\n\n"
                                                       "Save them before closing?"));
        QVERIFY(answerQuestion(*screen, QStringLiteral("Save")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(QStringLiteral("w.md")), frontMatter + *first);
        QCOMPARE(stored(QStringLiteral("x.md")), *second);
    }

    // Logged out by a refused login, the text stays for the same user, but nothing can be
    // saved: closing offers only to keep it (Cancel) or drop it.
    void closingWhileLoggedOutOffersNoSave()
    {
        const QString path = QStringLiteral("o.md");
        auto screen = withNoteOpen(path, QStringLiteral("# O\n"));
        QVERIFY(screen);
        QVERIFY(editAndType(*screen, QStringLiteral("typed")));
        service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride{RestAnswer{401, "{}"}});
        screen->notesPanelProps().onRefresh();
        QTRY_VERIFY(!screen->session().isLoggedIn());

        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), question(path, QStringLiteral("Log in again to save them.")));
        QCOMPARE(dialogButtonsOf(screen->unsavedQuestion()), (QStringList{QStringLiteral("Cancel"), QStringLiteral("Discard")}));
        QVERIFY(answerQuestion(*screen, QStringLiteral("Discard")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(path), QStringLiteral("# O\n"));
    }

    // Logging out from the menu while typed text is not saved asks the same question. Cancel
    // stays logged in with the text; Discard logs out without it; Save logs out once the text
    // landed, or stays logged in with it, told, when the save failed.
    void loggingOutAsksAboutUnsavedText_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("saveFails");
        QTest::newRow("cancelled") << "Cancel" << false;
        QTest::newRow("discarded") << "Discard" << false;
        QTest::newRow("saved") << "Save" << false;
        QTest::newRow("save fails") << "Save" << true;
    }
    void loggingOutAsksAboutUnsavedText()
    {
        QFETCH(QString, answer);
        QFETCH(bool, saveFails);
        const QString path = QStringLiteral("l.md");
        const QString body = QStringLiteral("# L\n");
        auto screen = withNoteOpen(path, body);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("line"));
        QCOMPARE(typed, body + QStringLiteral("line"));
        if (saveFails)
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{500, "{}"}});

        screen->appBar()->props().onLogout();
        QCOMPARE(questionText(*screen), question(path, QStringLiteral("Save them before logging out?")));
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(answerQuestion(*screen, answer));
        const bool saved = answer == QLatin1String("Save") && !saveFails;
        if (answer == QLatin1String("Discard") || saved) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(stored(path), saved ? *typed : body);
            if (saved)
                QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Note saved: l.md")));
            // Nothing typed is held any more, also after logging in again.
            QVERIFY(logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword));
            QVERIFY(screen->close());
            return;
        }
        if (saveFails) {
            QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        }
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
        QCOMPARE(stored(path), body);
        screen->appBar()->props().onLogout();
        QCOMPARE(questionText(*screen), question(path, QStringLiteral("Save them before logging out?")));
    }

    // While the editor's own save is out, Save is not offered: a second press sends nothing and
    // the save is told once.
    void saveIsNotOfferedWhileTheEditorsSaveIsOut()
    {
        const QString path = QStringLiteral("s.md");
        auto screen = withNoteOpen(path, QStringLiteral("# S\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("x"));
        QVERIFY(typed);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());

        QAbstractButton *save = headerAction(*screen, QStringLiteral("Save Note"));
        QTRY_VERIFY(save && !save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton, {}, save->rect().center());
        // Nor does the save's own operation send it again.
        auto again = screen->saveNote();
        QVERIFY(again.isReady());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(RestReplies::waitUntilFinished());
        QCOMPARE(savedTexts(path), QStringList{*typed});
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Note saved: s.md")});
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
    }

    // Saves of one note end in the order they went, and a failed one keeps its text only where
    // no text typed later is kept: the earlier text never comes back over the later one, whether
    // that landed or failed too.
    void anEarlierSaveFailingKeepsNoOlderText_data()
    {
        QTest::addColumn<bool>("laterLands");
        QTest::newRow("the later save lands") << true;
        QTest::newRow("the later save fails too") << false;
    }
    void anEarlierSaveFailingKeepsNoOlderText()
    {
        QFETCH(bool, laterLands);
        const QString path = QStringLiteral("r.md");
        auto screen = withNoteOpen(path, QStringLiteral("# R\n"));
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 RestOverride{.answer = RestAnswer{500, "{}"}, .stall = true, .once = true});
        const std::optional<QString> first = editAndType(*screen, QStringLiteral("one"));
        QVERIFY(first);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());
        if (!laterLands)
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held(RestAnswer{500, "{}"}));
        // The editor's Cancel while the save is out; then Edit again on the text on its way.
        QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);
        const std::optional<QString> second = editAndType(*screen, QStringLiteral(" two"));
        QCOMPARE(second, *first + QStringLiteral(" two"));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        if (!laterLands)
            QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        if (!laterLands) {
            QVERIFY(held.wait());
            QCOMPARE(service->releaseHeldAnswers(), 1);
        }
        // Ended, and what came of each told: the user's next click comes after that.
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(postedEventsRan());
        QVERIFY(RestReplies::waitUntilFinished());
        QCOMPARE(stored(path), laterLands ? *second : QStringLiteral("# R\n"));
        QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
        if (laterLands) {
            QVERIFY(screen->close());
            return;
        }
        // The later text is what Edit opens on, and what the question's Save writes.
        service->clearRestOverrides();
        QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
        QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *second);
        QVERIFY(!screen->close());
        QVERIFY(answerQuestion(*screen, QStringLiteral("Save")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(path), *second);
    }

    // A text typed back to what the service held, while a save of another text is still on its
    // way, is not taken as saved: leaving the editor keeps it, and the save landing after does
    // not take its place.
    void aTextTypedBackWhileASaveIsOutIsKept()
    {
        const QString path = QStringLiteral("h.md");
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, QStringLiteral("# H\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{.stall = true, .once = true});
        QVERIFY(editAndType(*screen, QStringLiteral("x")));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());
        QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
        QVERIFY(editAndType(*screen, QString()));
        QTest::keyClick(rawEditor(*screen), Qt::Key_Backspace);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), QStringLiteral("# H\n"));

        screen->chatBody()->props().onTapLink(QStringLiteral("other.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        QTRY_COMPARE(barTexts(bars), QStringList{QStringLiteral("Changes kept, not saved: h.md")});
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QTRY_COMPARE(stored(path), QStringLiteral("# H\nx"));

        QVERIFY(!screen->close());
        QCOMPARE(questionText(*screen), question(path, QStringLiteral("Save them before closing?")));
        QVERIFY(answerQuestion(*screen, QStringLiteral("Save")));
        QTRY_VERIFY(!screen->isVisible());
        QCOMPARE(stored(path), QStringLiteral("# H\n"));
    }

    // Logging out while typed text is on its way waits for it, saying so: landed, the user is
    // logged out; failed, the login stays with the text, told.
    void loggingOutWaitsForTypedTextOnItsWay_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("lands") << 200;
        QTest::newRow("fails") << 500;
    }
    void loggingOutWaitsForTypedTextOnItsWay()
    {
        QFETCH(int, status);
        const QString path = QStringLiteral("w.md");
        auto screen = withNoteOpen(path, QStringLiteral("# W\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 status == 200 ? RestOverride::held() : RestOverride::held(RestAnswer{status, "{}"}));
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("typed"));
        QVERIFY(typed);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());

        screen->appBar()->props().onLogout();
        QVERIFY(!screen->unsavedQuestion());
        QTRY_VERIFY(barTexts(bars).contains(ChatScreen::loggingOutText));
        QVERIFY(screen->session().isLoggedIn());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        if (status == 200) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(stored(path), *typed);
            return;
        }
        QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
    }

    // An editor save whose answer was lost, and whose outcome a later read shows landed, is told
    // as saved; it closes the editor only where nothing was typed since.
    void anEditorSaveSettledAsArrivedIsTold_data()
    {
        QTest::addColumn<bool>("typedSince");
        QTest::newRow("nothing typed since") << false;
        QTest::newRow("typed since") << true;
    }
    void anEditorSaveSettledAsArrivedIsTold()
    {
        QFETCH(bool, typedSince);
        const QString path = QStringLiteral("u.md");
        auto screen = withNoteOpen(path, QStringLiteral("# U\n"));
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::dropped());
        service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("more"));
        QVERIFY(typed);
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(barsShown(*screen, shown, {QStringLiteral("Error saving note: it is not known whether the change arrived")}));
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QTRY_VERIFY(rawEditor(*screen) && rawEditor(*screen)->isVisible());
        if (typedSince)
            QTest::keyClicks(rawEditor(*screen), QStringLiteral("!"));

        service->clearRestOverrides();
        screen->session().fetchConversations();
        QVERIFY(barsShown(*screen, shown,
                          {QStringLiteral("Error saving note: it is not known whether the change arrived"),
                           QStringLiteral("Note saved: u.md")}));
        QCOMPARE(stored(path), *typed);
        QCOMPARE(screen->notesPanelProps().isEditingRawNote, typedSince);
        if (typedSince)
            QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed + QStringLiteral("!"));
    }

    // A write whose outcome is unknown is read again on its own while the service stays out of
    // reach for it, further apart each time, and the view then shows what the service holds.
    void anUnknownIsReadAgainOnABackoff()
    {
        ManualRequestClock clock;
        const QString path = QStringLiteral("d.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy shown(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        // The tick's answer is lost before the service took it, and the read after it fails.
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{.dropAnswer = true});
        service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
        QVERIFY(clickTask(*screen, QStringLiteral("a")));
        QVERIFY(barsShown(*screen, shown, {QStringLiteral("Error saving note: it is not known whether the change arrived")}));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QCOMPARE(drawnStates(*screen), QList<bool>{true});

        // The first read again still fails.
        const qsizetype reads = requestsFor("GET", QStringLiteral("/notes/") + path);
        clock.advance(5s);
        QTRY_COMPARE(requestsFor("GET", QStringLiteral("/notes/") + path), reads + 1);
        QTRY_VERIFY(RestReplies::open(QStringLiteral("/notes/") + path).empty());
        QVERIFY(screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));

        // The next comes later, and settles it.
        service->clearRestOverrides();
        clock.advance(5s);
        QVERIFY(RestReplies::open(QStringLiteral("/notes/") + path).empty());
        clock.advance(10s);
        QTRY_VERIFY(!screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));
        QTRY_COMPARE(drawnStates(*screen), QList<bool>{false});
        QVERIFY(barsShown(*screen, shown,
                          {QStringLiteral("Error saving note: it is not known whether the change arrived"),
                           QStringLiteral("Error saving note: the change did not arrive")}));
        QCOMPARE(stored(path), QStringLiteral("- [ ] a\n"));
    }

    // A tree read that comes back after the user opened a note and its editor during it leaves
    // the editor open with what was typed.
    void aTreeReadKeepsAnEditorOpenedDuringIt()
    {
        const QString path = QStringLiteral("t.md");
        putNote(path, QStringLiteral("# T\n"));
        auto screen = withPanelOpen();
        QVERIFY(screen);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("GET", QStringLiteral("/notes/"), RestOverride{.stall = true, .once = true});
        screen->notesPanelProps().onRefresh();
        QVERIFY(held.wait());

        screen->chatBody()->props().onTapLink(path);
        QTRY_VERIFY(noteShown(*screen, path));
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("typed"));
        QCOMPARE(typed, QStringLiteral("# T\ntyped"));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->notesPanelProps().isNotesLoading);
        QTRY_VERIFY(RestReplies::open().empty());

        QCOMPARE(screen->notesPanelProps().selectedNotePath, path);
        QVERIFY(screen->notesPanelProps().isEditingRawNote);
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
        QCOMPARE(rawEditor(*screen)->toPlainText(), *typed);
    }

    // A tick made on a note while a text typed for it is kept is carried into that text: saving
    // it later, from the closing question or from Edit, keeps the tick. A task line the user
    // rewrote keeps what was typed; a tick that failed, or was read as lost after its answer
    // was, is not carried.
    void aTickAfterKeepingIsNotUndone_data()
    {
        QTest::addColumn<QString>("saveFrom");
        QTest::addColumn<bool>("rewrite");
        QTest::addColumn<QString>("tick");
        QTest::newRow("saved from the question") << "question" << false << "lands";
        QTest::newRow("saved from Edit") << "edit" << false << "lands";
        QTest::newRow("the task line rewritten") << "question" << true << "lands";
        QTest::newRow("the tick fails") << "edit" << false << "fails";
        QTest::newRow("the tick's answer is lost, and so was the tick") << "question" << false << "lost";
    }
    void aTickAfterKeepingIsNotUndone()
    {
        QFETCH(QString, saveFrom);
        QFETCH(bool, rewrite);
        QFETCH(QString, tick);
        const QString path = QStringLiteral("c.md");
        const QString body = QStringLiteral("- [ ] t\nbody");
        putNote(QStringLiteral("other.md"), QStringLiteral("# Other\n"));
        auto screen = withNoteOpen(path, frontMatter + body);
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        std::optional<QString> typed = editAndType(*screen, QStringLiteral("\ntyped"));
        QVERIFY(typed);
        if (rewrite) {
            rawEditor(*screen)->moveCursor(QTextCursor::Start);
            QTest::keyClicks(rawEditor(*screen), QStringLiteral("x"));
            typed = screen->noteViewProps().rawNoteController->text();
        }
        screen->chatBody()->props().onTapLink(QStringLiteral("other.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("other.md")));
        // Back on the note, it shows what the service holds and says a text is kept for it.
        screen->chatBody()->props().onTapLink(path);
        QTRY_VERIFY(noteShown(*screen, path));
        QCOMPARE(screen->noteViewProps().selectedNoteContent, body);
        QVERIFY(barsShown(*screen, bars, {QStringLiteral("Changes kept, not saved: c.md"),
                                          QStringLiteral("Changes kept, not saved: c.md")}));

        const bool tickFails = tick != QLatin1String("lands");
        if (tick == QLatin1String("fails")) {
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                     RestOverride{.answer = RestAnswer{500, "{}"}, .once = true});
        } else if (tick == QLatin1String("lost")) {
            // Lost before the service took it, and the read after it fails: nobody knows, until
            // the service answers again and a read tells.
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{.dropAnswer = true});
            service->setRestOverride("GET", QStringLiteral("/notes/") + path, RestOverride{RestAnswer{503, "{}"}});
        }
        QVERIFY(clickTask(*screen, QStringLiteral("t")));
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        if (tick == QLatin1String("lost")) {
            QVERIFY(barsShown(*screen, bars,
                              {QStringLiteral("Changes kept, not saved: c.md"), QStringLiteral("Changes kept, not saved: c.md"),
                               QStringLiteral("Error saving note: it is not known whether the change arrived")}));
            service->clearRestOverrides();
            screen->session().fetchConversations();
            QTRY_VERIFY(!screen->noteWrites().hasUnknowns(ChatScreenFixture::annName));
        }
        QCOMPARE(stored(path), frontMatter + (tickFails ? body : QStringLiteral("- [x] t\nbody")));
        QTRY_COMPARE(drawnStates(*screen), QList<bool>{!tickFails});
        const QString expected =
            tickFails || rewrite ? *typed : QStringLiteral("- [x] t\nbody\ntyped");

        if (saveFrom == QLatin1String("question")) {
            QVERIFY(!screen->close());
            QCOMPARE(questionText(*screen), question(path, QStringLiteral("Save them before closing?")));
            QVERIFY(answerQuestion(*screen, QStringLiteral("Save")));
            QTRY_VERIFY(!screen->isVisible());
        } else {
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
            QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(rawEditor(*screen)->toPlainText(), expected);
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
            QTRY_VERIFY(!screen->notesPanelProps().isEditingRawNote);
        }
        QTRY_COMPARE(stored(path), frontMatter + expected);
    }

    // A save that fails while a later text of its note is on its way keeps nothing: Edit opens
    // on the later text, and closing asks nothing but waits for it, so the older text never
    // goes after the newer one.
    void anOlderSaveFailingUnderANewerOneKeepsNothing_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("Edit") << "edit";
        QTest::newRow("closing") << "close";
    }
    void anOlderSaveFailingUnderANewerOneKeepsNothing()
    {
        QFETCH(QString, then);
        const QString path = QStringLiteral("r.md");
        auto screen = withNoteOpen(path, QStringLiteral("# R\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 RestOverride{.answer = RestAnswer{500, "{}"}, .stall = true, .once = true});
        const std::optional<QString> first = editAndType(*screen, QStringLiteral("one"));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());
        // Backed out of the spinner, Edit on the text on its way, typed on and saved again.
        QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride::held());
        const std::optional<QString> second = editAndType(*screen, QStringLiteral(" two"));
        QCOMPARE(second, *first + QStringLiteral(" two"));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
        QVERIFY(!screen->notesPanelProps().isEditingRawNote);

        // The first fails; the second goes out and is held.
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(held.wait());
        QVERIFY(barsShown(*screen, bars, {QStringLiteral("Failed to save note: 500 {}")}));
        if (then == QLatin1String("edit")) {
            QVERIFY(clickHeader(*screen, QStringLiteral("Edit Raw Markdown")));
            QTRY_VERIFY(screen->notesPanelProps().isEditingRawNote);
            QCOMPARE(rawEditor(*screen)->toPlainText(), *second);
            QTest::mouseClick(panelContent(*screen)->backButton(), Qt::LeftButton);
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(!screen->noteWrites().isUnderWay());
            QVERIFY(screen->close());
        } else {
            QVERIFY(!screen->close());
            QVERIFY(!screen->unsavedQuestion());
            QVERIFY(barsShown(*screen, bars, {QStringLiteral("Failed to save note: 500 {}"), ChatScreen::closingText}));
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(!screen->isVisible());
        }
        QVERIFY(RestReplies::waitUntilFinished());
        QCOMPARE(savedTexts(path), (QStringList{*first, *second}));
        QCOMPARE(stored(path), *second);
    }

    // Logging out while a save of typed text is on its way waits; typed text in another note
    // then asks. Save waits for the saves it sent and for the one before, and logs out once
    // they landed; a failure stays logged in with the text. Discard drops only the note it
    // named and still waits; a text kept while the question was up is asked about next.
    void theLogoutQuestionAfterAWaitingLogout_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("aStatus");
        QTest::addColumn<int>("bStatus");
        QTest::newRow("saved") << "Save" << 200 << 200;
        QTest::newRow("saved, the named save fails") << "Save" << 200 << 500;
        QTest::newRow("saved, the earlier save fails") << "Save" << 500 << 200;
        QTest::newRow("discarded") << "Discard" << 200 << 200;
        QTest::newRow("discarded, the earlier save failed while asked") << "Discard" << 500 << 200;
    }
    void theLogoutQuestionAfterAWaitingLogout()
    {
        QFETCH(QString, answer);
        QFETCH(int, aStatus);
        QFETCH(int, bStatus);
        const QString a = QStringLiteral("a.md");
        const QString b = QStringLiteral("b.md");
        putNote(b, QStringLiteral("# B\n"));
        auto screen = withNoteOpen(a, QStringLiteral("# A\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        const auto holdPut = [&](const QString &path, int status) {
            service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                     status == 200 ? RestOverride::held() : RestOverride::held(RestAnswer{status, "{}"}));
        };
        holdPut(a, aStatus);
        const std::optional<QString> typedA = editAndType(*screen, QStringLiteral("typed a"));
        QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        QVERIFY(held.wait());
        screen->appBar()->props().onLogout();
        QVERIFY(barsShown(*screen, bars, {ChatScreen::loggingOutText}));
        QVERIFY(screen->session().isLoggedIn());

        screen->chatBody()->props().onTapLink(b);
        QTRY_VERIFY(noteShown(*screen, b));
        holdPut(b, bStatus);
        const std::optional<QString> typedB = editAndType(*screen, QStringLiteral("typed b"));
        QVERIFY(typedA && typedB);
        screen->appBar()->props().onLogout();
        QCOMPARE(questionText(*screen), question(b, QStringLiteral("Save them before logging out?")));
        const bool failsWhileAsked = answer == QLatin1String("Discard") && aStatus != 200;
        if (failsWhileAsked) {
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
        }
        QVERIFY(answerQuestion(*screen, answer));

        if (failsWhileAsked) {
            // The text kept from the failure was never named: it is asked about now.
            QTRY_COMPARE(questionText(*screen), question(a, QStringLiteral("Save them before logging out?")));
            QVERIFY(screen->session().isLoggedIn());
            QVERIFY(answerQuestion(*screen, QStringLiteral("Discard")));
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(stored(a), QStringLiteral("# A\n"));
            QCOMPARE(stored(b), QStringLiteral("# B\n"));
            return;
        }
        if (answer == QLatin1String("Save"))
            QTRY_COMPARE(held.size(), 2);
        // Nothing goes while the saves are out; Discard waits as a press with nothing unsaved.
        QVERIFY(screen->session().isLoggedIn());
        if (answer == QLatin1String("Discard"))
            QTRY_COMPARE(barTexts(bars).count(ChatScreen::loggingOutText), 2);
        QCOMPARE(service->releaseHeldAnswers(), answer == QLatin1String("Save") ? 2 : 1);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        const bool saved = answer == QLatin1String("Save");
        if (aStatus == 200 && bStatus == 200) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(stored(a), *typedA);
            QCOMPARE(stored(b), saved ? *typedB : QStringLiteral("# B\n"));
            return;
        }
        // A failure was told, and the login stays with the text.
        QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(!screen->unsavedQuestion());
        QCOMPARE(stored(a), aStatus == 200 ? *typedA : QStringLiteral("# A\n"));
        QCOMPARE(stored(b), bStatus == 200 ? *typedB : QStringLiteral("# B\n"));
        screen->appBar()->props().onLogout();
        QCOMPARE(questionText(*screen), question(aStatus == 200 ? b : a, QStringLiteral("Save them before logging out?")));
    }

    // A press while an earlier one waits, with text typed since, asks. Cancel ends the leaving
    // that waited: once the writes are over, nothing comes back by itself and nobody is logged
    // out. Save waits for what it sent and for what the earlier press waited for, then goes;
    // Discard drops the text and waits as a press with nothing unsaved would.
    void theQuestionAfterAnEarlierPress_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("answer");
        QTest::newRow("close waits for a tick, close, Cancel") << "close" << "close" << "Cancel";
        QTest::newRow("close waits for a tick, close, Save") << "close" << "close" << "Save";
        QTest::newRow("close waits for a tick, close, Discard") << "close" << "close" << "Discard";
        QTest::newRow("logout waits for a save, logout, Cancel") << "logout" << "logout" << "Cancel";
        QTest::newRow("logout waits for a save, close, Cancel") << "logout" << "close" << "Cancel";
        QTest::newRow("logout waits for a save, close, Save") << "logout" << "close" << "Save";
    }
    void theQuestionAfterAnEarlierPress()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, answer);
        const QString path = QStringLiteral("c.md");
        putNote(QStringLiteral("d.md"), QStringLiteral("# D\n"));
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy hidden(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarHidden);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path, RestOverride{.stall = true, .once = true});
        const auto press = [&](const QString &which) {
            if (which == QLatin1String("close"))
                QVERIFY(!screen->close());
            else
                screen->appBar()->props().onLogout();
        };
        const QString bar = first == QLatin1String("close") ? ChatScreen::closingText : ChatScreen::loggingOutText;
        if (first == QLatin1String("close")) {
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
        } else {
            QVERIFY(editAndType(*screen, QStringLiteral("typed")));
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        }
        QVERIFY(held.wait());
        press(first);
        QTRY_VERIFY(barTexts(bars).contains(bar));

        screen->chatBody()->props().onTapLink(QStringLiteral("d.md"));
        QTRY_VERIFY(noteShown(*screen, QStringLiteral("d.md")));
        const std::optional<QString> typed = editAndType(*screen, QStringLiteral("more"));
        QVERIFY(typed);
        press(second);
        QCOMPARE(questionText(*screen), question(QStringLiteral("d.md"), second == QLatin1String("close")
                                                                            ? QStringLiteral("Save them before closing?")
                                                                            : QStringLiteral("Save them before logging out?")));
        QVERIFY(answerQuestion(*screen, answer));
        QTRY_VERIFY(barTexts(hidden).contains(bar));
        const bool closes = second == QLatin1String("close");
        if (answer != QLatin1String("Cancel")) {
            // It waits, saying so, for the write the first press waited for.
            const QString waiting = closes ? ChatScreen::closingText : ChatScreen::loggingOutText;
            QTRY_COMPARE(barTexts(bars).count(waiting), first == second ? 2 : 1);
            if (answer == QLatin1String("Save"))
                QTRY_COMPARE(stored(QStringLiteral("d.md")), *typed);
            QVERIFY(postedEventsRan());
            QVERIFY(screen->isVisible());
            QVERIFY(screen->session().isLoggedIn());
            QCOMPARE(service->releaseHeldAnswers(), 1);
            QTRY_VERIFY(!screen->isVisible());
            QCOMPARE(stored(QStringLiteral("d.md")), answer == QLatin1String("Save") ? *typed : QStringLiteral("# D\n"));
            return;
        }
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!screen->noteWrites().isUnderWay());
        QVERIFY(postedEventsRan());
        QVERIFY(screen->isVisible());
        QVERIFY(screen->session().isLoggedIn());
        QVERIFY(!screen->unsavedQuestion());
        QCOMPARE(screen->noteViewProps().rawNoteController->text(), *typed);
        QCOMPARE(barTexts(bars).count(bar), 1);
    }

    // A write made under an earlier login that fails while this login leaves is told, but
    // neither ends nor cancels the leaving: closing goes on and closes, and logging out asks
    // about the text the failure kept.
    void aWriteOfAnEarlierLoginLeavesTheLeaving_data()
    {
        QTest::addColumn<QString>("leaving");
        QTest::newRow("close, a tick fails") << "close";
        QTest::newRow("logout, a save fails") << "logout";
    }
    void aWriteOfAnEarlierLoginLeavesTheLeaving()
    {
        QFETCH(QString, leaving);
        const QString path = QStringLiteral("e.md");
        auto screen = withNoteOpen(path, QStringLiteral("- [ ] a\n"));
        QVERIFY(screen);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        service->setRestOverride("PUT", QStringLiteral("/notes/") + path,
                                 RestOverride{.answer = RestAnswer{500, "{}"}, .stall = true, .once = true});
        const bool close = leaving == QLatin1String("close");
        if (close) {
            QVERIFY(clickTask(*screen, QStringLiteral("a")));
        } else {
            QVERIFY(editAndType(*screen, QStringLiteral("typed")));
            QVERIFY(clickHeader(*screen, QStringLiteral("Save Note")));
        }
        QVERIFY(held.wait());
        // A tick does not hold a logout; a save of typed text holds the first press only.
        screen->appBar()->props().onLogout();
        if (!close)
            screen->appBar()->props().onLogout();
        QTRY_VERIFY(!screen->session().isLoggedIn());
        QVERIFY(logIn(*screen, ChatScreenFixture::annName, ChatScreenFixture::annPassword));

        if (close)
            QVERIFY(!screen->close());
        else
            screen->appBar()->props().onLogout();
        QTRY_VERIFY(barTexts(bars).contains(close ? ChatScreen::closingText : ChatScreen::loggingOutText));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(barTexts(bars).contains(QStringLiteral("Failed to save note: 500 {}")));
        if (close) {
            QTRY_VERIFY(!screen->isVisible());
        } else {
            QTRY_COMPARE(questionText(*screen), question(path, QStringLiteral("Save them before logging out?")));
            QVERIFY(screen->session().isLoggedIn());
        }
        QCOMPARE(stored(path), QStringLiteral("- [ ] a\n"));
    }
};

QTEST_MAIN(TestChatScreenUnsavedNotes)
#include "test_chat_screen_unsaved_notes.moc"
