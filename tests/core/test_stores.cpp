/*
 * Checks the in-memory stores behind the chat and conversation views. MessageService keeps
 * messages newest first and gives a random v4-style id to any added message without one. It
 * reports each change through reset, added, changed-row and removed signals, and finalizes a
 * streaming reply only when it is the newest message. ConversationService merges server lists with
 * locally kept unread counts and uses its loading and reloading flags to refuse switches and
 * reloads. ConversationInfo::fromJson accepts only members of the expected JSON kind, and
 * jsonTextForm writes tool input and doubles in a fixed text form.
 */
#include "models/conversation_info.h"
#include "services/conversation_service.h"
#include "services/message_service.h"
#include "utils/json_fields.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

class TestStores : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addMessageAssignsOrKeepsIds()
    {
        MessageService service;
        service.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("first")));
        service.addMessage(ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("second"),
                                       QStringLiteral("given-id")));
        QCOMPARE(service.messages().size(), size_t(2));
        // addMessage puts the newest message at index 0.
        QCOMPARE(service.messages()[0].text(), QStringLiteral("second"));
        // An id passed in is kept as given.
        QCOMPARE(*service.messages()[0].id, QStringLiteral("given-id"));
        // The pattern matches the version-4 UUID shape: version digit 4 and variant digit 8, 9, a
        // or b.
        static const QRegularExpression v4(
            QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
        // The generated id is printed when it does not match.
        QVERIFY2(v4.match(*service.messages()[1].id).hasMatch(), qPrintable(*service.messages()[1].id));
    }

    // Every change of the list says what changed: a view redraws one row for a change in place
    // and follows additions at the newest end without a full rebuild.
    void changesAreReportedByRow()
    {
        MessageService service;
        QStringList events;
        connect(&service, &MessageService::messagesReset, [&] { events << "reset"; });
        connect(&service, &MessageService::messageAdded, [&] { events << "added"; });
        connect(&service, &MessageService::messageChanged, [&](qsizetype index) { events << QString::number(index); });
        connect(&service, &MessageService::messagesRemoved, [&] { events << "removed"; });

        // The list given is read oldest first, so "new" ends up in front. This emits a single
        // reset.
        service.replaceMessages({ChatMessage(true, QStringLiteral("user"), QStringLiteral("old")),
                                 ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("new"))});
        QCOMPARE(service.messages().front().text(), QStringLiteral("new"));
        service.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("a")));
        // insertMessage also reports an addition at the newest end, and unlike addMessage it
        // leaves the id unset.
        service.insertMessage(ChatMessage(false, QStringLiteral("assistant_streaming"), QString()));
        QVERIFY(!service.messages().front().id);
        // The list is now streaming, info, new, old, so index 2 is "new". Changing it emits the
        // row number 2.
        service.updateMessage(2, [](ChatMessage &m) { m.setText(QStringLiteral("newer")); });
        QCOMPARE(service.messages()[2].text(), QStringLiteral("newer"));
        // The info message got its id from addMessage.
        QCOMPARE(service.indexOfId(*service.messages()[1].id), std::optional<std::size_t>(1));
        QCOMPARE(service.indexOfId(QStringLiteral("none")), std::nullopt);
        // The streaming message on top is finalized in place, so row 0 is reported as changed.
        service.finalizeStreamingMessage();
        QCOMPARE(service.removeMessagesIf([](const ChatMessage &m) { return m.type == QLatin1String("info"); }),
                 std::size_t(1));
        // Removing nothing emits no signal; only one "removed" appears in the expected events.
        QCOMPARE(service.removeMessagesIf([](const ChatMessage &) { return false; }), std::size_t(0));
        service.clearMessages();
        QCOMPARE(events, (QStringList{"reset", "added", "added", "2", "0", "removed", "reset"}));

        // A change that fails part way is reported all the same: what it changed stays.
        service.addMessage(ChatMessage(false, QStringLiteral("tool_request"), QString()));
        events.clear();
        // The callback edits the text and then throws. The row is still reported and the partial
        // edit stays.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, service.updateMessage(0, [](ChatMessage &m) {
            m.setText(QStringLiteral("half"));
            throw std::runtime_error("malformed");
        }));
        QCOMPARE(service.messages().front().text(), QStringLiteral("half"));
        QCOMPARE(events, QStringList{"0"});
    }

    void finalizeStreamingMessage_data()
    {
        QTest::addColumn<QStringList>("typesNewestFirst");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty list") << QStringList{} << QStringList{};
        // The streaming message on top becomes a plain assistant message.
        QTest::newRow("streaming on top") << QStringList{"assistant_streaming", "user"}
                                          << QStringList{"assistant", "user"};
        // A tool bubble above the streaming message blocks finalizing, so both keep their types.
        QTest::newRow("tool bubble above streaming")
            << QStringList{"tool_request", "assistant_streaming"}
            << QStringList{"tool_request", "assistant_streaming"};
    }
    void finalizeStreamingMessage()
    {
        QFETCH(QStringList, typesNewestFirst);
        QFETCH(QStringList, expected);
        MessageService service;
        // Inserting from the end makes the first listed type the newest.
        for (auto it = typesNewestFirst.crbegin(); it != typesNewestFirst.crend(); ++it)
            service.insertMessage(ChatMessage(false, *it, QString()));
        service.streamingMessageId = QStringLiteral("m1");
        service.streamingText = QStringLiteral("partial");
        service.finalizeStreamingMessage();
        QStringList types;
        for (const ChatMessage &m : service.messages())
            types << m.type;
        QCOMPARE(types, expected);
        // The streaming id and text are cleared in every row, even when nothing was finalized.
        QVERIFY(!service.streamingMessageId);
        QVERIFY(service.streamingText.isEmpty());
    }

    void clearsLeaveExpansionStates()
    {
        MessageService service;
        service.addMessage(ChatMessage(true, QStringLiteral("user"), QStringLiteral("x")));
        service.expansionStates.insert(QStringLiteral("a"), true);
        service.pendingToolIds.insert(QStringLiteral("t"));
        service.toolPlaceholderIds.insert(QStringLiteral("m"), QStringLiteral("p"));
        // Pending tools are read from pendingToolIds.
        QVERIFY(service.hasPendingTools());
        service.clearMessages();
        service.clearToolState();
        QVERIFY(service.messages().empty());
        QVERIFY(!service.hasPendingTools());
        QVERIFY(service.toolPlaceholderIds.isEmpty());
        // Expansion states survive clearing both the messages and the tool state.
        QCOMPARE(service.expansionStates.value(QStringLiteral("a")), true);
    }

    void updateConversationsKeepsLocalUnreadCounts()
    {
        ConversationService service;
        service.unreadCounts.insert(1, 2);
        service.unreadCounts.insert(9, 4);  // no longer listed: stays
        service.isReloading = true;
        // Id 1 keeps its local count of 2 rather than the server's 5. New id 2 takes the server's
        // 5. Loading and reloading both end.
        service.updateConversations({{1, QStringLiteral("a"), 5}, {2, QStringLiteral("b"), 5}});
        QCOMPARE(service.unreadCounts.value(1), 2);
        QCOMPARE(service.unreadCounts.value(2), 5);
        QCOMPARE(service.unreadCounts.value(9), 4);
        QVERIFY(!service.isLoadingConversations);
        QVERIFY(!service.isReloading);
        QCOMPARE(service.conversations.size(), size_t(2));
    }

    void unreadCountsAndLookups()
    {
        ConversationService service;
        // Counting starts from zero for an id with no entry.
        service.incrementUnread(3);
        service.incrementUnread(3);
        QCOMPARE(service.unreadCounts.value(3), 2);
        QVERIFY(!service.unreadCounts.contains(4));
        // Switching inserts a zero count for the target, sets it as current and starts loading its
        // history.
        service.switchToConversation(4);
        QCOMPARE(service.unreadCounts.value(4, -1), 0);
        QCOMPARE(*service.currentConversationId, 4);
        QVERIFY(service.isLoadingHistory);
        // The conversation list is still empty, so the lookup finds nothing.
        QVERIFY(!service.getConversationById(4));
        service.conversations = {{4, QStringLiteral("x"), 0}, {4, QStringLiteral("second"), 0}};
        // With duplicate ids the first entry is returned.
        QCOMPARE(service.getConversationById(4)->name, QStringLiteral("x"));
    }

    void switchAndReloadGuards()
    {
        ConversationService service;
        QVERIFY(!service.canSwitchConversation(1));  // history still loading
        QVERIFY(!service.canReloadConversation());
        service.switchToConversation(1);
        service.finishLoadingHistory();
        // Switching to the conversation already shown is refused, but another id is allowed.
        QVERIFY(!service.canSwitchConversation(1));
        QVERIFY(service.canSwitchConversation(2));
        QVERIFY(service.canReloadConversation());
        service.startReloading();
        QVERIFY(service.isReloading);
        QVERIFY(!service.canReloadConversation());
        // An error clears both the reloading and the list-loading flags.
        service.setConversationsError();
        QVERIFY(!service.isReloading);
        QVERIFY(!service.isLoadingConversations);
    }

    void fromJson_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("throws");
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("unread");
        // A missing name becomes "Conversation" followed by the id, and a missing unread becomes
        // 0. Null is treated the same way.
        QTest::newRow("only id") << R"({"id": 7})" << false << qint64(7) << "Conversation 7" << qint64(0);
        QTest::newRow("all members") << R"({"id": 2, "name": "Plans", "created_at": "2024-01-01", "unread": 3, "x": [1]})"
                                     << false << qint64(2) << "Plans" << qint64(3);
        QTest::newRow("null name and unread") << R"({"id": 8, "name": null, "unread": null})" << false << qint64(8)
                                              << "Conversation 8" << qint64(0);
        // An id above 2^53 is read as an integer and kept exact.
        QTest::newRow("big id") << R"({"id": 9007199254740993})" << false << qint64(9007199254740993LL)
                                << "Conversation 9007199254740993" << qint64(0);
        QTest::newRow("missing id") << R"({"name": "x"})" << true << qint64(0) << "" << qint64(0);
        QTest::newRow("string id") << R"({"id": "7"})" << true << qint64(0) << "" << qint64(0);
        // The id must be a JSON integer, so 7.0 is rejected.
        QTest::newRow("double id") << R"({"id": 7.0})" << true << qint64(0) << "" << qint64(0);
        QTest::newRow("numeric name") << R"({"id": 1, "name": 5})" << true << qint64(0) << "" << qint64(0);
        QTest::newRow("numeric created_at") << R"({"id": 1, "created_at": 5})" << true << qint64(0) << ""
                                            << qint64(0);
        QTest::newRow("text unread") << R"({"id": 1, "unread": "2"})" << true << qint64(0) << "" << qint64(0);
        QTest::newRow("not an object") << R"([1])" << true << qint64(0) << "" << qint64(0);
    }
    void fromJson()
    {
        QFETCH(QString, json);
        QFETCH(bool, throws);
        const Json value = Json::parse(json.toStdString());
        if (throws) {
            // Throwing rows stop here, so their remaining columns are never checked.
            QVERIFY_THROWS_EXCEPTION(JsonTypeError, ConversationInfo::fromJson(value));
            return;
        }
        const ConversationInfo info = ConversationInfo::fromJson(value);
        QTEST(info.id, "id");
        QTEST(info.name, "name");
        QTEST(info.unread, "unread");
    }

    void toolInputKeepsMemberOrder()
    {
        // Member order in tool input is preserved rather than sorted: zeta stays before alpha.
        const Json toolInfo = Json::parse(
            R"({"tools": [{"tool": "t", "input": {"zeta": 1, "alpha": 2.0, "mid": {"b": null, "a": [1, "x"]}}}]})");
        ChatMessage message(false, QStringLiteral("tool_request"), QString(), std::nullopt,
                            ToolInfo::fromJson(toolInfo));
        const ChatMessage copy = message;
        // Checked through a copy of the message. Keys and strings are written unquoted, and 2.0
        // keeps its ".0".
        QCOMPARE(jsonTextForm(copy.toolInfo->tools.at(0).input.json()),
                 QStringLiteral("{zeta: 1, alpha: 2.0, mid: {b: null, a: [1, x]}}"));
    }

    // Numbers read as doubles are written as the service's own client writes
    // them: fixed notation from 1e-6 up to below 1e21 (integral values with ".0"),
    // exponential outside it with a bare exponent.
    void doublesInTextForm_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("integral") << "100.0" << "100.0";
        QTest::newRow("fraction") << "0.1" << "0.1";
        QTest::newRow("negative zero") << "-0.0" << "-0.0";
        QTest::newRow("exponent written as integral") << "1e2" << "100.0";
        // Values from 1e16 up to 1e20 are still written in full fixed notation.
        QTest::newRow("large, still fixed") << "1e16" << "10000000000000000.0";
        QTest::newRow("largest fixed") << "1e20" << "100000000000000000000.0";
        // The shortest round-trip digits are written and then padded with zeros to the integer
        // part.
        QTest::newRow("long fixed") << "123456789012345680.0" << "123456789012345680.0";
        // At 1e21 the form switches to exponential with an explicit "+".
        QTest::newRow("first exponential") << "1e21" << "1e+21";
        QTest::newRow("exponential with digits") << "1.25e30" << "1.25e+30";
        QTest::newRow("small, still fixed") << "0.00001" << "0.00001";
        QTest::newRow("smallest fixed") << "0.000001" << "0.000001";
        // Below 1e-6 the form is exponential, with a bare negative exponent.
        QTest::newRow("small exponential") << "1.5e-7" << "1.5e-7";
        QTest::newRow("tiny") << "5e-324" << "5e-324";
        QTest::newRow("negative") << "-2.5e-8" << "-2.5e-8";
        // 2^63 does not fit a 64-bit integer, so it is read as a double. Its shortest digits are
        // padded with zeros.
        QTest::newRow("beyond 64-bit integers") << "9223372036854775808" << "9223372036854776000.0";
        // Doubles nested in objects and arrays are written the same way.
        QTest::newRow("nested") << R"({"p":[1e-5,1e16]})" << "{p: [0.00001, 10000000000000000.0]}";
    }
    void doublesInTextForm()
    {
        QFETCH(QString, json);
        QTEST(jsonTextForm(Json::parse(json.toStdString())), "text");
    }
};

// Runs the tests without a GUI application. The moc include is required for the Q_OBJECT class in
// this file.
QTEST_GUILESS_MAIN(TestStores)
#include "test_stores.moc"
