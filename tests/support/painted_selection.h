#pragma once

// Where a markdown view paints its selection highlight, found by geometry: the view is grabbed
// and compared with a twin that shows the same text, as wide, without a selection. Every pixel
// that differs lies under the highlight (the highlight itself, or glyph edges blended over it).

#include "markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QImage>
#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cmath>
#include <optional>
#include <utility>

// The x of the caret place `position` in the view's coordinates.
inline qreal caretX(const MarkdownWidget &view, int position)
{
    const QTextDocument &doc = *view.document().textDocument();
    const QTextBlock block = doc.findBlock(position);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    return doc.documentLayout()->blockBoundingRect(block).left() + line.cursorToX(inBlock) + view.padding().left();
}

// The columns [left, right) that the view paints as selected on the line of the caret place
// `position`; none when it paints nothing there.
inline std::optional<std::pair<int, int>> paintedSelectionOnLine(MarkdownWidget &view, int position)
{
    MarkdownWidget twin(view.props());
    twin.setPalette(view.palette());
    twin.setFont(view.font());
    twin.resize(view.size());
    const QImage selected = view.grab().toImage();
    const QImage plain = twin.grab().toImage();
    if (selected.size() != plain.size())
        return std::nullopt;

    const QTextDocument &doc = *view.document().textDocument();
    const QTextBlock block = doc.findBlock(position);
    const QTextLine line = block.layout()->lineForTextPosition(position - block.position());
    const qreal top = doc.documentLayout()->blockBoundingRect(block).top() + line.y() + view.padding().top();
    // A row inside the line at each edge: a highlight rounds its bottom up into the next line.
    const int first = int(std::ceil(top)) + 1;
    const int last = int(std::floor(top + line.height())) - 2;
    std::optional<std::pair<int, int>> extent;
    for (int y = std::max(first, 0); y <= std::min(last, selected.height() - 1); ++y) {
        for (int x = 0; x < selected.width(); ++x) {
            if (selected.pixel(x, y) == plain.pixel(x, y))
                continue;
            if (!extent)
                extent = std::pair(x, x + 1);
            extent->first = std::min(extent->first, x);
            extent->second = std::max(extent->second, x + 1);
        }
    }
    return extent;
}

// What is wrong with where the highlight starts (or ends) on the line of the caret place
// `position`: empty when it starts (or ends) there, to a pixel.
inline QString highlightEdgeMismatch(MarkdownWidget &view, int position, bool end)
{
    const auto painted = paintedSelectionOnLine(view, position);
    if (!painted)
        return QStringLiteral("no highlight on the line");
    const int edge = end ? painted->second : painted->first;
    const qreal x = caretX(view, position);
    if (qAbs(edge - x) <= 1)
        return {};
    return QStringLiteral("the highlight %1 at %2, the text at %3").arg(end ? "ends" : "starts").arg(edge).arg(x);
}

inline QString highlightStartMismatch(MarkdownWidget &view, int position)
{
    return highlightEdgeMismatch(view, position, false);
}

inline QString highlightEndMismatch(MarkdownWidget &view, int position)
{
    return highlightEdgeMismatch(view, position, true);
}
