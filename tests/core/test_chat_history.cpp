// The persistent message list: snapshots share storage, a change copies only what another
// snapshot still holds, and the changes between two snapshots are found from what they share.
#include "chat_history.h"
#include "services/message_service.h"

#include <QTest>

namespace {

// Builds a distinct message from n: text and id carry the number, and the boolean argument is true
// for even n, so rows can be told apart by their text alone.
ChatMessage message(int n)
{
    return ChatMessage(n % 2 == 0, QStringLiteral("assistant"), QStringLiteral("Message %1").arg(n),
                       QStringLiteral("id-%1").arg(n));
}

// `count` messages, the oldest numbered 0.
ChatHistory history(int count)
{
    // Built oldest first, and ChatHistory presents them newest first: history(3) reads "Message
    // 2", "Message 1", "Message 0" by index.
    std::vector<ChatMessage> oldestFirst;
    for (int n = 0; n < count; ++n)
        oldestFirst.push_back(message(n));
    return ChatHistory(std::move(oldestFirst));
}

// Texts in iteration order, which is newest first.
QStringList texts(const ChatHistory &history)
{
    QStringList out;
    for (const ChatMessage &m : history)
        out << m.text();
    return out;
}

} // namespace

class TestChatHistory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newestFirst()
    {
        const ChatHistory h = history(3);
        QCOMPARE(h.size(), std::size_t(3));
        QCOMPARE(texts(h), QStringList({"Message 2", "Message 1", "Message 0"}));
        QCOMPARE(h.front().text(), QStringLiteral("Message 2"));
        QCOMPARE(h.back().text(), QStringLiteral("Message 0"));
        // rowAt counts positions from the oldest, the reverse of the index: rowAt(0) is "Message
        // 0" while h[0] is "Message 2".
        QCOMPARE(h.rowAt(0)->text(), QStringLiteral("Message 0"));
        // An index equal to size() is out of range and at() throws rather than reading past the
        // end.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, h.at(3));
        QVERIFY(ChatHistory().empty());
    }

    void snapshotsShareStorage()
    {
        ChatHistory store = history(200);
        // Copying a history shares its storage, so the two copies and the store all compare as
        // sharing and report no changes.
        const ChatHistory first = store;
        const ChatHistory second = store;
        QVERIFY(first.sharesStorageWith(second));
        QVERIFY(first.sharesStorageWith(store));
        QVERIFY(ChatHistory::changesBetween(first, second).none());
    }

    // A changed row is copied with its chunk; every other row, in that chunk too, stays shared
    // with the snapshot taken before, which keeps the old text.
    void rowChangeLeavesEarlierSnapshot_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::newRow("newest of one chunk") << 10 << 0;
        QTest::newRow("oldest of one chunk") << 10 << 9;
        QTest::newRow("newest, last chunk partly full") << 200 << 0;
        QTest::newRow("in a full chunk") << 200 << 150;
        // count - 1 - index here is 255 - 256 + chunkSize, so the changed row sits at position
        // chunkSize - 1.
        QTest::newRow("chunk edge") << 256 << 256 - int(ChatHistory::chunkSize);
    }
    void rowChangeLeavesEarlierSnapshot()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        ChatHistory store = history(count);
        const ChatHistory before = store;
        // Converts the newest-first index into an oldest-first position, which is also the changed
        // message's number: count 10, index 0 gives position 9, "Message 9".
        const std::size_t changed = std::size_t(count - 1 - index);
        store.update(std::size_t(index), [](ChatMessage &m) { m.setText(QStringLiteral("changed")); });

        QCOMPARE(store[std::size_t(index)].text(), QStringLiteral("changed"));
        QCOMPARE(before[std::size_t(index)].text(), QStringLiteral("Message %1").arg(changed));
        QVERIFY(!store.sharesStorageWith(before));
        for (std::size_t position = 0; position < store.size(); ++position) {
            if (position == changed)
                QVERIFY(store.rowAt(position) != before.rowAt(position));
            else
                QCOMPARE(store.rowAt(position).get(), before.rowAt(position).get());
        }
        const ChatHistory::Changes changes = ChatHistory::changesBetween(before, store);
        QVERIFY(!changes.reset);
        // changesBetween reports oldest-first positions, not indices.
        QCOMPARE(changes.changed, std::vector<std::size_t>{changed});
        QCOMPARE(changes.added, std::size_t(0));
    }

    // Without another holder a change is made in place: nothing is copied.
    void unsharedChangeIsInPlace()
    {
        ChatHistory store = history(100);
        // rowAt(99) is the newest row, the very one update(0) edits, so an unchanged pointer
        // afterwards shows it was edited where it stands.
        const ChatMessage *row = store.rowAt(99).get();
        store.update(0, [](ChatMessage &m) { m.setText(QStringLiteral("grown")); });
        QCOMPARE(store.rowAt(99).get(), row);
        QCOMPARE(store.front().text(), QStringLiteral("grown"));
    }

    void appendLeavesEarlierSnapshot()
    {
        ChatHistory store = history(int(ChatHistory::chunkSize));
        const ChatHistory before = store;
        store.append(message(1000));
        store.append(message(1001));
        QCOMPARE(before.size(), ChatHistory::chunkSize);
        QCOMPARE(store.size(), ChatHistory::chunkSize + 2);
        // Appends go to the newest end, so the last appended message is at index 0.
        QCOMPARE(store.front().text(), QStringLiteral("Message 1001"));
        const ChatHistory::Changes changes = ChatHistory::changesBetween(before, store);
        QVERIFY(!changes.reset && changes.changed.empty());
        QCOMPARE(changes.added, std::size_t(2));

        // Changed and added since one snapshot, in one go.
        const ChatHistory middle = store;
        store.update(1, [](ChatMessage &m) { m.setText(QStringLiteral("edited")); });
        store.append(message(1002));
        const ChatHistory::Changes both = ChatHistory::changesBetween(middle, store);
        QCOMPARE(both.changed, std::vector<std::size_t>{ChatHistory::chunkSize});
        QCOMPARE(both.added, std::size_t(1));
        QCOMPARE(texts(middle).front(), QStringLiteral("Message 1001"));
    }

    // Taking messages out, emptying or replacing the list is no growth of the old one.
    void otherChangesAreResets()
    {
        ChatHistory store = history(100);
        const ChatHistory before = store;
        // Removing "Message 5" shifts the older rows: of 99 rows, index 93 is position 5, now
        // "Message 6", and index 94 is position 4, "Message 4".
        QCOMPARE(store.removeIf([](const ChatMessage &m) { return m.text() == u"Message 5"; }), std::size_t(1));
        QVERIFY(ChatHistory::changesBetween(before, store).reset);
        QCOMPARE(before.size(), std::size_t(100));
        QCOMPARE(store.size(), std::size_t(99));
        QCOMPARE(store.back().text(), QStringLiteral("Message 0"));
        QCOMPARE(store[93].text(), QStringLiteral("Message 6"));
        QCOMPARE(store[94].text(), QStringLiteral("Message 4"));

        const ChatHistory kept = store;
        // A removal that matches nothing leaves the storage shared, with no copy made.
        QCOMPARE(store.removeIf([](const ChatMessage &) { return false; }), std::size_t(0));
        QVERIFY(store.sharesStorageWith(kept));

        // Two histories built separately count as a reset even with equal contents, since changes
        // are found from shared storage, not by comparing texts.
        QVERIFY(ChatHistory::changesBetween(history(3), history(3)).reset);
        store.clear();
        QVERIFY(ChatHistory::changesBetween(kept, store).reset);
        QVERIFY(ChatHistory::changesBetween(store, history(1)).reset);
        // Two empty histories show no change at all, not a reset.
        QVERIFY(ChatHistory::changesBetween(ChatHistory(), ChatHistory()).none());
    }

    // The store's snapshot is taken without a copy; what the store does afterwards leaves it.
    void storeSnapshot()
    {
        MessageService service;
        service.replaceMessages({message(0), message(1)});
        // The service's snapshot shares its storage with messages(), so later updates and
        // additions to the service must copy rather than reach the snapshot.
        const ChatHistory snapshot = service.snapshot();
        QVERIFY(snapshot.sharesStorageWith(service.messages()));
        service.updateMessage(0, [](ChatMessage &m) { m.setText(QStringLiteral("streamed")); });
        service.addMessage(message(2));
        // The snapshot keeps the texts from before the streamed edit and the added message; the
        // service shows both.
        QCOMPARE(texts(snapshot), QStringList({"Message 1", "Message 0"}));
        QCOMPARE(texts(service.messages()), QStringList({"Message 2", "streamed", "Message 0"}));
    }
};

QTEST_GUILESS_MAIN(TestChatHistory)
#include "test_chat_history.moc"
