// A whole session over loopback: a real ChatSession talks to the local service, and every frame
// goes through its data entry and the frame handler into the stores.
#include "chat_session.h"
#include "local_service.h"
#include "logging.h"
#include "session_fixture.h"
#include "ws_session.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Credentials shared by init, which registers this user with the local service, and loggedIn,
// which logs each fresh Session in with the same pair.
const QString userName = QStringLiteral("ann");
const QString userPassword = QStringLiteral("s3cret & more");

// A session with its clock in the test's hands, and what it reported.
struct Session {
    // Declared first, so the session exists before the constructor body reaches into its
    // connection state and signals.
    ChatSession session;
    // Starts at the real time but never advances on its own: timing.now returns this value, so
    // time moves only when a test assigns it, as rateLimitCountdownEndsByItself does.
    QDateTime clock = QDateTime::currentDateTime();
    // Counts every connectionStateChanged emission; with the 20 ms tick the rate-limit test reads
    // a rising count as proof that countdown ticks are happening.
    int connectionChanges = 0;
    // Counts log records that start with the handler's error prefix, which is how the session
    // reports a frame it could not handle; tests expect 0, or exactly 1 after a malformed frame.
    int failedFrames = 0;
    // Handle returned by Logger::addRecordListener, kept so the destructor can remove the same
    // listener.
    int listener = 0;

    Session()
    {
        // The timing is changed before login so every later countdown ticks every 20 ms and reads
        // the test's clock instead of the wall clock.
        ConnectionTiming &timing = session.connectionState().timing;
        timing.tickInterval = 20ms;
        timing.now = [this] { return clock; };
        QObject::connect(&session, &ChatSession::connectionStateChanged, [this] { ++connectionChanges; });
        // The listener captures this, so it must be removed in the destructor before the Session
        // is gone.
        listener = Logger::addRecordListener([this](const LogRecord &record) {
            if (record.message.startsWith(QLatin1String("Error handling WebSocket message: ")))
                ++failedFrames;
        });
    }
    ~Session() { Logger::removeRecordListener(listener); }

    const MessageService::Messages &messages() const { return session.messageService().messages(); }
    // Scans from the front of the store, which holds the newest message first, so the first match
    // is the newest. It returns a pointer into the store, or null when no message has that type.
    const ChatMessage *newestOfType(const QString &type) const
    {
        for (const ChatMessage &m : messages())
            if (m.type == type)
                return &m;
        return nullptr;
    }
    // True only when the newest message is an assistant reply with exactly this text and the
    // progress state no longer reports processing. Used inside QTRY waits, so a wait ends only
    // after the whole text has arrived and the run is over.
    bool replyFinished(const QString &text) const
    {
        return !messages().empty() && messages().front().type == QLatin1String("assistant")
            && messages().front().text() == text && !session.appStateService().progressState.isProcessing;
    }
};

} // namespace

class TestFrameSession : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    // Returns null when login fails, so the caller's QVERIFY fails the test instead of going on
    // with a session that never logged in.
    std::unique_ptr<Session> loggedIn()
    {
        auto session = std::make_unique<Session>();
        if (!SessionFixture::logIn(session->session, userName, userPassword))
            return nullptr;
        return session;
    }

private Q_SLOTS:
    // Runs before each test: a fresh service whose user's first conversation holds three stored
    // items, one of them a compressed_context item without a timestamp.
    void init()
    {
        service = std::make_unique<LocalService>();
        LocalUser &user = service->addUser(userName, userPassword);
        user.conversations.front().history = Json::parse(R"([
            {"text":"Earlier question","isUser":true,"type":"user","timestamp":"2026-01-01T12:00:00"},
            {"text":"Summary so far","isUser":false,"type":"compressed_context"},
            {"text":"Earlier answer","isUser":false,"type":"text","timestamp":"2026-01-01T12:00:05"}])");
        QVERIFY(SessionFixture::startService(*service, 2));
    }
    // Destroying the service after each test makes the next init start with no users or sessions.
    void cleanup() { service.reset(); }

    // The history arrives newest first, so the three items come out in reverse of their stored
    // order. Each one must get a nonzero id, the compressed_context item included.
    void historyThenAStreamedReply()
    {
        auto s = loggedIn();
        QVERIFY(s);
        QStringList history;
        for (const ChatMessage &m : s->messages()) {
            QVERIFY(m.id);
            history << m.type + QLatin1Char(':') + m.text();
        }
        QCOMPARE(history, (QStringList{"assistant:Earlier answer", "compressed_context:Summary so far",
                                       "user:Earlier question"}));
        const size_t historySize = 3;

        // The streamed reply changes its own row only: the newest one.
        QSet<qsizetype> changedRows;
        // Row 0 is the newest row, which is where the streamed assistant reply sits while it
        // grows.
        connect(&s->session, &ChatSession::messageChanged, this, [&](qsizetype row) { changedRows.insert(row); });
        QVERIFY(s->session.sendMessage(QStringLiteral("Hello there")));
        const QString reply = WsSession::replyText(QStringLiteral("Hello there"));
        // The reply is streamed, so the test polls until the full expected text is in place and
        // processing has ended, allowing up to 10 s.
        QTRY_VERIFY_WITH_TIMEOUT(s->replyFinished(reply), 10000);

        const auto &messages = s->messages();
        // 3 history items plus the user message and the assistant reply gives 5.
        QCOMPARE(messages.size(), historySize + 2);
        const ChatMessage &assistant = messages[0];
        QVERIFY(assistant.tokenUsage && assistant.tokenUsage->newTokens > 0);
        QVERIFY(assistant.timestamp);
        const ChatMessage &user = messages[1];
        QCOMPARE(user.text(), QStringLiteral("Hello there"));
        QVERIFY(user.timestamp);  // stamped by user_message_received
        QVERIFY(!s->session.messageService().streamingMessageId);
        QCOMPARE(changedRows, QSet<qsizetype>{0});
        // None of the frames in the exchange was logged as a failure.
        QCOMPARE(s->failedFrames, 0);
    }

    // Pushes a message_start whose conversation_id is a string, so the handler fails on it. Then a
    // normal send must still get its reply.
    void malformedFramesLeaveTheSessionRunning()
    {
        auto s = loggedIn();
        QVERIFY(s);
        // Dereferenced without a check: login is expected to have set a current conversation.
        const ConversationId id = *s->session.conversationService().currentConversationId;
        Json broken = Json::object();
        broken["type"] = "message_start";
        broken["conversation_id"] = std::to_string(id);  // text where an integer belongs
        service->pushToUser(userName, broken);
        // QTRY_COMPARE waits for exactly one logged failure, the one for the broken frame.
        QTRY_COMPARE(s->failedFrames, 1);

        QVERIFY(s->session.sendMessage(QStringLiteral("still there?")));
        QTRY_VERIFY_WITH_TIMEOUT(s->replyFinished(WsSession::replyText(QStringLiteral("still there?"))), 10000);
    }

    void approvalRequestAnswered()
    {
        auto s = loggedIn();
        QVERIFY(s);
        QVERIFY(s->session.sendMessage(QStringLiteral("/approval find the meeting notes")));
        QTRY_VERIFY_WITH_TIMEOUT(s->newestOfType(QStringLiteral("tool_approval_request")), 10000);

        // Copied, so its fields can still be read after approving removes the card from the store.
        const ChatMessage card = *s->newestOfType(QStringLiteral("tool_approval_request"));
        QCOMPARE(card.text(), QStringLiteral("Tool approval needed for search_notes"));
        const ToolApprovalInfo &approval = *card.approvalInfo;
        // The arguments keep the order in which their keys were sent.
        QCOMPARE(encodeJson(approval.arguments.json()), QStringLiteral(R"({"query":"meeting","limit":3})"));
        // The placeholder of the build was filled in place by the tool request.
        const ChatMessage *toolCall = s->newestOfType(QStringLiteral("tool_request"));
        QVERIFY(toolCall);
        QCOMPARE(encodeJson(toolCall->toolInfo->tools.at(0).input.json()),
                 QStringLiteral(R"({"query":"meeting","limit":3})"));
        // One placeholder id is still tracked while the call waits for approval.
        QCOMPARE(s->session.messageService().toolPlaceholderIds.size(), qsizetype(1));
        // The run counts as still in progress while it waits for the answer.
        QVERIFY(s->session.appStateService().progressState.isProcessing);

        // What the card's Approve button does: the answer goes out, the card goes at once.
        s->session.approveToolApproval(*approval.toolCallId);
        // Checked at once, without QTRY: the card is removed when the approval is sent, before any
        // frame comes back.
        QVERIFY(!s->newestOfType(QStringLiteral("tool_approval_request")));

        QTRY_VERIFY_WITH_TIMEOUT(
            s->replyFinished(QStringLiteral("I found two notes that mention the meeting.")), 10000);
        const ChatMessage *result = s->newestOfType(QStringLiteral("tool_result"));
        QVERIFY(result);
        // The tool result text is the result JSON, pretty-printed with two-space indentation.
        QVERIFY(result->text().startsWith(QStringLiteral("{\n  \"matches\": [")));
        QCOMPARE(result->toolInfo->tool, std::optional<QString>("search_notes"));
        QVERIFY(!result->toolInfo->isError);
        QVERIFY(!s->session.messageService().hasPendingTools());
        QVERIFY(!s->newestOfType(QStringLiteral("tool_approval_request")));
        QCOMPARE(s->failedFrames, 0);
    }

    // The /rate-limit 1 command brings a rate limit whose retry time is 1 s after the session's
    // clock.
    void rateLimitCountdownEndsByItself()
    {
        auto s = loggedIn();
        QVERIFY(s);
        QVERIFY(s->session.sendMessage(QStringLiteral("/rate-limit 1")));
        const ConnectionStateService &connection = s->session.connectionState();
        QTRY_VERIFY_WITH_TIMEOUT(connection.isRateLimited, 10000);
        // The test clock stands still, so the retry time equals exactly clock plus 1 s.
        QCOMPARE(*connection.rateLimitRetryTime, s->clock.addSecs(1));
        QCOMPARE(connection.rateLimitAttempt, 1);
        QCOMPARE(connection.rateLimitMaxAttempts, 3);
        QCOMPARE(connection.rateLimitMessage, QStringLiteral("Rate limit exceeded"));

        // Ticks before the retry time keep the limit; the first tick after it ends it.
        const int ticksBefore = s->connectionChanges;
        // More than two further state changes at the 20 ms tick, with the clock unmoved, must all
        // leave the limit in place.
        QTRY_VERIFY(s->connectionChanges > ticksBefore + 2);
        QVERIFY(connection.isRateLimited);
        // 1001 ms puts the clock just past the retry time, which is 1000 ms ahead, so the next
        // tick has to end the limit.
        s->clock = s->clock.addMSecs(1001);
        QTRY_VERIFY(!connection.isRateLimited);
        QVERIFY(!connection.rateLimitRetryTime);
        QVERIFY(!s->session.appStateService().timers.isTimerActive(ConnectionStateService::rateLimitCountdownTimer));
        // Ending the countdown leaves the attempt count at 1.
        QCOMPARE(connection.rateLimitAttempt, 1);

        // The service retried by itself: the reply still arrives.
        QTRY_VERIFY_WITH_TIMEOUT(s->replyFinished(WsSession::replyText(QStringLiteral("/rate-limit 1"))), 10000);
    }
};

QTEST_GUILESS_MAIN(TestFrameSession)
#include "test_frame_session.moc"
