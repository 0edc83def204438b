#pragma once

// Parsing a text that changes a little between calls, as a streaming reply grows at its end.
//
// MarkdownIncrementalParser gives exactly the blocks that MarkdownParser::parse gives for the
// whole text, but cuts the text into pieces at lines where a top-level block is sure to start and
// keeps the parse of every piece that lies before the first changed character. A reply that
// grows is therefore parsed again only from the start of its last few blocks.

#include "markdown_parser.h"

#include <QString>

#include <memory>
#include <vector>

// The top-level blocks of one text, possibly from several parses. Cheap to copy; every element
// it lists lives as long as any copy does. Unchanged pieces of a text keep their elements from
// one snapshot to the next, so equal pointers mean equal blocks.
class MarkdownBlocks
{
public:
    MarkdownBlocks();

    BlockElements blocks() const;
    qsizetype size() const { return qsizetype(_data->blocks.size()); }
    bool isEmpty() const { return _data->blocks.empty(); }
    const BlockElement *at(qsizetype i) const { return _data->blocks[std::size_t(i)]; }

private:
    friend class MarkdownIncrementalParser;
    struct Data
    {
        std::vector<MarkdownBlockList> parses; // keep the elements alive
        std::vector<const BlockElement *> blocks;
    };
    std::shared_ptr<const Data> _data;
};

class MarkdownIncrementalParser
{
public:
    // The blocks of `text`, equal to MarkdownParser::parse(text).
    MarkdownBlocks parse(const QString &text);

private:
    enum class LineKind : quint8 { blank, fence, quote, list, other };

    struct Line
    {
        qsizetype offset; // of its first character
        LineKind kind;
    };

    // A piece of the text parsed on its own, from its first line to the next piece's.
    struct Piece
    {
        qsizetype line;
        MarkdownBlockList blocks;
    };

    static LineKind _kindOf(QStringView line);
    // The blocks of the pieces, as the snapshot handed out.
    MarkdownBlocks _publish();
    // Whether the parse of the whole text starts a top-level block at `line`, so that the lines
    // before it parse alone to the blocks the whole text gives them.
    bool _startsPiece(qsizetype line, bool insideFence) const;

    QString _text;
    std::vector<Line> _lines;
    std::vector<Piece> _pieces;
    MarkdownBlocks _blocks;
};

// Whether two elements (and all they hold) are the same.
bool markdownEqual(const MarkdownElement *a, const MarkdownElement *b);
