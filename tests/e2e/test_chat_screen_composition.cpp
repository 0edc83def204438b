// The chat page as a user meets it, against the local service over loopback: after the login the
// title bar, the history in the list and the input; typing and sending streams the reply into a
// bubble; the title bar's actions reach their operations.
#include "chat_screen.h"
#include "../support/text_point.h"
#include "chat_screen_fixture.h"
#include "local_service.h"
#include "server_url.h"
#include "services/url_opener.h"
#include "text_selection_overlay.h"
#include "services/timezone_service.h"
#include "widgets/chat_app_bar.h"
#include "widgets/chat_body.h"
#include "widgets/chat_message_list.h"
#include "widgets/icon_button.h"
#include "widgets/login_form.h"
#include "widgets/message_widget.h"
#include "widgets/slide_over_drawer.h"
#include "widgets/tool_result_formatter.h"
#include "widgets/tool_tile.h"
#include "ws_session.h"

#include <QLabel>
#include <QToolButton>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QString annName = QStringLiteral("ann");
const QString annPassword = QStringLiteral("secret");

// The texts of the messages whose bubbles are on screen, newest first.
QStringList shownTexts(ChatScreen &screen)
{
    std::vector<std::pair<int, QString>> shown;
    for (MessageWidget *bubble : screen.chatBody()->messageList()->liveMessageWidgets())
        if (bubble->isVisible())
            shown.emplace_back(bubble->props().messageIndex, bubble->props().message.text());
    std::sort(shown.begin(), shown.end());
    QStringList texts;
    for (const auto &entry : shown)
        texts << entry.second;
    return texts;
}

// Records the links that would be handed to the system.
class RecordingOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl) override { co_return true; }
    QCoro::Task<bool> open(QUrl url) override
    {
        opened.push_back(url);
        co_return true;
    }
    std::vector<QUrl> opened;
};

} // namespace

class TestChatScreenComposition : public QObject {
    Q_OBJECT

    std::unique_ptr<LocalService> service;

    LocalUser &ann() { return *service->user(annName); }

    std::unique_ptr<ChatScreen> loggedIn()
    {
        auto screen = std::make_unique<ChatScreen>();
        screen->resize(1000, 700);
        screen->show();
        const bool ready = ChatScreenFixture::logIn(*screen, annName, annPassword, [&] {
            return !screen->session().conversationService().isLoadingConversations && screen->chatBody()
                   && screen->chatBody()->isVisible();
        });
        return ready ? std::move(screen) : nullptr;
    }

    // The frames the client sent whose `key` holds `value`.
    QStringList sentFrames(const char *key, const std::string &value) const
    {
        QStringList found;
        for (const WsSession *session : service->sessions(annName))
            for (const QString &text : session->receivedFrames())
                if (const Json frame = Json::parse(text.toStdString(), nullptr, false);
                    frame.is_object() && frame.value(key, std::string()) == value)
                    found << text;
        return found;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        LocalUser &user = service->addUser(annName, annPassword);
        user.conversations.front().name = QStringLiteral("Trip plans");
        user.conversations.front().history = Json::parse(R"([
            {"text": "Hi", "isUser": true, "type": "user", "timestamp": "2026-01-01T12:00:00"},
            {"text": "Hello, Ann!", "isUser": false, "type": "assistant", "timestamp": "2026-01-01T12:00:01"}
        ])");
        QVERIFY(ChatScreenFixture::startService(*service));
    }
    void cleanup()
    {
        UrlOpener::setCurrent(nullptr);
        ChatScreenFixture::stopService(service);
    }

    void loginShowsTitleHistoryAndInput()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QVERIFY(!screen->findChild<LoginForm *>() || !screen->findChild<LoginForm *>()->isVisible());
        QTRY_COMPARE(screen->appBar()->titleText(), QStringLiteral("Trip plans"));
        QVERIFY(screen->appBar()->isVisible());
        QTRY_COMPARE(shownTexts(*screen), (QStringList{QStringLiteral("Hello, Ann!"), QStringLiteral("Hi")}));
        ChatInputArea *input = screen->chatBody()->inputArea();
        QVERIFY(input->isVisible());
        QCOMPARE(input->props().messageController, &screen->messageController());
        QCOMPARE(input->props().focusNode, &screen->focusNode());
        // The body is at most 700 wide and centred under the full-width title bar.
        const QRect body = screen->chatBody()->geometry();
        QCOMPARE(body.width(), 700);
        QCOMPARE(body.x(), (screen->width() - 700) / 2);
        QCOMPARE(screen->appBar()->width(), screen->width());
        // A narrower window limits it.
        screen->resize(500, 700);
        QTRY_COMPARE(screen->chatBody()->width(), 500);
    }

    void typingAndSendingStreamsTheReply()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        ChatInputArea *input = screen->chatBody()->inputArea();
        QTRY_VERIFY(input->textField()->editor()->isEnabled());
        const QString text = QStringLiteral("How far is the lake?");
        QTest::keyClicks(input->textField()->editor(), text);
        QCOMPARE(screen->messageController().text(), text);
        QTest::mouseClick(input->sendStopButton(), Qt::LeftButton);

        const QString reply = WsSession::replyText(text);
        QTRY_VERIFY(shownTexts(*screen).contains(text));
        // While the reply streams, the button stops the run.
        QTRY_VERIFY(shownTexts(*screen).value(0) == reply || bool(screen->chatBody()->props().onStop));
        QTRY_COMPARE(shownTexts(*screen).value(0), reply);
        QTRY_VERIFY(!screen->chatBody()->props().onStop);
        QCOMPARE(sentFrames("message", text.toStdString()).size(), 1);
        QVERIFY(screen->messageController().text().isEmpty());
    }

    void titleBarActionsReachTheirOperations()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        ChatAppBar *bar = screen->appBar();
        QTRY_VERIFY(bar->isTitleTappable());

        // The drawer button opens the conversations drawer.
        QTest::mouseClick(bar->drawerButton(), Qt::LeftButton);
        QVERIFY(screen->conversationsDrawer()->isOpen());
        screen->conversationsDrawer()->close();

        // The notes button opens and closes the notes drawer.
        QTest::mouseClick(bar->notesButton(), Qt::LeftButton);
        QVERIFY(screen->notesDrawer()->isOpen());
        QTest::mouseClick(bar->notesButton(), Qt::LeftButton);
        QVERIFY(!screen->notesDrawer()->isOpen());

        // A tap on the title renames the conversation.
        QTest::mouseClick(bar->titleView(), Qt::LeftButton);
        QTRY_VERIFY(screen->renameDialog());
        delete screen->renameDialog();

        // Reload asks the service for the history again.
        bar->onMenuSelected(QStringLiteral("reload"));
        QTRY_COMPARE(sentFrames("type", "reload_conversation").size(), 1);
        QTRY_VERIFY(!screen->session().conversationService().isLoadingHistory);
        QTRY_COMPARE(shownTexts(*screen).size(), 2);

        // View Logs opens the logs dialog over the window.
        bar->onMenuSelected(QStringLiteral("logs"));
        QDialog *logs = nullptr;
        QTRY_VERIFY((logs = screen->findChild<QDialog *>()) && logs->findChild<QLabel *>(QStringLiteral("logsTitle")));
        delete logs;

        // Logout returns to the login form.
        bar->onMenuSelected(QStringLiteral("logout"));
        QTRY_VERIFY(screen->findChild<LoginForm *>() && screen->findChild<LoginForm *>()->isVisible());
        QVERIFY(!screen->session().isLoggedIn());
    }

    // Text selected in a reply offers "add to chat", which quotes it into the input with the
    // focus there, as a note's selection does.
    void selectionInAReplyIsQuotedIntoTheInput()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        screen->activateWindow();
        QTRY_VERIFY(!screen->chatBody()->messageList()->liveMessageWidgets().isEmpty());
        MessageWidget *bubble = screen->chatBody()->messageList()->liveMessageWidgets().front();
        screen->chatBody()->props().onTextSelectedWithContext(QStringLiteral("  Hello,\nAnn!  "), 0, bubble);
        SelectionOverlayWidget *pill = nullptr;
        QTRY_VERIFY((pill = screen->findChild<SelectionOverlayWidget *>()) && pill->isVisible());
        QTest::mouseClick(pill->quoteButton(), Qt::LeftButton);
        QCOMPARE(screen->messageController().text(), QStringLiteral("> Hello,\nAnn!\n\n"));
        QTRY_VERIFY(screen->chatBody()->inputArea()->textField()->editor()->hasFocus());
    }

    // A drag from the user's message into the reply selects across both bubbles; "Quote in chat"
    // quotes the whole selection.
    void selectionAcrossBubblesIsQuotedWhole()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        ChatMessageList *list = screen->chatBody()->messageList();
        QTRY_COMPARE(shownTexts(*screen), (QStringList{QStringLiteral("Hello, Ann!"), QStringLiteral("Hi")}));
        const MarkdownWidget &question = *list->messageWidgetAt(1)->selectableViews().front();
        const MarkdownWidget &answer = *list->messageWidgetAt(0)->selectableViews().front();
        QWindow *window = screen->windowHandle();
        QTest::mousePress(window, Qt::LeftButton, {}, textPoint(*screen, question, QStringLiteral("Hi")));
        QTest::mouseMove(window, textPoint(*screen, answer, QStringLiteral("Ann"), true));
        QTest::mouseRelease(window, Qt::LeftButton, {}, textPoint(*screen, answer, QStringLiteral("Ann"), true));

        SelectionOverlayWidget *pill = nullptr;
        QTRY_VERIFY((pill = screen->findChild<SelectionOverlayWidget *>()) && pill->isVisible());
        QTest::mouseClick(pill->quoteButton(), Qt::LeftButton);
        QCOMPARE(screen->chatBody()->inputArea()->textField()->editor()->toPlainText(),
                 QStringLiteral("> Hi\nHello, Ann\n\n"));
    }

    // Links in replies: a note link opens the notes drawer with the note, a web link goes to the
    // system.
    void linkTapsOpenNotesAndWebPages()
    {
        auto opener = std::make_shared<RecordingOpener>();
        UrlOpener::setCurrent(opener);
        auto screen = loggedIn();
        QVERIFY(screen);
        QVERIFY(!screen->notesDrawer()->isOpen());
        screen->chatBody()->props().onTapLink(QStringLiteral("projects/ideas"));
        QVERIFY(screen->notesDrawer()->isOpen());
        QTRY_COMPARE(screen->notesPanelProps().selectedNotePath, QStringLiteral("projects/ideas.md"));
        QTRY_VERIFY(screen->noteViewProps().selectedNoteContent && !screen->noteViewProps().isNoteContentLoading);

        screen->chatBody()->props().onTapLink(QStringLiteral("https://example.org/lake"));
        QTRY_COMPARE(opener->opened.size(), std::size_t(1));
        QCOMPARE(opener->opened.front(), QUrl(QStringLiteral("https://example.org/lake")));
    }

    // A burst of frames handled in one go shows at the next flush, up to its last delta; a
    // token that arrives alone marks only the rows and gives only the reply's bubble new props.
    void flushShowsTheNewestText()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        ChatSession &session = screen->session();
        const qint64 conversation = *session.conversationService().currentConversationId;
        const auto frame = [conversation](const char *type, const char *key = nullptr, const QString &value = {}) {
            Json json = Json::object();
            json["type"] = type;
            json["conversation_id"] = conversation;
            if (key)
                json[key] = toStdString(value);
            return toQString(json.dump());
        };
        // A history long enough for several bubbles in view.
        Json items = Json::array();
        for (int n = 0; n < 40; ++n)
            items.push_back({{"text", "Message " + std::to_string(n)}, {"isUser", n % 2 == 0}, {"type", "text"}});
        Json history = {{"type", "load_history"}, {"conversation_id", conversation}, {"history", items}};
        session.onWebSocketData(toQString(history.dump()));
        QSignalSpy flushed(screen.get(), &ChatScreen::flushed);
        QVERIFY(flushed.wait());
        ChatMessageList *list = screen->chatBody()->messageList();
        QCOMPARE(list->messages().size(), std::size_t(40));

        QString text;
        const int builds = screen->buildCount();
        session.onWebSocketData(frame("message_start", "message_id", QStringLiteral("m1")));
        for (int n = 0; n < 200; ++n) {
            const QString delta = QStringLiteral("w%1 ").arg(n);
            text += delta;
            session.onWebSocketData(frame("message_delta", "delta", delta));
        }
        QVERIFY(flushed.wait());
        QCOMPARE(screen->buildCount(), builds + 1);
        MessageWidget *reply = list->messageWidgetAt(0);
        QVERIFY(reply && reply->isVisible());
        QCOMPARE(reply->selectableViews().front()->props().data, text);
        QTRY_VERIFY(!screen->isFlushPending());

        const quint64 updates = list->bubbleUpdateCount();
        QHash<MessageWidget *, int> shown;
        for (MessageWidget *bubble : list->liveMessageWidgets())
            shown.insert(bubble, bubble->props().messageIndex);
        session.onWebSocketData(frame("message_delta", "delta", QStringLiteral("last")));
        QCOMPARE(screen->pendingAreas(), ChatScreen::Areas(ChatScreen::Area::rows));
        QVERIFY(flushed.wait());
        QCOMPARE(reply->selectableViews().front()->props().data, text + QStringLiteral("last"));
        QCOMPARE(list->messageWidgetAt(0), reply);
        QCOMPARE(list->bubbleUpdateCount(), updates + 1);
        // No bubble was handed to another message (a longer reply may push one out of view).
        for (MessageWidget *bubble : list->liveMessageWidgets())
            QCOMPARE(shown.value(bubble, -1), bubble->props().messageIndex);
    }

    // The ellipsis tick redraws without a change: the list keeps the same history snapshot and
    // no bubble is touched; a change to the messages hands it a new one, and the snapshot it had
    // stays as it was.
    void tickKeepsTheHistorySnapshot()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->isFlushPending());
        ChatMessageList *list = screen->chatBody()->messageList();
        const ChatHistory before = list->messages();
        QCOMPARE(before.size(), std::size_t(2));
        // Within one minute (the times shown are told once a minute).
        const QDateTime clock = QDateTime::currentDateTime();
        screen->session().connectionState().timing.now = [clock] { return clock; };
        QSignalSpy flushed(screen.get(), &ChatScreen::flushed);
        Q_EMIT screen->session().ellipsisTicked();
        QVERIFY(flushed.wait());
        const int builds = screen->buildCount();
        const quint64 updates = list->bubbleUpdateCount();
        Q_EMIT screen->session().ellipsisTicked();
        QVERIFY(flushed.wait());
        QCOMPARE(screen->buildCount(), builds + 1);
        QVERIFY(list->messages().sharesStorageWith(before));
        QVERIFY(screen->chatBody()->props().messages.sharesStorageWith(before));
        QCOMPARE(list->bubbleUpdateCount(), updates);

        MessageService &messages = screen->session().messageService();
        const std::optional<QString> newest = messages.messages().front().id;
        messages.removeMessagesIf([&](const ChatMessage &m) { return m.id == newest; });
        QTRY_VERIFY(!list->messages().sharesStorageWith(before));
        QCOMPARE(list->messages().size(), std::size_t(1));
        QCOMPARE(before.size(), std::size_t(2));
        QCOMPARE(before.front().id, newest);
    }

    // JSON nested far beyond the limit in a tool result, from the history and from a live frame,
    // and in a text among a tool's arguments: each tile opens and shows the text as it is, where
    // the client once ran out of stack, on every later opening too.
    void deeplyNestedToolJsonOpensAsText()
    {
        const std::string nested = std::string(30000, '[') + std::string(30000, ']');
        Json history = Json::parse(R"([
            {"text": "", "isUser": false, "type": "tool_request",
             "toolInfo": {"tools": [{"id": "a", "tool": "read_file", "input": {}}]}},
            {"text": "", "isUser": false, "type": "tool_result", "toolInfo": {"tool": "read_file", "is_error": false}}
        ])");
        history[0]["toolInfo"]["tools"][0]["input"]["data"] = nested;
        history[1]["text"] = nested;
        ann().conversations.front().history = history;
        auto screen = loggedIn();
        QVERIFY(screen);
        ChatMessageList *list = screen->chatBody()->messageList();
        QTRY_COMPARE(list->messages().size(), std::size_t(2));

        Json frame = Json::parse(R"({"type": "tool_result", "tool": "read_file", "is_error": false})");
        frame["conversation_id"] = ann().conversations.front().id;
        frame["result"] = nested;
        service->pushToUser(annName, frame);
        QTRY_COMPARE(list->messages().size(), std::size_t(3));

        const auto tileAt = [list](int index) -> ToolTile * {
            MessageWidget *bubble = list->messageWidgetAt(index);
            return bubble ? qobject_cast<ToolTile *>(bubble->content()) : nullptr;
        };
        const auto open = [&](int index) {
            ToolTile *tile = nullptr;
            QTRY_VERIFY((tile = tileAt(index)) && tile->isVisible());
            QTest::mouseClick(tile, Qt::LeftButton, {}, tile->headerRect().center());
            QTRY_VERIFY(tileAt(index) && tileAt(index)->body());
        };
        const QString text = toQString(nested);
        for (const int index : {0, 1}) {
            open(index);
            ToolResultFormatter *formatter = static_cast<ToolResultTile *>(tileAt(index))->formatter();
            QVERIFY(!formatter->isFormattedJson());
            QCOMPARE(formatter->markdown(), text);
        }
        open(2);
        const auto *call = qobject_cast<ToolCallBody *>(tileAt(2)->body());
        QVERIFY(call);
        QCOMPARE(call->entries().at(0)->markdown(), QStringLiteral("**Data:**\n\n\n") + text);
        QTRY_VERIFY(!screen->isFlushPending());
    }

    // A tick in a new minute has the bubbles shown tell their times again (a message's date
    // moves on at midnight); ticks within the minute leave them.
    void aNewMinuteRetellsTheTimesShown()
    {
        auto screen = loggedIn();
        QVERIFY(screen);
        QTRY_VERIFY(!screen->isFlushPending());
        ChatMessageList *list = screen->chatBody()->messageList();
        QDateTime clock = QDateTime::currentDateTime();
        screen->session().connectionState().timing.now = [&clock] { return clock; };
        QSignalSpy flushed(screen.get(), &ChatScreen::flushed);
        Q_EMIT screen->session().ellipsisTicked();
        QVERIFY(flushed.wait());
        const quint64 updates = list->bubbleUpdateCount();
        clock = clock.addSecs(60);
        Q_EMIT screen->session().ellipsisTicked();
        QVERIFY(flushed.wait());
        QCOMPARE(list->bubbleUpdateCount(), updates + 2);
    }
};

QTEST_MAIN(TestChatScreenComposition)
#include "test_chat_screen_composition.moc"
