// What the chat's message list costs with a long history: opening it, a redraw with nothing new
// (the same snapshot again, or new props for every bubble), a streamed reply growing by a token,
// scrolling, and selecting the whole history. As a baseline, opening the same history with one bubble per message.

#include "chat_screen_formatting.h"
#include "widgets/chat_message_list.h"
#include "widgets/markdown_builders.h"

#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 800;

std::deque<ChatMessage> history(int count)
{
    std::deque<ChatMessage> messages;
    for (int n = 0; n < count; ++n) {
        QString text = QStringLiteral("Message number %1 about the *plan* for the week").arg(n);
        if (n % 4 == 0)
            text += QStringLiteral("\n\n- first point with a [link](https://example.com)\n- second point\n\n"
                                   "```\nmake test\n```\n\nAnything else?");
        messages.push_front(ChatMessage(n % 2 == 0, QStringLiteral("text"), text, QStringLiteral("id-%1").arg(n),
                                        std::nullopt, std::nullopt, QStringLiteral("2024-03-05 14:07:00"),
                                        TokenUsage{152, 0}));
    }
    return messages;
}

ChatMessageList::Props listProps(std::deque<ChatMessage> messages, ScrollController *scroll)
{
    ChatMessageList::Props props;
    props.messages = ChatHistory(std::vector<ChatMessage>(messages.rbegin(), messages.rend()));
    props.scrollController = scroll;
    props.onToggleToolExpansion = [](const QString &, bool) {};
    props.formatting = ChatScreenFormatting::shared();
    props.onTapLink = [](const QString &) {};
    props.onApproveTool = [](const QString &) {};
    props.onRejectTool = [](const QString &) {};
    props.onTextSelectedWithContext = [](const QString &, int, QWidget *) {};
    return props;
}

std::unique_ptr<ChatMessageList> openList(const std::deque<ChatMessage> &messages, ScrollController *scroll)
{
    auto list = std::make_unique<ChatMessageList>(listProps(messages, scroll));
    list->resize(kWidth, kHeight);
    list->show();
    QCoreApplication::sendPostedEvents();
    return list;
}

void BM_List_Open(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    for (auto _ : state) {
        ScrollController scroll;
        auto list = openList(messages, &scroll);
        benchmark::DoNotOptimize(list.get());
    }
}

// One bubble widget per message in a plain column: what the list avoids.
void BM_AllBubbles_Open(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    const ChatMessageList::Props shared = listProps({}, nullptr);
    for (auto _ : state) {
        QWidget column;
        auto *layout = new QVBoxLayout(&column);
        for (std::size_t i = 0; i < messages.size(); ++i) {
            MessageWidget::Props props;
            props.message = messages[messages.size() - 1 - i];
            props.messageIndex = int(messages.size() - 1 - i);
            props.formatting = shared.formatting;
            props.buildMarkdown = selectableMarkdownBuilder([](const QString &, QWidget *) {});
            props.buildMessageMarkdown =
                selectableMessageMarkdownBuilder([](const QString &) {}, [](const QString &, int, QWidget *) {});
            layout->addWidget(new MessageWidget(std::move(props)));
        }
        column.resize(kWidth, column.heightForWidth(kWidth));
        column.show();
        QCoreApplication::sendPostedEvents();
    }
}

// The owner hands the same snapshot again: nothing changed since the last redraw.
void BM_List_TickSameSnapshot(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    ScrollController scroll;
    auto list = openList(messages, &scroll);
    const ChatHistory snapshot = list->messages();
    for (auto _ : state) {
        list->setMessages(snapshot, {});
        QCoreApplication::sendPostedEvents();
    }
}

// New props with the same snapshot (callbacks made again): every shown bubble takes them.
void BM_List_TickNewProps(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    ScrollController scroll;
    auto list = openList(messages, &scroll);
    for (auto _ : state) {
        ChatMessageList::Props props = listProps({}, &scroll);
        props.messages = list->messages();
        list->setProps(std::move(props));
        QCoreApplication::sendPostedEvents();
    }
}

void BM_List_StreamToken(benchmark::State &state)
{
    std::deque<ChatMessage> messages = history(int(state.range(0)));
    messages.push_front(ChatMessage(false, QStringLiteral("text"), QStringLiteral("Once"), QStringLiteral("stream")));
    ScrollController scroll;
    auto list = openList(messages, &scroll);
    // The store the snapshots come from, as the session keeps it.
    ChatHistory store = list->messages();
    QString text = QStringLiteral("Once");
    int tokens = 0;
    for (auto _ : state) {
        // Restart the reply now and then so its length stays that of a normal answer.
        if (++tokens % 400 == 0)
            text = QStringLiteral("Once");
        text += tokens % 40 == 0 ? QStringLiteral("\n\nAnd then") : QStringLiteral(" upon a time");
        store.update(0, [&](ChatMessage &message) { message.setText(text); });
        list->setMessages(store, {});
        QCoreApplication::sendPostedEvents();
    }
}

void BM_List_ScrollStep(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    ScrollController scroll;
    auto list = openList(messages, &scroll);
    double pixels = 0;
    for (auto _ : state) {
        pixels += 60;
        if (pixels > scroll.maxScrollExtent())
            pixels = 0;
        scroll.jumpTo(pixels);
        QCoreApplication::sendPostedEvents();
    }
}

// Select All takes the text of every message, most of them never shown.
void BM_List_SelectAll(benchmark::State &state)
{
    const std::deque<ChatMessage> messages = history(int(state.range(0)));
    ScrollController scroll;
    auto list = openList(messages, &scroll);
    for (auto _ : state) {
        list->clearSelection();
        list->selectAll();
        benchmark::DoNotOptimize(list->selectedText().size());
    }
}

} // namespace

BENCHMARK(BM_List_Open)->Arg(500)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllBubbles_Open)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_List_TickSameSnapshot)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List_TickNewProps)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List_StreamToken)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List_ScrollStep)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_List_SelectAll)->Arg(10000)->Unit(benchmark::kMillisecond);
