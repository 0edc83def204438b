#pragma once

#include "markdown.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

// The point of the view at the caret place `position` of its document, moved `dx` along the
// line, half-way down the line.
inline QPoint caretPoint(const MarkdownWidget &view, int position, qreal dx = 0)
{
    const QTextDocument &doc = *view.document().textDocument();
    const QTextBlock block = doc.findBlock(position);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    const QPointF inDocument = doc.documentLayout()->blockBoundingRect(block).topLeft()
        + QPointF(line.cursorToX(inBlock) + dx, line.y() + line.height() / 2);
    return (inDocument + QPointF(view.padding().left(), view.padding().top())).toPoint();
}

// The point of the view in the middle of the character at `position`, half-way down its line.
inline QPoint characterPoint(const MarkdownWidget &view, int position)
{
    const QTextBlock block = view.document().textDocument()->findBlock(position);
    const int inBlock = position - block.position();
    const QTextLine line = block.layout()->lineForTextPosition(inBlock);
    return caretPoint(view, position, (line.cursorToX(inBlock + 1) - line.cursorToX(inBlock)) / 2);
}

// The point of `to` just before the first `text` shown in the markdown view (or just after it),
// where a press or drag of the pointer lands on that place of the text.
inline QPoint textPoint(const QWidget &to, const MarkdownWidget &view, const QString &text, bool after = false)
{
    const QTextCursor found = view.document().textDocument()->find(text);
    const int position = after ? found.selectionEnd() : found.selectionStart();
    return view.mapTo(&to, caretPoint(view, position, after ? -1 : 1));
}
