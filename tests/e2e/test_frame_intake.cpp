// Large frames through a real ChatSession: a long history is decoded off the event loop while
// the frames after it wait their turn, and what the session leaves behind (a new connection, a
// loss, logout, dispose) takes the frame with it.
#include "chat_session.h"
#include "local_service.h"
#include "../support/log_capture.h"
#include "session_fixture.h"
#include "utils/json_fields.h"

#include <QSet>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

namespace {

// The user that init creates through SessionFixture::serviceWithUser and that the login tests sign
// in as; both tests and fixture must use the same pair.
const QString userName = QStringLiteral("ann");
const QString userPassword = QStringLiteral("secret");

// History items oldest first: "Question n" from the user and "Answer n" from the assistant, with
// a tool call every tenth item.
Json historyItems(int count)
{
    // Items are appended oldest first, so index n is also the item's age rank: the store keeps
    // them newest first, putting item count - 1 at the front.
    Json items = Json::array();
    for (int n = 0; n < count; ++n) {
        Json item = Json::object();
        // Items 7, 17, 27 and so on become tool requests with no text and stay non-user, so the
        // question/answer parity of every other index is unchanged.
        if (n % 10 == 7) {
            item["isUser"] = false;
            item["type"] = "tool_request";
            item["toolInfo"] = Json::parse(R"({"tools":[{"id":"call","tool":"search_notes","input":{"query":"x"}}]})");
        } else {
            // Even n is a user question and odd n an assistant answer: n = 0 gives "Question 0", n
            // = 1 "Answer 1", and with 10000 items the newest, n = 9999 (9999 % 10 = 9), is
            // "Answer 9999", as the tests expect.
            item["text"] = (n % 2 == 0 ? "Question " : "Answer ") + std::to_string(n);
            item["isUser"] = n % 2 == 0;
            item["type"] = n % 2 == 0 ? "user" : "text";
        }
        item["timestamp"] = "2026-01-01T10:00:00";
        items.push_back(std::move(item));
    }
    return items;
}

// The conversation id is written as a JSON number; one malformed row rewrites exactly this field
// of the long frame into a string.
QString historyFrame(ConversationId id, const Json &items)
{
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = id;
    frame["history"] = items;
    return toQString(frame.dump());
}

// A history long enough to be decoded off the event loop, of a conversation of its own.
const int kLongHistory = 10000;
// An id of its own, so the long history never belongs to the conversation a login opens, and the
// tests can check that a dropped history did not make it current.
const ConversationId kLongHistoryId = 424;

const QString &longHistoryFrame()
{
    // Built once on first call and shared by every test and data row, so the 10000-item frame is
    // serialised only once per run.
    static const QString frame = historyFrame(kLongHistoryId, historyItems(kLongHistory));
    return frame;
}

QString frameText(const char *json) { return QString::fromUtf8(json); }

// A session fed frames directly, with what it announced, in order.
struct Observed {
    // Fed with onWebSocketData directly, without a connection, unless a test logs it in.
    ChatSession session;
    QStringList events;
    // Captures from construction, so failures() also counts errors raised while frames are
    // handled.
    LogCapture log;

    Observed()
    {
        // Records the store size right after a reset, so a history of 10000 items shows as "reset
        // 10000".
        QObject::connect(&session, &ChatSession::messagesReset, [this] {
            events << QStringLiteral("reset %1").arg(session.messageService().messages().size());
        });
        QObject::connect(&session, &ChatSession::messageAdded, [this] {
            // New messages go to the front of the store, so the front is the message just added.
            events << QStringLiteral("added ") + session.messageService().messages().front().type;
        });
        QObject::connect(&session, &ChatSession::messageChanged, [this](qsizetype row) {
            // Row indexes the newest-first store; row 0 is the streaming message when deltas
            // arrive.
            events << QStringLiteral("changed %1 ").arg(row) + session.messageService().messages()[size_t(row)].text();
        });
        QObject::connect(&session, &ChatSession::conversationsChanged, [this] {
            events << QStringLiteral("conversations %1").arg(session.conversationService().conversations.size());
        });
    }

    const MessageService::Messages &messages() const { return session.messageService().messages(); }
    // qWaitFor keeps the event loop running, so decode results posted back from the thread pool
    // get delivered while it waits, for up to 20 seconds.
    bool waitUntilHandled()
    {
        return QTest::qWaitFor([this] { return session.waitingFrameCount() == 0; }, 20000);
    }
    // Each frame that cannot be handled logs one line with this prefix; the malformed-frame test
    // expects exactly one.
    qsizetype failures() const
    {
        qsizetype n = 0;
        for (const QString &message : log.messages)
            if (message.startsWith(QLatin1String("Error handling WebSocket message: ")))
                ++n;
        return n;
    }
};

// Lets every decode that was started finish, and delivers whatever it would have posted.
void finishDecodes()
{
    // Blocks until every pool task ends, and only then delivers the events they posted; reversed,
    // a decode finishing late would post after the delivery and go unseen.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestFrameIntake : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

private Q_SLOTS:
    // A fresh service per test, so the history that longHistoryOverTheConnection plants does not
    // reach the others.
    void init()
    {
        service = SessionFixture::serviceWithUser(userName, userPassword);
        QVERIFY(service);
    }
    void cleanup() { service.reset(); }

    void framesAfterALongHistoryWaitForIt()
    {
        Observed o;
        // Frames for 424 then count as the shown conversation, so the streaming frames below
        // change the store.
        o.session.conversationService().currentConversationId = kLongHistoryId;
        // A small frame with nothing before it is handled at once.
        o.session.onWebSocketData(frameText(R"({"type":"message_start","conversation_id":424})"));
        // With nothing waiting, the small frame is handled inside the call, without the event loop
        // running.
        QCOMPARE(o.events, QStringList{"added assistant_streaming"});
        o.events.clear();

        o.session.onWebSocketData(longHistoryFrame());
        o.session.onWebSocketData(frameText(
            R"({"type":"conversations_updated","action":"created","conversation":{"id":9,"name":"New"}})"));
        o.session.onWebSocketData(frameText(R"({"type":"message_start","conversation_id":424,"message_id":"m"})"));
        o.session.onWebSocketData(frameText(R"({"type":"message_delta","conversation_id":424,"delta":"Hel"})"));
        o.session.onWebSocketData(frameText(R"({"type":"message_delta","conversation_id":424,"delta":"lo"})"));
        // Nothing runs ahead of the history.
        QCOMPARE(o.session.waitingFrameCount(), qsizetype(5));
        QVERIFY(o.events.isEmpty());
        // Still only the streaming message from the first frame; the history has not replaced it.
        QCOMPARE(o.messages().size(), size_t(1));

        QVERIFY(o.waitUntilHandled());
        // Events come in arrival order: the history resets the store to 10000 messages, dropping
        // the earlier streaming message, and only then do the queued frames run.
        QCOMPARE(o.events, (QStringList{QStringLiteral("reset %1").arg(kLongHistory), "conversations 0",
                                        "conversations 1", "added assistant_streaming", "changed 0 Hel",
                                        "changed 0 Hello"}));
        // 10001: the history plus the new streaming message at the front, so the newest history
        // item, "Answer 9999", sits at index 1.
        QCOMPARE(o.messages().size(), size_t(kLongHistory + 1));
        QCOMPARE(o.messages()[1].text(), QStringLiteral("Answer %1").arg(kLongHistory - 1));
        QCOMPARE(o.messages().back().text(), QStringLiteral("Question 0"));
        // Decoding the history clears the loading flag, as a short history handled at once does.
        QVERIFY(!o.session.conversationService().isLoadingHistory);
        QCOMPARE(o.failures(), 0);
    }

    void longHistoryMessagesAreTheShortOnes()
    {
        // The same items give the same messages, whichever way the frame went.
        const Json items = Json::parse(R"([
            {"isUser":true,"type":"tool_result","text":"hi"},
            {"type":"text","text":"a"},
            {},
            {"text":null,"isUser":null,"type":null,"toolInfo":null,"timestamp":null},
            {"type":"compressed_context","text":"summary"},
            {"text":1.5,"type":3,"timestamp":20},
            {"type":"tool_request","toolInfo":{"tools":[{"id":"t","tool":"x","input":{"z":1,"a":2.0}}]}},
            {"type":"tool_result","toolInfo":{"tool":"x","is_error":true},"timestamp":"2026-01-01T10:00:00"}])");
        // The eight odd items come first, so they are the oldest and end up at the back of the
        // store: 10008 items in all.
        Json longItems = items;
        for (const Json &item : historyItems(kLongHistory))
            longItems.push_back(item);

        Observed shortFrame;
        // Short enough to be handled at once, so its messages are there when the call returns.
        shortFrame.session.onWebSocketData(historyFrame(3, items));
        QCOMPARE(shortFrame.messages().size(), items.size());
        Observed longFrame;
        int ids = 0;
        // A counting generator replaces the random ids, so the ids show the order in which the
        // store asked for them.
        longFrame.session.messageService().uuid = [&ids] { return QStringLiteral("id-%1").arg(ids++); };
        longFrame.session.onWebSocketData(historyFrame(3, longItems));
        // Empty right after the call: the frame went to be decoded aside.
        QVERIFY(longFrame.messages().empty());
        QVERIFY(longFrame.waitUntilHandled());

        const auto &all = longFrame.messages();
        QCOMPARE(all.size(), longItems.size());
        for (size_t i = 0; i < items.size(); ++i) {
            // Item i is oldest at i = 0, so in a newest-first store it sits i places from the
            // back: for i = 0, index 7 of the short store and 10007 of the long one.
            const ChatMessage &expected = shortFrame.messages()[items.size() - 1 - i];
            const ChatMessage &actual = all[all.size() - 1 - i];
            QCOMPARE(actual.isUser, expected.isUser);
            QCOMPARE(actual.type, expected.type);
            QCOMPARE(actual.text(), expected.text());
            QCOMPARE(actual.timestamp, expected.timestamp);
            QVERIFY(actual.toolInfo == expected.toolInfo);
            QVERIFY(!actual.approvalInfo && !actual.tokenUsage);
            // The store's own generator, in the order of the history.
            QCOMPARE(*actual.id, QStringLiteral("id-%1").arg(i));
        }
        // One id per item, 10008 calls, so the decode aside asked the generator for none of its
        // own.
        QCOMPARE(ids, int(longItems.size()));
    }

    void longHistoryGetsRandomIds()
    {
        Observed o;
        o.session.onWebSocketData(longHistoryFrame());
        QVERIFY(o.waitUntilHandled());
        QSet<QString> ids;
        for (const ChatMessage &m : o.messages()) {
            QVERIFY(m.id);
            // Without a replaced generator each message gets a random (version 4) UUID, and the
            // set check below shows all 10000 are distinct.
            QCOMPARE(QUuid::fromString(*m.id).version(), QUuid::Random);
            ids.insert(*m.id);
        }
        QCOMPARE(ids.size(), qsizetype(kLongHistory));
    }

    void eventLoopRunsWhileALongFrameDecodes_data()
    {
        QTest::addColumn<int>("padding");  // code units added to a small frame's size
        QTest::addColumn<bool>("aside");   // decoded off the event loop
        // Padding is counted from the unpadded ping's length, so the two rows sit one code unit
        // under FrameIntake::largeFrameSize and exactly at it.
        const qsizetype small = frameText(R"({"type":"ping","pad":""})").size();
        QTest::newRow("just under the threshold") << int(FrameIntake::largeFrameSize - small - 1) << false;
        QTest::newRow("at the threshold") << int(FrameIntake::largeFrameSize - small) << true;
        // -1 selects the long history; std::max turns it into an empty pad.
        QTest::newRow("a long history") << -1 << true;
    }
    void eventLoopRunsWhileALongFrameDecodes()
    {
        QFETCH(int, padding);
        QFETCH(bool, aside);
        Observed o;
        Json ping = Json::parse(R"({"type":"ping","pad":""})");
        ping["pad"] = std::string(size_t(std::max(padding, 0)), 'x');
        const QString frame = padding < 0 ? longHistoryFrame() : toQString(ping.dump());
        // An event posted before the frames arrive comes before them when they wait for a
        // decode, and after them when they are handled at once.
        bool served = false;
        // Queued before either frame, so it runs ahead of them only if the frames wait for a
        // decode and the loop gets to turn.
        QMetaObject::invokeMethod(
            &o.session,
            [&] {
                served = true;
                o.events << QStringLiteral("event loop");
            },
            Qt::QueuedConnection);
        o.session.onWebSocketData(frame);
        o.session.onWebSocketData(frameText(R"({"type":"message_start"})"));
        // A frame decoded aside holds up the small one behind it, so both wait; a frame under the
        // threshold and the one after it are both handled inside their calls.
        QCOMPARE(o.session.waitingFrameCount(), qsizetype(aside ? 2 : 0));
        QVERIFY(o.waitUntilHandled());
        QTRY_VERIFY(served);
        QCOMPARE(o.events.first() == QLatin1String("event loop"), aside);
        // The small frame is handled on either path.
        QCOMPARE(o.messages().front().type, QStringLiteral("assistant_streaming"));
    }

    void malformedLongFrameIsLostAlone_data()
    {
        QTest::addColumn<QString>("frame");
        const QString history = longHistoryFrame();
        // Dropping the closing characters makes the JSON invalid.
        QTest::newRow("cut off") << history.left(history.size() - 2);
        Json items = historyItems(kLongHistory);
        // isUser given as a string in the newest item, after 10000 valid ones.
        items.push_back(Json::parse(R"({"text":"x","isUser":"yes"})"));
        QTest::newRow("last item malformed") << historyFrame(3, items);
        QTest::newRow("conversation id as text")
            << QString(history).replace(QLatin1String(R"("conversation_id":424)"), QLatin1String(R"("conversation_id":"424")"));
        QTest::newRow("nested too deep")
            << QStringLiteral(R"({"type":"mystery","data":%1})")
                   .arg(QString(FrameIntake::largeFrameSize, QLatin1Char('[')) + QString(FrameIntake::largeFrameSize, QLatin1Char(']')));
    }
    void malformedLongFrameIsLostAlone()
    {
        QFETCH(QString, frame);
        Observed o;
        ConversationService &conversations = o.session.conversationService();
        conversations.currentConversationId = 5;
        // A message already in the store, which the lost frame must not remove.
        o.session.messageService().addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("kept")));
        o.events.clear();
        o.session.onWebSocketData(frame);
        o.session.onWebSocketData(frameText(R"({"type":"message_start","conversation_id":5})"));
        o.session.onWebSocketData(frameText(R"({"type":"message_delta","conversation_id":5,"delta":"next"})"));
        QVERIFY(o.waitUntilHandled());

        // Only the malformed frame fails; the two frames behind it are handled.
        QCOMPARE(o.failures(), 1);
        QCOMPARE(o.events, (QStringList{"added assistant_streaming", "changed 0 next"}));
        QCOMPARE(o.messages().size(), size_t(2));
        // The kept message stays, under the new streaming message.
        QCOMPARE(o.messages()[1].text(), QStringLiteral("kept"));
        QCOMPARE(*conversations.currentConversationId, 5);
        // No history replaced the store, so the loading flag that a decoded history clears is
        // still set.
        QVERIFY(conversations.isLoadingHistory);
    }

    void frameDecodingWhenTheSessionMovesOnLeavesNoTrace_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("connection lost") << "lost";
        QTest::newRow("new connection") << "reconnect";
        QTest::newRow("logout") << "logout";
        QTest::newRow("dispose") << "dispose";
    }
    void frameDecodingWhenTheSessionMovesOnLeavesNoTrace()
    {
        QFETCH(QString, step);
        Observed o;
        QVERIFY(SessionFixture::logIn(o.session, userName, userPassword));
        const ConversationId shown = *o.session.conversationService().currentConversationId;
        const size_t shownMessages = o.messages().size();
        o.events.clear();

        // What the connection has delivered and the session not handled yet: a long history of
        // another conversation, and a frame after it.
        o.session.onWebSocketData(longHistoryFrame());
        // Handled, this would give conversation 77 an unread count, which the checks below rule
        // out.
        o.session.onWebSocketData(frameText(R"({"type":"conversation_activity","conversation_id":77})"));
        QCOMPARE(o.session.waitingFrameCount(), qsizetype(2));

        if (step == QLatin1String("lost"))
            o.session.handleConnectionLoss(QStringLiteral("Connection closed"));
        else if (step == QLatin1String("reconnect"))
            o.session.reconnectNow();
        else if (step == QLatin1String("logout"))
            o.session.logout();
        else
            o.session.dispose();
        // Each step empties the queue at once, before the decode has finished.
        QCOMPARE(o.session.waitingFrameCount(), qsizetype(0));
        // Lets the decode already running finish and post its result, so the checks below see that
        // result discarded.
        finishDecodes();

        QVERIFY(!o.events.contains(QStringLiteral("reset %1").arg(kLongHistory)));
        QVERIFY(o.messages().size() < size_t(kLongHistory));
        QVERIFY(!o.session.conversationService().unreadCounts.contains(77));
        QVERIFY(o.session.conversationService().currentConversationId != kLongHistoryId);
        QCOMPARE(o.failures(), 0);
        if (step == QLatin1String("reconnect")) {
            // The new connection brings the conversation again.
            QTRY_VERIFY_WITH_TIMEOUT(!o.session.conversationService().isLoadingHistory, 10000);
            QCOMPARE(*o.session.conversationService().currentConversationId, shown);
            QCOMPARE(o.messages().size(), shownMessages);
        }
        // Dispose is left out: only the other steps are checked to handle new frames afterwards.
        if (step != QLatin1String("dispose")) {
            // Frames received from now on are handled as usual.
            o.session.onWebSocketData(frameText(R"({"type":"conversation_activity","conversation_id":78})"));
            // A count of 1 shows this frame was handled at once, not queued behind anything left
            // over.
            QCOMPARE(o.session.conversationService().unreadCounts.value(78), 1);
        }
    }

    void longHistoryOverTheConnection()
    {
        // Placed on the service's first conversation before login, so the login's history is the
        // long one and comes over the real socket.
        service->user(userName)->conversations.front().history = historyItems(kLongHistory);
        Observed o;
        QVERIFY(SessionFixture::logIn(o.session, userName, userPassword));
        // Exactly 10000: the long history replaced whatever the store held.
        QCOMPARE(o.messages().size(), size_t(kLongHistory));
        QCOMPARE(o.messages().front().text(), QStringLiteral("Answer %1").arg(kLongHistory - 1));

        // The session goes on with the reply to a message.
        QVERIFY(o.session.sendMessage(QStringLiteral("Hello there")));
        QTRY_VERIFY_WITH_TIMEOUT(o.messages().front().type == QLatin1String("assistant")
                                     && !o.session.appStateService().progressState.isProcessing,
                                 10000);
        // Two more than the history: the user's message and the assistant's reply.
        QCOMPARE(o.messages().size(), size_t(kLongHistory + 2));
        QCOMPARE(o.failures(), 0);
    }
};

// No widgets are created, so the test runs with a plain core application.
QTEST_GUILESS_MAIN(TestFrameIntake)
#include "test_frame_intake.moc"
