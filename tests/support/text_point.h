#pragma once

#include "markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// The point of `to` just before the first `text` shown in the markdown view (or just after it),
// where a press or drag of the pointer lands on that place of the text.
inline QPoint textPoint(const QWidget &to, const MarkdownWidget &view, const QString &text, bool after = false)
{
    const QTextDocument &doc = *view.document().textDocument();
    const QTextCursor found = doc.find(text);
    const int position = after ? found.selectionEnd() : found.selectionStart();
    const QTextBlock block = doc.findBlock(position);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    const QPointF inDocument = doc.documentLayout()->blockBoundingRect(block).topLeft()
        + QPointF(line.cursorToX(inBlock) + (after ? -1 : 1), line.y() + line.height() / 2);
    return view.mapTo(&to, (inDocument + QPointF(view.padding().left(), view.padding().top())).toPoint());
}
