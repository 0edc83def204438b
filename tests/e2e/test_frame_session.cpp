// A whole session over loopback: the real WebSocket transport talks to the
// local service and every frame goes through the frame handler into the stores.
#include "local_service.h"
#include "services/app_state_service.h"
#include "services/websocket_message_handler_service.h"
#include "services/websocket_service.h"
#include "ws_session.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString userName = QStringLiteral("ann");
const QString userPassword = QStringLiteral("s3cret & more");

// The chat screen's side of the session, reduced to the stores, the handler
// and one connection.
class Session {
public:
    explicit Session(const QString &baseUrl)
    {
        app.connection.timing.tickInterval = 20ms;
        app.connection.timing.now = [this] { return clock; };
        ws = std::make_unique<WebSocketService>(baseUrl);
        const auto channel = ws->connect(userName, userPassword);
        channel->listen(
            [this, alive = alive](const QString &text) {
                if (!*alive)
                    return;
                // One malformed frame must not end the session.
                try {
                    handler.handleMessage(text);
                } catch (const std::exception &) {
                    ++failedFrames;
                }
            },
            [](const WebSocketChannelException &) {}, [] {});
    }
    ~Session()
    {
        *alive = false;
        app.dispose();
        ws->dispose();
    }

    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    QDateTime clock = QDateTime::currentDateTime();
    MessageService messages;
    ConversationService conversations;
    AppStateService app{[] { return true; }, messages, [] {}, [this] { return ws && ws->isConnected(); }};
    int redraws = 0;
    int failedFrames = 0;
    std::unique_ptr<WebSocketService> ws;
    WebSocketMessageHandlerService handler{
        messages,
        conversations,
        app.connection,
        app,
        [] { return true; },
        [this] { ++redraws; },
        [this](ChatMessage message) { messages.addMessage(std::move(message)); },
        [this] { messages.finalizeStreamingMessage(); },
        [] {},
    };

    bool historyLoaded() const { return !conversations.isLoadingHistory && conversations.currentConversationId; }

    void sendFrame(const Json &frame) { ws->channel->add(toQString(frame.dump())); }

    // What the send road does: the chat frame, then the user's bubble.
    void sendChat(const QString &text)
    {
        Json frame = Json::object();
        frame["message"] = toStdString(text);
        frame["conversation_id"] = *conversations.currentConversationId;
        sendFrame(frame);
        messages.addMessage(ChatMessage(true, QStringLiteral("user"), text));
    }

    const ChatMessage *newestOfType(const QString &type) const
    {
        for (const ChatMessage &m : messages.messages)
            if (m.type == type)
                return &m;
        return nullptr;
    }
    bool replyFinished(const QString &text) const
    {
        return !messages.messages.empty() && messages.messages.front().type == QLatin1String("assistant")
            && messages.messages.front().text() == text && !app.progressState.isProcessing;
    }
};

} // namespace

class TestFrameSession : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    std::unique_ptr<Session> loggedIn()
    {
        auto session = std::make_unique<Session>(service->baseUrl().toString());
        if (!QTest::qWaitFor([&] { return session->historyLoaded(); }, 5000))
            return nullptr;
        return session;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        LocalUser &user = service->addUser(userName, userPassword);
        user.conversations.front().history = Json::parse(R"([
            {"text":"Earlier question","isUser":true,"type":"user","timestamp":"2026-01-01T12:00:00"},
            {"text":"Summary so far","isUser":false,"type":"compressed_context"},
            {"text":"Earlier answer","isUser":false,"type":"text","timestamp":"2026-01-01T12:00:05"}])");
        service->setStepInterval(2);
        QVERIFY(service->listen());
    }
    void cleanup() { service.reset(); }

    void historyThenAStreamedReply()
    {
        auto session = loggedIn();
        QVERIFY(session);
        QStringList history;
        for (const ChatMessage &m : session->messages.messages) {
            QVERIFY(m.id);
            history << m.type + QLatin1Char(':') + m.text();
        }
        QCOMPARE(history, (QStringList{"assistant:Earlier answer", "compressed_context:Summary so far",
                                       "user:Earlier question"}));
        const size_t historySize = 3;

        session->sendChat(QStringLiteral("Hello there"));
        const QString reply = WsSession::replyText(QStringLiteral("Hello there"));
        QTRY_VERIFY_WITH_TIMEOUT(session->replyFinished(reply), 10000);

        const auto &messages = session->messages.messages;
        QCOMPARE(messages.size(), historySize + 2);
        const ChatMessage &assistant = messages[0];
        QVERIFY(assistant.tokenUsage && assistant.tokenUsage->contains("new_tokens"));
        QVERIFY(assistant.timestamp);
        const ChatMessage &user = messages[1];
        QCOMPARE(user.text(), QStringLiteral("Hello there"));
        QVERIFY(user.timestamp);  // stamped by user_message_received
        QVERIFY(!session->messages.streamingMessageId);
        QVERIFY(session->redraws > 0);
        QCOMPARE(session->failedFrames, 0);
    }

    void malformedFramesLeaveTheSessionRunning()
    {
        auto session = loggedIn();
        QVERIFY(session);
        const ConversationId id = *session->conversations.currentConversationId;
        Json broken = Json::object();
        broken["type"] = "message_start";
        broken["conversation_id"] = std::to_string(id);  // text where an integer belongs
        service->pushToUser(userName, broken);
        QTRY_COMPARE(session->failedFrames, 1);

        session->sendChat(QStringLiteral("still there?"));
        QTRY_VERIFY_WITH_TIMEOUT(session->replyFinished(WsSession::replyText(QStringLiteral("still there?"))), 10000);
    }

    void approvalRequestAnswered()
    {
        auto session = loggedIn();
        QVERIFY(session);
        session->sendChat(QStringLiteral("/approval find the meeting notes"));
        QTRY_VERIFY_WITH_TIMEOUT(session->newestOfType(QStringLiteral("tool_approval_request")), 10000);

        const ChatMessage card = *session->newestOfType(QStringLiteral("tool_approval_request"));
        QCOMPARE(card.text(), QStringLiteral("Tool approval needed for search_notes"));
        const Json &approval = *card.approvalInfo;
        QCOMPARE(toQString(approval["arguments"].dump()), QStringLiteral(R"({"query":"meeting","limit":3})"));
        // The placeholder of the build was filled in place by the tool request.
        const ChatMessage *toolCall = session->newestOfType(QStringLiteral("tool_request"));
        QVERIFY(toolCall);
        QCOMPARE(toQString((*toolCall->toolInfo)["tools"][0]["input"].dump()),
                 QStringLiteral(R"({"query":"meeting","limit":3})"));
        QCOMPARE(session->messages.toolPlaceholderIds.size(), qsizetype(1));
        QVERIFY(session->app.progressState.isProcessing);

        // What the card's Approve button does.
        Json answer = Json::object();
        answer["type"] = "tool_approval_response";
        answer["tool_call_id"] = approval["tool_call_id"];
        answer["approved"] = true;
        answer["conversation_id"] = *session->conversations.currentConversationId;
        session->sendFrame(answer);
        std::erase_if(session->messages.messages, [&](const ChatMessage &m) { return m.id == card.id; });

        QTRY_VERIFY_WITH_TIMEOUT(
            session->replyFinished(QStringLiteral("I found two notes that mention the meeting.")), 10000);
        const ChatMessage *result = session->newestOfType(QStringLiteral("tool_result"));
        QVERIFY(result);
        QVERIFY(result->text().startsWith(QStringLiteral("{\n  \"matches\": [")));
        QCOMPARE(toQString(result->toolInfo->dump()), QStringLiteral(R"({"tool":"search_notes","is_error":false})"));
        QVERIFY(!session->messages.hasPendingTools());
        QVERIFY(!session->newestOfType(QStringLiteral("tool_approval_request")));
        QCOMPARE(session->failedFrames, 0);
    }

    void rateLimitCountdownEndsByItself()
    {
        auto session = loggedIn();
        QVERIFY(session);
        session->sendChat(QStringLiteral("/rate-limit 1"));
        const auto &connection = session->app.connection;
        QTRY_VERIFY_WITH_TIMEOUT(connection.isRateLimited, 10000);
        QCOMPARE(*connection.rateLimitRetryTime, session->clock.addSecs(1));
        QCOMPARE(connection.rateLimitAttempt, 1);
        QCOMPARE(connection.rateLimitMaxAttempts, 3);
        QCOMPARE(connection.rateLimitMessage, QStringLiteral("Rate limit exceeded"));

        // Ticks before the retry time keep the limit; the first tick after it ends it.
        const int redrawsBefore = session->redraws;
        QTRY_VERIFY(session->redraws > redrawsBefore + 2);
        QVERIFY(connection.isRateLimited);
        session->clock = session->clock.addMSecs(1001);
        QTRY_VERIFY(!connection.isRateLimited);
        QVERIFY(!connection.rateLimitRetryTime);
        QVERIFY(!session->app.timers.isTimerActive(ConnectionStateService::rateLimitCountdownTimer));
        QCOMPARE(connection.rateLimitAttempt, 1);

        // The service retried by itself: the reply still arrives.
        QTRY_VERIFY_WITH_TIMEOUT(session->replyFinished(WsSession::replyText(QStringLiteral("/rate-limit 1"))), 10000);
    }
};

QTEST_GUILESS_MAIN(TestFrameSession)
#include "test_frame_session.moc"
