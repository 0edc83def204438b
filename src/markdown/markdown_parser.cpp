/*
 * Parses Markdown text into a tree of block and inline elements owned by a bump arena. parse
 * splits the text into line views, and _parseLines classifies each line and hands it to the
 * code-block, quote, heading, list or paragraph parser. These parsers push finished elements onto
 * a shared stack, which Context::finish turns into arena arrays. Headings, paragraphs and list
 * items go through InlineScanner, which finds bare addresses, emphasis, code spans, links and
 * wikilinks using forward-only Cursors. The arena takes memory chunks from a per-thread pool and
 * gives them back when the last holder of its shared pointer releases it.
 */
#include "markdown_parser.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

// Parsing stays linear in the length of the text: every search that an inline attempt makes goes
// through a forward-only cursor kept for the whole scan of one text, so a failed attempt costs
// amortised O(1), and every nesting level (quotes, emphasis, link labels) is bounded, so the text
// is walked a bounded number of times.

namespace markdown_detail {

// Header placed at the start of each raw allocation; usable memory begins right after it, and size
// counts the whole allocation, header included.
struct Chunk
{
    Chunk *previous;
    std::size_t size;
};

// Freed arena chunks are kept per thread for the next parse: a view parses its text again on
// every build, and memory fresh from the system costs a page fault per page on first touch.
class ChunkPool
{
public:
    ChunkPool() = default;
    ChunkPool(const ChunkPool &) = delete;
    ChunkPool &operator=(const ChunkPool &) = delete;
    // Setting s_gone lets arenas destroyed later in thread teardown delete their chunks directly
    // instead of using this destroyed pool.
    ~ChunkPool()
    {
        for (Chunk *chunk : _free)
            ::operator delete(chunk);
        s_gone = true;
    }

    static ChunkPool *current() { return s_gone ? nullptr : &s_pool; }

    // The smallest kept chunk of at least `size` bytes that does not waste most of itself.
    Chunk *take(std::size_t size)
    {
        // Example: asking for 1000 bytes with kept chunks of 3000 and 5000 picks 3000. The 5000
        // chunk is skipped because a quarter of it, 1250, exceeds the request. With no fit, null
        // makes the caller allocate fresh memory.
        std::size_t best = _free.size();
        for (std::size_t k = 0; k < _free.size(); ++k) {
            const std::size_t have = _free[k]->size;
            if (have >= size && have / 4 <= size && (best == _free.size() || have < _free[best]->size))
                best = k;
        }
        if (best == _free.size())
            return nullptr;
        Chunk *chunk = _free[best];
        _free.erase(_free.begin() + std::ptrdiff_t(best));
        _bytes -= chunk->size;
        return chunk;
    }

    void give(Chunk *chunk)
    {
        // A chunk over the byte cap is never kept.
        if (chunk->size > maxBytes) {
            ::operator delete(chunk);
            return;
        }
        _free.push_back(chunk);
        _bytes += chunk->size;
        // Evicts the smallest kept chunks, possibly the one just given, until the pool holds at
        // most 16 MiB and 8 chunks.
        while (_bytes > maxBytes || _free.size() > maxChunks) {
            auto smallest = std::min_element(_free.begin(), _free.end(),
                                             [](Chunk *a, Chunk *b) { return a->size < b->size; });
            _bytes -= (*smallest)->size;
            ::operator delete(*smallest);
            _free.erase(smallest);
        }
    }

private:
    static constexpr std::size_t maxBytes = std::size_t(16) << 20;
    static constexpr std::size_t maxChunks = 8;
    static thread_local ChunkPool s_pool;
    static thread_local bool s_gone;
    std::vector<Chunk *> _free;
    std::size_t _bytes = 0;
};

thread_local ChunkPool ChunkPool::s_pool;
thread_local bool ChunkPool::s_gone = false;

// Bump allocator that owns every element and every string one parse makes.
class Arena
{
public:
    explicit Arena(const QString &text) : source(text)
    {
        // The first chunk aims at 4 bytes per character plus 256, at least 1024. A 100-character
        // text gets 1024 bytes; a 1000-character text gets 4256.
        const std::size_t hint = std::size_t(text.size()) * 4 + 256;
        _nextChunkSize = std::max<std::size_t>(hint, 1024);
    }
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena()
    {
        ChunkPool *pool = ChunkPool::current();
        // Walks the chunk chain from newest to oldest through the previous links.
        while (_chunk) {
            Chunk *previous = _chunk->previous;
            if (pool)
                pool->give(_chunk);
            else
                ::operator delete(_chunk);
            _chunk = previous;
        }
    }

    void *allocate(std::size_t size, std::size_t align)
    {
        // Rounds the cursor up to the alignment, which must be a power of two. With no chunk yet,
        // _cur is null and the test below forces a first chunk.
        std::uintptr_t p = (reinterpret_cast<std::uintptr_t>(_cur) + align - 1) & ~(align - 1);
        if (!_cur || p + size > reinterpret_cast<std::uintptr_t>(_end)) {
            // Asking for size plus align leaves room for the realignment in the new chunk.
            _grow(size + align);
            p = (reinterpret_cast<std::uintptr_t>(_cur) + align - 1) & ~(align - 1);
        }
        _cur = reinterpret_cast<char *>(p + size);
        return reinterpret_cast<void *>(p);
    }

    template <typename T, typename... Args>
    const T *make(Args &&...args)
    {
        return new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    }

    char16_t *allocateChars(qsizetype count)
    {
        // A count of zero still reserves 2 bytes, so every call returns real arena memory.
        return static_cast<char16_t *>(allocate(std::size_t(std::max<qsizetype>(count, 1)) * 2, 2));
    }

    // Keeps the parsed text (implicitly shared) alive: views point into it.
    const QString source;

private:
    void _grow(std::size_t atLeast)
    {
        // A request too big for the planned size gets a chunk sized for that request alone, plus
        // the header and some slack.
        const std::size_t size = std::max(_nextChunkSize, atLeast + sizeof(Chunk) + 16);
        ChunkPool *pool = ChunkPool::current();
        // A pooled chunk may be larger than asked for; its recorded size sets the end below.
        Chunk *chunk = pool ? pool->take(size) : nullptr;
        if (!chunk) {
            chunk = static_cast<Chunk *>(::operator new(size));
            chunk->size = size;
        }
        chunk->previous = _chunk;
        _chunk = chunk;
        _cur = reinterpret_cast<char *>(chunk + 1);
        _end = reinterpret_cast<char *>(chunk) + chunk->size;
        // Sizes double from the requested size, not from a larger pooled chunk's size: a 4256-byte
        // first request plans 8512 next.
        _nextChunkSize = size * 2;
    }

    Chunk *_chunk = nullptr;
    char *_cur = nullptr;
    char *_end = nullptr;
    std::size_t _nextChunkSize;
};

} // namespace markdown_detail

using markdown_detail::Arena;

namespace {

// Whitespace of the inline rules: the ECMAScript set, without U+0085.
inline bool isEcmaSpace(char16_t c)
{
    return c != 0x0085 && isTrimmedSpace(c);
}

// Whitespace of the block rules.
inline bool isBlockSpace(char16_t c)
{
    return isTrimmedSpace(c);
}

inline bool isWordChar(char16_t c)
{
    // Only ASCII letters, digits and "_" count, so an underscore after a non-ASCII letter is not
    // preceded by a word character.
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}

inline bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

inline const char16_t *chars(QStringView s)
{
    return reinterpret_cast<const char16_t *>(s.utf16());
}

qsizetype leadingBlockSpace(QStringView line)
{
    const char16_t *d = chars(line);
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n && isBlockSpace(d[i]))
        ++i;
    return i;
}

bool isBlank(QStringView line)
{
    return leadingBlockSpace(line) == line.size();
}

bool startsWithFence(QStringView line)
{
    // Only three backticks at the line's very start are checked; longer fences and text after them
    // match too.
    return line.size() >= 3 && line[0] == u'`' && line[1] == u'`' && line[2] == u'`';
}

// A line that, without its leading whitespace, starts with "> ". Gives the offset of the text
// after the marker and its one space, or -1.
qsizetype quoteContentStart(QStringView line)
{
    const qsizetype ws = leadingBlockSpace(line);
    // The space after ">" is required, so ">text" is not a quote line.
    if (ws + 1 < line.size() && line[ws] == u'>' && line[ws + 1] == u' ')
        return ws + 2;
    return -1;
}

struct ListLine
{
    qsizetype indent = 0;
    qsizetype contentStart = 0;
    qint64 number = 0;
};

bool bulletLine(QStringView line, ListLine &out)
{
    const qsizetype ws = leadingBlockSpace(line);
    // Only "-" followed by a space is a bullet. Example: "  - a" gives indent 2 and content from
    // 4.
    if (ws + 1 < line.size() && line[ws] == u'-' && line[ws + 1] == u' ') {
        out.indent = ws;
        out.contentStart = ws + 2;
        return true;
    }
    return false;
}

// "^(\s*)(\d+)\.\s"; a written number beyond the 64-bit range reads as the largest one.
bool orderedLine(QStringView line, ListLine &out)
{
    const char16_t *d = chars(line);
    const qsizetype n = line.size();
    qsizetype i = 0;
    while (i < n && isEcmaSpace(d[i]))
        ++i;
    const qsizetype digits = i;
    qint64 value = 0;
    while (i < n && isDigit(d[i])) {
        const int digit = d[i] - u'0';
        // Saturates instead of overflowing; once at the maximum the value stays there for further
        // digits.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            value = std::numeric_limits<qint64>::max();
        else
            value = value * 10 + digit;
        ++i;
    }
    // A digit run, a "." and one whitespace character are all required, so "1." alone at the end
    // of a line is not an item. The content starts after that one whitespace character.
    if (i == digits || i + 1 >= n || d[i] != u'.' || !isEcmaSpace(d[i + 1]))
        return false;
    out.indent = digits;
    out.contentStart = i + 2;
    out.number = value;
    return true;
}

bool isRuleFrom(QStringView line, qsizetype ws)
{
    const char16_t *d = chars(line);
    // Callers pass ws below the line's size, so this read is in range.
    const char16_t c = d[ws];
    if (c != u'-' && c != u'*' && c != u'_')
        return false;
    qsizetype end = line.size();
    // Trailing whitespace is ignored, but every remaining character must equal the first. "---  "
    // is a rule, "- - -" is not, and "**" is too short.
    while (end > ws && isBlockSpace(d[end - 1]))
        --end;
    if (end - ws < 3)
        return false;
    for (qsizetype i = ws + 1; i < end; ++i) {
        if (d[i] != c)
            return false;
    }
    return true;
}

enum class LineKind { Blank, Rule, Fence, Quote, Heading, List, Text };

LineKind classify(QStringView line, bool quotesAllowed)
{
    const qsizetype n = line.size();
    const char16_t *d = chars(line);
    const qsizetype ws = leadingBlockSpace(line);
    if (ws == n)
        return LineKind::Blank;
    const char16_t c = d[ws];
    // Rules are tested before lists and paragraphs, so "---" and "***" become rules. Fences and
    // headings count only at column 0, so "  # x" is text. Beyond the quote depth limit, "> x"
    // falls through to text.
    if (isRuleFrom(line, ws))
        return LineKind::Rule;
    if (ws == 0 && c == u'`' && startsWithFence(line))
        return LineKind::Fence;
    if (quotesAllowed && c == u'>' && ws + 1 < n && d[ws + 1] == u' ')
        return LineKind::Quote;
    if (ws == 0 && c == u'#')
        return LineKind::Heading;
    if (c == u'-' && ws + 1 < n && d[ws + 1] == u' ')
        return LineKind::List;
    ListLine ordered;
    if (isDigit(c) && orderedLine(line, ordered))
        return LineKind::List;
    return LineKind::Text;
}

qint64 saturatingAdd(qint64 a, qint64 b)
{
    qint64 sum;
    // A sum past the 64-bit range gives the largest value instead.
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<qint64>::max();
    return sum;
}

} // namespace

struct MarkdownParser::Context
{
    Arena &arena;
    // Shared with parse as per-thread scratch; blockquotes append their inner lines at its end.
    std::vector<QStringView> &lines;
    // Elements under construction. Each parser records the stack size first and collects
    // everything above it with finish, so nested levels never mix.
    std::vector<const MarkdownElement *> &stack;

    template <typename T>
    ElementList<T> finish(std::size_t base)
    {
        // Copies the entries above base into an arena array and pops them. Zero entries give an
        // empty list with no allocation.
        const std::size_t count = stack.size() - base;
        if (count == 0)
            return {};
        auto **items = static_cast<const T **>(arena.allocate(sizeof(const T *) * count, alignof(const T *)));
        for (std::size_t k = 0; k < count; ++k)
            items[k] = static_cast<const T *>(stack[base + k]);
        stack.resize(base);
        return ElementList<T>(items, qsizetype(count));
    }

    // The lines [first, end) joined with the separator. Lines that follow each other in the
    // parsed text with "\n" between them are returned as one view when the separator is "\n".
    QStringView join(qsizetype first, qsizetype end, char16_t separator)
    {
        if (end - first == 1)
            return lines[first];
        if (end <= first)
            return QStringView(u"", 0);
        // Consecutive lines of the source sit one "\n" apart, so their span already is the joined
        // text. Lines taken from "> a\n> b" lose their markers, are not adjacent, and are copied.
        if (separator == u'\n') {
            bool contiguous = true;
            for (qsizetype k = first; k + 1 < end && contiguous; ++k)
                contiguous = lines[k + 1].data() == lines[k].data() + lines[k].size() + 1;
            if (contiguous) {
                const QChar *begin = lines[first].data();
                const QChar *stop = lines[end - 1].data() + lines[end - 1].size();
                return QStringView(begin, stop - begin);
            }
        }
        // The total is the separators plus the line lengths: "ab" and "c" joined with " " need 4
        // characters, "ab c".
        qsizetype total = end - first - 1;
        for (qsizetype k = first; k < end; ++k)
            total += lines[k].size();
        char16_t *out = arena.allocateChars(total);
        char16_t *p = out;
        for (qsizetype k = first; k < end; ++k) {
            if (k != first)
                *p++ = separator;
            const qsizetype size = lines[k].size();
            std::memcpy(p, lines[k].utf16(), std::size_t(size) * 2);
            p += size;
        }
        return QStringView(out, total);
    }
};

const HorizontalRuleElement *HorizontalRuleElement::instance()
{
    // One static rule, outside any arena, serves every parse, so all rules share one pointer.
    static const HorizontalRuleElement rule;
    return &rule;
}

QString toString(EmphasisType type)
{
    switch (type) {
    case EmphasisType::italic:
        return QStringLiteral("EmphasisType.italic");
    case EmphasisType::bold:
        return QStringLiteral("EmphasisType.bold");
    case EmphasisType::boldItalic:
        return QStringLiteral("EmphasisType.boldItalic");
    }
    // Reached only for a value outside the enumeration; the result is an empty string.
    return QString();
}

bool MarkdownParser::_isWordChar(QStringView character)
{
    // Only the first code unit of the view is examined.
    return !character.isEmpty() && isWordChar(character[0].unicode());
}

bool MarkdownParser::_isHorizontalRule(QStringView line)
{
    const qsizetype ws = leadingBlockSpace(line);
    return ws < line.size() && isRuleFrom(line, ws);
}

MarkdownBlockList MarkdownParser::parse(const QString &text)
{
    // Reused across parses on the same thread to avoid reallocating per call; they are cleared
    // below before use.
    thread_local std::vector<QStringView> lines;
    thread_local std::vector<const MarkdownElement *> stack;

    auto arena = std::make_shared<Arena>(text);
    Context ctx{*arena, lines, stack};
    lines.clear();
    stack.clear();

    const QStringView all(arena->source);
    qsizetype start = 0;
    // Splits on "\n" only: a "\r" stays at the end of its line, and a trailing "\n" yields a final
    // empty line, so "a\n" gives "a" and "".
    for (;;) {
        const qsizetype newline = all.indexOf(u'\n', start);
        if (newline < 0) {
            lines.push_back(all.sliced(start));
            break;
        }
        lines.push_back(all.sliced(start, newline - start));
        start = newline + 1;
    }

    MarkdownBlockList result;
    result._blocks = _parseLines(ctx, 0, qsizetype(lines.size()), 0);
    // Handing the arena to the result keeps every element and view alive as long as the result is.
    result._arena = std::move(arena);

    // Keep the scratch space of ordinary texts, not of one huge one.
    if (lines.capacity() > (1u << 18)) {
        lines.clear();
        lines.shrink_to_fit();
    }
    if (stack.capacity() > (1u << 18)) {
        stack.clear();
        stack.shrink_to_fit();
    }
    return result;
}

BlockElements MarkdownParser::_parseLines(Context &ctx, qsizetype first, qsizetype end, int depth)
{
    const std::size_t base = ctx.stack.size();
    // Past the depth limit, quote lines are read as text, which bounds the recursion.
    const bool quotesAllowed = depth < maxQuoteDepth;
    qsizetype i = first;
    while (i < end) {
        const QStringView line = ctx.lines[i];
        switch (classify(line, quotesAllowed)) {
        case LineKind::Blank:
            ++i;
            break;
        case LineKind::Rule:
            ctx.stack.push_back(HorizontalRuleElement::instance());
            ++i;
            break;
        case LineKind::Fence: {
            const auto r = _parseCodeBlock(ctx, i, end);
            ctx.stack.push_back(r.element);
            // Every block parser returns the index of its last consumed line, so the scan resumes
            // after it.
            i = r.endIndex + 1;
            break;
        }
        case LineKind::Quote: {
            const auto r = _parseBlockquote(ctx, i, end, depth);
            ctx.stack.push_back(r.element);
            i = r.endIndex + 1;
            break;
        }
        case LineKind::Heading:
            ctx.stack.push_back(_parseHeading(ctx, line));
            ++i;
            break;
        case LineKind::List:
            i = _parseNestedList(ctx, i, end) + 1;
            break;
        case LineKind::Text: {
            const auto r = _parseParagraph(ctx, i, end, depth);
            ctx.stack.push_back(r.element);
            i = r.endIndex + 1;
            break;
        }
        }
    }
    return ctx.finish<BlockElement>(base);
}

MarkdownParser::ParseResult<CodeBlockElement> MarkdownParser::_parseCodeBlock(Context &ctx, qsizetype index,
                                                                               qsizetype end)
{
    qsizetype closing = index + 1;
    // Any later line starting with three backticks at column 0 closes the block. An unclosed block
    // runs to the end of the range, and the fence lines are left out of the code.
    while (closing < end && !startsWithFence(ctx.lines[closing]))
        ++closing;
    const QStringView code = ctx.join(index + 1, closing, u'\n');
    const qsizetype endIndex = closing < end ? closing : end - 1;
    return {ctx.arena.make<CodeBlockElement>(code), endIndex};
}

MarkdownParser::ParseResult<BlockquoteElement> MarkdownParser::_parseBlockquote(Context &ctx, qsizetype index,
                                                                                 qsizetype end, int depth)
{
    // The stripped inner lines are appended past the current end of the line table, parsed there
    // one level deeper, then truncated away.
    const qsizetype innerFirst = qsizetype(ctx.lines.size());
    qsizetype last = index;
    qsizetype j = index;
    while (j < end) {
        const QStringView line = ctx.lines[j];
        const qsizetype content = quoteContentStart(line);
        if (content >= 0) {
            ctx.lines.push_back(line.sliced(content));
            last = j;
            ++j;
        } else if (j + 1 < end && isBlank(line) && quoteContentStart(ctx.lines[j + 1]) >= 0) {
            ctx.lines.push_back(line);
            ++j;
        } else {
            break;
        }
    }
    const BlockElements children = _parseLines(ctx, innerFirst, qsizetype(ctx.lines.size()), depth + 1);
    ctx.lines.resize(std::size_t(innerFirst));
    return {ctx.arena.make<BlockquoteElement>(children), last};
}

const HeadingElement *MarkdownParser::_parseHeading(Context &ctx, QStringView line)
{
    qsizetype level = 0;
    // The level is the count of leading "#"s with no upper bound, and one following space is
    // skipped: "#x" is level 1 with text "x".
    while (level < line.size() && line[level] == u'#')
        ++level;
    qsizetype textStart = level;
    if (textStart < line.size() && line[textStart] == u' ')
        ++textStart;
    return ctx.arena.make<HeadingElement>(level, _parseInline(ctx, line.sliced(textStart), 0));
}

qsizetype MarkdownParser::_parseNestedList(Context &ctx, qsizetype index, qsizetype end)
{
    // Numbering carries over between consecutive ordered blocks of one list run.
    qint64 nextNumber = 1;
    bool lastWasOrdered = false;
    qsizetype j = index;

    // The items of one block: its first line and every following line of the same kind and
    // indentation, blank lines skipped. Leaves j at the line that ends the block.
    auto blockItems = [&](QStringView firstLine, const ListLine &first, bool (*sameKind)(QStringView, ListLine &)) {
        const std::size_t itemsBase = ctx.stack.size();
        ctx.stack.push_back(
            ctx.arena.make<ListItemElement>(_parseInline(ctx, firstLine.sliced(first.contentStart), 0)));
        ++j;
        while (j < end) {
            const QStringView next = ctx.lines[j];
            if (isBlank(next)) {
                ++j;
                continue;
            }
            ListLine item;
            // Blank lines are skipped. A line of another kind or indent ends the block: after "-
            // a", the line "  - b" starts a new block at level 1.
            if (!sameKind(next, item) || item.indent != first.indent)
                break;
            ctx.stack.push_back(
                ctx.arena.make<ListItemElement>(_parseInline(ctx, next.sliced(item.contentStart), 0)));
            ++j;
        }
        return ctx.finish<ListItemElement>(itemsBase);
    };

    while (j < end) {
        const QStringView line = ctx.lines[j];
        if (isBlank(line)) {
            ++j;
            continue;
        }
        ListLine first;
        if (bulletLine(line, first)) {
            const QStringView content = line.sliced(first.contentStart);
            // "- [ ] x" and "- [x] x" become single task items that are never grouped into a
            // block. The item text starts after the 4 characters of the box and the character that
            // follows it.
            if (content.size() > 3 && content[0] == u'[' && content[2] == u']'
                && (content[1] == u' ' || content[1] == u'x' || content[1] == u'X')) {
                const bool checked = content[1] != u' ';
                // Every line, also one inside a quote, is a view into the parsed text.
                const qsizetype boxOffset = content.data() - QStringView(ctx.arena.source).data();
                ctx.stack.push_back(ctx.arena.make<TaskListItemElement>(
                    checked, _parseInline(ctx, content.sliced(4), 0), boxOffset));
                lastWasOrdered = false;
                ++j;
                continue;
            }
            const auto items = blockItems(line, first, bulletLine);
            ctx.stack.push_back(ctx.arena.make<ListBlockElement>(items, first.indent / 2));
            lastWasOrdered = false;
            continue;
        }
        if (orderedLine(line, first)) {
            // The written number counts only for the first ordered block after a non-ordered one.
            // Example: "5. a", "6. b", "  1. c" gives the indented block the start 7.
            const qint64 startNumber = lastWasOrdered ? nextNumber : first.number;
            const auto items = blockItems(line, first, orderedLine);
            ctx.stack.push_back(ctx.arena.make<OrderedListBlockElement>(items, first.indent / 2, startNumber));
            nextNumber = saturatingAdd(startNumber, items.size());
            lastWasOrdered = true;
            continue;
        }
        // Any other non-blank line ends the list run.
        break;
    }
    // j is the first line not consumed, so j - 1 is the last consumed one, possibly a skipped
    // blank line.
    return j - 1;
}

MarkdownParser::ParseResult<ParagraphElement> MarkdownParser::_parseParagraph(Context &ctx, qsizetype index,
                                                                               qsizetype end, int depth)
{
    const bool quotesAllowed = depth < maxQuoteDepth;
    qsizetype next = index + 1;
    // Following text lines continue the paragraph and are joined with spaces; any other line kind
    // ends it.
    while (next < end && classify(ctx.lines[next], quotesAllowed) == LineKind::Text)
        ++next;
    const QStringView text = ctx.join(index, next, u' ');
    return {ctx.arena.make<ParagraphElement>(_parseInline(ctx, text, 0)), next - 1};
}

// ---- Inline level ----

namespace {

// The largest value keeps a not-found answer valid for every later position under the Cursor test.
constexpr qsizetype NotFound = std::numeric_limits<qsizetype>::max();

// Characters that may start an inline construct.
struct SpecialTable
{
    // Only ASCII characters are looked up: special marks those that may open an inline construct,
    // urlStop those that end a bare address.
    bool special[128] = {};
    bool urlStop[128] = {};
    constexpr SpecialTable()
    {
        special[int('h')] = special[int('*')] = special[int('_')] = special[int('`')] = special[int('[')] = true;
        for (int c = 0x09; c <= 0x0D; ++c)
            urlStop[c] = true;
        urlStop[int(' ')] = urlStop[int('*')] = urlStop[int('`')] = urlStop[int('[')] = urlStop[int(']')] = true;
        urlStop[int('(')] = urlStop[int(')')] = urlStop[int('<')] = urlStop[int('>')] = true;
    }
};
constexpr SpecialTable table;

inline bool isUrlStop(char16_t c)
{
    return c < 128 ? table.urlStop[c] : isEcmaSpace(c);
}

// The first answer at or after a position, for queries whose positions never go back.
struct Cursor
{
    qsizetype from = -1;
    qsizetype found = NotFound;

    template <typename Find>
    qsizetype query(qsizetype position, Find &&find)
    {
        // The answer is the first match at or after from, so nothing matches between from and
        // found, and found stays correct for any position in that span. Example: found 20 from 5;
        // a query at 12 returns 20 without scanning, while one at 21 scans again.
        if (from >= 0 && position >= from && found >= position)
            return found;
        from = position;
        found = find(position);
        return found;
    }
};


// Unicode default lower-casing, independent of locale. QString::toLower applies the full
// context-free mappings; the one context-dependent default mapping, Final_Sigma, is added here.
bool isCased(char32_t c)
{
    // Category tests come first; the table below adds the remaining cased letters.
    if (QChar::isLower(c) || QChar::isUpper(c) || QChar::isTitleCase(c))
        return true;
    // Other_Lowercase and Other_Uppercase letters that are not in Ll or Lu.
    static constexpr char32_t ranges[][2] = {
        {0x00AA, 0x00AA}, {0x00BA, 0x00BA}, {0x02B0, 0x02B8}, {0x02C0, 0x02C1}, {0x02E0, 0x02E4},
        {0x0345, 0x0345}, {0x037A, 0x037A}, {0x1D2C, 0x1D6A}, {0x1D78, 0x1D78}, {0x1D9B, 0x1DBF},
        {0x2071, 0x2071}, {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2160, 0x217F}, {0x24B6, 0x24E9},
        {0x2C7C, 0x2C7D}, {0xA69C, 0xA69D}, {0xA770, 0xA770}, {0xA7F8, 0xA7F9}, {0xAB5C, 0xAB5F},
    };
    for (const auto &r : ranges) {
        if (c >= r[0] && c <= r[1])
            return true;
    }
    return false;
}

bool isCaseIgnorable(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    // Word_Break MidLetter, MidNumLet and Single_Quote.
    static constexpr char32_t mid[] = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F, 0x05F4, 0x2018, 0x2019,
                                       0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
    return std::find(std::begin(mid), std::end(mid), c) != std::end(mid);
}

// Whether a cased letter, past case-ignorable ones, stands before (step -1) or after (step +1)
// the code unit at `at`.
bool casedLetterBeside(QStringView s, qsizetype at, int step)
{
    qsizetype k = at + step;
    while (k >= 0 && k < s.size()) {
        char32_t c = s[k].unicode();
        // A surrogate pair is read as one code point in either direction, so supplementary letters
        // are tested whole.
        if (step > 0 && QChar::isHighSurrogate(c) && k + 1 < s.size() && s[k + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(s[k], s[k + 1]);
            k += 2;
        } else if (step < 0 && QChar::isLowSurrogate(c) && k > 0 && s[k - 1].isHighSurrogate()) {
            c = QChar::surrogateToUcs4(s[k - 1], s[k]);
            k -= 2;
        } else {
            k += step;
        }
        if (isCased(c))
            return true;
        if (!isCaseIgnorable(c))
            return false;
    }
    return false;
}

QString defaultLowerCase(QStringView s)
{
    constexpr char16_t capitalSigma = 0x03A3;
    // Without a capital sigma the plain lower-casing is enough.
    if (!s.contains(QChar(capitalSigma)))
        return s.toString().toLower();
    QString out;
    out.reserve(s.size());
    qsizetype from = 0;
    for (qsizetype k = 0; k < s.size(); ++k) {
        if (s[k] != QChar(capitalSigma))
            continue;
        out += s.sliced(from, k - from).toString().toLower();
        // A sigma with a cased letter before it and none after it, skipping case-ignorable
        // characters, takes the final form.
        const bool final = casedLetterBeside(s, k, -1) && !casedLetterBeside(s, k, +1);
        out += QChar(final ? char16_t(0x03C2) : char16_t(0x03C3));
        from = k + 1;
    }
    out += s.sliced(from).toString().toLower();
    return out;
}

// The note file a wikilink points to: ".md" appended unless the name already ends with it in any
// case, spaces turned into "-", then the whole lower-cased.
QStringView wikilinkFileName(Arena &arena, QStringView name)
{
    const qsizetype size = name.size();
    // The suffix test ignores case, so "Note.MD" keeps its own suffix, which is then lower-cased.
    const bool hasSuffix = size >= 3 && name.sliced(size - 3).compare(u".md", Qt::CaseInsensitive) == 0;
    const qsizetype total = size + (hasSuffix ? 0 : 3);
    bool ascii = true;
    for (QChar c : name)
        ascii = ascii && c.unicode() < 128;
    // ASCII names are mapped straight into arena memory. Example: "My Note" becomes "my-note.md".
    if (ascii) {
        char16_t *out = arena.allocateChars(total);
        for (qsizetype k = 0; k < size; ++k) {
            const char16_t c = name[k].unicode();
            out[k] = c == u' ' ? u'-' : (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
        }
        if (!hasSuffix)
            std::memcpy(out + size, u".md", 3 * sizeof(char16_t));
        return QStringView(out, total);
    }
    QString joined = name.toString();
    if (!hasSuffix)
        joined += QStringLiteral(".md");
    joined.replace(u' ', u'-');
    const QString lowered = defaultLowerCase(joined);
    // The result is copied into the arena because the view must outlive the local string.
    char16_t *out = arena.allocateChars(lowered.size());
    std::memcpy(out, lowered.utf16(), std::size_t(lowered.size()) * sizeof(char16_t));
    return QStringView(out, lowered.size());
}
} // namespace

namespace markdown_detail {

struct InlineScanner
{
    MarkdownParser::Context &ctx;
    QStringView text;
    const char16_t *d;
    qsizetype n;
    int depth;

    // Each marker and run length needs its own cursor, because searches for different run lengths
    // give different answers.
    Cursor closers[2][3]; // ['*', '_'][run length - 1]
    Cursor backtick;
    Cursor bracket;
    Cursor paren;
    Cursor doubleBracket;

    qsizetype nextChar(Cursor &cursor, qsizetype from, char16_t c)
    {
        return cursor.query(from, [&](qsizetype i) {
            for (; i < n; ++i) {
                if (d[i] == c)
                    return i;
            }
            return NotFound;
        });
    }

    // The first position j >= from where a closing run of at least `count` markers begins.
    qsizetype findCloser(char16_t marker, qsizetype count, qsizetype from)
    {
        Cursor &cursor = closers[marker == u'_'][count - 1];
        return cursor.query(from, [&](qsizetype j) {
            while (j + count <= n) {
                if (d[j] != marker) {
                    ++j;
                    continue;
                }
                // Only the first count stars of a run are counted, and a shorter run is skipped
                // whole. With count 2 in "a*b**", the lone star at 1 is passed and 3 is returned.
                if (marker == u'*') {
                    qsizetype e = j;
                    while (e < n && e - j < count && d[e] == u'*')
                        ++e;
                    if (e - j >= count)
                        return j;
                    j = e;
                    continue;
                }
                qsizetype e = j;
                while (e < n && d[e] == u'_')
                    ++e;
                // An underscore closer must be followed by the end or a non-word character. j is
                // at least 1 here, because every search starts after the opener.
                if (e - j >= count && (e == n || !isWordChar(d[e]))) {
                    if (isWordChar(d[j - 1]))
                        return j;
                    // Without a word character before the run, a run longer than count closes one
                    // position in, leaving its first underscore as text.
                    if (j + 1 + count <= e)
                        return j + 1;
                }
                j = e;
            }
            return NotFound;
        });
    }

    InlineElementList nested(QStringView inner);
    const InlineElement *_parseEmphasis(qsizetype position, qsizetype &endIndex);
    const InlineElement *_parseCodeSpan(qsizetype position, qsizetype &endIndex);
    const InlineElement *_parseLink(qsizetype position, qsizetype &endIndex);
    const InlineElement *_parseWikilink(qsizetype position, qsizetype &endIndex);
    qsizetype bareAddressEnd(qsizetype position) const;
    InlineElementList run();
};

InlineElementList InlineScanner::nested(QStringView inner)
{
    // At the depth limit the inner text becomes one plain text element, which bounds the
    // recursion.
    if (depth + 1 < MarkdownParser::maxInlineDepth)
        return MarkdownParser::_parseInline(ctx, inner, depth + 1);
    if (inner.isEmpty())
        return {};
    const std::size_t base = ctx.stack.size();
    ctx.stack.push_back(ctx.arena.make<TextElement>(inner));
    return ctx.finish<InlineElement>(base);
}

const InlineElement *InlineScanner::_parseEmphasis(qsizetype position, qsizetype &endIndex)
{
    const char16_t marker = d[position];
    qsizetype count = 0;
    // Four or more markers are not an opener. The scanner then moves on by one character, so a
    // later marker of the same run can still open.
    while (position + count < n && count < 4 && d[position + count] == marker)
        ++count;
    if (count > 3)
        return nullptr;
    const qsizetype after = position + count;
    // An underscore opener needs no word character before it and a word character after it, so
    // "snake_case" stays text.
    if (marker == u'_') {
        if (position > 0 && isWordChar(d[position - 1]))
            return nullptr;
        if (after >= n || !isWordChar(d[after]))
            return nullptr;
    }
    const qsizetype closing = findCloser(marker, count, after);
    if (closing == NotFound)
        return nullptr;
    const InlineElementList children = nested(text.sliced(after, closing - after));
    // endIndex is the closer's last marker: "*a*" gives children "a" and endIndex 2.
    endIndex = closing + count - 1;
    const auto type = count == 1 ? EmphasisType::italic : count == 2 ? EmphasisType::bold : EmphasisType::boldItalic;
    return ctx.arena.make<EmphasisElement>(type, children);
}

const InlineElement *InlineScanner::_parseCodeSpan(qsizetype position, qsizetype &endIndex)
{
    // The span runs to the next backtick, and its content is kept raw, with no inline parsing.
    const qsizetype closing = nextChar(backtick, position + 1, u'`');
    if (closing == NotFound)
        return nullptr;
    endIndex = closing;
    return ctx.arena.make<CodeSpanElement>(text.sliced(position + 1, closing - position - 1));
}

const InlineElement *InlineScanner::_parseLink(qsizetype position, qsizetype &endIndex)
{
    const qsizetype close = nextChar(bracket, position + 1, u']');
    // The label ends at the first "]" and must be followed at once by "(". The address ends at the
    // first ")", so "[a](b)" gives address "b" and label "a".
    if (close == NotFound || close + 1 >= n || d[close + 1] != u'(')
        return nullptr;
    const qsizetype closeParen = nextChar(paren, close + 2, u')');
    if (closeParen == NotFound)
        return nullptr;
    const InlineElementList label = nested(text.sliced(position + 1, close - position - 1));
    endIndex = closeParen;
    return ctx.arena.make<LinkElement>(text.sliced(close + 2, closeParen - close - 2), label);
}

const InlineElement *InlineScanner::_parseWikilink(qsizetype position, qsizetype &endIndex)
{
    const qsizetype close = doubleBracket.query(position + 2, [&](qsizetype i) {
        for (; i + 1 < n; ++i) {
            if (d[i] == u']' && d[i + 1] == u']')
                return i;
        }
        return NotFound;
    });
    // "[[]]" is no link. After a failed wikilink the scanner moves on one character, so the second
    // "[" can still open a plain link.
    if (close == NotFound || close == position + 2)
        return nullptr;
    const QStringView inner = text.sliced(position + 2, close - position - 2);
    endIndex = close + 1;

    QStringView url;
    QStringView label = inner;
    // A leading "!" keeps the raw inner text as the address and drops the "!" from the label.
    // Otherwise "[[My Note]]" points to "my-note.md", labelled "My Note". Labels are plain text,
    // not parsed further.
    if (inner[0] == u'!') {
        url = inner;
        label = inner.sliced(1);
    } else {
        url = wikilinkFileName(ctx.arena, inner);
    }
    const std::size_t base = ctx.stack.size();
    ctx.stack.push_back(ctx.arena.make<TextElement>(label));
    return ctx.arena.make<LinkElement>(url, ctx.finish<InlineElement>(base));
}

// "https?://[^\s*`[\]()<>]+" anchored at the position: the end of the match, or -1.
qsizetype InlineScanner::bareAddressEnd(qsizetype position) const
{
    if (position + 7 >= n || d[position + 1] != u't' || d[position + 2] != u't' || d[position + 3] != u'p')
        return -1;
    qsizetype k = position + 4;
    if (d[k] == u's')
        ++k;
    if (k + 2 >= n || d[k] != u':' || d[k + 1] != u'/' || d[k + 2] != u'/')
        return -1;
    k += 3;
    qsizetype e = k;
    while (e < n && !isUrlStop(d[e]))
        ++e;
    return e > k ? e : -1;
}

InlineElementList InlineScanner::run()
{
    const std::size_t base = ctx.stack.size();
    qsizetype pending = 0;
    qsizetype i = 0;
    // pending marks the start of text not yet emitted, which becomes one text element when an
    // element or the end follows.
    auto flush = [&](qsizetype upTo) {
        if (upTo > pending)
            ctx.stack.push_back(ctx.arena.make<TextElement>(text.sliced(pending, upTo - pending)));
    };
    while (i < n) {
        const char16_t c = d[i];
        // Most characters cannot open anything and are passed in one test.
        if (c >= 128 || !table.special[c]) {
            ++i;
            continue;
        }
        const InlineElement *element = nullptr;
        qsizetype endIndex = i;
        switch (c) {
        case u'h': {
            const qsizetype e = bareAddressEnd(i);
            if (e > 0) {
                const QStringView url = text.sliced(i, e - i);
                const std::size_t labelBase = ctx.stack.size();
                ctx.stack.push_back(ctx.arena.make<TextElement>(url));
                const InlineElementList label = ctx.finish<InlineElement>(labelBase);
                element = ctx.arena.make<LinkElement>(url, label);
                endIndex = e - 1;
            }
            break;
        }
        case u'*':
        case u'_':
            element = _parseEmphasis(i, endIndex);
            break;
        case u'`':
            element = _parseCodeSpan(i, endIndex);
            break;
        case u'[':
            if (i + 1 < n && d[i + 1] == u'[')
                element = _parseWikilink(i, endIndex);
            else
                element = _parseLink(i, endIndex);
            break;
        default:
            break;
        }
        // A failed attempt leaves its character in the pending text.
        if (!element) {
            ++i;
            continue;
        }
        // The element's own children were built above the stack's current top and already
        // taken off it, so the pending text goes in before it here.
        flush(i);
        ctx.stack.push_back(element);
        i = endIndex + 1;
        pending = i;
    }
    flush(n);
    return ctx.finish<InlineElement>(base);
}

} // namespace markdown_detail

InlineElementList MarkdownParser::_parseInline(Context &ctx, QStringView text, int depth)
{
    if (text.isEmpty())
        return {};
    // Each text gets fresh cursors, because their cached positions hold only within one text.
    markdown_detail::InlineScanner scanner{ctx, text, chars(text), text.size(), depth, {}, {}, {}, {}, {}};
    return scanner.run();
}
