// libFuzzer target over the incremental parser: a text is parsed step by step as it grows,
// shrinks and changes in the middle, and after every step the incremental result must equal a
// whole parse of the same text. The first two bytes pick the cut points; the rest is UTF-8.
//
//   markdown_incremental_fuzzer -max_len=4096 fuzz/corpus

#include "markdown_incremental_parser.h"
#include "markdown_parser.h"
#include "markdown_tree_dump.h"

#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const qsizetype a = data[0] % (text.size() + 1);
    const qsizetype b = data[1] % (text.size() + 1);
    const qsizetype low = std::min(a, b);
    const qsizetype high = std::max(a, b);
    // Growing, the whole, shrinking back, a piece taken out of the middle, the whole again.
    const QStringList steps{text.left(low), text.left(high), text, text.left(low),
                            text.left(low) + text.mid(high), text};
    MarkdownIncrementalParser parser;
    for (const QString &step : steps) {
        const MarkdownBlocks blocks = parser.parse(step);
        if (markdown_dump::blocks(blocks.blocks()) != markdown_dump::dump(MarkdownParser::parse(step)))
            __builtin_trap();
    }
    return 0;
}
