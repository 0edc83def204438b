// The /ws side of the local service, spoken to with a bare QWebSocket.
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
    explicit Client(const QUrl &url)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, this,
                         [this](const QString &text) { frames.push_back(Json::parse(text.toStdString())); });
        QObject::connect(&socket, &QWebSocket::disconnected, this, [this] { closed = true; });
        socket.open(url);
    }
    ~Client() override { socket.abort(); }

    void send(const Json &frame) { socket.sendTextMessage(toQString(frame.dump())); }

    std::vector<std::string> types(size_t from = 0) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < frames.size(); ++i)
            out.push_back(frames[i].value("type", std::string("(none)")));
        return out;
    }
    const Json *last(const std::string &type) const
    {
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->value("type", std::string()) == type)
                return &*it;
        return nullptr;
    }
    bool has(const std::string &type) const { return last(type) != nullptr; }
    long count(const std::string &type) const
    {
        const std::vector<std::string> all = types();
        return std::count(all.begin(), all.end(), type);
    }

    QWebSocket socket;
    std::vector<Json> frames;
    bool closed = false;
};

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

    // A session of the test user whose history has arrived, or null.
    std::unique_ptr<Client> openSession()
    {
        auto client = std::make_unique<Client>(wsUrl(*service, QStringLiteral("ann"), QStringLiteral("p&ss #1+%")));
        if (!QTest::qWaitFor([&] { return client->has("load_history"); }, 5000))
            return nullptr;
        return client;
    }
    static qint64 conversationOf(const Client &client)
    {
        return (*client.last("load_history"))["conversation_id"].get<qint64>();
    }
    static Json chatMessage(const char *text, qint64 conversationId)
    {
        Json message = Json::object();
        message["message"] = text;
        message["conversation_id"] = conversationId;
        return message;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(QStringLiteral("ann"), QStringLiteral("p&ss #1+%"));
        service->setStepInterval(0);
        QVERIFY(service->listen(0));
    }
    void cleanup() { service.reset(); }

    void credentialsAreChecked_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("right password with reserved characters") << QStringLiteral("p&ss #1+%") << true;
        QTest::newRow("wrong password") << QStringLiteral("p") << false;
        QTest::newRow("prefix of the password") << QStringLiteral("p&ss") << false;
    }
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
        if (!QTimeZone::isTimeZoneIdAvailable(zoneId))
            QSKIP("This machine has no time zone data");
        service->user(QStringLiteral("ann"))->timezone = QString::fromLatin1(zoneId);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        client.send(chatMessage("What time is it?", conversationOf(client)));
        QTRY_VERIFY(client.has("user_message_received"));
        const QString stamp = toQString((*client.last("user_message_received"))["timestamp"].get<std::string>());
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
        QTRY_VERIFY(client.has("message_end") && client.has("conversation_status")
                    && !(*client.last("conversation_status"))["is_processing"].get<bool>());

        const std::vector<std::string> types = client.types(1);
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
        QVERIFY(deltas > 5);
        const Json &usage = (*client.last("message_end"))["token_usage"];
        QVERIFY(usage["new_tokens"].is_number_integer());
        QVERIFY(usage["cache_read_tokens"].is_number_integer());

        // The exchange is part of the history from now on.
        Json reload = Json::object();
        reload["type"] = "reload_conversation";
        reload["conversation_id"] = id;
        const size_t before = client.frames.size();
        client.send(reload);
        QTRY_COMPARE(client.frames.size(), before + 1);
        const Json &history = client.frames.back()["history"];
        QCOMPARE(history.size(), size_t(2));
        QCOMPARE(history[0]["isUser"].get<bool>(), true);
        QCOMPARE(toQString(history[1]["text"].get<std::string>()), streamed);
    }

    // A message sent while a reply streams is confirmed at once and answered
    // with its own streamed reply once the first run has ended.
    void messageDuringARunIsAnsweredAfterIt()
    {
        service->setStepInterval(5);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage("first", id));
        QTRY_VERIFY(client.has("message_delta"));
        client.send(chatMessage("second", id));
        QTRY_COMPARE(client.count("message_end"), 2L);
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
        QVERIFY(!client.has("message_error"));

        // Both confirmed before the first reply ended, each reply whole and in order.
        QStringList received;
        QStringList replies;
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
        const auto secondReceived = std::find(std::next(std::find(types.begin(), types.end(), "user_message_received")),
                                              types.end(), "user_message_received");
        QVERIFY(secondReceived < std::find(types.begin(), types.end(), "message_end"));

        // The history keeps each question before its answer.
        service->setStepInterval(0);
        Json reload = Json::object();
        reload["type"] = "reload_conversation";
        reload["conversation_id"] = id;
        client.send(reload);
        QTRY_COMPARE(client.count("load_history"), 2L);
        QStringList history;
        for (const Json &item : (*client.last("load_history"))["history"])
            history << toQString(item["text"].get<std::string>());
        QCOMPARE(history, (QStringList{"first", WsSession::replyText("first"), "second", WsSession::replyText("second")}));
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
        QTRY_VERIFY(client.has("tool_approval_request"));
        QVERIFY(client.has("tool_build_start"));
        QVERIFY(client.has("tool_build_delta"));
        const Json request = *client.last("tool_approval_request");
        QVERIFY(request["arguments"].is_object());
        // Nothing runs before the answer.
        QTest::qWait(50);
        QVERIFY(!client.has("tool_result"));

        Json answer = Json::object();
        answer["type"] = "tool_approval_response";
        answer["tool_call_id"] = request["tool_call_id"];
        answer["approved"] = approved;
        answer["conversation_id"] = id;
        client.send(answer);
        QTRY_VERIFY(client.has("tool_result"));
        QCOMPARE((*client.last("tool_approval_response"))["approved"].get<bool>(), approved);
        QCOMPARE((*client.last("tool_result"))["is_error"].get<bool>(), !approved);
        QCOMPARE(client.has("tool_exec_start"), approved);
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
    }

    void cancelEndsTheRun()
    {
        service->setStepInterval(20);
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 id = conversationOf(client);
        client.send(chatMessage("A long question", id));
        QTRY_VERIFY(client.has("message_delta"));
        // A waiting message is dropped with the run, not answered.
        client.send(chatMessage("And another", id));
        QTRY_COMPARE(client.count("user_message_received"), 2L);
        Json cancel = Json::object();
        cancel["type"] = "cancel_conversation_run";
        cancel["conversation_id"] = id;
        client.send(cancel);
        QTRY_VERIFY(client.has("message_end"));
        QTRY_VERIFY(!(*client.last("conversation_status"))["is_processing"].get<bool>());
        const size_t after = client.frames.size();
        QTest::qWait(100);
        QCOMPARE(client.frames.size(), after);
        QCOMPARE(client.count("message_start"), 1L);
    }

    void switchSendsTheOtherHistory()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;
        const qint64 other = service->user(QStringLiteral("ann"))->conversations.back().id;
        Json frame = Json::object();
        frame["type"] = "switch_conversation";
        frame["conversation_id"] = other;
        client.send(frame);
        QTRY_COMPARE(client.frames.size(), size_t(2));
        QCOMPARE(client.frames.back()["conversation_id"].get<qint64>(), other);

        frame["conversation_id"] = 9999;
        client.send(frame);
        QTRY_COMPARE(client.frames.size(), size_t(3));
        QCOMPARE(client.frames.back()["type"].get<std::string>(), std::string("error"));
    }

    void hooksInjectDropAndStall()
    {
        const auto session = openSession();
        QVERIFY(session);
        Client &client = *session;

        service->setStalled(QStringLiteral("ann"), true);
        Json ping = Json::object();
        ping["type"] = "ping";
        service->pushToUser(QStringLiteral("ann"), ping);
        QTest::qWait(50);
        QVERIFY(!client.has("ping"));
        service->setStalled(QStringLiteral("ann"), false);
        QTRY_VERIFY(client.has("ping"));

        service->dropConnections(QStringLiteral("ann"));
        QTRY_VERIFY(client.closed);
        QTRY_VERIFY(service->sessions().empty());
    }
};

QTEST_GUILESS_MAIN(TestLocalServiceWs)
#include "test_local_service_ws.moc"
