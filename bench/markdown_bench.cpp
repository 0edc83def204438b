// Markdown parsing speed, side by side with md4c and cmark on the same inputs, and the growth of
// parse time on pathological inputs. After the runs a summary prints each parser's throughput as
// a ratio to md4c, and for every pathological case the time ratio of each doubling of its size.

#include "markdown_parser.h"
#include "markdown_pathological.h"

#include <benchmark/benchmark.h>
#include <cmark.h>
#include <md4c.h>

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A deterministic chat-like document: replies mixing the dialect's every construct.
class CorpusWriter
{
public:
    // Appends whole replies until the UTF-16 length reaches targetSize, so the result can
    // overshoot it by up to one reply; nothing is cut off.
    QString build(qsizetype targetSize)
    {
        QString text;
        while (text.size() < targetSize)
            text += reply();
        return text;
    }

private:
    // Fixed seed: every new CorpusWriter produces the same sequence, so the 48 KB input is the
    // first replies of the 4 MB corpus and runs can be compared.
    quint32 _state = 0x9E3779B9u;

    // One xorshift step with shifts 13, 17 and 5; the map is invertible and sends zero to zero, so
    // a nonzero state never becomes zero.
    quint32 next()
    {
        _state ^= _state << 13;
        _state ^= _state >> 17;
        _state ^= _state << 5;
        return _state;
    }
    // A value in [0, n) by modulo; n must be positive.
    int pick(int n) { return int(next() % quint32(n)); }

    QString word()
    {
        // The table mixes plain ASCII words with accented and Hebrew ones, so the UTF-8 input
        // holds multi-byte characters.
        static const char16_t *const words[] = {
            u"the", u"model", u"returns", u"a", u"list", u"of", u"items", u"and", u"then", u"we", u"check",
            u"each", u"value", u"against", u"schema", u"request", u"server", u"timeout", u"retry", u"after",
            u"configuration", u"file", u"in", u"directory", u"user", u"message", u"is", u"not", u"with",
            u"function", u"parameter", u"result", u"cache", u"error", u"handler", u"café", u"naïve",
            u"שלום", u"résumé", u"data", u"stream", u"token", u"note", u"plan", u"for", u"this", u"week",
        };
        return QString::fromUtf16(words[pick(int(std::size(words)))]);
    }

    QString sentence()
    {
        QString s;
        // From 6 to 19 words per sentence.
        const int words = 6 + pick(14);
        for (int k = 0; k < words; ++k) {
            if (k)
                s += u' ';
            // Only cases 0 to 7 add markup, so about 8 words in 40 carry emphasis, code, a link, a
            // wikilink, a bare address or in-word underscores; the rest are plain.
            switch (pick(40)) {
            case 0: s += u'*' + word() + u' ' + word() + u'*'; break;
            case 1: s += QStringLiteral("**") + word() + QStringLiteral("**"); break;
            case 2: s += u'_' + word() + u'_'; break;
            case 3: s += u'`' + word() + QStringLiteral("()`"); break;
            case 4: s += u'[' + word() + u' ' + word() + QStringLiteral("](https://example.org/") + word() + u')'; break;
            case 5: s += QStringLiteral("[[") + word() + u' ' + word() + QStringLiteral("]]"); break;
            // The bare address is followed by a period, so autolink detection meets trailing
            // punctuation.
            case 6: s += QStringLiteral("https://docs.example.com/") + word() + u'/' + word() + u'.'; break;
            // Underscores inside a word, next to the '_' emphasis of case 2.
            case 7: s += QStringLiteral("snake_case_") + word(); break;
            default: s += word();
            }
        }
        // Four sentences in five end with '.', the rest with '?'.
        s += pick(5) ? u'.' : u'?';
        return s;
    }

    QString paragraph()
    {
        QString p;
        // From 1 to 4 lines, each of two sentences.
        const int lines = 1 + pick(4);
        for (int k = 0; k < lines; ++k)
            p += sentence() + u' ' + sentence() + u'\n';
        return p;
    }

    QString reply()
    {
        QString r;
        // From 3 to 10 blocks, each followed by a blank line; cases 8 to 11, a third of the draws,
        // give paragraphs, and cases 3 and 4 both give bullet lists.
        const int blocks = 3 + pick(8);
        for (int b = 0; b < blocks; ++b) {
            switch (pick(12)) {
            // A heading of one to three '#'.
            case 0: r += QString(1 + pick(3), u'#') + u' ' + word() + u' ' + word() + u'\n'; break;
            case 1: {
                r += QStringLiteral("```python\n");
                // From 2 to 11 code lines indented by 0, 4 or 8 spaces; the '*args' and '#' inside
                // the fence are code text, not markup.
                const int lines = 2 + pick(10);
                for (int k = 0; k < lines; ++k)
                    r += QString(4 * pick(3), u' ') + QStringLiteral("result = ") + word() + u'(' + word()
                        + QStringLiteral(", *args)  # ") + word() + u'\n';
                r += QStringLiteral("```\n");
                break;
            }
            case 2: r += QStringLiteral("> ") + sentence() + QStringLiteral("\n> ") + sentence() + u'\n'; break;
            case 3:
            case 4: {
                const int items = 2 + pick(5);
                for (int k = 0; k < items; ++k)
                    r += QString(2 * pick(2), u' ') + QStringLiteral("- ") + sentence() + u'\n';
                break;
            }
            case 5: {
                const int items = 2 + pick(5);
                for (int k = 0; k < items; ++k)
                    r += QString::number(k + 1) + QStringLiteral(". ") + sentence() + u'\n';
                break;
            }
            case 6: {
                const int items = 2 + pick(4);
                for (int k = 0; k < items; ++k)
                    r += (pick(2) ? QStringLiteral("- [x] ") : QStringLiteral("- [ ] ")) + sentence() + u'\n';
                break;
            }
            case 7: r += QStringLiteral("---\n"); break;
            default: r += paragraph();
            }
            r += u'\n';
        }
        return r;
    }
};

struct Input
{
    QString text;
    QByteArray utf8;
};

// Builds each named input once and caches it in a function-local map; std::map keeps references
// valid across later insertions, so the returned reference stays usable. "corpus" asks for about 4
// Mi UTF-16 units, any other name about 48 Ki.
const Input &input(const char *name)
{
    static std::map<std::string, Input> inputs;
    auto it = inputs.find(name);
    if (it == inputs.end()) {
        const qsizetype size = std::string(name) == "corpus" ? 4 * 1024 * 1024 : 48 * 1024;
        Input in;
        in.text = CorpusWriter().build(size);
        // The UTF-8 copy feeds md4c and cmark and sets every parser's byte count.
        in.utf8 = in.text.toUtf8();
        it = inputs.emplace(name, std::move(in)).first;
    }
    return it->second;
}

// Every parser is charged for the same bytes: the document's UTF-8 size.
void parseTavrin(benchmark::State &state, const char *name)
{
    const Input &in = input(name);
    for (auto _ : state) {
        // The parser takes the QString directly, so no UTF-8 conversion is inside the timed loop.
        MarkdownBlockList blocks = MarkdownParser::parse(in.text);
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(state.iterations() * in.utf8.size());
}

// Callbacks that do nothing and return 0, which lets md4c go on; the benchmark then measures
// parsing alone.
int ignoreBlock(MD_BLOCKTYPE, void *, void *) { return 0; }
int ignoreSpan(MD_SPANTYPE, void *, void *) { return 0; }
int ignoreText(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE, void *) { return 0; }

void parseMd4c(benchmark::State &state, const char *name)
{
    const Input &in = input(name);
    MD_PARSER parser{};
    parser.abi_version = 0;
    // The extensions that match this dialect: bare addresses, task items, "#x" headings, wikilinks.
    parser.flags = MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_TASKLISTS | MD_FLAG_PERMISSIVEATXHEADERS | MD_FLAG_WIKILINKS;
    parser.enter_block = ignoreBlock;
    parser.leave_block = ignoreBlock;
    parser.enter_span = ignoreSpan;
    parser.leave_span = ignoreSpan;
    parser.text = ignoreText;
    for (auto _ : state) {
        // rc is kept only so that the call cannot be optimised away; its value is not inspected.
        const int rc = md_parse(in.utf8.constData(), MD_SIZE(in.utf8.size()), &parser, nullptr);
        benchmark::DoNotOptimize(rc);
    }
    state.SetBytesProcessed(state.iterations() * in.utf8.size());
}

void parseCmark(benchmark::State &state, const char *name)
{
    const Input &in = input(name);
    for (auto _ : state) {
        // Each iteration builds and then frees the whole tree, so freeing it is part of the
        // measured time.
        cmark_node *document = cmark_parse_document(in.utf8.constData(), std::size_t(in.utf8.size()), CMARK_OPT_DEFAULT);
        benchmark::DoNotOptimize(document);
        cmark_node_free(document);
    }
    state.SetBytesProcessed(state.iterations() * in.utf8.size());
}

// Each size doubles the one before; main registers one benchmark per case and size, and
// printSummary compares neighbours.
constexpr qsizetype pathologicalSizes[] = {16 * 1024, 32 * 1024, 64 * 1024, 128 * 1024, 256 * 1024};

void parsePathological(benchmark::State &state, const markdown_pathological::Case *c, qsizetype size)
{
    // The text is generated once, outside the timed loop.
    const QString text = c->make(size);
    for (auto _ : state) {
        MarkdownBlockList blocks = MarkdownParser::parse(text);
        benchmark::DoNotOptimize(blocks);
    }
    // Throughput here counts UTF-16 bytes, two per unit, not UTF-8 as the comparison benchmarks
    // do, so these rates do not line up with theirs.
    state.SetBytesProcessed(state.iterations() * text.size() * qsizetype(sizeof(char16_t)));
}

// Shows every run as the console does, and keeps its time and throughput for the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    struct Result
    {
        double time = 0;
        double bytesPerSecond = 0;
    };
    // Keyed by benchmark name such as "BM_Parse_Md4c/corpus" or "BM_Pathological/<case>/16384"; a
    // later run with the same name replaces the earlier one.
    std::map<std::string, Result> results;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // Skips failed runs and aggregate rows such as mean and median, keeping only
            // per-iteration results.
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            Result r;
            // Real time per iteration in the run's time unit; the doubling ratios only need every
            // size of a case in the same unit.
            r.time = run.GetAdjustedRealTime();
            // The counter exists only when the benchmark called SetBytesProcessed; otherwise the
            // rate stays 0.
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end())
                r.bytesPerSecond = bytes->second.value;
            results[run.run_name.function_name] = r; // without the min_time suffix
        }
    }

    void printSummary() const
    {
        std::printf("\nThroughput (MB/s) and ratios to md4c and cmark\n");
        for (const char *in : {"corpus", "reply48k"}) {
            // Baselines: if either is missing or zero, no line prints for that input, since every
            // line divides by both.
            const double md4c = rate("BM_Parse_Md4c/", in);
            const double cmark = rate("BM_Parse_Cmark/", in);
            for (const char *parser : {"Tavrin", "Md4c", "Cmark"}) {
                const double r = rate(std::string("BM_Parse_") + parser + "/", in);
                if (r > 0 && md4c > 0 && cmark > 0)
                    std::printf("  %-8s %-7s %8.1f MB/s  x%.2f of md4c  x%.2f of cmark\n", in, parser, r / 1e6,
                                r / md4c, r / cmark);
            }
        }
        std::printf("\nPathological inputs: time ratio of each doubling of the size (linear is about 2)\n");
        for (const auto &c : markdown_pathological::cases()) {
            if (time(c.name, pathologicalSizes[0]) <= 0)
                continue; // filtered out of this run
            std::printf("  %-20s", c.name);
            double worst = 0;
            for (std::size_t k = 1; k < std::size(pathologicalSizes); ++k) {
                const double a = time(c.name, pathologicalSizes[k - 1]);
                const double b = time(c.name, pathologicalSizes[k]);
                // A ratio prints only when both neighbours ran; for example 1.0 ms at 16 KiB and
                // 2.1 ms at 32 KiB prints 2.10, while quadratic growth would give about 4.
                if (a > 0 && b > 0) {
                    std::printf(" %5.2f", b / a);
                    worst = std::max(worst, b / a);
                }
            }
            // Flags the case when any doubling more than tripled the time.
            std::printf("%s\n", worst > 3 ? "   <- super-linear?" : "");
        }
    }

private:
    double rate(const std::string &prefix, const char *in) const
    {
        // A missing name gives 0, which every caller treats as absent.
        const auto it = results.find(prefix + in);
        return it == results.end() ? 0 : it->second.bytesPerSecond;
    }
    double time(const char *name, qsizetype size) const
    {
        // Must build the same name that main registers, or every lookup returns 0.
        const auto it = results.find(std::string("BM_Pathological/") + name + "/" + std::to_string(size));
        return it == results.end() ? 0 : it->second.time;
    }
};

} // namespace

int main(int argc, char **argv)
{
    for (const char *in : {"corpus", "reply48k"}) {
        // These names are the keys that rate() rebuilds from prefix and input, so the two must
        // change together.
        benchmark::RegisterBenchmark((std::string("BM_Parse_Tavrin/") + in).c_str(), parseTavrin, in);
        benchmark::RegisterBenchmark((std::string("BM_Parse_Md4c/") + in).c_str(), parseMd4c, in);
        benchmark::RegisterBenchmark((std::string("BM_Parse_Cmark/") + in).c_str(), parseCmark, in);
    }
    for (const auto &c : markdown_pathological::cases()) {
        for (const qsizetype size : pathologicalSizes) {
            const std::string name = std::string("BM_Pathological/") + c.name + "/" + std::to_string(size);
            // The pointer &c is used later, when the benchmark runs, so cases() must hand back
            // storage that lives until then. MinTime(0.1) asks for at least 0.1 s per run, less
            // than the library's default.
            benchmark::RegisterBenchmark(name.c_str(), parsePathological, &c, size)->MinTime(0.1);
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows; anything left over is reported and ends the program
    // with status 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    // The reporter prints as the console does and collects results, so the summary can only follow
    // once every run is done.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printSummary();
    benchmark::Shutdown();
    return 0;
}
