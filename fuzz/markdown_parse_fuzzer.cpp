// libFuzzer target over the markdown parser. The first byte picks how the rest becomes text:
// UTF-8, or raw UTF-16 code units (lone surrogates included). Every element of the tree is read
// back, so a view that outlives its storage shows up under the address sanitizer.
//
//   markdown_parse_fuzzer -max_len=4096 fuzz/corpus

#include "markdown_parser.h"
#include "markdown_tree_dump.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    QString text;
    if (data[0] & 1) {
        text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    } else {
        text.resize(qsizetype((size - 1) / 2));
        std::memcpy(text.data(), data + 1, std::size_t(text.size()) * sizeof(char16_t));
    }
    MarkdownBlockList blocks = MarkdownParser::parse(text);
    text = QString(); // the tree keeps what it needs of the text
    const QString dump = markdown_dump::dump(blocks);
    if (!blocks.isEmpty() && dump.isEmpty())
        __builtin_trap();
    return 0;
}
