// Frames per second through the session's data entry (decoding, the frame handler and the
// stores) for one streamed reply (message_start, 10,000 message_delta, message_end), next to
// the cost of only decoding the same frames with nlohmann. Then what one delta costs early and
// late in a long reply, how long a 10,000-message history holds the event loop, and what a
// frame costs the event loop handled on the spot or decoded on a worker (where the intake's
// size threshold comes from).
#include "chat_session.h"
#include "utils/json_fields.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace {

constexpr int kDeltas = 10000;

const QStringList &replyFrames()
{
    static const QStringList frames = [] {
        QStringList out;
        out << QStringLiteral(R"({"type":"message_start","conversation_id":1,"message_id":"msg_1","timestamp":"2026-12-12T10:00:00.000Z"})");
        const QStringList words{QStringLiteral("The "), QStringLiteral("reply "), QStringLiteral("grows, "),
                                QStringLiteral("wörd "), QStringLiteral("by "), QStringLiteral("**word**\n")};
        for (int i = 0; i < kDeltas; ++i) {
            Json frame = Json::object();
            frame["type"] = "message_delta";
            frame["conversation_id"] = 1;
            frame["delta"] = toStdString(words[i % words.size()]);
            out << toQString(frame.dump());
        }
        out << QStringLiteral(R"({"type":"message_end","conversation_id":1,"token_usage":{"new_tokens":2500,"cache_read_tokens":1200}})");
        return out;
    }();
    return frames;
}

void setFrameCounters(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations() * replyFrames().size());
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations() * replyFrames().size()), benchmark::Counter::kIsRate);
}

void BM_HandleMessage(benchmark::State &state)
{
    const QStringList &frames = replyFrames();
    ChatSession session;
    session.conversationService().currentConversationId = 1;
    session.conversationService().isLoadingHistory = false;
    int redraws = 0;
    QObject::connect(&session, &ChatSession::messageChanged, [&] { ++redraws; });
    for (auto _ : state) {
        for (const QString &frame : frames)
            session.onWebSocketData(frame);
        state.PauseTiming();
        if (session.messageService().messages().front().text().size() < kDeltas)
            state.SkipWithError("the reply did not grow");
        session.messageService().clearMessages();
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(redraws);
    setFrameCounters(state);
}
BENCHMARK(BM_HandleMessage)->Unit(benchmark::kMillisecond);

// What the handler starts from: the socket's text, decoded.
void BM_DecodeOnly(benchmark::State &state)
{
    const QStringList &frames = replyFrames();
    for (auto _ : state) {
        for (const QString &frame : frames) {
            const QByteArray utf8 = frame.toUtf8();
            Json decoded = Json::parse(std::string_view(utf8.constData(), size_t(utf8.size())));
            benchmark::DoNotOptimize(decoded);
        }
    }
    setFrameCounters(state);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond);

// nlohmann alone, on bytes that are already UTF-8.
void BM_DecodeOnlyUtf8(benchmark::State &state)
{
    std::vector<std::string> frames;
    for (const QString &frame : replyFrames())
        frames.push_back(frame.toStdString());
    for (auto _ : state) {
        for (const std::string &frame : frames) {
            Json decoded = Json::parse(frame);
            benchmark::DoNotOptimize(decoded);
        }
    }
    setFrameCounters(state);
}
BENCHMARK(BM_DecodeOnlyUtf8)->Unit(benchmark::kMillisecond);

// What one 5-character delta costs with `prefix` characters of the reply already there: 1,600
// deltas (8 KB) at the start of a reply and after 40 KB of it. With range(1) set, a reader keeps
// a copy of the newest message after every change, as a view holding the text it shows does.
void BM_DeltaCost(benchmark::State &state)
{
    const int prefixDeltas = int(state.range(0)) / 5;
    const bool reader = state.range(1) != 0;
    const auto deltaFrame = [](const char *text) {
        Json frame = Json::object();
        frame["type"] = "message_delta";
        frame["conversation_id"] = 1;
        frame["delta"] = text;
        return toQString(frame.dump());
    };
    const QString delta = deltaFrame("abcd ");
    const QString start = QStringLiteral(R"({"type":"message_start","conversation_id":1,"message_id":"m"})");
    for (auto _ : state) {
        state.PauseTiming();
        {
            ChatSession session;
            session.conversationService().currentConversationId = 1;
            session.conversationService().isLoadingHistory = false;
            std::optional<ChatMessage> shown;
            if (reader)
                QObject::connect(&session, &ChatSession::messageChanged,
                                 [&] { shown = session.messageService().messages().front(); });
            session.onWebSocketData(start);
            for (int i = 0; i < prefixDeltas; ++i)
                session.onWebSocketData(delta);
            state.ResumeTiming();
            for (int i = 0; i < 1600; ++i)
                session.onWebSocketData(delta);
            state.PauseTiming();
            if (session.messageService().messages().front().text().size() != 5 * (prefixDeltas + 1600))
                state.SkipWithError("the reply did not grow");
        }
        state.ResumeTiming();
    }
    state.counters["per_delta"] = benchmark::Counter(double(state.iterations()) * 1600,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeltaCost)->ArgsProduct({{0, 40000}, {0, 1}})->ArgNames({"prefix", "reader"})->Unit(benchmark::kMicrosecond);

// A history of `count` messages as the service sends it, oldest first: questions and answers of
// a few lines, every tenth answer with a tool call and its result.
QString historyFrame(int count)
{
    Json items = Json::array();
    for (int n = 0; n < count; ++n) {
        Json item = Json::object();
        const std::string stamp = "2026-01-0" + std::to_string(1 + n % 9) + "T10:00:00";
        if (n % 10 == 7) {
            item["text"] = "";
            item["isUser"] = false;
            item["type"] = "tool_request";
            Json tool = Json::object();
            tool["id"] = "call_" + std::to_string(n);
            tool["tool"] = "search_notes";
            tool["input"] = Json::parse(R"({"query":"meeting","limit":3})");
            item["toolInfo"] = Json::object({{"tools", Json::array({tool})}});
        } else if (n % 10 == 8) {
            item["text"] = R"({"matches":["notes/meetings/2026-01-12.md","notes/team.md"],"count":2})";
            item["isUser"] = false;
            item["type"] = "tool_result";
            item["toolInfo"] = Json::parse(R"({"tool":"search_notes","is_error":false})");
        } else if (n % 2 == 0) {
            item["text"] = "Question " + std::to_string(n) + ": what changed in the plan for the week, and who owns it?";
            item["isUser"] = true;
            item["type"] = "user";
        } else {
            std::string text = "Answer " + std::to_string(n) + ". The *plan* moved the review to Thursday.";
            if (n % 4 == 1)
                text += "\n\n- first point with a [link](https://example.com)\n- second point\n\n```\nmake test\n```\n\n"
                        "Anything else?";
            item["text"] = text;
            item["isUser"] = false;
            item["type"] = "text";
        }
        item["timestamp"] = stamp;
        items.push_back(std::move(item));
    }
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = 1;
    frame["history"] = std::move(items);
    return toQString(frame.dump());
}

// Runs the event loop until the session has handled everything it received.
void waitUntilHandled(const ChatSession &session)
{
    while (session.waitingFrameCount() > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A history arriving on the data entry until it is in the store. The time is the longest the
// event loop was held at once (a zero timer measures the gaps between its turns); "applied_ms"
// is how long until the history was in place. With range(1) set the session already shows a
// history of the same length, as after a reload or a reconnection.
void BM_LoadHistory(benchmark::State &state)
{
    const QString frame = historyFrame(int(state.range(0)));
    const bool replacing = state.range(1) != 0;
    state.counters["frame_KB"] = double(frame.toUtf8().size()) / 1024;
    double appliedMs = 0;
    for (auto _ : state) {
        ChatSession session;
        session.conversationService().currentConversationId = 1;
        if (replacing) {
            session.onWebSocketData(frame);
            waitUntilHandled(session);
        }
        bool applied = false;
        QObject::connect(&session, &ChatSession::messagesReset, [&] { applied = true; });
        QElapsedTimer clock;
        qint64 lastTurn = 0;
        qint64 longest = 0;
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - lastTurn);
            lastTurn = now;
        });
        heartbeat.start();
        clock.start();
        session.onWebSocketData(frame);
        while (!applied)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const qint64 end = clock.nsecsElapsed();
        longest = std::max(longest, end - lastTurn);
        appliedMs += double(end) / 1e6;
        state.SetIterationTime(double(longest) / 1e9);
        if (session.messageService().messages().size() != size_t(state.range(0)))
            state.SkipWithError("the history is not in place");
    }
    state.counters["applied_ms"] = benchmark::Counter(appliedMs, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_LoadHistory)->Args({10000, 0})->Args({10000, 1})->ArgNames({"messages", "replacing"})
    ->UseManualTime()->Unit(benchmark::kMillisecond);

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Where a frame is worth a worker: the UI thread's CPU time for a history of range(0) messages
// (about 170 bytes each) handled on the spot (range(1) = 0) or decoded on a worker (1), until
// it is in the store; "latency_us" is the wall time until then.
void BM_IntakeRoute(benchmark::State &state)
{
    const QString frame = historyFrame(int(state.range(0)));
    const bool worker = state.range(1) != 0;
    state.counters["frame_KB"] = double(frame.toUtf8().size()) / 1024;
    const qsizetype threshold = FrameIntake::largeFrameSize;
    FrameIntake::largeFrameSize = worker ? 0 : std::numeric_limits<qsizetype>::max();
    ChatSession session;
    session.conversationService().currentConversationId = 1;
    double latency = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpu = threadCpuSeconds();
        session.onWebSocketData(frame);
        waitUntilHandled(session);
        state.SetIterationTime(threadCpuSeconds() - cpu);
        latency += double(clock.nsecsElapsed()) / 1e3;
    }
    state.counters["latency_us"] = benchmark::Counter(latency, benchmark::Counter::kAvgIterations);
    FrameIntake::largeFrameSize = threshold;
}
BENCHMARK(BM_IntakeRoute)->ArgsProduct({{25, 50, 100, 200, 400, 800}, {0, 1}})->ArgNames({"messages", "worker"})
    ->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
