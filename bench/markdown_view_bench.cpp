// The cost of showing a reply: our parse + document build + layout at width 700, against Qt's own
// markdown importer + layout of the same text, and re-rendering a reply as it streams in.

#include "markdown.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

#include <chrono>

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
    MarkdownRenderer renderer(MarkdownTheme::fallback(), true, false, std::nullopt, _isRtlText(text));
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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
