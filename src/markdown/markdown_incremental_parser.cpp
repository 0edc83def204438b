/*
 * Reparses a changing Markdown text from the last piece that starts before the first changed
 * character. It keeps the previous text, a table of line offsets and kinds, and one separate parse
 * per piece. parse measures the shared prefix and drops the lines and pieces that reach past it.
 * It classifies the new lines, cuts the rest of the text where a blank line is followed by a fence
 * or other line outside a code block, and parses each piece. _publish then flattens all pieces
 * into a fresh shared snapshot. markdownEqual compares element trees by kind and by every field
 * they carry.
 */
#include "markdown_incremental_parser.h"

#include <algorithm>
#include <cstring>

namespace {

// How many characters two texts share at their start.
qsizetype commonPrefix(QStringView a, QStringView b)
{
    // Compares 256-character chunks with memcmp first, then character by character from the first
    // differing chunk. Two 1000-character texts differing at 530 pass the chunks at 0 and 256,
    // fail at 512, then stop the character loop at 530.
    const qsizetype size = std::min(a.size(), b.size());
    constexpr qsizetype chunk = 256;
    qsizetype i = 0;
    while (i + chunk <= size && std::memcmp(a.data() + i, b.data() + i, chunk * sizeof(QChar)) == 0)
        i += chunk;
    while (i < size && a[i] == b[i])
        ++i;
    return i;
}

template <typename T>
bool equalLists(ElementList<T> a, ElementList<T> b)
{
    // Lists of different lengths differ at once; otherwise each pair is compared in order,
    // recursing through markdownEqual.
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!markdownEqual(a[i], b[i]))
            return false;
    }
    return true;
}

} // namespace

MarkdownBlocks::MarkdownBlocks() : _data(std::make_shared<Data>())
{
}

BlockElements MarkdownBlocks::blocks() const
{
    // The view points into the snapshot's own vector, so it is valid only while this object or a
    // copy of it lives.
    return BlockElements(_data->blocks.data(), qsizetype(_data->blocks.size()));
}

MarkdownIncrementalParser::LineKind MarkdownIncrementalParser::_kindOf(QStringView line)
{
    // The parser itself says what the line starts when it stands alone.
    const MarkdownBlockList blocks = MarkdownParser::parse(line.toString());
    // A line of only whitespace parses to no block at all, which is how blank lines are
    // recognised.
    if (blocks.isEmpty())
        return LineKind::blank;
    // Only the first block's kind counts; headings, rules and paragraphs all become "other".
    switch (blocks[0]->kind()) {
    case MarkdownElement::Kind::CodeBlock:
        return LineKind::fence;
    case MarkdownElement::Kind::Blockquote:
        return LineKind::quote;
    case MarkdownElement::Kind::ListBlock:
    case MarkdownElement::Kind::OrderedListBlock:
    case MarkdownElement::Kind::TaskListItem:
        return LineKind::list;
    default:
        return LineKind::other;
    }
}

bool MarkdownIncrementalParser::_startsPiece(qsizetype line, bool insideFence) const
{
    // Outside a code block, a blank line ends a paragraph, and a quote or a list run ends at the
    // first line after blank ones that is not a quote or list line, just as it ends at the end
    // of a text; headings and rules are one line.
    if (insideFence || _lines[std::size_t(line - 1)].kind != LineKind::blank)
        return false;
    const LineKind kind = _lines[std::size_t(line)].kind;
    return kind == LineKind::fence || kind == LineKind::other;
}

MarkdownBlocks MarkdownIncrementalParser::parse(const QString &text)
{
    // Identical text with pieces already built returns the same snapshot, so every block pointer
    // stays the same.
    const qsizetype same = commonPrefix(_text, text);
    if (same == text.size() && same == _text.size() && !_pieces.empty())
        return _blocks;
    _text = text;
    // Clearing the lines makes the next call rebuild the whole line table from offset 0.
    if (_pieces.empty() || same == 0) {
        // Most texts are parsed once: one that shares nothing with the one before is parsed
        // whole, and cut into pieces only when it changes.
        _lines.clear();
        _pieces.assign(1, {0, MarkdownParser::parse(_text)});
        return _publish();
    }

    // A line is unchanged when its "\n" comes before the first changed character.
    std::size_t keptLines = _lines.empty() ? 0 : _lines.size() - 1;
    // Example: old "a\nb\nc" has line offsets 0, 2, 4. The new "a\nb\nX" shares 4 characters, so
    // the "\n" at 3 is unchanged and lines "a" and "b" stay. The new "a\nY" shares 2, so only "a"
    // stays and scanning restarts at offset 2.
    while (keptLines > 0 && _lines[keptLines].offset - 1 >= same)
        --keptLines;
    qsizetype offset = keptLines > 0 ? _lines[keptLines].offset : 0;
    _lines.resize(keptLines);
    const QStringView all(_text);
    for (;;) {
        const qsizetype newline = all.indexOf(u'\n', offset);
        const qsizetype end = newline < 0 ? all.size() : newline;
        // Each new line is classified by parsing it alone, so rescanning costs one small parse per
        // changed line.
        _lines.push_back({offset, _kindOf(all.sliced(offset, end - offset))});
        if (newline < 0)
            break;
        offset = newline + 1;
    }

    // Pieces that start on an unchanged line, after unchanged pieces, stay; the last of them is
    // parsed again with everything after it.
    std::size_t kept = _pieces.size();
    while (kept > 0 && _pieces[kept - 1].line != 0 && std::size_t(_pieces[kept - 1].line) >= keptLines)
        --kept;
    const qsizetype first = kept > 0 ? _pieces[kept - 1].line : 0;
    if (kept > 0)
        --kept;
    _pieces.resize(kept);

    auto addPiece = [&](qsizetype line, qsizetype endLine) {
        const qsizetype start = _lines[std::size_t(line)].offset;
        // The piece ends before the "\n" that precedes endLine, so no piece text ends with a
        // newline; the last piece runs to the end of the text.
        const qsizetype end =
            endLine < qsizetype(_lines.size()) ? _lines[std::size_t(endLine)].offset - 1 : all.size();
        _pieces.push_back({line, MarkdownParser::parse(_text.mid(start, end - start))});
    };
    qsizetype pieceStart = first;
    bool insideFence = false;
    for (qsizetype line = first + 1; line < qsizetype(_lines.size()); ++line) {
        // The state flips after each fence line. A piece always starts outside a code block, so
        // false is right at its first line.
        if (_lines[std::size_t(line - 1)].kind == LineKind::fence)
            insideFence = !insideFence;
        if (_startsPiece(line, insideFence)) {
            addPiece(pieceStart, line);
            pieceStart = line;
        }
    }
    addPiece(pieceStart, qsizetype(_lines.size()));
    return _publish();
}

MarkdownBlocks MarkdownIncrementalParser::_publish()
{
    // Every publish makes new Data, so snapshots handed out earlier keep their own block vector
    // unchanged.
    auto data = std::make_shared<MarkdownBlocks::Data>();
    data->parses.reserve(_pieces.size());
    std::size_t count = 0;
    for (const Piece &piece : _pieces)
        count += std::size_t(piece.blocks.size());
    data->blocks.reserve(count);
    for (const Piece &piece : _pieces) {
        // Each piece's parse list is stored with the snapshot so the elements it points at stay
        // alive.
        data->parses.push_back(piece.blocks);
        data->blocks.insert(data->blocks.end(), piece.blocks.begin(), piece.blocks.end());
    }
    // Stored as well as returned so an identical later text returns this same snapshot.
    _blocks._data = std::move(data);
    return _blocks;
}

bool markdownEqual(const MarkdownElement *a, const MarkdownElement *b)
{
    // Pointer equality settles kept pieces and the shared rule element without walking them.
    if (a == b)
        return true;
    if (!a || !b || a->kind() != b->kind())
        return false;
    using Kind = MarkdownElement::Kind;
    switch (a->kind()) {
    case Kind::Paragraph:
        return equalLists(static_cast<const ParagraphElement *>(a)->children(),
                          static_cast<const ParagraphElement *>(b)->children());
    case Kind::Heading: {
        const auto *x = static_cast<const HeadingElement *>(a);
        const auto *y = static_cast<const HeadingElement *>(b);
        return x->level() == y->level() && equalLists(x->children(), y->children());
    }
    case Kind::CodeBlock:
        return static_cast<const CodeBlockElement *>(a)->code() == static_cast<const CodeBlockElement *>(b)->code();
    case Kind::Blockquote:
        return equalLists(static_cast<const BlockquoteElement *>(a)->children(),
                          static_cast<const BlockquoteElement *>(b)->children());
    case Kind::HorizontalRule:
        return true;
    case Kind::ListBlock: {
        const auto *x = static_cast<const ListBlockElement *>(a);
        const auto *y = static_cast<const ListBlockElement *>(b);
        return x->level() == y->level() && equalLists(x->items(), y->items());
    }
    case Kind::OrderedListBlock: {
        const auto *x = static_cast<const OrderedListBlockElement *>(a);
        const auto *y = static_cast<const OrderedListBlockElement *>(b);
        return x->level() == y->level() && x->startNumber() == y->startNumber() && equalLists(x->items(), y->items());
    }
    case Kind::ListItem:
        return equalLists(static_cast<const ListItemElement *>(a)->children(),
                          static_cast<const ListItemElement *>(b)->children());
    case Kind::TaskListItem: {
        const auto *x = static_cast<const TaskListItemElement *>(a);
        const auto *y = static_cast<const TaskListItemElement *>(b);
        return x->checked() == y->checked() && equalLists(x->children(), y->children());
    }
    case Kind::Text:
        return static_cast<const TextElement *>(a)->text() == static_cast<const TextElement *>(b)->text();
    case Kind::Emphasis: {
        const auto *x = static_cast<const EmphasisElement *>(a);
        const auto *y = static_cast<const EmphasisElement *>(b);
        return x->type() == y->type() && equalLists(x->children(), y->children());
    }
    case Kind::CodeSpan:
        return static_cast<const CodeSpanElement *>(a)->code() == static_cast<const CodeSpanElement *>(b)->code();
    case Kind::Link: {
        const auto *x = static_cast<const LinkElement *>(a);
        const auto *y = static_cast<const LinkElement *>(b);
        return x->url() == y->url() && equalLists(x->children(), y->children());
    }
    }
    // Reached only for a kind that no case above handles.
    return false;
}
