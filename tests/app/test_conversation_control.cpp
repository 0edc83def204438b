// The chat screen's conversation operations without a service: switching and reloading without a
// connection, answering an approval without one, the title tap, the drawer builder, and the
// rename dialog's look.
#include "../support/card_pixels.h"
#include "../support/log_capture.h"
#include "chat_screen.h"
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
    Json info = Json::object();
    info["tool_call_id"] = toStdString(callId);
    info["tool_name"] = "search_notes";
    info["arguments"] = Json::object();
    return ChatMessage(false, QStringLiteral("tool_approval_request"), QString(), std::nullopt, std::nullopt, info);
}

// A screen showing the chat page with two listed conversations, 1 open, and no connection.
void showChat(ChatScreen &screen)
{
    screen.redraw([&] {
        screen._isLoggedIn = true;
        ConversationService &conversations = screen._conversationService;
        conversations.updateConversations({ConversationInfo{1, QStringLiteral("Groceries"), 0},
                                           ConversationInfo{2, QStringLiteral("Trip"), 0}});
        conversations.currentConversationId = 1;
        conversations.isLoadingHistory = false;
    });
}

} // namespace

class TestConversationControl : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { ChatScreen::tickInterval = 1h; }
    void cleanup() { ChatScreen::tickInterval = 600ms; }

    // Without a connection the state still switches or resets; nothing is sent or logged as a
    // failure, and the next connection's history brings the conversation.
    void switchAndReloadWithoutAConnection()
    {
        ChatScreen screen;
        showChat(screen);
        screen._messageService.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("old")));
        LogCapture logs;
        screen._switchConversation(2);
        QCOMPARE(screen._conversationService.currentConversationId, 2);
        QVERIFY(screen._conversationService.isLoadingHistory);
        QVERIFY(screen._messageService.messages.empty());

        screen._conversationService.isLoadingHistory = false;
        screen._messageService.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("old")));
        screen._reloadConversation();
        QVERIFY(screen._conversationService.isReloading);
        QVERIFY(screen._messageService.messages.empty());
        QCOMPARE(logs.messages, QStringList({QStringLiteral("Switching to conversation: 2"),
                                             QStringLiteral("Reloading current conversation: 2")}));
    }

    void reloadWithoutACurrentConversationDoesNothing()
    {
        ChatScreen screen;
        showChat(screen);
        screen._conversationService.currentConversationId.reset();
        screen._messageService.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("kept")));
        LogCapture logs;
        screen._reloadConversation();
        QVERIFY(!screen._conversationService.isReloading);
        QCOMPARE(screen._messageService.messages.size(), std::size_t(1));
        QVERIFY(logs.messages.isEmpty());
    }

    // The answer cannot go out, but the cards of that call go all the same.
    void approvalWithoutAConnectionRemovesTheCards()
    {
        ChatScreen screen;
        showChat(screen);
        screen._messageService.addMessage(approvalCard(QStringLiteral("call-1")));
        screen._messageService.addMessage(approvalCard(QStringLiteral("call-2")));
        screen._messageService.addMessage(approvalCard(QStringLiteral("call-1")));
        screen._messageService.addMessage(ChatMessage(false, QStringLiteral("info"), QStringLiteral("call-1")));
        LogCapture logs;
        screen._rejectToolApproval(QStringLiteral("call-1"));
        QCOMPARE(screen._messageService.messages.size(), std::size_t(2));
        QCOMPARE(screen._messageService.messages.front().type, QStringLiteral("info"));
        QCOMPARE(screen._messageService.messages.back().approvalInfo->at("tool_call_id").get<std::string>(), "call-2");
        QVERIFY(logs.contains(QStringLiteral("Cannot send WebSocket message: channel is null")));
    }

    // The tap renames what the title bar was built with; without a listed record there is none.
    void titleTap()
    {
        ChatScreen screen;
        showChat(screen);
        screen._conversationService.currentConversationId.reset();
        QVERIFY(!screen._titleTap());
        screen._conversationService.currentConversationId = 7;
        QVERIFY(!screen._titleTap());
        screen._conversationService.currentConversationId = 2;
        const std::function<void()> tap = screen._titleTap();
        QVERIFY(tap);
        // A rename of the list after the build does not change what this tap renames.
        screen._conversationService.conversations.back().name = QStringLiteral("Holiday");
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
        showChat(screen);
        screen._conversationService.unreadCounts[2] = 4;
        screen._conversationService.isReloading = reloading;
        screen._conversationService.isLoadingConversations = loadingList;
        const ConversationsDrawer::Props props = screen._buildConversationsDrawer();
        QCOMPARE(screen._conversationService.isReloading, reloadingAfter);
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
        showChat(screen);
        QTRY_VERIFY(screen.conversationsDrawer());
        SlideOverDrawer *host = screen.conversationsDrawer();
        QVERIFY(!host->content());
        host->open();
        auto *drawer = qobject_cast<ConversationsDrawer *>(host->content());
        QVERIFY(drawer);
        QCOMPARE(drawer->rowCount(), 2);
        screen.redraw([&] { screen._conversationService.unreadCounts[2] = 1; });
        QTRY_COMPARE(drawer->row(1).text, QStringLiteral("Trip (1)"));
        drawer->props().onSelectConversation(2);
        QVERIFY(!host->isOpen());
        QCOMPARE(screen._conversationService.currentConversationId, 2);
        // A logout takes the page and its drawer away; the next login starts with it closed.
        host->open();
        screen._logout();
        QTRY_VERIFY(!host->isOpen());
    }

    void renameDialogLook()
    {
        ChatScreen screen;
        screen.resize(800, 600);
        screen.show();
        showChat(screen);
        QTRY_VERIFY(QApplication::focusWidget());
        QPointer<QWidget> focused = QApplication::focusWidget();
        screen._showRenameDialog(1, QStringLiteral("Groceries"));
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
        showChat(*screen);
        screen->_showRenameDialog(1, QStringLiteral("Groceries"));
        QPointer<QDialog> dialog = screen->renameDialog();
        QVERIFY(dialog);
        delete screen;
        QVERIFY(!dialog);
        delete window;
    }
};

QTEST_MAIN(TestConversationControl)
#include "test_conversation_control.moc"
