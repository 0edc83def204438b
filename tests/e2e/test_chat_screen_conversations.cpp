// The chat screen's conversation operations against the local service over loopback: creating,
// switching, reloading and renaming conversations, the drawer's refetch after a reload, answers
// to tool approvals.
#include "../support/log_capture.h"
#include "../support/rest_replies.h"
#include "chat_screen_fixture.h"
#include "chat_screen.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/message_bar_host.h"
#include "widgets/slide_over_drawer.h"
#include "auto_direction_textfield.h"
#include "ws_session.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

using ChatScreenFixture::annName;
using ChatScreenFixture::annPassword;
using ChatScreenFixture::bobName;
using ChatScreenFixture::bobPassword;

// Counts the messages of one type in the chat's message list as it is at the call. The tests use
// it to check how many error bubbles or approval cards are shown at a given moment.
int countOf(const ChatScreen &screen, const QString &type)
{
    const auto &messages = screen.session().messageService().messages();
    return int(std::count_if(messages.begin(), messages.end(), [&](const ChatMessage &m) { return m.type == type; }));
}

// The texts of the error bubbles added from now on, oldest first; kept when a switch empties the
// chat afterwards.
std::shared_ptr<QStringList> errorBubbles(ChatScreen &screen)
{
    auto texts = std::make_shared<QStringList>();
    ChatSession &session = screen.session();
    // Takes front() as the message just added, so this relies on the list holding the newest
    // message first, as the tests below also assume. The session is the connection's context, so
    // the handler goes away with the session. The shared list lives on after the call, so the test
    // can still read the texts after a switch has emptied the chat.
    QObject::connect(&session, &ChatSession::messageAdded, &session, [texts, &session] {
        const ChatMessage &newest = session.messageService().messages().front();
        if (newest.type == QLatin1String("error"))
            *texts << newest.text();
    });
    return texts;
}

// Builds an override that answers with this status and body. With takeEffect true, the service
// still carries out the request behind the faked answer, so in createAnswers its conversation
// count grows by one.
RestOverride answered(int status, QByteArray body, bool takeEffect = false)
{
    return {.answer = RestAnswer{status, std::move(body)}, .takeEffect = takeEffect};
}

} // namespace

// Registers RestOverride with the meta-type system so it can serve as a QTest data column and be
// read back with QFETCH.
Q_DECLARE_METATYPE(RestOverride)

class TestChatScreenConversations : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    // Dereferences the service's record for ann without a check. init adds ann before every test,
    // so the record is there.
    LocalUser &ann() { return *service->user(annName); }

    // Login counts as done only once the conversation list has stopped loading and the drawer
    // exists. Each test therefore starts with the login's own list fetch finished.
    static bool logIn(ChatScreen &screen, const QString &name, const QString &password)
    {
        return ChatScreenFixture::logIn(screen, name, password, [&] {
            return !screen.session().conversationService().isLoadingConversations && screen.conversationsDrawer();
        });
    }

    // Returns nullptr when the login fails, which is why every test begins with QVERIFY(screen).
    // The screen is shown so that its widgets get a size and can take focus, as the rename test
    // checks.
    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = std::make_unique<ChatScreen>();
        screen->resize(900, 700);
        screen->show();
        return logIn(*screen, annName, annPassword) ? std::move(screen) : nullptr;
    }

    // The frames of `type` that the client sent on its current connection, as sent.
    QStringList sentFrames(const char *type) const
    {
        QStringList found;
        for (const WsSession *session : service->sessions(annName))
            for (const QString &text : session->receivedFrames())
                if (const Json frame = Json::parse(text.toStdString(), nullptr, false);
                    frame.is_object() && frame.value("type", std::string()) == type)
                    found << text;
                else if (!frame.is_object())
                    qWarning() << "odd frame" << text;
        return found;
    }

    // Matches both the method and the exact raw path. Tests take this count before an action and
    // compare it after, so only the requests caused by that action are counted.
    qsizetype requestsTo(const QByteArray &method, const QString &path) const
    {
        const auto &requests = service->restRequests();
        return std::count_if(requests.begin(), requests.end(), [&](const RestRequest &request) {
            return request.method == method && request.rawPath == path;
        });
    }

    // Gives the exact text of a frame that holds only a type and an id, with the id written as a
    // bare JSON number. For example, ("switch_conversation", 7) gives
    // {"type":"switch_conversation","conversation_id":7}.
    static QString frameText(const char *type, qint64 id)
    {
        return QStringLiteral("{\"type\":\"%1\",\"conversation_id\":%2}").arg(QLatin1String(type)).arg(id);
    }

private Q_SLOTS:
    // Qt runs init before each test function and before each data row, so overrides, held answers
    // and recorded requests never carry over from one test to the next.
    void init()
    {
        service = std::make_unique<LocalService>();
        // Two conversations, "Project notes" (newest, opened at login) and "Welcome".
        LocalUser &user = service->addUser(annName, annPassword);
        // Only the older conversation, at the back of the list, gets a history: one user message.
        // switchResetsTheChatAndAsksForTheHistory later expects exactly this "Older chat" message
        // after switching to it.
        user.conversations.back().history = Json::parse(R"([
            {"text": "Older chat", "isUser": true, "type": "user", "timestamp": "2026-01-01T12:00:00"}
        ])");
        service->addUser(bobName, bobPassword);
        // If the service fails to start, the test function stops here, before any screen is made.
        QVERIFY(ChatScreenFixture::startService(*service));
    }
    // cleanup runs after every test function, failed ones too, so the service is stopped each
    // time.
    void cleanup() { ChatScreenFixture::stopService(service); }

    // The service pushes the new conversation while the list is fetched again; then the screen
    // switches to it and the drawer, open throughout, closes.
    void createSwitchesToTheNewConversation()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        // The size of the list the client knows, taken before the create; the push must add
        // exactly one entry to it.
        const std::size_t before = screen->session().conversationService().conversations.size();
        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));
        SlideOverDrawer *drawer = screen->conversationsDrawer();
        drawer->open();
        // Holds the answer to the list refetch, so the test can look at the state between the
        // service's push and the list's arrival.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride::held());
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);

        screen->session().createNewConversation();
        // The push comes first: listed at the top with no unread count, not yet current.
        QTRY_COMPARE(held.size(), 1);
        QTRY_COMPARE(screen->session().conversationService().conversations.size(), before + 1);
        // The service puts a new conversation at the front of its own list, so the front entry is
        // the one just created.
        const qint64 created = ann().conversations.front().id;
        QCOMPARE(screen->session().conversationService().conversations.front().id, created);
        // The default of -1 tells a missing entry apart from a real count of zero, so this passes
        // only if the push stored an entry of 0.
        QCOMPARE(screen->session().conversationService().unreadCounts.value(created, -1), 0);
        QVERIFY(screen->session().conversationService().currentConversationId != created);
        QVERIFY(drawer->isOpen());

        // Overrides are cleared before the held answer is released, so any later list fetch is
        // answered normally. releaseHeldAnswers returns how many answers it let go.
        service->clearRestOverrides();
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(screen->session().conversationService().currentConversationId, created);
        QVERIFY(!drawer->isOpen());
        QCOMPARE(requestsTo("POST", QStringLiteral("/conversations")), 1);
        // The create causes exactly one refetch of the list on top of the fetches that came
        // before.
        QCOMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + 1);
        QTRY_COMPARE(sentFrames("switch_conversation"), QStringList{frameText("switch_conversation", created)});
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        // A conversation just created has no history, so the chat stays empty once its load ends.
        QVERIFY(screen->session().messageService().messages().empty());
    }

    // isLoadingHistory is set directly on the service, with no load really running. The create
    // must still refetch the list and show the new conversation first, but it must not switch to
    // it or send a switch frame.
    void createWhileHistoryLoadsOnlyLists()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        const auto current = screen->session().conversationService().currentConversationId;
        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));
        screen->session().conversationService().isLoadingHistory = true;
        screen->session().createNewConversation();
        QTRY_COMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + 1);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingConversations);
        QCOMPARE(screen->session().conversationService().conversations.front().id, ann().conversations.front().id);
        QCOMPARE(screen->session().conversationService().currentConversationId, current);
        QVERIFY(sentFrames("switch_conversation").isEmpty());
    }

    // Answers that say what happened are acted on at once. One that is lost or cannot be read
    // may hide a conversation the service made: the list settles it, so a conversation made is
    // switched to without an error (and no second one is asked for), and none made shows the
    // error once the list has come.
    void createAnswers_data()
    {
        // The override applied to the POST that creates the conversation.
        QTest::addColumn<RestOverride>("post");
        // The start of the one error bubble's text; none: no error bubble.
        QTest::addColumn<QString>("bubble");
        // Whether the create fetches the list again before it finishes; the switches and loggedIn
        // columns say whether it ends on the new conversation and whether the session is still
        // logged in.
        QTest::addColumn<bool>("listedAgain");
        QTest::addColumn<bool>("switches");
        QTest::addColumn<bool>("loggedIn");
        // The id is sent as a JSON string rather than a number, so the client cannot take it as a
        // conversation id.
        const QByteArray textId = R"({"id": "9"})";
        // A 500 and a 401 are acted on at once, with no refetch. The 500 shows its error right
        // away; the 401 logs out.
        QTest::newRow("server error") << answered(500, "{}") << "Failed to create conversation: 500" << false << false
                                      << true;
        // A 201 with no id, or a null id, gets a refetch but neither a switch nor an error, since
        // the service made nothing.
        QTest::newRow("no id: listed again, no switch") << answered(201, "{}") << QString() << true << false << true;
        QTest::newRow("null id: listed again, no switch") << answered(201, R"({"id": null})") << QString() << true
                                                           << false << true;
        QTest::newRow("unauthorized") << answered(401, {}) << QString() << false << false << false;

        // The answer is dropped and nothing is made, so the error shows only after the list has
        // come back without a new conversation.
        QTest::newRow("lost, none made") << RestOverride{.answer = std::nullopt, .dropAnswer = true}
                                         << "Error creating conversation: " << true << false << true;
        // Only 201 counts as created. A 200 is reported with its status even when it carries an
        // id, and again only after the refetched list shows no new conversation.
        QTest::newRow("200 with an id, none made") << answered(200, R"({"id": 9})")
                                                   << "Failed to create conversation: 200" << true << false << true;
        QTest::newRow("200 not JSON, none made") << answered(200, "created!") << "Failed to create conversation: 200"
                                                 << true << false << true;
        QTest::newRow("201 not JSON, none made") << answered(201, "created!")
                                                 << "Error creating conversation: the body is not valid JSON" << true
                                                 << false << true;
        QTest::newRow("201 not an object, none made") << answered(201, "[9]")
                                                      << "Error creating conversation: expected a JSON object" << true
                                                      << false << true;
        QTest::newRow("text id, none made") << answered(201, textId) << "Error creating conversation" << true << false
                                            << true;

        // These rows repeat the unreadable answers above, but the service really creates the
        // conversation. The refetched list then reveals it and the client switches to it without
        // an error.
        QTest::newRow("lost, made") << RestOverride::dropped(true) << QString() << true << true << true;
        QTest::newRow("200 not JSON, made") << answered(200, "created!", true) << QString() << true << true << true;
        QTest::newRow("201 not JSON, made") << answered(201, "created!", true) << QString() << true << true << true;
        QTest::newRow("201 not an object, made") << answered(201, "[9]", true) << QString() << true << true << true;
        QTest::newRow("text id, made") << answered(201, textId, true) << QString() << true << true << true;
    }
    void createAnswers()
    {
        QFETCH(RestOverride, post);
        QFETCH(QString, bubble);
        QFETCH(bool, listedAgain);
        QFETCH(bool, switches);
        QFETCH(bool, loggedIn);
        // this-> is needed because the QFETCHed bool loggedIn hides the member function of the
        // same name.
        auto screen = this->loggedIn();
        QVERIFY(screen);
        const auto current = screen->session().conversationService().currentConversationId;
        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));
        // ann's conversation count on the service side, compared at the end against what the POST
        // override let happen.
        const std::size_t made = ann().conversations.size();
        const std::shared_ptr<QStringList> errors = errorBubbles(*screen);
        service->setRestOverride("POST", QStringLiteral("/conversations"), post);
        // A list fetched again is held, to show that the creation waits for it.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride::held());
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);

        // Held on the heap, so the continuation can still write to it if the test returns early,
        // as the logged-out branch does.
        const auto done = std::make_shared<bool>(false);
        screen->session().createNewConversation().then([done] { *done = true; });
        QTRY_VERIFY(requestsTo("POST", QStringLiteral("/conversations")) > 0);
        // A 401 ends the session, clears the list, and leaves nothing more to check.
        if (!loggedIn) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QVERIFY(screen->session().conversationService().conversations.empty());
            return;
        }
        if (listedAgain) {
            QTRY_COMPARE(held.size(), 1);
            QVERIFY(!*done);
            QVERIFY(screen->session().conversationService().isLoadingConversations);
            // Nothing is told before the list has said what happened.
            QCOMPARE(*errors, QStringList());
            // Letting the held list go is what allows the creation to finish.
            QCOMPARE(service->releaseHeldAnswers(), 1);
        }
        QTRY_VERIFY(*done);
        if (bubble.isEmpty()) {
            QCOMPARE(*errors, QStringList());
        } else {
            QCOMPARE(errors->size(), 1);
            QVERIFY2(errors->front().startsWith(bubble), qPrintable(errors->front()));
        }
        if (listedAgain)
            QVERIFY(!screen->session().conversationService().isLoadingConversations);
        // Zero held answers confirms that the rows acted on at once never fetched the list again.
        QCOMPARE(held.size(), listedAgain ? 1 : 0);
        QCOMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + (listedAgain ? 1 : 0));
        // Sent once: a repeat of a create whose answer was lost could make a second conversation.
        QCOMPARE(requestsTo("POST", QStringLiteral("/conversations")), 1);
        // The service's count grows only for rows whose override lets the create take effect.
        QCOMPARE(ann().conversations.size(), made + (post.takeEffect ? 1 : 0));
        QVERIFY(screen->session().isLoggedIn());
        if (!switches) {
            QCOMPARE(screen->session().conversationService().currentConversationId, current);
            QVERIFY(sentFrames("switch_conversation").isEmpty());
            return;
        }
        // The service puts new conversations first, so the front entry is the one this create
        // made.
        const qint64 created = ann().conversations.front().id;
        QVERIFY(current != created);
        QCOMPARE(screen->session().conversationService().currentConversationId, created);
        QTRY_COMPARE(sentFrames("switch_conversation"), QStringList{frameText("switch_conversation", created)});
    }

    // A lost answer whose list does not single the conversation out: with another new one listed
    // beside it nothing is switched to and no error shows; a list that cannot be read leaves the
    // outcome unknown, so the creation's error shows after the list's own, also though the
    // service's push has listed the conversation meanwhile.
    void lostCreationWithAnUnclearList_data()
    {
        // The list's status: 200 is the list as the service has it.
        QTest::addColumn<int>("listStatus");
        // Whether the test adds a second new conversation to the service's list before that list
        // is released.
        QTest::addColumn<bool>("anotherMade");
        QTest::addColumn<QStringList>("bubbles");
        QTest::newRow("another one listed too") << 200 << true << QStringList();
        QTest::newRow("list refused") << 500 << false
                                      << QStringList{"Failed to load conversations: 500", "Error creating conversation: "};
    }
    void lostCreationWithAnUnclearList()
    {
        QFETCH(int, listStatus);
        QFETCH(bool, anotherMade);
        QFETCH(QStringList, bubbles);
        auto screen = loggedIn();
        QVERIFY(screen);
        // Captures the log from here on, for the check of the line about two new conversations.
        LogCapture logs;
        const auto current = screen->session().conversationService().currentConversationId;
        const std::size_t before = screen->session().conversationService().conversations.size();
        const std::shared_ptr<QStringList> errors = errorBubbles(*screen);
        // The POST answer is dropped but the create still happens, so the client cannot tell from
        // the answer alone what was made.
        service->setRestOverride("POST", QStringLiteral("/conversations"), RestOverride::dropped(true));
        // With nullopt, the held fetch answers normally once released. Otherwise it answers with
        // the row's status and an empty object.
        service->setRestOverride("GET", QStringLiteral("/conversations"), 
                                 RestOverride::held(listStatus == 200 ? std::nullopt
                                                                      : std::optional(RestAnswer{listStatus, "{}"})));
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);

        const auto done = std::make_shared<bool>(false);
        screen->session().createNewConversation().then([done] { *done = true; });
        QTRY_COMPARE(held.size(), 1);
        // The service's push lists the made conversation while the list is still held.
        QTRY_COMPARE(screen->session().conversationService().conversations.size(), before + 1);
        if (anotherMade) {
            // Given an id 100 above the newest and put first, this conversation appears beside the
            // created one as a second new entry, so the list no longer singles out which one was
            // created.
            LocalConversation other;
            other.id = ann().conversations.front().id + 100;
            other.name = QStringLiteral("Made elsewhere");
            ann().conversations.insert(ann().conversations.begin(), other);
        }
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(*done);

        // Compared in order, because the list records bubbles oldest first: the list's failure
        // comes before the creation's error.
        QCOMPARE(errors->size(), bubbles.size());
        for (qsizetype i = 0; i < bubbles.size(); ++i)
            QVERIFY2(errors->at(i).startsWith(bubbles.at(i)), qPrintable(errors->at(i)));
        QCOMPARE(screen->session().conversationService().currentConversationId, current);
        QVERIFY(sentFrames("switch_conversation").isEmpty());
        QCOMPARE(requestsTo("POST", QStringLiteral("/conversations")), 1);
        // The pushed conversation is always listed; the other one appears only when the list
        // brought it.
        QCOMPARE(screen->session().conversationService().conversations.size(), before + (anotherMade ? 2 : 1));
        QCOMPARE(logs.anyContains(QStringLiteral("Created conversation is one of 2 new ones listed")), anotherMade);
        QVERIFY(screen->session().isLoggedIn());
    }

    // A failed refetch keeps the list and reports in the chat; a 401 logs out.
    void listFetchAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("bubble");
        QTest::newRow("server error") << 503 << QByteArray() << "Failed to load conversations: 503";
        QTest::newRow("not a list") << 200 << QByteArray("{}") << "Error fetching conversations: ";
        QTest::newRow("unauthorized") << 401 << QByteArray() << QString();
    }
    void listFetchAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, bubble);
        auto screen = loggedIn();
        QVERIFY(screen);
        // A copy of the list taken before the failed fetch, compared by value at the end.
        const std::vector<ConversationInfo> listed = screen->session().conversationService().conversations;
        // Set by hand so the test can show that a failed fetch clears the reload flag.
        screen->session().conversationService().isReloading = true;
        RestOverride answer;
        answer.answer = RestAnswer{status, body};
        service->setRestOverride("GET", QStringLiteral("/conversations"), answer);

        screen->session().fetchConversations();
        // The loading flag is already set when fetchConversations returns, before any answer has
        // arrived.
        QVERIFY(screen->session().conversationService().isLoadingConversations);
        if (bubble.isEmpty()) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QVERIFY(screen->session().conversationService().conversations.empty());
            return;
        }
        // Waits until exactly one error bubble is in the chat; it is the newest, so it sits at the
        // front.
        QTRY_COMPARE(countOf(*screen, QStringLiteral("error")), 1);
        QVERIFY(screen->session().messageService().messages().front().text().startsWith(bubble));
        QVERIFY(!screen->session().conversationService().isLoadingConversations);
        QVERIFY(!screen->session().conversationService().isReloading);
        // A failed refetch leaves the earlier list exactly as it was.
        QCOMPARE(screen->session().conversationService().conversations, listed);
    }

    // A switch empties the chat and clears the reports of the old conversation at once; the
    // service sends the new history.
    void switchResetsTheChatAndAsksForTheHistory()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        LogCapture logs;
        // Login opened a conversation, so the optional holds a value here.
        const qint64 first = *screen->session().conversationService().currentConversationId;
        // The older conversation, "Welcome", is the one whose history init filled.
        const qint64 other = ann().conversations.back().id;
        QVERIFY(first != other);
        ConnectionStateService &connection = screen->session().connectionState();
        // Sets every piece of state the switch should clear, along with some it should keep; the
        // checks below tell the two apart.
        screen->session().conversationService().unreadCounts[other] = 3;
        connection.isRateLimited = true;
        connection.rateLimitRetryTime = QDateTime::currentDateTime().addSecs(30);
        connection.rateLimitAttempt = 2;
        connection.rateLimitMessage = QStringLiteral("Slow down");
        connection.hasServerError = true;
        connection.serverErrorMessage = QStringLiteral("Boom");
        screen->session().appStateService().progressState.isProcessing = true;
        screen->session().messageService().streamingMessageId = QStringLiteral("streaming");
        screen->session().messageService().pendingToolIds.insert(QStringLiteral("call-1"));
        screen->conversationsDrawer()->open();

        screen->session().switchConversation(other);
        // All of these checks run right after the call with no waiting, so the reset happens
        // synchronously and comes before any frame is sent.
        QCOMPARE(screen->session().conversationService().currentConversationId, other);
        QVERIFY(screen->session().conversationService().isLoadingHistory);
        QCOMPARE(screen->session().conversationService().unreadCounts.value(other), 0);
        QVERIFY(screen->session().messageService().messages().empty());
        QVERIFY(!screen->session().messageService().streamingMessageId);
        QVERIFY(screen->session().messageService().pendingToolIds.isEmpty());
        QVERIFY(!connection.isRateLimited);
        QVERIFY(!connection.rateLimitRetryTime);
        QVERIFY(!connection.hasServerError);
        QCOMPARE(connection.serverErrorMessage, QString());
        // What the switch does not touch.
        QCOMPARE(connection.rateLimitAttempt, 2);
        QCOMPARE(connection.rateLimitMessage, QStringLiteral("Slow down"));
        QVERIFY(screen->session().appStateService().progressState.isProcessing);
        QVERIFY(!screen->conversationsDrawer()->isOpen());
        QVERIFY(logs.contains(QStringLiteral("Switching to conversation: ") + QString::number(other)));

        // Exactly one switch frame is sent; the service answers it with the stored history, a
        // single message.
        QTRY_COMPARE(sentFrames("switch_conversation"), QStringList{frameText("switch_conversation", other)});
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QCOMPARE(screen->session().messageService().messages().size(), std::size_t(1));
        QCOMPARE(screen->session().messageService().messages().front().text(), QStringLiteral("Older chat"));

        // The open conversation again, or any while a history loads: only the drawer closes.
        for (const bool loading : {false, true}) {
            screen->session().conversationService().isLoadingHistory = loading;
            screen->conversationsDrawer()->open();
            screen->session().switchConversation(loading ? first : other);
            QVERIFY(!screen->conversationsDrawer()->isOpen());
            QCOMPARE(screen->session().conversationService().currentConversationId, other);
            QCOMPARE(screen->session().messageService().messages().size(), std::size_t(1));
        }
        // One log line, from the real switch above; neither pass of the loop adds one.
        QCOMPARE(logs.count(QStringLiteral("Switching to conversation: ") + QString::number(other)), 1);
        QCOMPARE(logs.count(QStringLiteral("Switching to conversation: ") + QString::number(first)), 0);
        // The flag is cleared so that the tap below is not ignored as a switch during a load.
        screen->session().conversationService().isLoadingHistory = false;
        // A tap on a row of the drawer is a switch.
        screen->conversationsDrawer()->open();
        // The drawer's content is its conversation list. Calling the list's select callback stands
        // in for a tap on a row.
        auto *rows = qobject_cast<ConversationsDrawer *>(screen->conversationsDrawer()->content());
        QVERIFY(rows);
        rows->props().onSelectConversation(first);
        QCOMPARE(screen->session().conversationService().currentConversationId, first);
        QVERIFY(!screen->conversationsDrawer()->isOpen());
        // Two frames in all: the switch to the other conversation and this one back to the first.
        QTRY_COMPARE(sentFrames("switch_conversation").size(), 2);
    }

    // A reload asks for the history again; the next opening of the drawer fetches the list once.
    void reloadAsksForTheHistoryAndTheDrawerRefetchesOnce()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        LogCapture logs;
        const qint64 current = *screen->session().conversationService().currentConversationId;
        // An extra message, so that the reload's emptying of the chat can be seen.
        screen->session().messageService().addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("note")));
        screen->session().connectionState().hasServerError = true;

        // The app bar's reload action, called the way its button would call it.
        screen->appBar()->props().onReload();
        QVERIFY(screen->session().conversationService().isReloading);
        QVERIFY(screen->session().conversationService().isLoadingHistory);
        QVERIFY(screen->session().messageService().messages().empty());
        QVERIFY(!screen->session().connectionState().hasServerError);
        QVERIFY(logs.contains(QStringLiteral("Reloading current conversation: ") + QString::number(current)));
        QTRY_COMPARE(sentFrames("reload_conversation"), QStringList{frameText("reload_conversation", current)});
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        // isReloading stays set after the history arrives; the drawer's next opening clears it.
        QVERIFY(screen->session().conversationService().isReloading);

        // While a history loads a reload does nothing at all.
        screen->session().conversationService().isLoadingHistory = true;
        screen->appBar()->props().onReload();
        screen->session().conversationService().isLoadingHistory = false;
        QCOMPARE(logs.count(QStringLiteral("Reloading current conversation: ") + QString::number(current)), 1);

        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));
        SlideOverDrawer *drawer = screen->conversationsDrawer();
        // Opening the drawer clears the reload flag synchronously and starts one list fetch.
        drawer->open();
        QVERIFY(!screen->session().conversationService().isReloading);
        QTRY_COMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + 1);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingConversations);
        // A plain close and reopen does not fetch again, because the one fetch after the reload
        // has already been made.
        drawer->close();
        drawer->open();
        // Redraws while it is out run the builder again; none fetches (a fetch would mark the
        // list as loading as it starts, right after the build).
        const int builds = screen->buildCount();
        screen->redraw();
        QTRY_VERIFY(screen->buildCount() > builds);
        // Gives any fetch that the build may have queued a chance to start before the checks.
        QCoreApplication::processEvents();
        QVERIFY(!screen->session().conversationService().isLoadingConversations);
        // No reply to the list path is open, so no fetch is in flight.
        QVERIFY(RestReplies::open(QStringLiteral("/conversations")).empty());
        QCOMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + 1);
        QTRY_COMPARE(sentFrames("reload_conversation").size(), 1);
    }

    void renameThroughTheDialog()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        const qint64 current = *screen->session().conversationService().currentConversationId;
        // Counts the message bars shown from here on; a successful rename must add none.
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);

        // Waits until the app bar offers a title-tap action before calling it.
        QTRY_VERIFY(screen->appBar()->props().onTitleTap);
        const std::function<void()> tap = screen->appBar()->props().onTitleTap;
        tap();
        // A QPointer becomes null when the dialog is deleted, which the later !dialog waits rely
        // on.
        QPointer<QDialog> dialog = screen->renameDialog();
        QVERIFY(dialog);
        auto *material = qobject_cast<MaterialDialog *>(dialog.data());
        QVERIFY(material);
        QCOMPARE(material->titleLabel()->text(), QStringLiteral("Rename Conversation"));
        auto *field = qobject_cast<AutoDirectionTextField *>(material->content());
        QVERIFY(field);
        QCOMPARE(field->props().decoration->hintText, QStringLiteral("Enter new name"));
        QCOMPARE(field->props().maxLines, 1);
        QCOMPARE(field->props().textCapitalization, TextCapitalization::sentences);
        // Cancel comes first and Save second, the order renameCancelled relies on when it clicks
        // at(0).
        const QList<MaterialButton *> buttons = dialog->findChildren<MaterialButton *>();
        QCOMPARE(buttons.size(), 2);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Cancel"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Save"));
        // Opens with the whole name selected, so typing replaces it.
        TextEditingController *controller = field->props().controller;
        QCOMPARE(controller->text(), QStringLiteral("Project notes"));
        // The selection runs from 0 to the name's length; for "Project notes" that is 0 to 13.
        QTRY_COMPARE(controller->selection(), (TextSelection{0, int(controller->text().size())}));
        QTRY_VERIFY(field->editor()->hasFocus());

        // Blank names are refused and the dialog stays.
        controller->setText(QStringLiteral("   "));
        buttons.at(1)->click();
        QTRY_COMPARE(bars.size(), 1);
        QCOMPARE(bars.at(0).at(0).toString(), QStringLiteral("Name cannot be empty"));
        QVERIFY(dialog && dialog->isVisible());

        // Enter saves like "Save", with the name trimmed.
        controller->setText(QStringLiteral("  Plans for May "));
        // Return in the editor saves and closes the dialog, just as the Save button does.
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QTRY_VERIFY(!dialog);
        const QString path = QStringLiteral("/conversations/%1/name").arg(current);
        QTRY_COMPARE(requestsTo("PUT", path), 1);
        const auto &requests = service->restRequests();
        // Finds the PUT by its path. Its body is compact JSON holding the trimmed name.
        const auto put = std::find_if(requests.begin(), requests.end(),
                                      [&](const RestRequest &request) { return request.rawPath == path; });
        QCOMPARE(put->body, QByteArray(R"({"name":"Plans for May"})"));
        // The client's own list takes the new name once the PUT has succeeded.
        QTRY_COMPARE(screen->session().conversationService().getConversationById(current)->name, QStringLiteral("Plans for May"));
        // Still only the bar from the blank name; a successful save shows none.
        QCOMPARE(bars.size(), 1);
    }

    void renameCancelled()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QTRY_VERIFY(screen->appBar()->props().onTitleTap);
        screen->appBar()->props().onTitleTap();
        QPointer<QDialog> dialog = screen->renameDialog();
        QVERIFY(dialog);
        // at(0) is Cancel, following the order checked in renameThroughTheDialog.
        dialog->findChildren<MaterialButton *>().at(0)->click();
        QTRY_VERIFY(!dialog);
        // A rename would have started its request at the click.
        QVERIFY(RestReplies::open(QStringLiteral("/conversations/%1/name")
                                      .arg(*screen->session().conversationService().currentConversationId))
                    .empty());
        // No PUT was recorded either, so the cancel sent nothing to the service.
        QCOMPARE(requestsTo("PUT", QStringLiteral("/conversations/%1/name")
                                       .arg(*screen->session().conversationService().currentConversationId)),
                 0);
    }

    void renameRefused_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("bar");
        // With a detail field, its text follows the status in the bar; with none, the raw body
        // follows it as sent.
        QTest::newRow("detail") << 409 << QByteArray(R"({"detail": "Name already used"})")
                                << "Failed to rename conversation: 409 Name already used";
        QTest::newRow("no detail") << 500 << QByteArray(R"({"error": "oops"})")
                                   << R"(Failed to rename conversation: 500 {"error": "oops"})";
        // A 401 logs out and shows no bar.
        QTest::newRow("unauthorized") << 401 << QByteArray() << QString();
    }
    void renameRefused()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, bar);
        auto screen = loggedIn();
        QVERIFY(screen);
        const qint64 current = *screen->session().conversationService().currentConversationId;
        RestOverride refusal;
        refusal.answer = RestAnswer{status, body};
        // The refusal applies only to this conversation's rename path.
        service->setRestOverride("PUT", QStringLiteral("/conversations/%1/name").arg(current), refusal);
        QSignalSpy bars(MessageBarHost::of(screen.get()), &MessageBarHost::messageBarShown);
        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));

        screen->session().renameConversationOnServer(current, QStringLiteral("Other"));
        if (bar.isEmpty()) {
            QTRY_VERIFY(!screen->session().isLoggedIn());
            QCOMPARE(bars.size(), 0);
        } else {
            QTRY_COMPARE(bars.size(), 1);
            QCOMPARE(bars.at(0).at(0).toString(), bar);
            QVERIFY(screen->session().isLoggedIn());
            // A refused rename leaves the client's name unchanged.
            QCOMPARE(screen->session().conversationService().getConversationById(current)->name, QStringLiteral("Project notes"));
        }
        // A refusal triggers no list refetch.
        QCOMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches);
    }

    // The answer goes out with the current conversation and the card goes at once, every copy of
    // it; the service then goes on with the run.
    void approvalAnswered_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::addColumn<QString>("reply");
        QTest::newRow("approved") << true << "I found two notes that mention the meeting.";
        QTest::newRow("rejected") << false << "Understood, I did not run the search.";
    }
    void approvalAnswered()
    {
        QFETCH(bool, approved);
        QFETCH(QString, reply);
        auto screen = loggedIn();
        QVERIFY(screen);
        const qint64 current = *screen->session().conversationService().currentConversationId;
        // The local service answers this message with a single approval card, which the next line
        // waits for.
        QVERIFY(ChatScreenFixture::send(*screen, QStringLiteral("/approval find the meeting")));
        QTRY_COMPARE(countOf(*screen, QStringLiteral("tool_approval_request")), 1);
        const auto card = std::find_if(screen->session().messageService().messages().begin(), screen->session().messageService().messages().end(),
                                       [](const ChatMessage &m) { return m.type == QLatin1String("tool_approval_request"); });
        // A copy is taken because adding messages below changes the list that the iterator points
        // into.
        const ChatMessage first = *card;
        const QString callId = *first.approvalInfo->toolCallId;
        // A second card for the same call and one for another call.
        screen->session().messageService().addMessage(first);
        ToolApprovalInfo otherInfo = *first.approvalInfo;
        otherInfo.toolCallId = QStringLiteral("other-call");
        screen->session().messageService().addMessage(ChatMessage(false, QStringLiteral("tool_approval_request"), QString(),
                                                       std::nullopt, std::nullopt, otherInfo));
        LogCapture logs;

        // The card's buttons.
        QTRY_VERIFY(screen->chatBody()->props().onApproveTool && screen->chatBody()->props().onRejectTool);
        if (approved)
            screen->chatBody()->props().onApproveTool(callId);
        else
            screen->chatBody()->props().onRejectTool(callId);
        QCOMPARE(countOf(*screen, QStringLiteral("tool_approval_request")), 1);
        // The card for the other call was added last, so it sits at the front of the newest-first
        // list.
        QCOMPARE(screen->session().messageService().messages().front().approvalInfo->toolCallId,
                 std::optional<QString>("other-call"));
        QVERIFY(logs.contains(QStringLiteral("[WS] Sent WebSocket message: tool_approval_response")));

        // The exact frame: approved as a JSON boolean, the id as a bare number, and keys in the
        // order the client writes them.
        const QString expected = QStringLiteral("{\"type\":\"tool_approval_response\",\"tool_call_id\":\"%1\","
                                                "\"approved\":%2,\"conversation_id\":%3}")
                                     .arg(callId, approved ? QStringLiteral("true") : QStringLiteral("false"))
                                     .arg(current);
        QTRY_COMPARE(sentFrames("tool_approval_response"), QStringList{expected});
        // Waits for the service to finish the run, when processing has stopped and the newest
        // message is the assistant's reply.
        QTRY_VERIFY(!screen->session().appStateService().progressState.isProcessing
                    && screen->session().messageService().messages().front().type == QLatin1String("assistant"));
        QCOMPARE(screen->session().messageService().messages().front().text(), reply);
    }

    // A creation whose follow-up list arrives after another user logged in leaves the new
    // user's session where it is: no switch to the earlier user's conversation goes out.
    void creationListedAfterAnotherLoginSwitchesNothing()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        const qsizetype fetches = requestsTo("GET", QStringLiteral("/conversations"));
        // Holds ann's refetch, so the creation is still unfinished when the user changes.
        service->setRestOverride("GET", QStringLiteral("/conversations"), RestOverride::held());
        // Shared, so a failure that leaves the task running cannot write into a gone frame.
        const auto created = std::make_shared<bool>(false);
        screen->session().createNewConversation().then([created] { *created = true; });
        QTRY_COMPARE(requestsTo("GET", QStringLiteral("/conversations")), fetches + 1);
        // Cleared before bob logs in, so bob's own list fetch is answered normally.
        service->clearRestOverrides();
        // Logs out through the app bar's action while ann's creation still waits on its list.
        screen->appBar()->props().onLogout();
        QVERIFY(logIn(*screen, bobName, bobPassword));
        const ConversationId bobsConversation = service->user(bobName)->conversations.front().id;
        // bob's login opens his newest conversation, the front of his list on the service.
        QTRY_COMPARE(screen->session().conversationService().currentConversationId, bobsConversation);
        // The creation cannot finish until the held list is released.
        QVERIFY(!*created);

        // Releases the list that ann's creation was waiting for; the count it returns is not
        // needed here.
        service->releaseHeldAnswers();
        QTRY_VERIFY(*created);
        // The late list changes neither bob's current conversation nor his history loading.
        QCOMPARE(screen->session().conversationService().currentConversationId, bobsConversation);
        QVERIFY(!screen->session().conversationService().isLoadingHistory);
        // Checks every frame from bob's connections for a switch frame.
        for (const WsSession *session : service->sessions(bobName))
            for (const QString &text : session->receivedFrames())
                QVERIFY2(!text.contains(QLatin1String("switch_conversation")), qPrintable(text));
    }

};

// QTEST_MAIN supplies main, which runs each private slot as a test. The .moc include is needed
// because the Q_OBJECT class is defined in this .cpp file.
QTEST_MAIN(TestChatScreenConversations)
#include "test_chat_screen_conversations.moc"
