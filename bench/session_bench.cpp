// Frames per second through the session's data entry (decoding, the frame handler and the
// stores) for one streamed reply (message_start, 10,000 message_delta, message_end), next to
// the cost of only decoding the same frames with nlohmann.
#include "chat_session.h"
#include "utils/json_fields.h"

#include <QCoreApplication>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

// The reply has this many delta frames plus a start and an end frame, 10,002 frames in all.
constexpr int kDeltas = 10000;

const QStringList &replyFrames()
{
    // Built once, on the first call; every benchmark then decodes or handles the same list.
    static const QStringList frames = [] {
        QStringList out;
        out << QStringLiteral(R"({"type":"message_start","conversation_id":1,"message_id":"msg_1","timestamp":"2026-12-12T10:00:00.000Z"})");
        const QStringList words{QStringLiteral("The "), QStringLiteral("reply "), QStringLiteral("grows, "),
                                QStringLiteral("wörd "), QStringLiteral("by "), QStringLiteral("**word**\n")};
        for (int i = 0; i < kDeltas; ++i) {
            Json frame = Json::object();
            frame["type"] = "message_delta";
            frame["conversation_id"] = 1;
            // Cycles through six words, one of them with a non-ASCII letter, so the frames carry
            // multibyte UTF-8.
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
    // Counts iterations × 10,002 frames; kIsRate divides the counter by the elapsed time, giving
    // frames per second.
    state.SetItemsProcessed(state.iterations() * replyFrames().size());
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations() * replyFrames().size()), benchmark::Counter::kIsRate);
}

void BM_HandleMessage(benchmark::State &state)
{
    const QStringList &frames = replyFrames();
    ChatSession session;
    // Sets conversation 1 as current, the id that every frame carries, and marks no history load
    // in progress.
    session.conversationService().currentConversationId = 1;
    session.conversationService().isLoadingHistory = false;
    int redraws = 0;
    // Counts messageChanged emissions; DoNotOptimize keeps the counter from being dropped.
    QObject::connect(&session, &ChatSession::messageChanged, [&] { ++redraws; });
    for (auto _ : state) {
        for (const QString &frame : frames)
            session.onWebSocketData(frame);
        // The check and the clearing run outside the timing. Each delta adds at least three
        // characters, so a reply shorter than kDeltas did not take the deltas.
        state.PauseTiming();
        if (session.messageService().messages().front().text().size() < kDeltas)
            state.SkipWithError("the reply did not grow");
        // Empties the store so every iteration streams the reply into the same starting state.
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
            // The conversion to UTF-8 is timed here, unlike in BM_DecodeOnlyUtf8.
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
    // Converts the frames before the loop, so only the parse is timed.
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

} // namespace

int main(int argc, char **argv)
{
    // The application object exists before and during every benchmark, including the one that
    // creates the session.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
