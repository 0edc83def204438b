// Frames fed to a real ChatSession's data entry, as its connection hands them over, and their
// effect on the stores, the connection state, the progress flags and the signals the screen
// redraws from.
#include "chat_session.h"
#include "logging.h"
#include "utils/json_fields.h"

#include <QTest>

#include <memory>

namespace {

// Type of a reply bubble while its deltas still arrive; message_end turns it into "assistant" (see
// streamedReply), so types() comparisons tell an open reply from a finished one.
const QString kStreaming = QStringLiteral("assistant_streaming");

// A session without a connection, fed frames directly; counts what it says changed.
struct Fixture {
    // A real session with no connection behind it. It is declared before the references below, and
    // members are built in declaration order, so they bind to a session that already exists.
    ChatSession session;
    // Aliases into the session's own stores, so a test can seed state the handler reads and
    // inspect what a frame changed without going through signals.
    MessageService &messages = session.messageService();
    ConversationService &conversations = session.conversationService();
    AppStateService &appState = session.appStateService();
    // Every change signal, and some by kind.
    int redraws = 0;
    // Counts progressChanged alone; runStatus expects exactly one per accepted status frame and
    // none when the frame is refused.
    int progressChanges = 0;
    // Counts conversationsChanged; each one also adds to redraws.
    int conversationChanges = 0;
    // Counts messagesRemoved; a history frame that replaces the conversation is expected to emit
    // exactly one.
    int removals = 0;
    // Rows reported by messageChanged, in the order they came. Row 0 is the newest message,
    // because the store keeps newest first.
    QList<qsizetype> changedRows;
    // Warning records that are not frame failures, such as the notices for a delta or start that
    // arrives at the wrong moment.
    QStringList warnings;
    // Info records; tool approval responses show up only here.
    QStringList infos;
    // Frames the session dropped because they could not be handled.
    QStringList failures;
    // Handle for the log listener, kept so the destructor can remove it. The listener captures
    // this, so it must go before the lists it writes to are destroyed.
    int listener = 0;

    // Wires every change signal to a counter: redraws sums all of them, and the other fields
    // single out the kinds some tests check.
    Fixture()
    {
        // Used for the signals that only need to show up as a redraw.
        const auto count = [this] { ++redraws; };
        QObject::connect(&session, &ChatSession::messagesReset, count);
        QObject::connect(&session, &ChatSession::messageAdded, count);
        QObject::connect(&session, &ChatSession::messagesRemoved, [this] {
            ++redraws;
            ++removals;
        });
        // The row is an index into the newest-first store; userMessageReceived expects {0} when
        // the newest bubble is restamped.
        QObject::connect(&session, &ChatSession::messageChanged, [this](qsizetype row) {
            ++redraws;
            changedRows << row;
        });
        QObject::connect(&session, &ChatSession::conversationsChanged, [this] {
            ++redraws;
            ++conversationChanges;
        });
        // Rate-limit and server-error frames are seen only through this signal, as redraws > 0.
        QObject::connect(&session, &ChatSession::connectionStateChanged, count);
        QObject::connect(&session, &ChatSession::progressChanged, [this] {
            ++redraws;
            ++progressChanges;
        });
        // Sorts records by level. A warning that starts with the session's error prefix is a frame
        // it could not handle; every other warning goes to warnings.
        listener = Logger::addRecordListener([this](const LogRecord &record) {
            if (record.level == LogLevel::WARNING) {
                if (record.message.startsWith(QLatin1String("Error handling WebSocket message: ")))
                    failures << record.message;
                else
                    warnings << record.message;
            } else if (record.level == LogLevel::INFO) {
                infos << record.message;
            }
        });
    }
    // Removes the listener so later fixtures in the same process stop writing into this one's
    // lists.
    ~Fixture() { Logger::removeRecordListener(listener); }

    // Calls the same entry the connection uses, so the frame takes the session's whole path:
    // parse, filter, then handle.
    void frame(const QString &text) { session.onWebSocketData(text); }
    // Dumps the Json to compact text first. Tests build frames this way when text building would
    // need escaping, for example a 400000-character string value.
    void frame(const Json &json) { frame(toQString(json.dump())); }

    // Feeds a frame that must be refused, and reports whether the session dropped it.
    bool frameThrows(const QString &text)
    {
        // Counts failure records before and after, so failures from earlier frames don't count;
        // the result is true only if this frame added one.
        const qsizetype before = failures.size();
        frame(text);
        return failures.size() > before;
    }

    // Sets the open conversation directly instead of through a history frame. Clearing the loading
    // flag matches the state a history frame leaves, so the filter sees a normally opened
    // conversation.
    void openConversation(ConversationId id)
    {
        conversations.currentConversationId = id;
        conversations.isLoadingHistory = false;
    }
    // The store is newest first, so front() is the latest bubble; call it only when at least one
    // message is in the store.
    const ChatMessage &newest() { return messages.messages().front(); }
    // Message types in store order, newest first; for example an error during a reply reads
    // {"error", "assistant_streaming"}.
    QStringList types() const
    {
        QStringList out;
        for (const ChatMessage &m : messages.messages())
            out << m.type;
        return out;
    }
};

// Parses a literal; shorthand for building frames in tests.
Json json(const char *text) { return Json::parse(text); }

// The tools of a tool info, each as id|tool|input (input as compact JSON, "-" for none), "; "
// between them.
QString toolsOf(const ToolInfo &info)
{
    // A missing id or tool name prints as "-", but the input is always encoded. So a build entry
    // with no arguments shows `""`, and a non-object entry shows `null`, as the argument-text
    // tests expect.
    QStringList tools;
    for (const ToolCall &tool : info.tools)
        tools << tool.id.value_or(QStringLiteral("-")) + QLatin1Char('|') + tool.tool.value_or(QStringLiteral("-"))
                + QLatin1Char('|') + encodeJson(tool.input.json());
    // Tools stay in list order; for example `t1|search|{"q":1}; |read|""` for a named tool
    // followed by one with an empty id.
    return tools.join(QStringLiteral("; "));
}

} // namespace

// Slots are grouped by the kind of frame they feed; each builds its own Fixture, so no state
// carries over between slots.
class TestWebSocketMessageHandler : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- intake ------------------------------------------------------------

    void malformedFramesChangeNothing_data()
    {
        // Every row must be refused as a whole before anything changes.
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << QStringLiteral("type: message_start");
        QTest::newRow("a list") << QStringLiteral(R"([{"type":"message_start"}])");
        QTest::newRow("a string") << QStringLiteral(R"("message_start")");
        // A conversation id must be a JSON integer; text is refused rather than converted.
        QTest::newRow("id as text") << QStringLiteral(R"({"type":"message_start","conversation_id":"5"})");
        // 5.0 is refused although it equals 5: only integers count as ids.
        QTest::newRow("id as double") << QStringLiteral(R"({"type":"message_start","conversation_id":5.0})");
        // The id check also runs for history frames, which otherwise pass the filter whatever
        // their conversation.
        QTest::newRow("history with id as text")
            << QStringLiteral(R"({"type":"load_history","conversation_id":"5","history":[]})");
        // Even a ping, which otherwise changes nothing, is refused when its id has the wrong kind.
        QTest::newRow("ping with id as list") << QStringLiteral(R"({"type":"ping","conversation_id":[5]})");
    }
    // After a refusal the frame must have left no redraw, no message and the loading flag as it
    // was; the frame that follows shows the session still handles input.
    void malformedFramesChangeNothing()
    {
        QFETCH(QString, text);
        Fixture f;
        f.openConversation(5);
        // The open conversation is 5, so none of these rows is dropped by the filter; each one
        // reaches the refusal.
        QVERIFY(f.frameThrows(text));
        QCOMPARE(f.redraws, 0);
        QVERIFY(f.messages.messages().empty());
        QVERIFY(!f.conversations.isLoadingHistory);
        // The session goes on: the next frame is handled normally.
        f.frame(QStringLiteral(R"({"type":"message_start","conversation_id":5,"message_id":"m1"})"));
        QCOMPARE(f.types(), QStringList{kStreaming});
        // message_start takes the reply id from message_id.
        QCOMPARE(*f.messages.streamingMessageId, QStringLiteral("m1"));
    }

    // 200000 opening brackets and 200000 closing ones: a valid JSON text whose depth, not its
    // size, is what must be turned away.
    void deeplyNestedFramesAreRefused()
    {
        // Copying and printing JSON recurse; a frame nested this deep would
        // overflow the stack in the fallback's texts.
        const int depth = 200000;
        // Builds the nested list as plain text: depth openers followed by depth closers.
        const QString nested = QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
        Fixture f;
        // The unknown type would lead to the fallback, which prints the frame. The frame is
        // refused instead and no bubble appears.
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"mystery","data":%1})").arg(nested)));
        QVERIFY(f.messages.messages().empty());

        // A tool result holding such JSON in its text keeps the plain text.
        Json frame = json(R"({"type":"tool_result"})");
        // Stored as a JSON string, not as nested JSON; a tool result whose text parses as JSON is
        // shown pretty-printed, so the depth limit has to hold when the text is parsed too.
        frame["result"] = toStdString(nested);
        f.frame(frame);
        // Too deep to parse, the text is shown as it came, just as broken JSON is in
        // toolResultText.
        QCOMPARE(f.newest().text(), nested);

        // Ordinary nesting is untouched.
        f.frame(QStringLiteral(R"({"type":"mystery","data":[[[[[[[[[[1]]]]]]]]]]})"));
        // The fallback text is the compact JSON of the frame after a fixed prefix; ten levels are
        // well inside the limit.
        QCOMPARE(f.newest().text(),
                 QStringLiteral(R"(Received unexpected message: {"type":"mystery","data":[[[[[[[[[[1]]]]]]]]]]})"));
    }

    // One row per frame kind: handled means the frame caused at least one redraw.
    void conversationFilter_data()
    {
        QTest::addColumn<int>("current");  // -1: no conversation open
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("handled");
        // Conversation 6, while rows open 5 or nothing.
        const QString delta6 = QStringLiteral(R"({"type":"message_delta","conversation_id":6,"delta":"x"})");
        // The filter drops a frame only when it names a conversation and that is not the open one.
        QTest::newRow("delta of another conversation") << 5 << delta6 << false;
        // With nothing open, no frame is filtered.
        QTest::newRow("delta with nothing open") << -1 << delta6 << true;
        QTest::newRow("delta of the open conversation")
            << 5 << QStringLiteral(R"({"type":"message_delta","conversation_id":5,"delta":"x"})") << true;
        // A frame without an id, or with a null id, is never filtered.
        QTest::newRow("delta without id") << 5 << QStringLiteral(R"({"type":"message_delta","delta":"x"})") << true;
        QTest::newRow("delta with null id")
            << 5 << QStringLiteral(R"({"type":"message_delta","conversation_id":null,"delta":"x"})") << true;
        // Unknown types and frames without a type are filtered too; otherwise the fallback would
        // add an error bubble.
        QTest::newRow("unknown type of another conversation")
            << 5 << QStringLiteral(R"({"type":"mystery","conversation_id":6})") << false;
        QTest::newRow("frame without type of another conversation")
            << 5 << QStringLiteral(R"({"response":"r","conversation_id":6})") << false;
        // These four kinds are let through whatever conversation they name, since they update
        // state beyond the open conversation.
        QTest::newRow("history of another conversation")
            << 5 << QStringLiteral(R"({"type":"load_history","conversation_id":6})") << true;
        QTest::newRow("list update of another conversation")
            << 5 << QStringLiteral(R"({"type":"conversations_updated","conversation_id":6,"action":"created","conversation":{"id":6}})")
            << true;
        QTest::newRow("activity of another conversation")
            << 5 << QStringLiteral(R"({"type":"conversation_activity","conversation_id":6})") << true;
        QTest::newRow("status of another conversation")
            << 5 << QStringLiteral(R"({"type":"conversation_status","conversation_id":6,"is_processing":true})")
            << true;
    }
    // A streaming bubble "a" is seeded so an accepted delta has somewhere to go and causes a
    // redraw.
    void conversationFilter()
    {
        QFETCH(int, current);
        QFETCH(QString, text);
        QFETCH(bool, handled);
        Fixture f;
        if (current >= 0)
            f.openConversation(current);
        f.messages.insertMessage(ChatMessage(false, kStreaming, QStringLiteral("a")));
        // Inserting the seed bubble counted as a redraw; reset so only the frame is measured.
        f.redraws = 0;
        f.frame(text);
        // Handled exactly when something was redrawn.
        QCOMPARE(f.redraws > 0, handled);
        // A dropped frame leaves the bubble untouched, logs no warning and adds nothing, not even
        // a fallback error bubble.
        if (!handled) {
            QCOMPARE(f.newest().text(), QStringLiteral("a"));
            QVERIFY(f.warnings.isEmpty());
            QCOMPARE(f.messages.messages().size(), size_t(1));
        }
    }

    // Activity and status of a conversation that is not open still reach the unread counts and the
    // progress flags, which are shared.
    void otherConversationsReachTheSharedState()
    {
        Fixture f;
        f.openConversation(5);
        f.frame(QStringLiteral(R"({"type":"conversation_activity","conversation_id":6})"));
        // A conversation with no count yet goes from 0 to 1.
        QCOMPARE(f.conversations.unreadCounts.value(6), 1);
        // Seeded so the frame can be seen clearing it.
        f.appState.progressState.isCancelling = true;
        // Status is not kept per conversation: conversation 6's "not processing" ends the run
        // flags while 5 is open.
        f.frame(QStringLiteral(R"({"type":"conversation_status","conversation_id":6,"is_processing":false})"));
        QVERIFY(!f.appState.progressState.isProcessing);
        QVERIFY(!f.appState.progressState.isCancelling);
        // A ping, with or without an id, causes no redraw and adds no message.
        const int before = f.redraws;
        f.frame(QStringLiteral(R"({"type":"ping","conversation_id":6})"));
        f.frame(QStringLiteral(R"({"type":"ping"})"));
        QCOMPARE(f.redraws, before);
        QVERIFY(f.messages.messages().empty());
    }

    // ---- history -----------------------------------------------------------

    void historyItems_data()
    {
        // Each row is one history item and what the stored message must hold.
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("isUser");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("timestamp");  // "-" for none
        QTest::addColumn<QString>("toolInfo");   // its tools (toolsOf), "-" for none
        // isUser true makes the type "user" whatever the item's own type says.
        QTest::newRow("user wins over the item type")
            << R"({"isUser":true,"type":"tool_result","text":"hi"})" << true << "user" << "hi" << "-" << "-";
        QTest::newRow("text type") << R"({"type":"text","text":"a"})" << false << "assistant" << "a" << "-" << "-";
        // An empty item becomes an assistant message with empty text.
        QTest::newRow("nothing at all") << R"({})" << false << "assistant" << "" << "-" << "-";
        // Null members read the same as absent ones.
        QTest::newRow("nulls") << R"({"text":null,"isUser":null,"type":null,"toolInfo":null,"timestamp":null})"
                               << false << "assistant" << "" << "-" << "-";
        // A type other than "text" is carried over as the message type.
        QTest::newRow("carried kind") << R"({"type":"compressed_context","text":"summary"})" << false
                                      << "compressed_context" << "summary" << "-" << "-";
        // Values of another kind are turned into their text form: 1.5 becomes "1.5", type 3
        // becomes "3", timestamp 20 becomes "20".
        QTest::newRow("values in text form") << R"({"text":1.5,"type":3,"timestamp":20})" << false << "3" << "1.5"
                                             << "20" << "-";
        // Input keys keep their order (z before a) and 2.0 stays 2.0 rather than 2; the extra
        // "other" member does not reach the tools.
        QTest::newRow("tool input kept in order")
            << R"({"type":"tool_request","toolInfo":{"other":1,"tools":[{"id":"t","tool":"x","input":{"z":1,"a":2.0}}]},)"
               R"("timestamp":"2026-01-01T10:00:00"})"
            << false << "tool_request" << "" << "2026-01-01T10:00:00" << R"(t|x|{"z":1,"a":2.0})";
    }
    // A single-item history for conversation 1 with nothing open beforehand, so the store ends up
    // holding exactly that item.
    void historyItems()
    {
        QFETCH(QString, item);
        QFETCH(bool, isUser);
        QFETCH(QString, type);
        QFETCH(QString, text);
        QFETCH(QString, timestamp);
        QFETCH(QString, toolInfo);
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"load_history","conversation_id":1,"history":[%1]})").arg(item));
        QCOMPARE(f.messages.messages().size(), size_t(1));
        const ChatMessage &m = f.newest();
        QCOMPARE(m.isUser, isUser);
        QCOMPARE(m.type, type);
        QCOMPARE(m.text(), text);
        QCOMPARE(m.timestamp.value_or(QStringLiteral("-")), timestamp);
        QCOMPARE(m.toolInfo ? toolsOf(*m.toolInfo) : QStringLiteral("-"), toolInfo);
        // None of these items leads to approval info or token usage.
        QVERIFY(!m.approvalInfo && !m.tokenUsage);
    }

    // Seeds every piece of per-conversation state, then checks which of it a history frame resets
    // and which it keeps.
    void historyReplacesTheConversation()
    {
        Fixture f;
        f.openConversation(2);
        f.conversations.isLoadingHistory = true;
        f.conversations.isReloading = true;
        f.conversations.unreadCounts.insert(7, 4);
        // A status notice of type info; history must remove it along with the rest.
        f.messages.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("Connecting...")));
        f.messages.streamingMessageId = QStringLiteral("m");
        f.messages.streamingText = QStringLiteral("partial");
        // Pending tool ids and build placeholders both belong to the previous conversation.
        f.messages.pendingToolIds.insert(QStringLiteral("t"));
        f.messages.toolPlaceholderIds.insert(QStringLiteral("b"), QStringLiteral("p"));
        auto &connection = f.appState.connection;
        connection.isRateLimited = true;
        connection.rateLimitRetryTime = QDateTime::currentDateTime();
        connection.rateLimitAttempt = 2;
        connection.rateLimitMessage = QStringLiteral("slow down");
        connection.hasServerError = true;
        connection.serverErrorMessage = QStringLiteral("boom");
        // A run in progress; history is expected to leave it alone.
        f.appState.progressState.isProcessing = true;

        // Three items, the third an info notice from the service; only A and B may end up in the
        // store.
        f.frame(QStringLiteral(R"({"type":"load_history","conversation_id":7,"history":[
            {"text":"A","isUser":true},{"text":"B"},{"text":"Reconnected successfully!","type":"info"}]})"));

        // Oldest first in the frame, newest first in the store; status notices go.
        QStringList texts;
        for (const ChatMessage &m : f.messages.messages())
            texts << m.text();
        QCOMPARE(texts, (QStringList{"B", "A"}));
        // The old messages go in one removal, not one per message.
        QCOMPARE(f.removals, 1);
        // Each history message gets its own id.
        QVERIFY(f.messages.messages()[0].id && f.messages.messages()[1].id);
        QVERIFY(*f.messages.messages()[0].id != *f.messages.messages()[1].id);
        QCOMPARE(*f.conversations.currentConversationId, 7);
        QVERIFY(!f.conversations.isLoadingHistory);
        QVERIFY(f.conversations.isReloading);  // cleared only by the list fetch
        // Loading a conversation sets its unread count to zero (it was 4).
        QCOMPARE(f.conversations.unreadCounts.value(7), 0);
        QVERIFY(!f.messages.streamingMessageId);
        QVERIFY(f.messages.streamingText.isEmpty());
        QVERIFY(f.messages.pendingToolIds.isEmpty());
        QVERIFY(f.messages.toolPlaceholderIds.isEmpty());
        // The rate-limit flag and retry time are cleared, but the attempt number and message stay.
        QVERIFY(!connection.isRateLimited);
        QVERIFY(!connection.rateLimitRetryTime);
        QCOMPARE(connection.rateLimitAttempt, 2);
        QCOMPARE(connection.rateLimitMessage, QStringLiteral("slow down"));
        // Server error flag and text are both cleared.
        QVERIFY(!connection.hasServerError);
        QVERIFY(connection.serverErrorMessage.isEmpty());
        // Loading history does not end a run.
        QVERIFY(f.appState.progressState.isProcessing);
        QVERIFY(f.redraws > 0);
    }

    // A history frame without an id closes the open conversation and leaves an empty store with no
    // unread counts.
    void historyWithoutConversationIdClosesTheConversation()
    {
        Fixture f;
        f.openConversation(3);
        f.frame(QStringLiteral(R"({"type":"load_history"})"));
        QVERIFY(!f.conversations.currentConversationId);
        QVERIFY(f.conversations.unreadCounts.isEmpty());
        QVERIFY(f.messages.messages().empty());
        QVERIFY(!f.conversations.isLoadingHistory);
    }

    // Each row is refused as a whole: history must be a list, every item an object, isUser a
    // boolean and toolInfo an object.
    void malformedHistoryChangesNothing_data()
    {
        QTest::addColumn<QString>("history");
        QTest::newRow("history is an object") << R"({"text":"x"})";
        // The bad item comes after a good one, so a partial apply would show; none may.
        QTest::newRow("item is a text") << R"([{"text":"ok"},"x"])";
        QTest::newRow("isUser is a text") << R"([{"text":"ok"},{"isUser":"true"}])";
        QTest::newRow("toolInfo is a list") << R"([{"toolInfo":[1]}])";
    }
    // Nothing may change: the open conversation stays 3, loading stays set and the seeded message
    // remains.
    void malformedHistoryChangesNothing()
    {
        QFETCH(QString, history);
        Fixture f;
        f.openConversation(3);
        f.conversations.isLoadingHistory = true;
        f.messages.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("kept")));
        f.redraws = 0;
        // The frame names conversation 4; a refused frame must not switch to it.
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"load_history","conversation_id":4,"history":%1})").arg(history)));
        QCOMPARE(f.redraws, 0);
        QCOMPARE(f.newest().text(), QStringLiteral("kept"));
        QCOMPARE(*f.conversations.currentConversationId, 3);
        QVERIFY(f.conversations.isLoadingHistory);
    }

    // ---- conversation list, activity, status -----------------------------------

    void conversationsUpdated_data()
    {
        // Each row applies one update to a list seeded with 1:One:0 and 2:Two:3.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("conversation");
        // Entries in list order: a created conversation goes to the front.
        QTest::addColumn<QString>("expected");  // "id:name:unread" entries
        // Unread count of conversation 9 in the local counts, kept apart from the unread field of
        // the list entry.
        QTest::addColumn<int>("countOf9");      // -1: no entry
        QTest::addColumn<bool>("redrawn");
        // The list entry keeps the frame's unread 4, but the local count of 9 starts at 0.
        QTest::newRow("created") << "created" << R"({"id":9,"name":"New","unread":4})" << "9:New:4 1:One:0 2:Two:3"
                                 << 0 << true;
        // Without a name the entry is called "Conversation" followed by its id.
        QTest::newRow("created with default name")
            << "created" << R"({"id":9,"created_at":"2026-01-01"})" << "9:Conversation 9:0 1:One:0 2:Two:3" << 0
            << true;
        // Creating an id already in the list changes nothing and redraws nothing.
        QTest::newRow("created again") << "created" << R"({"id":2,"name":"Again"})" << "1:One:0 2:Two:3" << -1
                                       << false;
        // Rename replaces name and unread in place; the local counts are left alone.
        QTest::newRow("renamed") << "renamed" << R"({"id":2,"name":"Better","unread":8})" << "1:One:0 2:Better:8"
                                 << -1 << true;
        // Renaming an id not in the list is ignored.
        QTest::newRow("renamed unknown") << "renamed" << R"({"id":9,"name":"X"})" << "1:One:0 2:Two:3" << -1
                                         << false;
        // Actions other than created and renamed are ignored, even for a known id.
        QTest::newRow("other action") << "deleted" << R"({"id":1})" << "1:One:0 2:Two:3" << -1 << false;
        // A null conversation is ignored.
        QTest::newRow("no conversation") << "created" << "null" << "1:One:0 2:Two:3" << -1 << false;
    }
    void conversationsUpdated()
    {
        QFETCH(QString, action);
        QFETCH(QString, conversation);
        QFETCH(QString, expected);
        QFETCH(int, countOf9);
        QFETCH(bool, redrawn);
        Fixture f;
        f.conversations.conversations = {{1, QStringLiteral("One"), 0}, {2, QStringLiteral("Two"), 3}};
        f.frame(QStringLiteral(R"({"type":"conversations_updated","action":"%1","conversation":%2})")
                    .arg(action, conversation));
        QStringList entries;
        for (const ConversationInfo &c : f.conversations.conversations)
            entries << QStringLiteral("%1:%2:%3").arg(c.id).arg(c.name).arg(c.unread);
        QCOMPARE(entries.join(QLatin1Char(' ')), expected);
        // value(9, -1) tells "no entry" apart from a count of 0.
        QCOMPARE(f.conversations.unreadCounts.value(9, -1), countOf9);
        QCOMPARE(f.redraws > 0, redrawn);
    }

    // A local count already held for the id wins over the frame's unread: 2 stays, not 5.
    void createdConversationKeepsItsLocalCount()
    {
        Fixture f;
        f.conversations.unreadCounts.insert(9, 2);
        f.frame(QStringLiteral(R"({"type":"conversations_updated","action":"created","conversation":{"id":9,"unread":5}})"));
        QCOMPARE(f.conversations.unreadCounts.value(9), 2);
        QCOMPARE(f.conversations.conversations.size(), size_t(1));
    }

    // Each row is refused before the list changes or a signal fires: id and unread must be
    // integers (1.0 is refused), conversation an object, action text.
    void malformedConversationUpdateStopsBeforeTheRedraw_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("id as text")
            << R"({"type":"conversations_updated","action":"created","conversation":{"id":"9"}})";
        QTest::newRow("unread as double")
            << R"({"type":"conversations_updated","action":"created","conversation":{"id":9,"unread":1.0}})";
        QTest::newRow("conversation is a list")
            << R"({"type":"conversations_updated","action":"created","conversation":[9]})";
        QTest::newRow("action is a number") << R"({"type":"conversations_updated","action":1,"conversation":{"id":9}})";
    }
    // The list stays empty and nothing is redrawn.
    void malformedConversationUpdateStopsBeforeTheRedraw()
    {
        QFETCH(QString, text);
        Fixture f;
        QVERIFY(f.frameThrows(text));
        QCOMPARE(f.redraws, 0);
        QVERIFY(f.conversations.conversations.empty());
    }

    // countOf6 is the unread count of conversation 6 afterwards, -1 when it has no entry.
    void activity_data()
    {
        QTest::addColumn<int>("current");  // -1: none
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("countOf6");
        QTest::newRow("another conversation") << 5 << R"({"type":"conversation_activity","conversation_id":6})" << 1;
        QTest::newRow("nothing open") << -1 << R"({"type":"conversation_activity","conversation_id":6})" << 1;
        // Activity in the open conversation adds no unread count.
        QTest::newRow("the open conversation") << 6 << R"({"type":"conversation_activity","conversation_id":6})"
                                               << -1;
        // Without an id there is nothing to count.
        QTest::newRow("no id") << 5 << R"({"type":"conversation_activity"})" << -1;
    }
    void activity()
    {
        QFETCH(int, current);
        QFETCH(QString, text);
        QFETCH(int, countOf6);
        Fixture f;
        if (current >= 0)
            f.openConversation(current);
        f.frame(text);
        QCOMPARE(f.conversations.unreadCounts.value(6, -1), countOf6);
        // A redraw happens only when a count was added.
        QCOMPARE(f.redraws > 0, countOf6 > 0);
    }

    // Cancelling is seeded true: "true" leaves it set, while false or null clear both flags.
    void runStatus_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("processing");
        QTest::addColumn<bool>("cancelling");
        QTest::newRow("processing") << "true" << true << true;
        QTest::newRow("done") << "false" << false << false;
        QTest::newRow("null") << "null" << false << false;
    }
    // Each accepted status frame emits one progress change; the second fixture shows an integer 1
    // is refused rather than read as true.
    void runStatus()
    {
        QFETCH(QString, value);
        QFETCH(bool, processing);
        QFETCH(bool, cancelling);
        Fixture f;
        f.appState.progressState.isCancelling = true;
        f.frame(QStringLiteral(R"({"type":"conversation_status","is_processing":%1})").arg(value));
        QCOMPARE(f.appState.progressState.isProcessing, processing);
        QCOMPARE(f.appState.progressState.isCancelling, cancelling);
        QCOMPARE(f.progressChanges, 1);

        Fixture g;
        g.appState.progressState.isProcessing = true;
        // The frame is refused, so the seeded run stays on and no progress signal fires.
        QVERIFY(g.frameThrows(QStringLiteral(R"({"type":"conversation_status","is_processing":1})")));
        QVERIFY(g.appState.progressState.isProcessing);
        QCOMPARE(g.progressChanges, 0);
    }

    // ---- streamed replies -------------------------------------------------------

    void streamedReply()
    {
        // Both flags are seeded so message_end can be seen clearing them.
        Fixture f;
        f.appState.progressState.isProcessing = true;
        f.appState.progressState.isCancelling = true;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1","timestamp":"2026-02-03T04:05:06"})"));
        QCOMPARE(*f.messages.streamingMessageId, QStringLiteral("m1"));
        // The streaming bubble has no id until it is finished.
        QVERIFY(!f.newest().id);
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"Hel"})"));
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"lo"})"));
        // A delta without text appends nothing.
        f.frame(QStringLiteral(R"({"type":"message_delta"})"));
        QCOMPARE(f.newest().text(), QStringLiteral("Hello"));
        QCOMPARE(f.messages.streamingText, QStringLiteral("Hello"));
        // The token usage gathers new and cache-read tokens; cost is not part of the compared
        // value.
        f.frame(QStringLiteral(R"({"type":"message_end","token_usage":{"new_tokens":12,"cache_read_tokens":3,"cost":1.0}})"));
        QCOMPARE(f.types(), QStringList{"assistant"});
        QCOMPARE(f.newest().text(), QStringLiteral("Hello"));
        // The timestamp from message_start stays on the finished reply.
        QCOMPARE(*f.newest().timestamp, QStringLiteral("2026-02-03T04:05:06"));
        QCOMPARE(*f.newest().tokenUsage, (TokenUsage{12, 3}));
        QVERIFY(!f.messages.streamingMessageId);
        QVERIFY(f.messages.streamingText.isEmpty());
        QVERIFY(!f.appState.progressState.isProcessing);
        QVERIFY(!f.appState.progressState.isCancelling);
        QVERIFY(f.warnings.isEmpty());
    }

    // The streaming id is set, but a tool_request sits on top, so the newest bubble is not
    // streaming and delta "b" is dropped with a warning.
    void deltaWithoutStreamingBubbleIsDropped()
    {
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"a"})"));
        f.messages.addMessage(ChatMessage(false, QStringLiteral("tool_request"), QString()));
        const int before = f.redraws;
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"b"})"));
        QCOMPARE(f.warnings, QStringList{"Received message_delta without an active streaming message."});
        // The dropped text is not collected either: still "a".
        QCOMPARE(f.messages.streamingText, QStringLiteral("a"));
        QCOMPARE(f.redraws, before);

        // A wrongly typed delta stops before anything, even on a streaming bubble.
        Fixture g;
        // A start without an id still opens a streaming bubble that deltas reach.
        g.frame(QStringLiteral(R"({"type":"message_start"})"));
        g.frame(QStringLiteral(R"({"type":"message_delta","delta":"a"})"));
        const int redraws = g.redraws;
        // A delta that is not text is refused before it touches the bubble or the collected text.
        QVERIFY(g.frameThrows(QStringLiteral(R"({"type":"message_delta","delta":5})")));
        QCOMPARE(g.newest().text(), QStringLiteral("a"));
        QCOMPARE(g.redraws, redraws);
    }

    // With a tool result on top, message_end ends the stream state and the run, but the streaming
    // bubble below keeps its type and gets no token usage.
    void messageEndWithoutStreamingBubble()
    {
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        f.messages.addMessage(ChatMessage(false, QStringLiteral("tool_result"), QStringLiteral("r")));
        f.appState.progressState.isProcessing = true;
        f.frame(QStringLiteral(R"({"type":"message_end","token_usage":{"new_tokens":1}})"));
        // Newest first: the tool result, then the unfinished streaming bubble.
        QCOMPARE(f.types(), (QStringList{"tool_result", kStreaming}));
        QVERIFY(!f.messages.messages()[1].tokenUsage);
        QVERIFY(!f.messages.streamingMessageId);
        QVERIFY(!f.appState.progressState.isProcessing);
    }

    // A start while a reply is open warns, finishes the open one as "assistant" with its text, and
    // starts again with empty text.
    void secondStartFinalisesTheOpenReply()
    {
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"first"})"));
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m2"})"));
        QCOMPARE(f.warnings, QStringList{"New message_start received before previous stream ended."});
        QCOMPARE(f.types(), (QStringList{kStreaming, "assistant"}));
        QCOMPARE(f.messages.messages()[1].text(), QStringLiteral("first"));
        QCOMPARE(*f.messages.streamingMessageId, QStringLiteral("m2"));
        QVERIFY(f.messages.streamingText.isEmpty());
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"second"})"));
        QCOMPARE(f.newest().text(), QStringLiteral("second"));

        // A start without id opens a bubble but no reply id: the next start warns nothing.
        Fixture g;
        // Neither start sets a reply id, so the second finds no open reply: both bubbles stay
        // streaming and no warning is logged.
        g.frame(QStringLiteral(R"({"type":"message_start"})"));
        g.frame(QStringLiteral(R"({"type":"message_start"})"));
        QVERIFY(g.warnings.isEmpty());
        QCOMPARE(g.types(), (QStringList{kStreaming, kStreaming}));
    }

    // Disposing the session still lets message_start add its bubble.
    void streamingBubbleIsInsertedWhenUnmounted()
    {
        Fixture f;
        f.session.dispose();
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        QCOMPARE(f.types(), QStringList{kStreaming});
    }

    // A start with a numeric timestamp is refused before the open reply "open" is finished: no
    // warning, no type change, and the id is kept.
    void malformedStartChangesNothing()
    {
        Fixture f;
        f.messages.streamingMessageId = QStringLiteral("open");
        f.messages.insertMessage(ChatMessage(false, kStreaming, QStringLiteral("x")));
        f.redraws = 0;
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"message_start","message_id":"m2","timestamp":5})")));
        QCOMPARE(f.types(), QStringList{kStreaming});
        QCOMPARE(*f.messages.streamingMessageId, QStringLiteral("open"));
        QVERIFY(f.warnings.isEmpty());
        // A token usage that is not an object is refused before the stream ends.
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"message_end","token_usage":[1]})")));
        QCOMPARE(f.types(), QStringList{kStreaming});
        QCOMPARE(f.redraws, 0);
    }

    // A confirmation whose text matches the newest user bubble stamps that bubble; any other text
    // adds a user bubble; empty or missing text adds nothing.
    void userMessageReceived()
    {
        Fixture f;
        f.messages.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("hi")));
        // "hi" matches the seeded bubble, so it gets timestamp T1 and no bubble is added.
        f.frame(QStringLiteral(R"({"type":"user_message_received","timestamp":"T1","message":"hi"})"));
        QCOMPARE(f.messages.messages().size(), size_t(1));
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T1"));
        f.frame(QStringLiteral(R"({"type":"user_message_received","timestamp":"T2","message":"from elsewhere"})"));
        QCOMPARE(f.messages.messages().size(), size_t(2));
        QCOMPARE(f.newest().text(), QStringLiteral("from elsewhere"));
        QCOMPARE(f.newest().type, QStringLiteral("user"));
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T2"));
        // Both empty and missing text leave the store at two messages.
        f.frame(QStringLiteral(R"({"type":"user_message_received","timestamp":"T3","message":""})"));
        f.frame(QStringLiteral(R"({"type":"user_message_received","timestamp":"T3"})"));
        QCOMPARE(f.messages.messages().size(), size_t(2));

        // An unstamped user bubble is stamped even with no timestamp, and nothing is added.
        Fixture g;
        g.messages.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("hi")));
        g.redraws = 0;
        g.frame(QStringLiteral(R"({"type":"user_message_received","message":"hi"})"));
        QCOMPARE(g.messages.messages().size(), size_t(1));
        QVERIFY(!g.newest().timestamp);
        QCOMPARE(g.redraws, 1);
        QCOMPARE(g.changedRows, QList<qsizetype>{0});
        // A message that is not text is refused, adding nothing.
        QVERIFY(g.frameThrows(QStringLiteral(R"({"type":"user_message_received","message":7})")));
        QCOMPARE(g.messages.messages().size(), size_t(1));
    }

    // Confirmations reach the unconfirmed messages before the filter: a message sent just
    // before a switch is still confirmed when its answer is dropped as another conversation's.
    void confirmationsPassTheFilter()
    {
        Fixture f;
        // The service is reached through the session, so the test and the frames share one record
        // of sent messages.
        UnconfirmedMessageService &unconfirmed = f.session.unconfirmedMessages();
        unconfirmed.messageSent(5, QStringLiteral("before the switch"));
        f.openConversation(6);
        // Conversation 6 is open, so the frame is dropped before it reaches the store, yet it
        // still confirms the message sent to 5.
        f.frame(QStringLiteral(
            R"({"type":"user_message_received","conversation_id":5,"timestamp":"T1","message":"before the switch"})"));
        QVERIFY(f.messages.messages().empty());
        // Confirmed and removed: nothing remains unconfirmed.
        QVERIFY(unconfirmed.isEmpty());
        // A confirmation whose fields have the wrong kind confirms nothing and, dropped by the
        // filter, changes nothing else either.
        unconfirmed.messageSent(5, QStringLiteral("again"));
        // Text 7 cannot match "again", so the message stays unconfirmed.
        f.frame(QStringLiteral(R"({"type":"user_message_received","conversation_id":5,"message":7})"));
        QVERIFY(!unconfirmed.isEmpty());
    }

    // Messages a history lacks are handed back once the history is in place.
    void historyHandsBackMessagesItLacks()
    {
        Fixture f;
        UnconfirmedMessageService &unconfirmed = f.session.unconfirmedMessages();
        QStringList handedBack;
        // Captured at the moment of the signal to show what the screen held then;
        // loadingWhenHandedBack starts true, so a signal that never fired cannot pass.
        std::size_t shownWhenHandedBack = 0;
        bool loadingWhenHandedBack = true;
        QStringList reported;
        // Runs inside the session's handling of the second history frame.
        QObject::connect(&f.session, &ChatSession::unsentMessagesReturned, [&](const QStringList &texts) {
            handedBack = texts;
            shownWhenHandedBack = f.messages.messages().size();
            loadingWhenHandedBack = f.conversations.isLoadingHistory;
        });
        QObject::connect(&f.session, &ChatSession::errorReported, [&](const QString &text) { reported << text; });
        const QString history
            = QStringLiteral(R"({"type":"load_history","conversation_id":5,"history":[{"text":"Hi","isUser":true}]})");
        // The first history tells the service what the conversation held; the second, identical
        // one after the connection ended lacks "lost".
        f.frame(history);
        unconfirmed.messageSent(5, QStringLiteral("lost"));
        unconfirmed.connectionEnded();
        f.frame(history);
        QCOMPARE(handedBack, QStringList{QStringLiteral("lost")});
        // Handing a message back also reports one error with this text.
        QCOMPARE(reported, QStringList{QStringLiteral("Message not sent: connection lost")});
        // One message shown and loading finished at signal time: the history is applied before the
        // lost messages are handed back.
        QCOMPARE(shownWhenHandedBack, std::size_t(1));
        QVERIFY(!loadingWhenHandedBack);
        QVERIFY(unconfirmed.isEmpty());
    }

    // ---- tool building ---------------------------------------------------------

    void toolBuildStartMakesAPlaceholder()
    {
        // Seeded so the build start can be seen replacing the pending set, not adding to it.
        Fixture f;
        f.messages.pendingToolIds.insert(QStringLiteral("old"));
        // Three entries: a named id with arguments, an empty id, and no id with null arguments.
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[
            {"id":"t1","tool":"search","arguments":{"q":1}},{"id":"","tool":"read"},{"tool":"write","arguments":null}]})"));
        // Only a non-empty id becomes pending: "" and a missing id are skipped.
        QCOMPARE(f.messages.pendingToolIds, QSet<QString>{"t1"});
        QCOMPARE(f.types(), QStringList{"tool_request"});
        QVERIFY(f.newest().text().isEmpty());
        // The empty id prints as nothing and the missing one as "-"; absent or null arguments
        // become an empty text input.
        QCOMPARE(toolsOf(*f.newest().toolInfo), QStringLiteral(R"(t1|search|{"q":1}; |read|""; -|write|"")"));
        // The build id maps to the placeholder's id, which later deltas and the tool request use
        // to find it.
        QCOMPARE(f.messages.toolPlaceholderIds.value(QStringLiteral("b1")), *f.newest().id);

        // A build without tools still makes an (empty) placeholder and empties the pending set.
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1"})"));
        QVERIFY(f.messages.pendingToolIds.isEmpty());
        QVERIFY(f.newest().toolInfo && f.newest().toolInfo->tools.isEmpty());
        QCOMPARE(f.messages.toolPlaceholderIds.value(QStringLiteral("b1")), *f.newest().id);
    }

    // While disposed, the pending ids are still recorded, but no placeholder is made and the build
    // is not mapped.
    void toolBuildStartWhileUnmounted()
    {
        Fixture f;
        f.session.dispose();
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[{"id":"t1","tool":"x"}]})"));
        QCOMPARE(f.messages.pendingToolIds, QSet<QString>{"t1"});
        QVERIFY(f.messages.messages().empty());
        QVERIFY(f.messages.toolPlaceholderIds.isEmpty());
        const int before = f.redraws;
        // With no mapped placeholder the delta changes nothing.
        f.frame(QStringLiteral(R"({"type":"tool_build_delta","message_id":"b1","arguments_delta":"x"})"));
        QCOMPARE(f.redraws, before);
    }

    // The third column is compared with progressChanges: a "tools" that is not a list is refused
    // before anything, while a bad entry stops the frame after earlier entries were taken.
    void malformedToolBuildStartStopsAtTheFaultyEntry_data()
    {
        QTest::addColumn<QString>("tools");
        QTest::addColumn<QSet<QString>>("pending");
        QTest::addColumn<int>("redraws");
        QTest::newRow("tools is an object") << R"({"id":"a"})" << QSet<QString>{"old"} << 0;
        // "a" was added after "old" was dropped; the refusal stops before "c" and before any
        // placeholder.
        QTest::newRow("entry is a number") << R"([{"id":"a"},5,{"id":"c"}])" << QSet<QString>{"a"} << 1;
        QTest::newRow("id is a number") << R"([{"id":"a"},{"id":2},{"id":"c"}])" << QSet<QString>{"a"} << 1;
    }
    void malformedToolBuildStartStopsAtTheFaultyEntry()
    {
        QFETCH(QString, tools);
        QFETCH(QSet<QString>, pending);
        QFETCH(int, redraws);
        Fixture f;
        f.messages.pendingToolIds.insert(QStringLiteral("old"));
        // The build id is "b".
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"tool_build_start","message_id":"b","tools":%1})").arg(tools)));
        QCOMPARE(f.messages.pendingToolIds, pending);
        QCOMPARE(f.progressChanges, redraws);
        QVERIFY(f.messages.messages().empty());
        QVERIFY(f.messages.toolPlaceholderIds.isEmpty());
    }

    // The placeholder holds t1 with input "pre" and t2 with an empty input.
    void toolBuildDelta_data()
    {
        QTest::addColumn<QString>("delta");
        QTest::addColumn<QString>("inputs");  // inputs of the placeholder's tools, in text form, "|"-joined
        QTest::addColumn<bool>("changed");  // the placeholder's row (1) is reported changed, and nothing else
        // tool_id picks the tool the text is appended to: "xy" goes to t2.
        QTest::newRow("to the named tool") << R"({"type":"tool_build_delta","message_id":"b1","tool_id":"t2","arguments_delta":"xy"})"
                                           << "pre|xy" << true;
        // Without a tool id, the text goes to the first tool.
        QTest::newRow("without tool id, to the first")
            << R"({"type":"tool_build_delta","message_id":"b1","arguments_delta":"x"})" << "prex|" << true;
        // An unknown tool id appends nothing and reports no change.
        QTest::newRow("unknown tool id appends nothing")
            << R"({"type":"tool_build_delta","message_id":"b1","tool_id":"t9","arguments_delta":"x"})" << "pre|"
            << false;
        // A delta without text still reports the row changed, though nothing is appended.
        QTest::newRow("null delta") << R"({"type":"tool_build_delta","message_id":"b1","tool_id":"t2"})" << "pre|"
                                    << true;
        // An unknown build id or none at all finds no placeholder, so nothing is redrawn.
        QTest::newRow("unknown build") << R"({"type":"tool_build_delta","message_id":"b9","arguments_delta":"x"})"
                                       << "pre|" << false;
        QTest::newRow("no message id") << R"({"type":"tool_build_delta","arguments_delta":"x"})" << "pre|" << false;
    }
    // A newer assistant bubble is added after the build, so the placeholder is row 1: it is found
    // through the build map, not by being newest.
    void toolBuildDelta()
    {
        QFETCH(QString, delta);
        QFETCH(QString, inputs);
        QFETCH(bool, changed);
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[
            {"id":"t1","tool":"a","arguments":"pre"},{"id":"t2","tool":"b"}]})"));
        f.messages.addMessage(ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("newer")));
        f.redraws = 0;
        f.frame(delta);
        QStringList got;
        for (const ToolCall &tool : f.messages.messages()[1].toolInfo->tools)
            got << jsonTextForm(tool.input.json());
        QCOMPARE(got.join(QLatin1Char('|')), inputs);
        QCOMPARE(f.redraws, changed ? 1 : 0);
        QCOMPARE(f.changedRows, changed ? QList<qsizetype>{1} : QList<qsizetype>{});
    }

    void toolBuildDeltaAfterTheRequestFilledThePlaceholder()
    {
        // The request replaced the tool info; a late delta goes to its text form.
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[{"id":"t1","tool":"a"}]})"));
        // A request id of "ui_tool_req_" plus the build id targets the build b1's placeholder.
        f.frame(QStringLiteral(R"({"type":"tool_request","message_id":"ui_tool_req_b1",
            "toolInfo":{"tools":[{"id":"t1","tool":"a","input":{"q":1}}]}})"));
        f.frame(QStringLiteral(R"({"type":"tool_build_delta","message_id":"b1","tool_id":"t1","arguments_delta":"!"})"));
        // The object input {q: 1} was turned into its text form, and "!" appended to it.
        QCOMPARE(toolsOf(*f.newest().toolInfo), QStringLiteral(R"(t1|a|"{q: 1}!")"));
        // A request without tool info leaves no list: deltas append nothing.
        f.frame(QStringLiteral(R"({"type":"tool_request","message_id":"ui_tool_req_b1"})"));
        QVERIFY(!f.newest().toolInfo);
        f.frame(QStringLiteral(R"({"type":"tool_build_delta","message_id":"b1","arguments_delta":"!"})"));
        QVERIFY(!f.newest().toolInfo);
        // A build after a switch is forgotten.
        f.messages.clearToolState();
        const int before = f.redraws;
        f.frame(QStringLiteral(R"({"type":"tool_build_delta","message_id":"b1","arguments_delta":"!"})"));
        QCOMPARE(f.redraws, before);
    }

    // A request may fill the placeholder with tools of any shape; argument text stops at a
    // "tools" that is no list and at an entry that is no object, before it would reach it.
    void argumentTextAfterAMalformedRequest_data()
    {
        // Each row fills the placeholder with a request's toolInfo, then sends a delta naming t2
        // or naming no tool.
        QTest::addColumn<QString>("toolInfo");
        QTest::addColumn<QString>("delta");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<QString>("tools");  // toolsOf after the delta
        const QString toT2 = QStringLiteral(R"("tool_id":"t2")");
        // A text "tools": the request is accepted, but the delta is refused and the placeholder is
        // flagged malformed.
        QTest::newRow("tools is a text") << R"({"tools":"x"})" << toT2 << true << "";
        // The number comes before t2 while the tools are searched, so the delta is refused and "a"
        // stays as it was.
        QTest::newRow("entry before the target is a number")
            << R"({"tools":[5,{"id":"t2","input":"a"}]})" << toT2 << true << R"(-|-|null; t2|-|"a")";
        // t2 is found before the number is reached, so "!" is appended with no failure.
        QTest::newRow("entry after the target is a number")
            << R"({"tools":[{"id":"t2","input":"a"},5]})" << toT2 << false << R"(t2|-|"a!"; -|-|null)";
        // Without a tool id the first entry is the target, and a number cannot take text.
        QTest::newRow("first entry is a number, no tool id")
            << R"({"tools":[5,{"id":"t2"}]})" << QStringLiteral(R"("message_id":"b1")") << true << R"(-|-|null; t2|-|null)";
        // A numeric id never equals "t2": nothing is appended and nothing is refused.
        QTest::newRow("id that is no text matches nothing")
            << R"({"tools":[{"id":2,"input":"a"}]})" << toT2 << false << R"(-|-|"a")";
    }
    void argumentTextAfterAMalformedRequest()
    {
        QFETCH(QString, toolInfo);
        QFETCH(QString, delta);
        QFETCH(bool, throws);
        QFETCH(QString, tools);
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[{"id":"t2"}]})"));
        f.frame(QStringLiteral(R"({"type":"tool_request","message_id":"ui_tool_req_b1","toolInfo":%1})").arg(toolInfo));
        // The request itself is accepted whatever the shape of its tools.
        QVERIFY(f.failures.isEmpty());
        QCOMPARE(f.frameThrows(QStringLiteral(R"({"type":"tool_build_delta","message_id":"b1",%1,"arguments_delta":"!"})")
                                   .arg(delta)),
                 throws);
        QCOMPARE(toolsOf(*f.newest().toolInfo), tools);
        // Only the text "tools" sets the malformed flag; lists with bad entries do not.
        QCOMPARE(f.newest().toolInfo->toolsMalformed, toolInfo == QLatin1String(R"({"tools":"x"})"));
    }

    // A request fills its build's placeholder in place even when it is not newest: same id, text
    // from message (42 becomes "42"), tools from toolInfo, and the run is marked as processing.
    void toolRequest()
    {
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[{"id":"t1","tool":"a"}]})"));
        const QString placeholderId = *f.newest().id;
        // Pushes the placeholder to row 1, behind a newer bubble.
        f.messages.addMessage(ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("newer")));
        f.frame(QStringLiteral(R"({"type":"tool_request","message_id":"ui_tool_req_b1","message":42,
            "toolInfo":{"tools":[{"id":"t1","tool":"a","input":{"q":"x","n":2.5}}]}})"));
        QCOMPARE(f.messages.messages().size(), size_t(2));
        const ChatMessage &placeholder = f.messages.messages()[1];
        QCOMPARE(*placeholder.id, placeholderId);
        QCOMPARE(placeholder.text(), QStringLiteral("42"));
        QCOMPARE(toolsOf(*placeholder.toolInfo), QStringLiteral(R"(t1|a|{"q":"x","n":2.5})"));
        QVERIFY(f.appState.progressState.isProcessing);

        // Once the placeholder has left the list, a new bubble is added.
        f.messages.clearMessages();
        f.appState.progressState.isProcessing = false;
        f.frame(QStringLiteral(R"({"type":"tool_request","message_id":"ui_tool_req_b1","timestamp":"T"})"));
        QCOMPARE(f.types(), QStringList{"tool_request"});
        QCOMPARE(f.newest().text(), QStringLiteral("Tool request initiated"));
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T"));
        QVERIFY(!f.newest().toolInfo);
        QVERIFY(f.appState.progressState.isProcessing);
    }

    // Each row must be refused before the placeholder, the store or the run flag changes.
    void malformedToolRequestChangesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("message id is a number") << R"({"type":"tool_request","message_id":1})";
        QTest::newRow("new bubble, message is a number") << R"({"type":"tool_request","message":1})";
        QTest::newRow("new bubble, toolInfo is a list") << R"({"type":"tool_request","toolInfo":[]})";
        QTest::newRow("placeholder, toolInfo is a text")
            << R"({"type":"tool_request","message_id":"ui_tool_req_b1","toolInfo":"x"})";
    }
    void malformedToolRequestChangesNothing()
    {
        QFETCH(QString, text);
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_build_start","message_id":"b1","tools":[{"id":"t1"}]})"));
        // A copy of the placeholder's tool info, compared afterwards to prove it was left
        // untouched.
        const ToolInfo before = *f.newest().toolInfo;
        f.redraws = 0;
        QVERIFY(f.frameThrows(text));
        QCOMPARE(f.messages.messages().size(), size_t(1));
        QVERIFY(*f.newest().toolInfo == before);
        // A refused request does not start a run.
        QVERIFY(!f.appState.progressState.isProcessing);
        QCOMPARE(f.redraws, 0);
    }

    // A JSON object or number held in a text is pretty-printed with two-space indents and its keys
    // in order; other text is shown as it is; non-text results are shown in brace form.
    void toolResultText_data()
    {
        QTest::addColumn<QString>("result");  // the member as JSON; empty: absent
        QTest::addColumn<QString>("text");
        // Dumping a Json made from a C string gives a JSON string literal, so the result member
        // holds the text rather than parsed JSON.
        const auto inText = [](const char *json) { return toQString(Json(json).dump()); };
        QTest::newRow("JSON object in a text")
            << inText(R"({"b":1,"a":[true,null,1.0],"e":{}})")
            << QStringLiteral("{\n  \"b\": 1,\n  \"a\": [\n    true,\n    null,\n    1.0\n  ],\n  \"e\": {}\n}");
        QTest::newRow("JSON number in a text") << inText("12") << QStringLiteral("12");
        // 0.00001 and 1.5e-7 keep their written form, while 1e16 is printed in full digits with
        // .0.
        QTest::newRow("doubles in a JSON text")
            << inText(R"({"p":0.00001,"n":1e16,"s":1.5e-7,"l":[]})")
            << QStringLiteral("{\n  \"p\": 0.00001,\n  \"n\": 10000000000000000.0,\n  \"s\": 1.5e-7,\n  \"l\": []\n}");
        QTest::newRow("escapes in a JSON text")
            << inText("{\"q\":\"a\\\"b\\\\c\\u0001\\n/é\"}") << QStringLiteral("{\n  \"q\": \"a\\\"b\\\\c\\u0001\\n/é\"\n}");
        QTest::newRow("plain text") << inText("no json here") << QStringLiteral("no json here");
        // Text that fails to parse is shown unchanged.
        QTest::newRow("broken JSON in a text") << inText(R"({"a":)") << QStringLiteral(R"({"a":)");
        // A result that is itself an object prints in brace form, without quotes.
        QTest::newRow("an object") << QStringLiteral(R"({"b":1,"a":"x"})") << QStringLiteral("{b: 1, a: x}");
        QTest::newRow("a double") << QStringLiteral("3.0") << QStringLiteral("3.0");
        QTest::newRow("null") << QStringLiteral("null") << QStringLiteral("null");
        // An absent result reads as null.
        QTest::newRow("absent") << QString() << QStringLiteral("null");
    }
    void toolResultText()
    {
        QFETCH(QString, result);
        QFETCH(QString, text);
        Fixture f;
        Json frame = json(R"({"type":"tool_result"})");
        // An empty column leaves the member out.
        if (!result.isEmpty())
            frame["result"] = Json::parse(result.toStdString());
        f.frame(frame);
        QCOMPARE(f.types(), QStringList{"tool_result"});
        QCOMPARE(f.newest().text(), text);
    }

    // A result removes its tool_call_id from the pending set.
    void toolResultAnswersItsCall()
    {
        Fixture f;
        f.messages.pendingToolIds = {QStringLiteral("t1"), QStringLiteral("t2")};
        f.appState.progressState.isProcessing = true;
        f.frame(QStringLiteral(R"({"type":"tool_result","result":"ok","tool_call_id":"t1","tool":{"name":"x"},"timestamp":"T"})"));
        QCOMPARE(f.messages.pendingToolIds, QSet<QString>{"t2"});
        // A name that is not text and an outcome that is not true read as none and success.
        QVERIFY(!f.newest().toolInfo->tool && !f.newest().toolInfo->isError);
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T"));
        QVERIFY(f.appState.progressState.isProcessing);

        // The pending id goes before a faulty timestamp stops the frame.
        QVERIFY(f.frameThrows(QStringLiteral(R"({"type":"tool_result","tool_call_id":"t2","timestamp":1})")));
        QVERIFY(f.messages.pendingToolIds.isEmpty());
        QCOMPARE(f.messages.messages().size(), size_t(1));

        // A tool given as text is kept as the name, and is_error true marks the result as an
        // error.
        f.frame(QStringLiteral(R"({"type":"tool_result","result":"no","tool":"read_file","is_error":true})"));
        QCOMPARE(f.newest().toolInfo->tool, std::optional<QString>("read_file"));
        QVERIFY(f.newest().toolInfo->isError);
    }

    // Tool execution marks the run as processing, with one progress signal.
    void toolExecStart()
    {
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_exec_start"})"));
        QVERIFY(f.appState.progressState.isProcessing);
        QCOMPARE(f.progressChanges, 1);
    }

    // ---- approvals -------------------------------------------------------------

    void approvalRequest()
    {
        // The bubble text names the tool, and the arguments keep their key order.
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"tool_approval_request","arguments":{"path":"a.md","n":1},
            "tool_name":"delete_note","tool_call_id":"c1","timestamp":"T"})"));
        QCOMPARE(f.types(), QStringList{"tool_approval_request"});
        QCOMPARE(f.newest().text(), QStringLiteral("Tool approval needed for delete_note"));
        const ToolApprovalInfo &approval = *f.newest().approvalInfo;
        QCOMPARE(approval.toolCallId, std::optional<QString>("c1"));
        QCOMPARE(approval.toolName, std::optional<QString>("delete_note"));
        QCOMPARE(encodeJson(approval.arguments.json()), QStringLiteral(R"({"path":"a.md","n":1})"));
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T"));
        QVERIFY(f.newest().id);
    }

    // A request missing its arguments or its name adds nothing, without a failure, even when its
    // timestamp is bad; with both present, a list as arguments or a bad timestamp refuses the
    // frame.
    void incompleteApprovalRequest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("throws");
        QTest::newRow("no arguments") << R"({"type":"tool_approval_request","tool_call_id":"c","tool_name":"n"})"
                                      << false;
        QTest::newRow("no name, bad timestamp")
            << R"({"type":"tool_approval_request","tool_call_id":"c","arguments":{},"timestamp":3})" << false;
        QTest::newRow("arguments a list")
            << R"({"type":"tool_approval_request","tool_call_id":"c","tool_name":"n","arguments":[]})" << true;
        QTest::newRow("bad timestamp")
            << R"({"type":"tool_approval_request","tool_call_id":"c","tool_name":"n","arguments":{},"timestamp":3})"
            << true;
    }
    void incompleteApprovalRequest()
    {
        QFETCH(QString, text);
        QFETCH(bool, throws);
        Fixture f;
        // No row adds a message or redraws, whether refused or not.
        QCOMPARE(f.frameThrows(text), throws);
        QVERIFY(f.messages.messages().empty());
        QCOMPARE(f.redraws, 0);
    }

    // Responses only log: approved or rejected with the call id. With no answer or no call id
    // nothing is logged.
    void approvalResponse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("logged");
        QTest::newRow("approved") << R"({"type":"tool_approval_response","tool_call_id":"c1","approved":true})"
                                  << QStringList{"Tool approval approved for call c1"};
        QTest::newRow("rejected") << R"({"type":"tool_approval_response","tool_call_id":"c1","approved":false})"
                                  << QStringList{"Tool approval rejected for call c1"};
        QTest::newRow("no answer") << R"({"type":"tool_approval_response","tool_call_id":"c1"})" << QStringList{};
        QTest::newRow("no call id") << R"({"type":"tool_approval_response","approved":true})" << QStringList{};
    }
    void approvalResponse()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, logged);
        Fixture f;
        f.frame(text);
        QCOMPARE(f.infos, logged);
        QCOMPARE(f.redraws, 0);
        QVERIFY(f.messages.messages().empty());
    }

    // ---- frames handled by the connection state ---------------------------------

    void rateLimitAndServerErrorReachTheConnectionState()
    {
        Fixture f;
        f.openConversation(5);
        // Conversation 5 is open, so a rate limit naming 6 is dropped.
        f.frame(QStringLiteral(R"({"type":"rate_limit_retry","conversation_id":6,"attempt":1})"));
        QVERIFY(!f.appState.connection.isRateLimited);  // another conversation's

        f.frame(QStringLiteral(R"({"type":"rate_limit_retry","conversation_id":5,"attempt":2,"max_attempts":3,
            "retry_delay_seconds":30,"error_message":"Slow down"})"));
        const auto &connection = f.appState.connection;
        QVERIFY(connection.isRateLimited);
        QCOMPARE(connection.rateLimitAttempt, 2);
        QCOMPARE(connection.rateLimitMaxAttempts, 3);
        QCOMPARE(connection.rateLimitMessage, QStringLiteral("Slow down"));
        // The countdown timer starts with the rate limit.
        QVERIFY(f.appState.timers.isTimerActive(ConnectionStateService::rateLimitCountdownTimer));
        QVERIFY(f.redraws > 0);

        // With no message, the server error reads "Internal server error".
        f.frame(QStringLiteral(R"({"type":"server_error_retry"})"));
        QVERIFY(connection.hasServerError);
        QCOMPARE(connection.serverErrorMessage, QStringLiteral("Internal server error"));

        // The history frame ends both; the countdown timer is left to its own tick.
        f.frame(QStringLiteral(R"({"type":"load_history","conversation_id":5})"));
        // History clears both states, but the attempt number stays at 2.
        QVERIFY(!connection.isRateLimited && !connection.hasServerError);
        QCOMPARE(connection.rateLimitAttempt, 2);
        // Cancels the countdown the rate-limit frame started.
        f.appState.timers.cancelAll();

        // Unmounted: the rate limit is ignored.
        Fixture g;
        // After dispose the rate limit is ignored.
        g.session.dispose();
        g.frame(QStringLiteral(R"({"type":"rate_limit_retry"})"));
        QVERIFY(!g.appState.connection.isRateLimited);
    }

    // Each row ends an open reply with an error bubble; the reply so far stays as "assistant", and
    // the shown text also becomes the server error text.
    void messageAndCreditErrorsEndTheReply_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("errorMessage");  // JSON of the member; empty: absent
        QTest::addColumn<QString>("shown");
        QTest::newRow("message error") << "message_error" << R"("Too long")" << "Too long";
        // Without a message the defaults are "An error occurred." and "Credit balance error".
        QTest::newRow("message error without text") << "message_error" << "" << "An error occurred.";
        // A number is shown in text form: 402 becomes "402".
        QTest::newRow("credit error as a number") << "credit_balance_error" << "402" << "402";
        QTest::newRow("credit error without text") << "credit_balance_error" << "" << "Credit balance error";
    }
    void messageAndCreditErrorsEndTheReply()
    {
        QFETCH(QString, type);
        QFETCH(QString, errorMessage);
        QFETCH(QString, shown);
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"so far"})"));
        f.messages.pendingToolIds.insert(QStringLiteral("t"));
        // Built as Json so error_message can be absent or any JSON value.
        Json frame = Json::object();
        frame["type"] = toStdString(type);
        if (!errorMessage.isEmpty())
            frame["error_message"] = Json::parse(errorMessage.toStdString());
        frame["timestamp"] = "T";
        f.frame(frame);
        QVERIFY(!f.messages.streamingMessageId);
        QVERIFY(f.messages.pendingToolIds.isEmpty());
        QCOMPARE(f.types(), (QStringList{"error", "assistant"}));
        QCOMPARE(f.newest().text(), shown);
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T"));
        QCOMPARE(f.messages.messages()[1].text(), QStringLiteral("so far"));
        QVERIFY(f.appState.connection.hasServerError);
        QCOMPARE(f.appState.connection.serverErrorMessage, shown);
    }

    // ---- errors and the fallback ---------------------------------------------

    void errorFrameDuringAReply()
    {
        // Unlike message_error, an error frame clears the reply id but leaves the bubble streaming
        // and its collected text in place.
        Fixture f;
        f.frame(QStringLiteral(R"({"type":"message_start","message_id":"m1"})"));
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"part"})"));
        f.messages.pendingToolIds.insert(QStringLiteral("t"));
        f.appState.progressState.isProcessing = true;
        // Ends the run and the pending tools too.
        f.frame(QStringLiteral(R"({"type":"error","error":"Overloaded","timestamp":"T"})"));
        QVERIFY(!f.messages.streamingMessageId);
        QCOMPARE(f.messages.streamingText, QStringLiteral("part"));
        QCOMPARE(f.types(), (QStringList{"error", kStreaming}));
        QCOMPARE(f.newest().text(), QStringLiteral("Overloaded"));
        QCOMPARE(*f.newest().timestamp, QStringLiteral("T"));
        QVERIFY(f.appState.connection.hasServerError);
        QCOMPARE(f.appState.connection.serverErrorMessage, QStringLiteral("Overloaded"));
        QVERIFY(f.messages.pendingToolIds.isEmpty());
        QVERIFY(!f.appState.progressState.isProcessing);

        // With the reply id gone, a later delta is dropped with the usual warning.
        f.frame(QStringLiteral(R"({"type":"message_delta","delta":"more"})"));
        QCOMPARE(f.warnings, QStringList{"Received message_delta without an active streaming message."});
        QCOMPARE(f.messages.messages()[1].text(), QStringLiteral("part"));
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // With no error member the text is "Unknown server error"; a number shows as text and an
        // object in brace form.
        QTest::newRow("no error member") << R"({"type":"error"})" << "Unknown server error";
        QTest::newRow("number") << R"({"type":"error","error":500})" << "500";
        QTest::newRow("object") << R"({"type":"error","error":{"code":1}})" << "{code: 1}";
    }
    void errorTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        Fixture f;
        f.frame(text);
        QCOMPARE(f.newest().text(), shown);
        QCOMPARE(f.appState.connection.serverErrorMessage, shown);
    }

    // Each row is a frame no handler claims: a response member gives an assistant bubble; an error
    // with a type gives an error bubble; everything else gives an unexpected-message error bubble
    // and a warning.
    void fallback_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("warning");  // empty: none
        QTest::newRow("response of an unknown type")
            << R"({"type":"answer","response":"Hi there","timestamp":"T"})" << "assistant" << "Hi there" << "";
        QTest::newRow("response without type") << R"({"response":"Hi"})" << "assistant" << "Hi" << "";
        // The response is chosen before the error.
        QTest::newRow("response before error") << R"({"type":"x","error":"e","response":"r"})" << "assistant" << "r"
                                               << "";
        QTest::newRow("error of an unknown type") << R"({"type":"x","error":"Bad"})" << "error" << "Bad" << "";
        // An error without a type is not used: the frame counts as unexpected, shown as compact
        // JSON in the bubble and in brace form in the warning.
        QTest::newRow("error without type is unexpected")
            << R"({"error":"Bad","n":1.0})" << "error" << R"(Received unexpected message: {"error":"Bad","n":1.0})"
            << "Received unexpected message structure: {error: Bad, n: 1.0}";
        QTest::newRow("unknown type") << R"({"type":"mystery","data":{"z":[1,"a"],"a":null}})" << "error"
                                      << R"(Received unexpected message: {"type":"mystery","data":{"z":[1,"a"],"a":null}})"
                                      << "Received unexpected message structure: {type: mystery, data: {z: [1, a], a: null}}";
        // Doubles print the same way in both forms: 1e-7 is kept, and 1e16 becomes full digits
        // with .0.
        QTest::newRow("doubles") << R"({"type":"mystery","v":[1e-7,1e16,2.5]})" << "error"
                                 << R"(Received unexpected message: {"type":"mystery","v":[1e-7,10000000000000000.0,2.5]})"
                                 << "Received unexpected message structure: {type: mystery, v: [1e-7, 10000000000000000.0, 2.5]}";
        // A type that is not text is treated as unknown.
        QTest::newRow("type of another kind") << R"({"type":7})" << "error" << R"(Received unexpected message: {"type":7})"
                                              << "Received unexpected message structure: {type: 7}";
        QTest::newRow("empty frame") << R"({})" << "error" << R"(Received unexpected message: {})"
                                     << "Received unexpected message structure: {}";
    }
    void fallback()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, shown);
        QFETCH(QString, warning);
        Fixture f;
        f.frame(text);
        QCOMPARE(f.types(), QStringList{type});
        QCOMPARE(f.newest().text(), shown);
        QCOMPARE(f.warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
        // Every fallback bubble gets an id.
        QVERIFY(f.newest().id);
    }

    // Each row is refused: response and error must be text (null included) and the timestamp text;
    // nothing is added and no warning is logged.
    void malformedFallbackAddsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("response is a number") << R"({"type":"x","response":1})";
        QTest::newRow("response is null") << R"({"response":null})";
        QTest::newRow("error is a list") << R"({"type":"x","error":[]})";
        QTest::newRow("timestamp is a number") << R"({"type":"x","response":"r","timestamp":1})";
    }
    void malformedFallbackAddsNothing()
    {
        QFETCH(QString, text);
        Fixture f;
        QVERIFY(f.frameThrows(text));
        QVERIFY(f.messages.messages().empty());
        QVERIFY(f.warnings.isEmpty());
    }
};

// Runs the slots with a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(TestWebSocketMessageHandler)
#include "test_websocket_message_handler.moc"
