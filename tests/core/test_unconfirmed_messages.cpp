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
    // `seen` was the history when the messages went out; the first messages of `sent` were
    // confirmed with the times in `confirmedAt`; then the connection ended and `next` came.
    void lostMessagesTheHistoryLacks_data()
    {
        QTest::addColumn<QString>("seen");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QStringList>("confirmedAt");
        QTest::addColumn<QString>("next");
        QTest::addColumn<QStringList>("restored");

        const QString seen = QStringLiteral(R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"Hello"}])");
        const QString taken = QStringLiteral(
            R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"Hello"},{"text":"one","isUser":true,"timestamp":"T1"}])");
        QTest::newRow("not taken") << seen << QStringList{"one"} << QStringList{} << seen << QStringList{"one"};
        QTest::newRow("taken") << seen << QStringList{"one"} << QStringList{} << taken << QStringList{};
        QTest::newRow("the first of two taken") << seen << QStringList{"one", "two"} << QStringList{} << taken
                                                << QStringList{"two"};
        QTest::newRow("an assistant item of the same text is no user message")
            << seen << QStringList{"one"} << QStringList{}
            << QStringLiteral(R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"one"}])") << QStringList{"one"};
        QTest::newRow("a repeated text: only the older copy is there")
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])") << QStringList{"yes"}
            << QStringList{} << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])")
            << QStringList{"yes"};
        QTest::newRow("a repeated text: taken")
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T0"}])") << QStringList{"yes"}
            << QStringList{}
            << QStringLiteral(
                   R"([{"text":"yes","isUser":true,"timestamp":"T0"},{"text":"yes","isUser":true,"timestamp":"T1"}])")
            << QStringList{};
        QTest::newRow("the confirmed one is the anchor")
            << QStringLiteral("[]") << QStringList{"yes", "yes"} << QStringList{"T1"}
            << QStringLiteral(R"([{"text":"yes","isUser":true,"timestamp":"T1"},{"text":"Sure"}])")
            << QStringList{"yes"};
        QTest::newRow("the confirmed one and the next taken")
            << QStringLiteral("[]") << QStringList{"yes", "yes"} << QStringList{"T1"}
            << QStringLiteral(
                   R"([{"text":"yes","isUser":true,"timestamp":"T1"},{"text":"Sure"},{"text":"yes","isUser":true,"timestamp":"T2"}])")
            << QStringList{};
        QTest::newRow("another device's message in between")
            << seen << QStringList{"one"} << QStringList{}
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true,"timestamp":"T0"},{"text":"from the phone","isUser":true},{"text":"one","isUser":true}])")
            << QStringList{};
        QTest::newRow("an empty conversation") << QStringLiteral("[]") << QStringList{"one"} << QStringList{}
                                               << QStringLiteral(R"([{"text":"one","isUser":true}])")
                                               << QStringList{};
        QTest::newRow("history without times")
            << QStringLiteral(R"([{"text":"Hi","isUser":true}])") << QStringList{"one"} << QStringList{}
            << QStringLiteral(R"([{"text":"Hi","isUser":true},{"text":"one","isUser":true}])") << QStringList{};
        // Older messages summed up by the service: where its messages start is unknown, so
        // nothing counts as held.
        QTest::newRow("the anchor is gone from the history")
            << seen << QStringList{"one"} << QStringList{}
            << QStringLiteral(R"([{"text":"Earlier, in short"},{"text":"one","isUser":true,"timestamp":"T1"}])")
            << QStringList{"one"};
        QTest::newRow("the anchor's time differs")
            << seen << QStringList{"one"} << QStringList{}
            << QStringLiteral(
                   R"([{"text":"Hi","isUser":true,"timestamp":"T9"},{"text":"one","isUser":true,"timestamp":"T1"}])")
            << QStringList{"one"};
    }
    void lostMessagesTheHistoryLacks()
    {
        QFETCH(QString, seen);
        QFETCH(QStringList, sent);
        QFETCH(QStringList, confirmedAt);
        QFETCH(QString, next);
        QFETCH(QStringList, restored);
        UnconfirmedMessageService service;
        QCOMPARE(service.historyLoaded(kConversation, historyOf(seen)), QStringList());
        for (const QString &text : sent)
            service.messageSent(kConversation, text);
        for (int i = 0; i < confirmedAt.size(); ++i)
            service.messageConfirmed(kConversation, sent.at(i), confirmedAt.at(i));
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
        service.messageConfirmed(6, QStringLiteral("a"), QStringLiteral("T1"));
        service.messageConfirmed(kConversation, QStringLiteral("other text"), QStringLiteral("T1"));
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(6, empty), QStringList{QStringLiteral("b")});
        // A confirmation without text or conversation takes the oldest.
        service.messageSent(kConversation, QStringLiteral("c"));
        service.messageConfirmed(std::nullopt, std::nullopt, std::nullopt);
        service.connectionEnded();
        QCOMPARE(service.historyLoaded(kConversation, empty), QStringList{QStringLiteral("c")});
        QVERIFY(service.isEmpty());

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
