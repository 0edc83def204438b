// The chat screen's conversation operations once the connection is gone: switching and reloading,
// answering an approval; and the title tap, the drawer and the rename dialog's look. The screen
// logs in to a local service on loopback, then its connection is closed.
#include "../support/card_pixels.h"
#include "../support/log_capture.h"
#include "../support/pictures.h"
#include "chat_screen.h"
#include "chat_screen_fixture.h"
#include "material_theme.h"
#include "widgets/material_dialog.h"
#include "widgets/slide_over_drawer.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace std::chrono_literals;

namespace {

ChatMessage approvalCard(const QString &callId)
{
    return ChatMessage(false, QStringLiteral("tool_approval_request"), QString(), std::nullopt, std::nullopt,
                       ToolApprovalInfo{callId, QStringLiteral("search_notes"), JsonValue::emptyObject()});
}

const QString userName = QStringLiteral("ann");
const QString userPassword = QStringLiteral("secret");

} // namespace

class TestConversationControl : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    // Logs in (two listed conversations, 1 open), then closes the connection the way a logout
    // does, so nothing reconnects: the chat page without a connection.
    bool showChat(ChatScreen &screen)
    {
        if (!ChatScreenFixture::logIn(screen, userName, userPassword,
                                      [&] { return screen.session().conversationService().conversations.size() == 2; }))
            return false;
        ChatSession &session = screen.session();
        session.connectionState().isIntentionalDisconnect = true;
        QPointer<WebSocketService> connection = session.webSocketService();
        connection->disconnect();
        return QTest::qWaitFor([&] { return connection->hasEnded() && !session.connectionState().isIntentionalDisconnect; },
                               5000);
    }

    MessageService &messages(ChatScreen &screen) { return screen.session().messageService(); }
    ConversationService &conversations(ChatScreen &screen) { return screen.session().conversationService(); }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        LocalUser &user = service->addUser(userName, userPassword);
        user.conversations = {LocalConversation{1, QStringLiteral("Groceries"), QStringLiteral("2026-01-01T12:00:00")},
                              LocalConversation{2, QStringLiteral("Trip"), QStringLiteral("2026-01-01T12:00:00")}};
        user.currentConversationId = 1;
        QVERIFY(ChatScreenFixture::startService(*service));
    }
    void cleanup() { ChatScreenFixture::stopService(service); }

    // Without a connection the state still switches or resets; nothing is sent or logged as a
    // failure, and the next connection's history brings the conversation.
    void switchAndReloadWithoutAConnection()
    {
        ChatScreen screen;
        QVERIFY(showChat(screen));
        QCOMPARE(conversations(screen).currentConversationId, 1);
        screen.session().addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("old")));
        LogCapture logs;
        screen.session().switchConversation(2);
        QCOMPARE(conversations(screen).currentConversationId, 2);
        QVERIFY(conversations(screen).isLoadingHistory);
        QVERIFY(messages(screen).messages().empty());

        // No history can come without a connection; as if it had.
        conversations(screen).isLoadingHistory = false;
        screen.session().addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("old")));
        screen.appBar()->props().onReload();
        QVERIFY(conversations(screen).isReloading);
        QVERIFY(messages(screen).messages().empty());
        QCOMPARE(logs.messages, QStringList({QStringLiteral("Switching to conversation: 2"),
                                             QStringLiteral("Reloading current conversation: 2")}));
    }

    void reloadWithoutACurrentConversationDoesNothing()
    {
        ChatScreen screen;
        QVERIFY(showChat(screen));
        conversations(screen).currentConversationId.reset();
        messages(screen).clearMessages();
        screen.session().addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("kept")));
        LogCapture logs;
        screen.session().reloadConversation();
        QVERIFY(!conversations(screen).isReloading);
        QCOMPARE(messages(screen).messages().size(), std::size_t(1));
        QVERIFY(logs.messages.isEmpty());
    }

    // The answer cannot go out, but the cards of that call go all the same.
    void approvalWithoutAConnectionRemovesTheCards()
    {
        ChatScreen screen;
        QVERIFY(showChat(screen));
        ChatSession &session = screen.session();
        messages(screen).clearMessages();
        session.addMessage(approvalCard(QStringLiteral("call-1")));
        session.addMessage(approvalCard(QStringLiteral("call-2")));
        session.addMessage(approvalCard(QStringLiteral("call-1")));
        session.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("call-1")));
        LogCapture logs;
        // What the card's Reject button does.
        QTRY_VERIFY(screen.chatBody()->props().onRejectTool);
        screen.chatBody()->props().onRejectTool(QStringLiteral("call-1"));
        const auto &list = messages(screen).messages();
        QCOMPARE(list.size(), std::size_t(2));
        QCOMPARE(list.front().type, QStringLiteral("info"));
        QCOMPARE(list.back().approvalInfo->toolCallId, std::optional<QString>("call-2"));
        QVERIFY(logs.contains(QStringLiteral("Cannot send WebSocket message: channel is null")));
    }

    // The tap renames what the title bar was built with; without a listed record there is none.
    void titleTap()
    {
        ChatScreen screen;
        QVERIFY(showChat(screen));
        const auto tapAfterBuildWith = [&](std::optional<ConversationId> id) {
            screen.redraw([&] { conversations(screen).currentConversationId = id; });
            const int builds = screen.buildCount();
            return QTest::qWaitFor([&] { return screen.buildCount() > builds; }) ? screen.appBar()->props().onTitleTap
                                                                                  : std::function<void()>();
        };
        QVERIFY(!tapAfterBuildWith(std::nullopt));
        QVERIFY(!tapAfterBuildWith(7));
        const std::function<void()> tap = tapAfterBuildWith(2);
        QVERIFY(tap);
        // A rename of the list after the build does not change what this tap renames.
        conversations(screen).conversations.back().name = QStringLiteral("Holiday");
        tap();
        auto *dialog = qobject_cast<MaterialDialog *>(screen.renameDialog());
        QVERIFY(dialog);
        QCOMPARE(screen.renameDialog()->findChild<TextEditingController *>()->text(), QStringLiteral("Trip"));
    }

    void drawerBuilder_data()
    {
        QTest::addColumn<bool>("reloading");
        QTest::addColumn<bool>("loadingList");
        QTest::addColumn<bool>("reloadingAfter");
        QTest::newRow("after a reload") << true << false << false;
        QTest::newRow("after a reload, list on its way") << true << true << true;
        QTest::newRow("no reload") << false << false << false;
    }
    void drawerBuilder()
    {
        QFETCH(bool, reloading);
        QFETCH(bool, loadingList);
        QFETCH(bool, reloadingAfter);
        ChatScreen screen;
        QVERIFY(showChat(screen));
        ConversationService &list = conversations(screen);
        list.unreadCounts[2] = 4;
        list.isReloading = reloading;
        list.isLoadingConversations = loadingList;
        // Opening the drawer builds it.
        screen.conversationsDrawer()->open();
        auto *drawer = qobject_cast<ConversationsDrawer *>(screen.conversationsDrawer()->content());
        QVERIFY(drawer);
        const ConversationsDrawer::Props &props = drawer->props();
        QCOMPARE(list.isReloading, reloadingAfter);
        QCOMPARE(props.conversations.size(), std::size_t(2));
        QCOMPARE(props.currentConversationId, 1);
        QCOMPARE(props.unreadCounts.value(2), 4);
        QCOMPARE(props.isLoadingConversations, loadingList);
        QVERIFY(props.onNewConversation && props.onSelectConversation);
    }

    // Opening the drawer builds it; builds while it is out keep it in step with the store.
    void drawerFollowsTheStoreWhileOut()
    {
        ChatScreen screen;
        QVERIFY(showChat(screen));
        QTRY_VERIFY(screen.conversationsDrawer());
        SlideOverDrawer *host = screen.conversationsDrawer();
        QVERIFY(!host->content());
        host->open();
        auto *drawer = qobject_cast<ConversationsDrawer *>(host->content());
        QVERIFY(drawer);
        QCOMPARE(drawer->rowCount(), 2);
        screen.redraw([&] { conversations(screen).unreadCounts[2] = 1; });
        QTRY_COMPARE(drawer->row(1).text, QStringLiteral("Trip (1)"));
        drawer->props().onSelectConversation(2);
        QVERIFY(!host->isOpen());
        QCOMPARE(conversations(screen).currentConversationId, 2);
        // A logout takes the page and its drawer away; the next login starts with it closed.
        host->open();
        screen.appBar()->props().onLogout();
        QTRY_VERIFY(!host->isOpen());
    }

    void renameDialogLook()
    {
        ChatScreen screen;
        screen.resize(800, 600);
        screen.show();
        QVERIFY(showChat(screen));
        QTRY_VERIFY(screen.appBar()->props().onTitleTap);
        // The chat input has the focus that the dialog takes and gives back.
        screen.focusNode().requestFocus();
        QTRY_VERIFY(screen.focusNode().hasFocus());
        QPointer<QWidget> focused = QApplication::focusWidget();
        screen.appBar()->props().onTitleTap();
        QDialog *dialog = screen.renameDialog();
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // As wide as its one-line title asks.
        auto *title = static_cast<MaterialDialog *>(dialog)->titleLabel();
        QCOMPARE(title->text(), QStringLiteral("Rename Conversation"));
        QCOMPARE(title->height(), title->fontMetrics().height());
        QVERIFY(dialog->width() > MaterialDialog::minimumWidth);
        // Centred on the window.
        const QPoint offset = dialog->mapToGlobal(dialog->rect().center()) - screen.mapToGlobal(screen.rect().center());
        QVERIFY(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1);
        QVERIFY(keepPicture(screen.grab().toImage(), QStringLiteral("rename_dialog.png")));
        // The card is drawn in the window over the dimmed screen, so its rounded corners show the
        // screen whether or not a compositor blends windows.
        const QRect card(screen.mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->size());
        const QString fault = roundedCardFault(screen.grab().toImage(), card,
                                               MaterialTheme::color(MaterialTheme::ColorRole::surface));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        // Keys reach the dialog, not the chat input under it, and Tab keeps to its widgets.
        QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(dialog->isAncestorOf(QApplication::focusWidget()));
        }
        // Escape closes it, as Cancel does.
        QPointer<QDialog> guard = dialog;
        QTest::keyClick(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!guard);
        // Focus goes back where it was.
        QCOMPARE(QApplication::focusWidget(), focused.data());
    }

    // The dialog goes with the screen, so nothing it does can reach a screen that is gone.
    void dialogGoesWithTheScreen()
    {
        auto *window = new QWidget;
        auto *screen = new ChatScreen(window);
        QVERIFY(showChat(*screen));
        QTRY_VERIFY(screen->appBar()->props().onTitleTap);
        screen->appBar()->props().onTitleTap();
        QPointer<QDialog> dialog = screen->renameDialog();
        QVERIFY(dialog);
        delete screen;
        QVERIFY(!dialog);
        delete window;
    }
};

QTEST_MAIN(TestConversationControl)
#include "test_conversation_control.moc"
