// The /ws side of the local service, spoken to with a bare QWebSocket: history, streamed replies,
// approvals, stops, and what the service keeps across a dropped connection.
#include "assistant_runner.h"
#include "local_service.h"
#include "ws_session.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QWebSocket>

namespace {

// A bare client that records every frame it receives.
class Client : public QObject {
public:
    // The signals are connected before open, so no frame that arrives is missed. Each text frame
    // is parsed as JSON and appended to frames in the order it arrives.
    explicit Client(const QUrl &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this,
                         [this](const QString &text) { frames.push_back(Json::parse(text.toStdString())); });
        QObject::connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(url);
    }
    // abort drops the connection at once, without the close handshake, so the destructor does not
    // wait on the service.
    ~Client() override { socket.abort(); }

    void send(const Json &frame) { socket.sendTextMessage(toQString(frame.dump())); }

    // A frame without a type shows as "(none)", so each entry still lines up with its frame index,
    // starting at from.
    std::vector<std::string> types(size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < frames.size(); ++i)
            out.push_back(frames[i].value("type", std::string("(none)")));
        return out;
    }
    // Searches from the end, so it finds the newest frame of that type. The pointer points into
    // frames and becomes invalid once a push_back makes the vector reallocate, so tests copy any
    // frame they keep while more frames arrive.
    const Json *last(const std::string &type) const
    {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->value("type", std::string()) == type)
                return &*it;
        return nullptr;
    }
    bool has(const std::string &type) const { return last(type) != nullptr; }
    // The text of every "message_delta" received, in order.
    QString streamed() const
    {
        QString text;
        for (const Json &frame : frames)
            if (frame.value("type", std::string()) == "message_delta")
                text += toQString(frame["delta"].get<std::string>());
        return text;
    }
    // The item texts of the last history received.
    QStringList historyTexts() const
    {
        QStringList texts;
        for (const Json &item : (*last("load_history"))["history"])
            texts << toQString(item["text"].get<std::string>());
        return texts;
    }
    // Asks for the conversation's history again; the service answers like a greeting, with history
    // and then status.
    void reload(qint64 conversationId)
    {
        Json frame = Json::object();
        frame["type"] = "reload_conversation";
        frame["conversation_id"] = conversationId;
        send(frame);
    }
    // Returns long to match std::count here, which is why tests compare it with 2L.
    long count(const std::string &type) const
    {
        const std::vector<std::string> all = types();
        return std::count(all.begin(), all.end(), type);
    }

    QWebSocket socket;
    std::vector<Json> frames;
    bool closed = false;
};

// Builds the /ws URL on the port the service actually listens on, with the credentials as query
// parameters.
QUrl wsUrl(const LocalService &service, const QString &user, const QString &password)
{
    QUrl url(QStringLiteral("ws://127.0.0.1:%1/ws").arg(service.port()));
    // Encoded as the client does, so reserved characters reach the service intact.
    url.setQuery(QStringLiteral("username=%1&password=%2")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(user)),
                          QString::fromLatin1(QUrl::toPercentEncoding(password))),
                 QUrl::StrictMode);
    return url;
}

} // namespace

class TestLocalServiceWs : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    // A session of the test user whose greeting, the history and the run status, has arrived,
    // or null.
    std::unique_ptr<Client> openSession()
    {
        auto client = std::make_unique<Client>(wsUrl(*service, QStringLiteral("ann"), QStringLiteral("p&ss #1+%")));
        if (!QTest::qWaitFor([&] { return client->frames.size() >= greeting; }, 5000))
            return nullptr;
        return client;
    }
    // A greeting is two frames, a history and then a run status. A reload or a switch is answered
    // with the same two, which is why tests add or multiply by greeting.
    static constexpr size_t greeting = 2;
    // Holds the test user's next run once its first piece of reply text is out, so the run is
    // still under way for whatever the test does next, until it releases it.
    AssistantRunner &holdAtFirstDelta()
    {
        AssistantRunner &assistant = service->assistant(QStringLiteral("ann"));
        assistant.holdAfter("message_delta");
        return assistant;
    }
    // Reads the id from the newest history frame; a switch is therefore seen here once its answer
    // arrives.
    static qint64 conversationOf(const Client &client)
    {
        return (*client.last("load_history"))["conversation_id"].get<qint64>();
    }
    // A chat frame has no type field: the service treats a frame that has a message field as a
    // chat message.
    static Json chatMessage(const char *text, qint64 conversationId)
    {
        Json message = Json::object();
        message["message"] = text;
        message["conversation_id"] = conversationId;
        return message;
    }

    static Json stopFrame(qint64 conversationId)
    {
        Json frame = Json::object();
        frame["type"] = "cancel_conversation_run";
        frame["conversation_id"] = conversationId;
        return frame;
    }

    // The answer reuses the request's tool_call_id, so it names the call that is waiting.
    static Json approvalAnswer(const Json &request, bool approved, qint64 conversationId)
    {
        Json frame = Json::object();
        frame["type"] = "tool_approval_response";
        frame["tool_call_id"] = request["tool_call_id"];
        frame["approved"] = approved;
        frame["conversation_id"] = conversationId;
        return frame;
    }

private Q_SLOTS:
    // Each test gets a fresh service with one user. Port 0 is passed to listen, and wsUrl reads
    // back the real port through port().
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(QStringLiteral("ann"), QStringLiteral("p&ss #1+%"));
        service->setStepInterval(0);
        QVERIFY(service->listen(0));
    }
    void cleanup() { service.reset(); }

    // The prefix row shows the password must match in full, not just at the start.
    void credentialsAreChecked_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password with reserved characters") << QStringLiteral("p&ss #1+%") << true;
        QTest::newRow("wrong password") << QStringLiteral("p") << false;
        QTest::newRow("prefix of the password") << QStringLiteral("p&ss") << false;
    }
    // A rejected login closes the socket before any frame arrives. An accepted one greets with the
    // history of the user's first conversation and keeps the socket open.
    void credentialsAreChecked()
    {
        QFETCH(QString, password);
        QFETCH(bool, accepted);
        Client client(wsUrl(*service, QStringLiteral("ann"), password));
        if (accepted) {
            QTRY_VERIFY(client.has("load_history"));
            const Json &history = *client.last("load_history");
            QCOMPARE(history["conversation_id"].get<qint64>(),
                     service->user(QStringLiteral("ann"))->conversations.front().id);
            QVERIFY(history["history"].is_array());
            QVERIFY(!client.closed);
        } else {
            QTRY_VERIFY(client.closed);
            QVERIFY(client.frames.empty());
        }
    }

    // Times go out in the service's own form, in the zone the user sent, so the client's
    // display formatting can read them.
    void timestampsAreInTheUsersZone()
    {
        const QByteArray zoneId("Pacific/Kiritimati");
        // Without zone data this zone cannot be built, so the test is skipped instead of failing.
        if (!QTimeZone::isTimeZoneIdAvailable(zoneId))
            QSKIP("This machine has no time zone data");
        service->user(QStringLiteral("ann"))->timezone = QString::fromLatin1(zoneId);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        client.send(chatMessage("What time is it?", conversationOf(client)));
        QTRY_VERIFY(client.has("user_message_received"));
        const QString stamp = toQString((*client.last("user_message_received"))["timestamp"].get<std::string>());
        // The stamp carries no zone, so it is read as a plain date and time and then placed in the
        // user's zone. If the service had used another zone, the result would be off from now by
        // the gap between the zones, far more than the 60 s allowed.
        const QDateTime parsed = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(parsed.isValid(), qPrintable(stamp));
        const QDateTime inZone(parsed.date(), parsed.time(), QTimeZone(zoneId));
        QVERIFY2(qAbs(inZone.secsTo(QDateTime::currentDateTime())) <= 60, qPrintable(stamp));
    }

    void chatMessageIsAnsweredWithAStreamedReply()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage("Hello there", id));
        // The run is only over once a message_end has arrived and the newest status reports that
        // nothing is processing.
        QTRY_VERIFY(client.has("message_end") && client.has("conversation_status")
                    && !(*client.last("conversation_status"))["is_processing"].get<bool>());

        // Frames after the greeting; the confirmation of the user's message must come first.
        const std::vector<std::string> types = client.types(greeting);
        QCOMPARE(types.front(), std::string("user_message_received"));
        QCOMPARE(toQString((*client.last("user_message_received"))["message"].get<std::string>()),
                 QStringLiteral("Hello there"));
        QString streamed;
        int deltas = 0;
        for (const Json &frame : client.frames) {
            if (frame.value("type", std::string()) == "message_delta") {
                streamed += toQString(frame["delta"].get<std::string>());
                ++deltas;
                QCOMPARE(frame["conversation_id"].get<qint64>(), id);
            }
        }
        QCOMPARE(streamed, WsSession::replyText(QStringLiteral("Hello there")));
        // More than five deltas shows the reply came in pieces, not as one frame.
        QVERIFY(deltas > 5);
        const Json &usage = (*client.last("message_end"))["token_usage"];
        QVERIFY(usage["new_tokens"].is_number_integer());
        QVERIFY(usage["cache_read_tokens"].is_number_integer());

        // The exchange is part of the history from now on.
        const size_t before = client.frames.size();
        client.reload(id);
        // The reload is answered with exactly one greeting's worth of frames. The stored history
        // is then the question followed by the whole streamed reply.
        QTRY_COMPARE(client.frames.size(), before + greeting);
        const Json &history = (*client.last("load_history"))["history"];
        QCOMPARE(history.size(), size_t(2));
        QCOMPARE(history[0]["isUser"].get<bool>(), true);
        QCOMPARE(toQString(history[1]["text"].get<std::string>()), streamed);
    }

    // A message sent while a reply streams is confirmed at once and answered
    // with its own streamed reply once the first run has ended. Taken, it is part
    // of the history while it waits.
    void messageDuringARunIsAnsweredAfterIt()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        // Holding the run after its first delta makes sure "second" arrives while "first" is still
        // being answered.
        AssistantRunner &assistant = holdAtFirstDelta();
        client.send(chatMessage("first", id));
        QTRY_VERIFY(client.has("message_delta"));
        client.send(chatMessage("second", id));
        QTRY_COMPARE(client.count("user_message_received"), 2L);
        // A session opened while the run is held gets both questions in its history, the second
        // already stored.
        const auto meanwhile = openSession();
        QVERIFY(meanwhile);
        QCOMPARE(meanwhile->historyTexts(), (QStringList{"first", "second"}));
        // Releasing the hold lets the first run finish, and then the second message's run starts.
        assistant.setHeld(false);
        QTRY_COMPARE(client.count("message_end"), 2L);
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
        QVERIFY(!client.has("message_error"));

        // Both confirmed before the first reply ended, each reply whole and in order.
        QStringList received;
        QStringList replies;
        // Each message_start begins a new reply string and each delta is added to the latest one,
        // which gives one entry per reply in the order the replies arrived.
        for (const Json &frame : client.frames) {
            const std::string type = frame.value("type", std::string());
            if (type == "user_message_received")
                received << toQString(frame["message"].get<std::string>());
            else if (type == "message_start")
                replies << QString();
            else if (type == "message_delta")
                replies.last() += toQString(frame["delta"].get<std::string>());
        }
        QCOMPARE(received, (QStringList{"first", "second"}));
        QCOMPARE(replies, (QStringList{WsSession::replyText("first"), WsSession::replyText("second")}));
        const std::vector<std::string> types = client.types();
        // The second confirmation is searched for only after the first one. Its position must come
        // before the first message_end, so it was confirmed while the first reply was still
        // streaming.
        const auto secondReceived = std::find(std::next(std::find(types.begin(), types.end(), "user_message_received")),
                                              types.end(), "user_message_received");
        QVERIFY(secondReceived < std::find(types.begin(), types.end(), "message_end"));

        // The history keeps each question before its answer.
        client.reload(id);
        // Two load_history frames: the greeting and the answer to the reload.
        QTRY_COMPARE(client.count("load_history"), 2L);
        QCOMPARE(client.historyTexts(),
                 (QStringList{"first", WsSession::replyText("first"), "second", WsSession::replyText("second")}));
    }

    void approvalWaitsForTheAnswer_data()
    {
        QTest::addColumn<bool>("approved");
        QTest::newRow("approved") << true;
        QTest::newRow("rejected") << false;
    }
    void approvalWaitsForTheAnswer()
    {
        QFETCH(bool, approved);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage("/approval find the meeting", id));
        // The request comes after the tool call has been streamed as a build, with a start and at
        // least one delta.
        QTRY_VERIFY(client.has("tool_approval_request"));
        QVERIFY(client.has("tool_build_start"));
        QVERIFY(client.has("tool_build_delta"));
        const Json request = *client.last("tool_approval_request");
        QVERIFY(request["arguments"].is_object());
        // Nothing runs before the answer: the run waits with nothing planned.
        QTRY_VERIFY(service->assistant(QStringLiteral("ann")).isWaitingForApproval());
        QVERIFY(!client.has("tool_result"));

        client.send(approvalAnswer(request, approved, id));
        QTRY_VERIFY(client.has("tool_result"));
        // The service sends the answer back as a tool_approval_response carrying the same approved
        // value.
        QCOMPARE((*client.last("tool_approval_response"))["approved"].get<bool>(), approved);
        QCOMPARE((*client.last("tool_result"))["is_error"].get<bool>(), !approved);
        // A tool_exec_start appears only when the call was approved. A rejection still gets a
        // tool_result, marked as an error.
        QCOMPARE(client.has("tool_exec_start"), approved);
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
    }

    // A stop while a tool call waits for approval turns the call down and answers it as
    // stopped, so no client keeps a card or a pending tool; a late answer to the card is told
    // the status, not an error.
    void cancelAnswersTheOpenToolCall()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage("/approval find the meeting", id));
        QTRY_VERIFY(client.has("tool_approval_request"));
        QVERIFY(service->assistant(QStringLiteral("ann")).isWaitingForApproval());
        const Json request = *client.last("tool_approval_request");
        // The stop arrives while the run waits for approval. The service turns the call down and
        // answers it with an error result for the same tool_call_id.
        client.send(stopFrame(id));
        QTRY_VERIFY(client.has("tool_result"));
        QVERIFY((*client.last("tool_approval_response"))["tool_call_id"] == request["tool_call_id"]);
        QVERIFY(!(*client.last("tool_approval_response"))["approved"].get<bool>());
        QVERIFY((*client.last("tool_result"))["tool_call_id"] == request["tool_call_id"]);
        QVERIFY((*client.last("tool_result"))["is_error"].get<bool>());
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
        QVERIFY(!service->assistant(QStringLiteral("ann")).isRunning());

        // An answer that arrives after the stop must get a conversation_status as its very first
        // reply, and no error frame.
        const size_t before = client.frames.size();
        client.send(approvalAnswer(request, true, id));
        QTRY_VERIFY(client.frames.size() > before);
        QCOMPARE(client.frames[before].value("type", std::string()), std::string("conversation_status"));
        QVERIFY(!client.has("error"));
    }

    void cancelEndsTheRun()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        // The hold keeps the first run going, so the second message has to wait behind it.
        holdAtFirstDelta();
        client.send(chatMessage("A long question", id));
        QTRY_VERIFY(client.has("message_delta"));
        // A waiting message is dropped with the run, not answered.
        client.send(chatMessage("And another", id));
        QTRY_COMPARE(client.count("user_message_received"), 2L);
        // The stop ends the run: its reply still closes with message_end, and processing is
        // reported as over.
        client.send(stopFrame(id));
        QTRY_VERIFY(client.has("message_end"));
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
        // The assistant has nothing more to do; whatever it sent before arrives before the
        // answer to a reload.
        QVERIFY(!service->assistant(QStringLiteral("ann")).isRunning());
        const size_t after = client.frames.size();
        client.reload(id);
        // Waits for the reload's history, then checks that every frame after the stop's end is
        // part of the reload's answer, so nothing from the run arrives late.
        QTRY_VERIFY(std::any_of(client.frames.begin() + qsizetype(after), client.frames.end(),
                                [](const Json &f) { return f.value("type", std::string()) == "load_history"; }));
        for (size_t i = after; i < client.frames.size(); ++i) {
            const std::string type = client.frames[i].value("type", std::string());
            QVERIFY2(type == "load_history" || type == "conversation_status", type.c_str());
        }
        // Only one message_start: the message that was waiting never got a reply of its own.
        QCOMPARE(client.count("message_start"), 1L);
    }

    void switchSendsTheOtherHistory()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        // The user's last conversation; dropKeepsTheConversationAndTheRun checks that it differs
        // from the one opened at login.
        const qint64 other = service->user(QStringLiteral("ann"))->conversations.back().id;
        Json frame = Json::object();
        frame["type"] = "switch_conversation";
        frame["conversation_id"] = other;
        client.send(frame);
        // Two greetings: the one from login and the one answering the switch.
        QTRY_COMPARE(client.frames.size(), 2 * greeting);
        QCOMPARE((*client.last("load_history"))["conversation_id"].get<qint64>(), other);

        // An id with no conversation behind it gets a single error frame, so the count goes up by
        // one.
        frame["conversation_id"] = 9999;
        client.send(frame);
        QTRY_COMPARE(client.frames.size(), 2 * greeting + 1);
        QCOMPARE(client.frames.back()["type"].get<std::string>(), std::string("error"));
    }

    // The service keeps what a dropped connection leaves: the conversation the user had open,
    // and the run under way, which a new session joins with the reply streamed so far.
    void dropKeepsTheConversationAndTheRun()
    {
        // The first session switches to another conversation and starts a held run there, then its
        // connection is dropped.
        auto first = openSession();
        QVERIFY(first);
        const qint64 other = service->user(QStringLiteral("ann"))->conversations.back().id;
        QVERIFY(other != conversationOf(*first));
        Json frame = Json::object();
        frame["type"] = "switch_conversation";
        frame["conversation_id"] = other;
        first->send(frame);
        QTRY_COMPARE(conversationOf(*first), other);
        AssistantRunner &assistant = holdAtFirstDelta();
        first->send(chatMessage("Tell me more", other));
        QTRY_VERIFY(first->has("message_delta"));
        // The message id is kept so the new session can be checked to join this same reply and not
        // start a new one.
        const std::string messageId = (*first->last("message_start"))["message_id"].get<std::string>();
        service->dropConnections(QStringLiteral("ann"));
        QTRY_VERIFY(first->closed);

        const auto second = openSession();
        QVERIFY(second);
        QCOMPARE(conversationOf(*second), other);
        // The new session's greeting opens the conversation the dropped session had switched to.
        // Its status says the run there is still processing.
        QCOMPARE(second->types(1).front(), std::string("conversation_status"));
        QVERIFY(second->frames[1]["is_processing"].get<bool>());
        QCOMPARE(second->frames[1]["conversation_id"].get<qint64>(), other);
        assistant.setHeld(false);
        QTRY_VERIFY(second->has("message_end"));
        QTRY_VERIFY(!(*second->last("conversation_status"))["is_processing"].get<bool>());
        // The reply picks up where the first session left it, once and whole.
        QCOMPARE(second->count("message_start"), 1L);
        QCOMPARE((*second->last("message_start"))["message_id"].get<std::string>(), messageId);
        const QString reply = WsSession::replyText(QStringLiteral("Tell me more"));
        // The streamed text seen by the new session is the whole reply, including the part sent
        // before the drop.
        QCOMPARE(second->streamed(), reply);
        second->reload(other);
        QTRY_COMPARE(second->count("load_history"), 2L);
        QCOMPARE(second->historyTexts(), (QStringList{"Tell me more", reply}));
    }

    // A reply that an error breaks off keeps the text streamed before it in the history.
    void replyCutByAnErrorKeepsItsText_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("message error") << "/message-error" << "message_error";
        QTest::newRow("credit error") << "/credit-error" << "credit_balance_error";
    }
    // The command starts a reply that is broken off by the given error frame, with some text
    // already streamed and no message_end.
    void replyCutByAnErrorKeepsItsText()
    {
        QFETCH(QString, command);
        QFETCH(QString, error);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage(command.toUtf8().constData(), id));
        QTRY_VERIFY(client.has(error.toStdString()));
        const QString streamed = client.streamed();
        QVERIFY(!streamed.isEmpty());
        QVERIFY(!client.has("message_end"));

        client.reload(id);
        QTRY_COMPARE(client.count("load_history"), 2L);
        // The stored history is the command and then the partial text, and the partial text is not
        // marked as coming from the user.
        QCOMPARE(client.historyTexts(), (QStringList{command, streamed}));
        QCOMPARE((*client.last("load_history"))["history"][1]["isUser"].get<bool>(), false);
    }

    // Every frame the client may send is answered, also those that find nothing to act on.
    void everyClientFrameIsAnswered_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<QString>("answer");
        QTest::newRow("chat message") << R"({"message":"Hi","conversation_id":%1})" << "user_message_received";
        QTest::newRow("switch") << R"({"type":"switch_conversation","conversation_id":%1})" << "load_history";
        QTest::newRow("switch to an unknown conversation")
            << R"({"type":"switch_conversation","conversation_id":9999})" << "error";
        QTest::newRow("reload") << R"({"type":"reload_conversation","conversation_id":%1})" << "load_history";
        QTest::newRow("approval nobody asked for")
            << R"({"type":"tool_approval_response","tool_call_id":"none","approved":true,"conversation_id":%1})"
            << "conversation_status";
        QTest::newRow("stop without a run") << R"({"type":"cancel_conversation_run","conversation_id":%1})"
                                            << "conversation_status";
        QTest::newRow("stop without a conversation") << R"({"type":"cancel_conversation_run","conversation_id":null})"
                                                     << "conversation_status";
        QTest::newRow("unknown type") << R"({"type":"dance","conversation_id":%1})" << "error";
        QTest::newRow("no JSON object") << R"([1, 2])" << "error";
    }
    // %1 in a row is replaced by the current conversation id. The text is sent raw on the socket
    // so rows that are not JSON objects can be sent too.
    void everyClientFrameIsAnswered()
    {
        QFETCH(QString, frame);
        QFETCH(QString, answer);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const size_t before = client.frames.size();
        client.socket.sendTextMessage(frame.contains(QLatin1String("%1")) ? frame.arg(conversationOf(client)) : frame);
        QTRY_VERIFY(client.frames.size() > before);
        // The expected answer has to be the very first frame after the send. A status given as the
        // answer must report that nothing is processing.
        QCOMPARE(client.frames[before].value("type", std::string()), answer.toStdString());
        if (answer == QLatin1String("conversation_status"))
            QVERIFY(!client.frames[before]["is_processing"].get<bool>());
    }

    void hooksInjectDropAndStall()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;

        // While the user is stalled the service holds frames for the session instead of sending
        // them.
        service->setStalled(QStringLiteral("ann"), true);
        Json ping = Json::object();
        ping["type"] = "ping";
        service->pushToUser(QStringLiteral("ann"), ping);
        // Held by the service, so it cannot have reached the client.
        QCOMPARE(service->sessions(QStringLiteral("ann")).front()->heldFrameCount(), std::size_t(1));
        QVERIFY(!client.has("ping"));
        service->setStalled(QStringLiteral("ann"), false);
        // Lifting the stall sends the held frame on.
        QTRY_VERIFY(client.has("ping"));

        service->dropConnections(QStringLiteral("ann"));
        QTRY_VERIFY(client.closed);
        // After the drop the client sees its socket close and the service's session list ends up
        // empty.
        QTRY_VERIFY(service->sessions().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalServiceWs)
#include "test_local_service_ws.moc"
