// UnconfirmedMessageService: which sent messages a history taken after a lost connection still
// lacks, and what goes back into the input.
#include "services/unconfirmed_message_service.h"
#include "utils/json_fields.h"

#include <QTest>

namespace {

constexpr ConversationId kConversation = 5;

// History items as "load_history" carries them, oldest first.
std::vector<ChatMessage> historyOf(const QString &json)
{
    std::vector<ChatMessage> history;
    for (const Json &item : Json::parse(json.toStdString())) {
        const bool isUser = item.value("isUser", false);
        std::optional<QString> timestamp;
        if (item.contains("timestamp"))
            timestamp = toQString(item["timestamp"].get<std::string>());
        history.emplace_back(isUser, isUser ? QStringLiteral("user") : QStringLiteral("assistant"),
                             toQString(item.value("text", std::string())), std::nullopt, std::nullopt, std::nullopt,
                             timestamp);
    }
    return history;
}

} // namespace

class TestUnconfirmedMessages : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // `seen` was the history when the messages went out (none: no history of the conversation
    // was seen); the first `confirmed` of `sent` were confirmed; then the connection ended and
    // `next` came. The service's times have whole seconds, so "S" stands for one second in which
    // several messages went out.
    void lostMessagesTheHistoryLacks_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<int>("confirmed");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QStringList>("restored");

        const QString seen = QStringLiteral(R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"Hello"}])");
        const QString taken = QStringLiteral(
            R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"Hello"},{"text":"one","isUser":true,"timestamp":"T1"}])");
        const QStringList ok{"ok"};
        const QStringList twoOk{"ok", "ok"};
        const QStringList threeOk{"ok", "ok", "ok"};
        // The seen history followed by user items "ok", each answered.
        const auto withOk = [](int count) {
            QString items = QStringLiteral(R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"Hello"})");
            for (int i = 0; i < count; ++i)
                items += QStringLiteral(R"(,{"text":"ok","isUser":true,"timestamp":"S"},{"text":"Sure"})");
            return items + QLatin1Char(']');
        };

        QTest::newRow("not taken") << seen << QStringList{"one"} << 0 << seen << QStringList{"one"};
        QTest::newRow("taken") << seen << QStringList{"one"} << 0 << taken << QStringList{};
        QTest::newRow("the first of two taken") << seen << QStringList{"one", "two"} << 0 << taken
                                                << QStringList{"two"};
        QTest::newRow("an assistant item of the same text is no user message")
            << seen << QStringList{"one"} << 0
            << QStringLiteral(R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"one"}])") << QStringList{"one"};
        QTest::newRow("a repeated text: only the older copy is there")
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])") << QStringList{"yes"} << 0
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])") << QStringList{"yes"};
        QTest::newRow("a repeated text: taken")
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])") << QStringList{"yes"} << 0
            << QStringLiteral(
                   R"([{"text":"yes","isUser":true,"timestamp":"T0"},{"text":"yes","isUser":true,"timestamp":"T1"}])")
            << QStringList{};
        QTest::newRow("the confirmed one is the anchor")
            << QStringLiteral("[]") << QStringList{"yes", "yes"} << 1
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T1"},{"text":"Sure"}])")
            << QStringList{"yes"};
        QTest::newRow("the confirmed one and the next taken")
            << QStringLiteral("[]") << QStringList{"yes", "yes"} << 1
            << QStringLiteral(
                   R"([{"text":"yes","isUser":true,"timestamp":"T1"},{"text":"Sure"},{"text":"yes","isUser":true,"timestamp":"T2"}])")
            << QStringList{};

        // The same text in the same second: only the order tells the copies apart.
        QTest::newRow("same second: confirmed, the second taken") << seen << twoOk << 1 << withOk(2) << QStringList{};
        QTest::newRow("same second: confirmed, the second lost") << seen << twoOk << 1 << withOk(1) << ok;
        QTest::newRow("same second: three, one confirmed, the others taken")
            << seen << threeOk << 1 << withOk(3) << QStringList{};
        QTest::newRow("same second: three, one confirmed, the last lost") << seen << threeOk << 1 << withOk(2) << ok;
        QTest::newRow("same second: three, none confirmed, the last lost") << seen << threeOk << 0 << withOk(2) << ok;
        QTest::newRow("same second: two confirmed, the third taken")
            << seen << threeOk << 2 << withOk(3) << QStringList{};
        QTest::newRow("the anchor's text earlier in the history, taken")
            << withOk(1) << twoOk << 1 << withOk(3) << QStringList{};
        QTest::newRow("the anchor's text earlier in the history, lost") << withOk(1) << twoOk << 1 << withOk(2) << ok;

        // Longer by items the client did not know of.
        QTest::newRow("another device's message in between")
            << seen << QStringList{"one"} << 0
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"from the phone","isUser":true},{"text":"one","isUser":true}])")
            << QStringList{};
        QTest::newRow("another device's message before the anchor, of the lost text")
            << seen << QStringList{"a", "ok"} << 1
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true},{"text":"ok","isUser":true},{"text":"a","isUser":true},{"text":"Sure"}])")
            << ok;
        QTest::newRow("a tool result from the user's side after the anchor")
            << seen << twoOk << 1
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true},{"text":"ok","isUser":true,"timestamp":"S"},{"text":"{}","isUser":true},{"text":"ok","isUser":true,"timestamp":"S"}])")
            << QStringList{};
        // The anchor is found by its place, not its time, which changes with the user's zone.
        QTest::newRow("the anchor's time differs")
            << seen << QStringList{"one"} << 0
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true,"timestamp":"T9"},{"text":"one","isUser":true,"timestamp":"T1"}])")
            << QStringList{};
        QTest::newRow("history without times")
            << QStringLiteral(R"([{"text":"Hi","isUser":true}])") << QStringList{"one"} << 0
            << QStringLiteral(R"([{"text":"Hi","isUser":true},{"text":"one","isUser":true}])") << QStringList{};

        // Nothing known to be there: every user item may be one of the lost messages.
        QTest::newRow("an empty conversation") << QStringLiteral("[]") << QStringList{"one"} << 0
                                               << QStringLiteral(R"([{"text":"one","isUser":true}])")
                                               << QStringList{};
        QTest::newRow("no history seen, taken") << QString() << twoOk << 0 << withOk(2) << QStringList{};
        QTest::newRow("no history seen, lost") << QString() << QStringList{"one"} << 0 << seen << QStringList{"one"};

        // Shorter: older messages summed up by the service, so where its new messages start is
        // unknown. Only copies beyond those known can be lost messages.
        QTest::newRow("shortened, a text not known before")
            << seen << QStringList{"one"} << 0
            << QStringLiteral(R"([{"text":"Earlier, in short"},{"text":"one","isUser":true,"timestamp":"T1"}])")
            << QStringList{};
        QTest::newRow("shortened, a text only as often as known")
            << withOk(1) << ok << 0
            << QStringLiteral(R"([{"text":"Earlier, in short"},{"text":"ok","isUser":true,"timestamp":"S"}])") << ok;
        QTest::newRow("shortened, one copy beyond those known")
            << withOk(1) << twoOk << 1
            << QStringLiteral(
                   R"([{"text":"Earlier, in short"},{"text":"ok","isUser":true,"timestamp":"S"},{"text":"ok","isUser":true,"timestamp":"S"},{"text":"ok","isUser":true,"timestamp":"S"}])")
            << QStringList{};
        QTest::newRow("emptied") << seen << twoOk << 1 << QStringLiteral("[]") << ok;
    }
    void lostMessagesTheHistoryLacks()
    {
        QFETCH(QString, seen);
        QFETCH(QStringList, sent);
        QFETCH(int, confirmed);
        QFETCH(QString, next);
        QFETCH(QStringList, restored);
        UnconfirmedMessageService service;
        if (!seen.isNull())
            QCOMPARE(service.historyLoaded(kConversation, historyOf(seen)), QStringList());
        for (const QString &text : sent)
            service.messageSent(kConversation, text);
        for (int i = 0; i < confirmed; ++i)
            service.messageConfirmed(kConversation, sent.at(i));
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(kConversation, historyOf(next)), restored);
        // Judged once: held or handed back, they are forgotten.
        QVERIFY(service.isEmpty());
        QCOMPARE(service.historyLoaded(kConversation, historyOf(next)), QStringList());
    }

    // Only a message whose connection ended is judged, and only by a history of its own
    // conversation; a confirmation finds it by conversation and text.
    void whatAHistoryJudges()
    {
        UnconfirmedMessageService service;
        const std::vector<ChatMessage> empty;
        service.historyLoaded(kConversation, empty);
        service.historyLoaded(6, empty);
        service.messageSent(kConversation, QStringLiteral("one"));
        // Still on its connection: the confirmation may yet come.
        QCOMPARE(service.historyLoaded(kConversation, empty), QStringList());
        QVERIFY(!service.isEmpty());
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(6, empty), QStringList());
        QCOMPARE(service.historyLoaded(std::nullopt, empty), QStringList());
        QCOMPARE(service.historyLoaded(kConversation, empty), QStringList{QStringLiteral("one")});

        service.messageSent(kConversation, QStringLiteral("a"));
        service.messageSent(6, QStringLiteral("b"));
        service.messageConfirmed(6, QStringLiteral("a"));
        service.messageConfirmed(kConversation, QStringLiteral("other text"));
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(6, empty), QStringList{QStringLiteral("b")});
        // A confirmation without text or conversation takes the oldest.
        service.messageSent(kConversation, QStringLiteral("c"));
        service.messageConfirmed(std::nullopt, std::nullopt);
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(kConversation, empty), QStringList{QStringLiteral("c")});
        QVERIFY(service.isEmpty());

        // What is known of a conversation stays while its messages wait, through the history
        // of another.
        service.historyLoaded(kConversation, historyOf(QStringLiteral(R"([{"text":"ok","isUser":true}])")));
        service.messageSent(kConversation, QStringLiteral("ok"));
        service.messageSent(kConversation, QStringLiteral("ok"));
        service.messageConfirmed(kConversation, QStringLiteral("ok"));
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(6, empty), QStringList());
        QCOMPARE(service.historyLoaded(
                     kConversation,
                     historyOf(QStringLiteral(R"([{"text":"ok","isUser":true},{"text":"ok","isUser":true}])"))),
                 QStringList{QStringLiteral("ok")});

        service.messageSent(kConversation, QStringLiteral("d"));
        service.clear();
        service.connectionEnded();
        QVERIFY(service.isEmpty());
    }

    void restoredInput_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("input");
        QTest::newRow("one, nothing typed") << QStringList{"lost"} << QString() << "lost";
        QTest::newRow("before what was typed") << QStringList{"lost"} << "new" << "lost\n\nnew";
        QTest::newRow("two, in order") << QStringList{"a", "b\nc"} << "new" << "a\n\nb\nc\n\nnew";
    }
    void restoredInput()
    {
        QFETCH(QStringList, texts);
        QFETCH(QString, typed);
        QFETCH(QString, input);
        QCOMPARE(UnconfirmedMessageService::restoredInput(texts, typed), input);
    }
};

QTEST_GUILESS_MAIN(TestUnconfirmedMessages)
#include "test_unconfirmed_messages.moc"
