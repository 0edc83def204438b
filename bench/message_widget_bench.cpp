// What a redraw of one chat bubble costs: handing a kept view the same message again (the 600 ms
// tick), recycling it for another message (scrolling), a streamed reply growing by a token, and
// building a view afresh.

#include "chat_screen_formatting.h"
#include "utils/json_fields.h"
#include "widgets/markdown_builders.h"
#include "widgets/message_widget.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

// The width at which settle lays out every view, as the list would.
constexpr int kWidth = 720;

// The lead is prepended so two replies can differ in text; with an empty lead the text starts with
// a space.
ChatMessage reply(const QString &id, const QString &lead)
{
    const QString text = lead
        + QStringLiteral(" Here is what I found in the file:\n\n- The first line names the *project* and its owner\n"
                         "- The second one links [the documentation](https://example.com/docs)\n\n"
                         "```\ncat /tmp/notes.txt | head -n 3\n```\n\nAnything else you would like me to check?");
    return ChatMessage(false, QStringLiteral("assistant"), text, id, std::nullopt, std::nullopt,
                       QStringLiteral("2024-03-05 14:07:00"), TokenUsage{152, 4096});
}

// One tool entry with id "t", the key that the expansion states {"t", true} in the benchmarks
// refer to, so this tool call is shown open.
ChatMessage toolCall(const QString &id)
{
    return ChatMessage(
        false, QStringLiteral("tool_request"), QStringLiteral("Reading the file."), id,
        ToolInfo::fromJson(
            Json::parse(R"({"tools": [{"id": "t", "tool": "read_file", "input": {"file_path": "/tmp/notes.txt"}}]})")));
}

// Every callback is a no-op, so a benchmark times only the view's own work; props are built once
// and reused across iterations.
MessageWidget::Props propsFor(ChatMessage message, ExpansionStates expansion = {})
{
    MessageWidget::Props props;
    props.message = std::move(message);
    props.expansionStates = std::move(expansion);
    props.onToggleToolExpansion = [](const QString &, bool) {};
    props.formatting = ChatScreenFormatting::shared();
    props.buildMarkdown = selectableMarkdownBuilder([](const QString &, QWidget *) {});
    props.buildMessageMarkdown = selectableMessageMarkdownBuilder([](const QString &) {}, [](const QString &, int, QWidget *) {});
    props.onTapLink = [](const QString &) {};
    props.onApproveTool = [](const QString &) {};
    props.onRejectTool = [](const QString &) {};
    return props;
}

// The list's part of a redraw: the view's height at the list's width, and its children placed.
void settle(MessageWidget &view)
{
    // Handles the events posted so far, so work the view put off through the event queue falls
    // inside this iteration's time.
    QCoreApplication::sendPostedEvents();
    view.resize(kWidth, view.heightForWidth(kWidth));
    benchmark::DoNotOptimize(view.height());
}

// Building, showing and the first settle happen before the loop, so only handing back identical
// props is timed.
void runUnchanged(benchmark::State &state, const MessageWidget::Props &props)
{
    MessageWidget view(props);
    view.show();
    settle(view);
    for (auto _ : state) {
        view.setProps(props);
        settle(view);
    }
}

void BM_Message_Unchanged(benchmark::State &state) { runUnchanged(state, propsFor(reply(QStringLiteral("a"), {}))); }

void BM_Message_OpenToolCallUnchanged(benchmark::State &state)
{
    runUnchanged(state, propsFor(toolCall(QStringLiteral("t")), {{QStringLiteral("t"), true}}));
}

void BM_Message_Recycled(benchmark::State &state)
{
    const MessageWidget::Props first = propsFor(reply(QStringLiteral("a"), QStringLiteral("Sure.")));
    const MessageWidget::Props second = propsFor(reply(QStringLiteral("b"), QStringLiteral("Of course!")));
    MessageWidget view(first);
    view.show();
    settle(view);
    bool flip = false;
    for (auto _ : state) {
        // Because the view was built with first, the first iteration switches to second and every
        // later one switches again, so no iteration sees the same message twice in a row.
        view.setProps((flip = !flip) ? second : first);
        settle(view);
    }
}

void BM_Message_RecycledAcrossKinds(benchmark::State &state)
{
    const MessageWidget::Props first = propsFor(reply(QStringLiteral("a"), {}));
    // The second message is a tool call, so every switch crosses message kinds.
    const MessageWidget::Props second = propsFor(toolCall(QStringLiteral("t")), {{QStringLiteral("t"), true}});
    MessageWidget view(first);
    view.show();
    settle(view);
    bool flip = false;
    for (auto _ : state) {
        view.setProps((flip = !flip) ? second : first);
        settle(view);
    }
}

void BM_Message_StreamingDelta(benchmark::State &state)
{
    // A reply that grows by one token per redraw; it starts over once it is long.
    MessageWidget::Props props = propsFor(reply(QStringLiteral("s"), {}));
    // The reply becomes a streaming message without timestamp or token usage.
    props.message.type = QStringLiteral("assistant_streaming");
    props.message.timestamp.reset();
    props.message.tokenUsage.reset();
    // The full text is taken before emptying it, so the view starts with no text and grows toward
    // full.
    const QString full = props.message.text();
    props.message.setText(QString());
    MessageWidget view(props);
    view.show();
    settle(view);
    qsizetype length = 0;
    for (auto _ : state) {
        // Grows by 6 characters and restarts at 6 once the next step would pass the end; for a
        // 300-character text it goes 6, 12, ..., 300, then back to 6.
        length = length + 6 > full.size() ? 6 : length + 6;
        props.message.setText(full.left(length));
        view.setProps(props);
        settle(view);
    }
}

void BM_Message_Build(benchmark::State &state)
{
    const MessageWidget::Props props = propsFor(reply(QStringLiteral("a"), {}));
    // A new view is constructed, shown and settled each iteration and destroyed at the end of the
    // loop body, so destruction is timed too.
    for (auto _ : state) {
        MessageWidget view(props);
        view.show();
        settle(view);
    }
}

} // namespace

BENCHMARK(BM_Message_Unchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_OpenToolCallUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_Recycled)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_RecycledAcrossKinds)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_StreamingDelta)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Message_Build)->Unit(benchmark::kMicrosecond);
