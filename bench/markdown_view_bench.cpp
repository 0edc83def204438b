// The cost of showing a reply: our parse + document build + layout at width 700, against Qt's own
// markdown importer + layout of the same text, and re-rendering a reply as it streams in.
// BM_View_StreamingSteps streams a 48 KB reply in 5-character steps into one view at a bubble's
// width and reports the per-step cost over the first and the last 8 KB, for the view itself and
// for rendering the whole text again at every step. A step's cost is the CPU time the thread
// spends on it, so that other work on the machine does not count.

#include "markdown.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

namespace {

constexpr qreal viewWidth = 700;

// A reply of about `size` characters in the usual mix of blocks and inline constructs.
QString sampleReply(qsizetype size)
{
    static const QString sections[] = {
        QStringLiteral("## Step %1: checking the configuration\n\n"
                       "The service reads **three** settings at start-up; the *first* one, `listen_port`, decides "
                       "where it answers. See [the guide](https://example.com/guide/%1) and [[Deploy Notes]] for "
                       "details, or https://example.com/faq?id=%1 for the short version.\n\n"),
        QStringLiteral("- keep the defaults unless a port clashes\n- restart after every change\n"
                       "  - the reload command is not enough for the port\n- check the log at `/var/log/app.log`\n\n"),
        QStringLiteral("1. open the file\n2. change the value\n3. save and restart\n\n"
                       "- [ ] back up the old file\n- [x] note the change in the log\n\n"),
        QStringLiteral("```yaml\nlisten_port: 8080\nworkers: 4\nlog_level: info\n```\n\n"
                       "> A quoted warning: changing `workers` needs **more memory** than you may expect.\n\n"),
        QStringLiteral("A longer paragraph follows, because replies are mostly prose: the numbers above are a "
                       "starting point, not a rule, and the right values depend on the machine, the load and the "
                       "other services that share it. Measure first, then change one thing at a time.\n\n---\n\n"),
    };
    QString text;
    int n = 0;
    while (text.size() < size) {
        const QString &section = sections[n % 5];
        text += section.contains(QLatin1String("%1")) ? section.arg(n) : section;
        ++n;
    }
    text.truncate(size);
    return text;
}

void renderOurs(const QString &text, MarkdownDocument &document)
{
    const MarkdownBlockList blocks = MarkdownParser::parse(text);
    MarkdownRenderer renderer(MarkdownTheme::fallback(), true, false, std::nullopt, markdown::_isRtlText(text));
    // A view knows its width before it renders.
    document.layout(viewWidth);
    renderer.render(blocks.blocks(), document);
    // Finish the whole layout (the text document may lay out lazily).
    benchmark::DoNotOptimize(document.idealWidth());
}

void BM_View_Tavrin(benchmark::State &state, int kilobytes)
{
    const QString text = sampleReply(kilobytes * 1024);
    for (auto _ : state) {
        MarkdownDocument document;
        renderOurs(text, document);
        benchmark::DoNotOptimize(document.height());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

void BM_View_QtImporter(benchmark::State &state, int kilobytes)
{
    const QString text = sampleReply(kilobytes * 1024);
    // The same body font as ours, so both lay out the same lines.
    const MarkdownAmbient ambient = MarkdownAmbient::fromApplication();
    const QFont bodyFont = ambient.font(ambient.text);
    for (auto _ : state) {
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(bodyFont);
        document.setMarkdown(text);
        document.setTextWidth(viewWidth);
        benchmark::DoNotOptimize(document.idealWidth());
        benchmark::DoNotOptimize(document.size().height());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * text.size() * 2);
}

// A reply growing from 0 to the full size in 200-character steps, rendered again at every step
// into the same document (as a view does); reports the cost of the last step too.
void BM_View_Streaming(benchmark::State &state, int kilobytes)
{
    const QString text = sampleReply(kilobytes * 1024);
    double lastStep = 0;
    for (auto _ : state) {
        MarkdownDocument document;
        for (qsizetype end = 200;; end += 200) {
            const bool last = end >= text.size();
            const auto start = std::chrono::steady_clock::now();
            renderOurs(text.left(std::min(end, text.size())), document);
            if (last) {
                lastStep = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
                break;
            }
        }
    }
    state.counters["last_step_ms"] = lastStep;
    state.counters["steps"] = double((text.size() + 199) / 200);
}

// What a chat bubble asks of its view per streamed step: its natural width within the widest a
// bubble may be, then its height at the width it takes.
constexpr int bubbleMaxWidth = 680;
constexpr qsizetype streamStep = 5;
constexpr qsizetype streamWindow = 8 * 1024;

MarkdownTheme bubbleTheme()
{
    MarkdownTextStyle body;
    body.color = QColor::fromRgba(0xFF1F182B);
    MarkdownTextStyle code = body;
    code.fontFamily = QStringLiteral("monospace");
    MarkdownTextStyle link;
    link.color = QColor::fromRgba(0xFF1565C0);
    return MarkdownTheme(body, code, link, QColor::fromRgba(0xFF7A757F));
}

// Microseconds of CPU time this thread has used.
double threadMicros()
{
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

double percentile(std::vector<double> samples, double p)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, std::size_t(p * double(samples.size())))];
}

// Per-step times (microseconds) of the first and the last window of the stream.
struct StepTimes
{
    std::vector<double> first;
    std::vector<double> last;

    void add(qsizetype length, qsizetype total, double micros)
    {
        if (length <= streamWindow)
            first.push_back(micros);
        else if (length > total - streamWindow)
            last.push_back(micros);
    }

    void report(benchmark::State &state) const
    {
        state.counters["first8k_p50_us"] = percentile(first, 0.5);
        state.counters["first8k_p95_us"] = percentile(first, 0.95);
        state.counters["last8k_p50_us"] = percentile(last, 0.5);
        state.counters["last8k_p95_us"] = percentile(last, 0.95);
        state.counters["last8k_max_us"] = last.empty() ? 0 : *std::max_element(last.begin(), last.end());
        state.counters["p95_growth"] = percentile(last, 0.95) / std::max(1e-9, percentile(first, 0.95));
    }
};

// Every step through one MarkdownWidget, as a streaming bubble drives it.
void BM_View_StreamingSteps_Widget(benchmark::State &state)
{
    const QString text = sampleReply(48 * 1024);
    StepTimes times;
    for (auto _ : state) {
        MarkdownWidget::Props props;
        props.theme = bubbleTheme();
        props.padding = QMargins(0, 0, 0, 0);
        props.onTapLink = [](const QString &) {};
        MarkdownWidget view(props);
        for (qsizetype length = streamStep;; length += streamStep) {
            length = std::min(length, text.size());
            const QString shown = text.left(length);
            const double start = threadMicros();
            view.setData(shown);
            const int width = view.naturalWidth(bubbleMaxWidth);
            benchmark::DoNotOptimize(view.heightForWidth(width));
            times.add(length, text.size(), threadMicros() - start);
            if (length == text.size())
                break;
        }
    }
    times.report(state);
}

// The same steps when every step renders the whole text again and lays it out at both widths.
// Each such step stands on its own, so only every 16th step of the last window is timed.
void BM_View_StreamingSteps_FullRender(benchmark::State &state)
{
    const QString text = sampleReply(48 * 1024);
    StepTimes times;
    for (auto _ : state) {
        times = {};
        MarkdownDocument document;
        int shownWidth = bubbleMaxWidth;
        for (qsizetype length = streamStep;; length += streamStep) {
            length = std::min(length, text.size());
            const bool timed = length <= streamWindow || (length > text.size() - streamWindow && length % 80 == 0)
                || length == text.size();
            if (timed) {
                const QString shown = text.left(length);
                const double start = threadMicros();
                const MarkdownBlockList blocks = MarkdownParser::parse(shown);
                MarkdownRenderer renderer(bubbleTheme(), true, false, std::nullopt, markdown::_isRtlText(shown));
                renderer.render(blocks.blocks(), document);
                document.layout(bubbleMaxWidth);
                shownWidth = std::min<int>(bubbleMaxWidth, int(document.naturalWidth()));
                document.layout(shownWidth);
                benchmark::DoNotOptimize(document.height());
                times.add(length, text.size(), threadMicros() - start);
            }
            if (length == text.size())
                break;
        }
    }
    times.report(state);
}

} // namespace


int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    for (int kb : {10, 48}) {
        const std::string size = "/" + std::to_string(kb) + "k";
        benchmark::RegisterBenchmark(("BM_View_Tavrin" + size).c_str(), BM_View_Tavrin, kb)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_View_QtImporter" + size).c_str(), BM_View_QtImporter, kb)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_View_Streaming/48k", BM_View_Streaming, 48)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("BM_View_StreamingSteps_Widget/48k", BM_View_StreamingSteps_Widget)
        ->Unit(benchmark::kMillisecond)->Iterations(3);
    benchmark::RegisterBenchmark("BM_View_StreamingSteps_FullRender/48k", BM_View_StreamingSteps_FullRender)
        ->Unit(benchmark::kMillisecond)->Iterations(1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
