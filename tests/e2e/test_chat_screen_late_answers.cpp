// REST answers that come too late to act on, for every request the chat screen makes: answers to
// an earlier login of another user (a refusal included) leave the next user's session and notes
// alone, and answers that come after the screen has gone change and ask for nothing. The local
// service holds each answer until the test releases it; the test then waits until the client has
// heard it.
#include "../support/rest_replies.h"
#include "chat_screen.h"
#include "chat_screen_fixture.h"
#include "local_service.h"
#include "services/timezone_service.h"
#include "widgets/message_bar_host.h"

#include <QSignalSpy>
#include <QTest>

using ChatScreenFixture::annName;
using ChatScreenFixture::annPassword;
using ChatScreenFixture::bobName;
using ChatScreenFixture::bobPassword;

class TestChatScreenLateAnswers : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = std::make_unique<ChatScreen>();
        screen->resize(900, 700);
        screen->show();
        const bool ready = ChatScreenFixture::logIn(*screen, annName, annPassword, [&] {
            return !screen->session().conversationService().isLoadingConversations && TimezoneService::lastSentTimezone;
        });
        return ready ? std::move(screen) : nullptr;
    }

    // The route a data row names: "/conversations/*" is the open conversation's name.
    static QString routeOf(const ChatScreen &screen, const QString &path)
    {
        return path.endsWith(QLatin1Char('*')) ? QStringLiteral("/conversations/%1/name")
                                                     .arg(*screen.session().conversationService().currentConversationId)
                                               : path;
    }

    // Starts the operation whose request goes to `method` `path`, as the screen's user does.
    static void startRequest(ChatScreen &screen, const QByteArray &method, const QString &path)
    {
        ChatSession &session = screen.session();
        if (path == QLatin1String("/user/timezone"))
            session.updateTimezoneOnServer(QStringLiteral("Asia/Tokyo"));
        else if (path == QLatin1String("/notes/"))
            screen.fetchNotesTree();
        else if (path.startsWith(QLatin1String("/notes/")))
            screen.openNote(path.mid(7));
        else if (method == "POST")
            session.createNewConversation();
        else if (method == "PUT")
            session.renameConversationOnServer(*session.conversationService().currentConversationId,
                                               QStringLiteral("Later"));
        else
            session.fetchConversations();
    }

    // Holds the answer to the next `method` `target` request (as `status` when given), starts the
    // request and waits until the service holds it.
    bool holdAnswer(ChatScreen &screen, const QByteArray &method, const QString &path, int status = 200)
    {
        RestOverride held;
        held.stall = true;
        if (status != 200)
            held.answer = RestAnswer{status, QByteArray("{}")};
        service->setRestOverride(method, routeOf(screen, path), held);
        QSignalSpy heldAnswers(service.get(), &LocalService::restAnswerHeld);
        startRequest(screen, method, path);
        const bool isHeld = heldAnswers.wait(5000);
        service->clearRestOverrides();
        return isHeld;
    }

    // Lets the held answer go and waits until the client has heard it.
    bool releaseAnswer()
    {
        return service->releaseHeldAnswers() == 1 && RestReplies::waitUntilFinished();
    }

private Q_SLOTS:
    void init()
    {
        service = ChatScreenFixture::startServiceForAnnAndBob();
        QVERIFY(service);
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    void answersOfAnEarlierLoginAreDropped_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::newRow("list") << QByteArray("GET") << QStringLiteral("/conversations") << 200;
        QTest::newRow("list, 401") << QByteArray("GET") << QStringLiteral("/conversations") << 401;
        QTest::newRow("create, 401") << QByteArray("POST") << QStringLiteral("/conversations") << 401;
        QTest::newRow("rename, 401") << QByteArray("PUT") << QStringLiteral("/conversations/*") << 401;
        QTest::newRow("rename refused") << QByteArray("PUT") << QStringLiteral("/conversations/*") << 500;
        QTest::newRow("time zone, 401") << QByteArray("PUT") << QStringLiteral("/user/timezone") << 401;
        QTest::newRow("notes tree") << QByteArray("GET") << QStringLiteral("/notes/") << 200;
        QTest::newRow("notes tree, 401") << QByteArray("GET") << QStringLiteral("/notes/") << 401;
        QTest::newRow("note") << QByteArray("GET") << QStringLiteral("/notes/Welcome.md") << 200;
        QTest::newRow("note, 401") << QByteArray("GET") << QStringLiteral("/notes/Welcome.md") << 401;
    }
    void answersOfAnEarlierLoginAreDropped()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        auto screen = loggedIn();
        QVERIFY(screen);
        QVERIFY(holdAnswer(*screen, method, path, status));
        screen->appBar()->props().onLogout();
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        QVERIFY(ChatScreenFixture::logIn(*screen, bobName, bobPassword,
                                         [&] { return !screen->session().conversationService().isLoadingConversations; }));
        const std::vector<ConversationInfo> bobsList = screen->session().conversationService().conversations;
        const std::size_t messages = screen->session().messageService().messages().size();

        QVERIFY(releaseAnswer());
        QVERIFY(screen->session().isLoggedIn());
        QCOMPARE(screen->session().username(), bobName);
        QCOMPARE(screen->session().conversationService().conversations, bobsList);
        QCOMPARE(screen->session().messageService().messages().size(), messages);
        const NotesPanelContent::Props notes = screen->notesPanelProps();
        QVERIFY(notes.notesTree.isEmpty());
        QVERIFY(!notes.isNotesLoading);
        QVERIFY(!notes.selectedNotePath);
        QVERIFY(!screen->noteViewProps().selectedNoteContent);
        QVERIFY(!screen->noteViewProps().isNoteContentLoading);
        QCOMPARE(bars.size(), 0);
    }

    void lateAnswersAfterTheEnd_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::newRow("create") << QByteArray("POST") << QStringLiteral("/conversations");
        QTest::newRow("rename") << QByteArray("PUT") << QStringLiteral("/conversations/*");
        QTest::newRow("list") << QByteArray("GET") << QStringLiteral("/conversations");
        QTest::newRow("notes tree") << QByteArray("GET") << QStringLiteral("/notes/");
        QTest::newRow("note") << QByteArray("GET") << QStringLiteral("/notes/Welcome.md");
    }
    void lateAnswersAfterTheEnd()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        auto screen = loggedIn();
        QVERIFY(screen);
        // A note is open: a tree that came back would reopen it, a creation or a rename would
        // fetch the list again.
        const auto opened = std::make_shared<bool>(false);
        screen->openNote(QStringLiteral("Welcome.md")).then([opened] { *opened = true; });
        QTRY_VERIFY(*opened && screen->noteViewProps().selectedNoteContent);
        QVERIFY(holdAnswer(*screen, method, path));
        screen.reset();
        QVERIFY(releaseAnswer());
        // A request made on the answer would be under way now.
        QVERIFY(RestReplies::open().empty());
        QTRY_VERIFY(service->sessions(annName).empty());
    }
};

QTEST_MAIN(TestChatScreenLateAnswers)
#include "test_chat_screen_late_answers.moc"
