/*
 * Builds plain strings from a MarkdownDocument so two renders can be compared line by line.
 * structure() walks the frame tree recursively from the root frame and then appends the view's own
 * lists and sections. geometry() asks the document layout for block, line and frame rectangles.
 * All of these print values through number(), escaped(), valueText() and formatText(), so equal
 * documents always give equal text.
 */
#pragma once

// Canonical text forms of a rendered MarkdownDocument, for comparing two documents in tests:
//   structure(): the frames and blocks in document order with their formats, the text of every
//                fragment with its character format, and what the view keeps about the document
//                (code and quote frames, rule blocks, tasks, top-level sections);
//   geometry():  where every block, line and frame was laid out, and the document's height.
// Formats list every property by number, except the index of a frame's object, which only says
// in what order frames were made. firstDifference() points at the first line that differs.

#include "markdown_document.h"

#include <QAbstractTextDocumentLayout>
#include <QBrush>
#include <QPen>
#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextLength>
#include <QVariant>

namespace document_dump {

// Seventeen significant digits are enough to tell any two doubles apart, so layout positions that
// differ only in the last bit do not print the same. For example, 0.1 prints as
// 0.10000000000000001.
inline QString number(qreal value)
{
    return QString::number(value, 'g', 17);
}

inline QString escaped(const QString &text)
{
    QString out;
    for (QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x2028 || c.unicode() == 0x2029 || c.unicode() == 0xFFFC
            || c.unicode() == 0x200F)
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

// Picks a stable text form per type. Colors print as #AARRGGBB, brushes as style number plus
// color, pens as style, width and color, and lengths as type and raw value.
inline QString valueText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return number(value.toDouble());
    case QMetaType::QColor:
        return value.value<QColor>().name(QColor::HexArgb);
    case QMetaType::QBrush: {
        const QBrush brush = value.value<QBrush>();
        return QStringLiteral("brush(%1,%2)").arg(int(brush.style())).arg(brush.color().name(QColor::HexArgb));
    }
    case QMetaType::QPen: {
        const QPen pen = value.value<QPen>();
        return QStringLiteral("pen(%1,%2,%3)")
            .arg(int(pen.style()))
            .arg(number(pen.widthF()))
            .arg(pen.color().name(QColor::HexArgb));
    }
    case QMetaType::QStringList:
        return u'[' + value.toStringList().join(u',') + u']';
    case QMetaType::QSizeF: {
        const QSizeF size = value.toSizeF();
        return number(size.width()) + u'x' + number(size.height());
    }
    default:
        break;
    }
    // QTextLength has no built-in metatype id to switch on, so its type is compared directly.
    if (value.metaType() == QMetaType::fromType<QTextLength>()) {
        const QTextLength length = value.value<QTextLength>();
        return QStringLiteral("length(%1,%2)").arg(int(length.type())).arg(number(length.rawValue()));
    }
    if (value.metaType() == QMetaType::fromType<QList<QTextLength>>()) {
        QStringList parts;
        for (const QTextLength &length : value.value<QList<QTextLength>>())
            parts << QStringLiteral("length(%1,%2)").arg(int(length.type())).arg(number(length.rawValue()));
        return u'[' + parts.join(u',') + u']';
    }
    const QString text = value.toString();
    // Falls back to toString. A valid value with no string form prints its type name rather than
    // nothing, and an invalid QVariant prints empty.
    return text.isEmpty() && value.isValid() ? QString::fromLatin1(value.typeName()) : escaped(text);
}

// properties() is a QMap, so keys come out in ascending order; each is printed in hex with its
// value. The leading number is the format's type.
inline QString formatText(const QTextFormat &format)
{
    QStringList parts;
    const QMap<int, QVariant> properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.key() == QTextFormat::ObjectIndex)
            continue;
        parts << QStringLiteral("%1=%2").arg(it.key(), 0, 16).arg(valueText(it.value()));
    }
    return QStringLiteral("{type %1 %2}").arg(format.type()).arg(parts.join(u' '));
}

// Depth first, in the order the frame iterator gives. A child frame recurses with two more spaces
// of indent. A block prints its position and its block and char formats, then one line per
// fragment (a run with one char format) with its text and format.
inline void frameStructure(QTextFrame *frame, const QString &indent, QString &out)
{
    out += indent + QStringLiteral("frame %1..%2 ").arg(frame->firstPosition()).arg(frame->lastPosition())
        + formatText(frame->frameFormat()) + u'\n';
    const QString inner = indent + QStringLiteral("  ");
    for (auto it = frame->begin(); !it.atEnd(); ++it) {
        if (QTextFrame *child = it.currentFrame()) {
            frameStructure(child, inner, out);
            continue;
        }
        const QTextBlock block = it.currentBlock();
        out += inner + QStringLiteral("block @%1 ").arg(block.position()) + formatText(block.blockFormat())
            + QStringLiteral(" char ") + formatText(block.charFormat()) + u'\n';
        for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
            out += inner + QStringLiteral("  '") + escaped(fragment.fragment().text()) + QStringLiteral("' ")
                + formatText(fragment.fragment().charFormat()) + u'\n';
        }
    }
}

// Prints one section's fields and then its children, each two spaces deeper. The boolean `fresh`
// prints as "fresh" or "after".
inline void sectionStructure(const MarkdownDocument::Section &section, const QString &indent, QString &out)
{
    out += indent
        + QStringLiteral("section @%1 %2 tasks %3 frames %4/%5 rules %6 ")
              .arg(section.position)
              .arg(section.fresh ? QStringLiteral("fresh") : QStringLiteral("after"))
              .arg(section.taskIndex)
              .arg(section.codeFrames)
              .arg(section.quoteFrames)
              .arg(section.ruleBlocks)
        + formatText(section.blockFormat) + u' ' + formatText(section.blockCharFormat) + u'\n';
    for (const MarkdownDocument::Section &child : section.children)
        sectionStructure(child, indent + QStringLiteral("  "), out);
}

// Fixed order: the frame tree, then the view's code frames, quote frames, rule block numbers, task
// count and sections. Differences in any of these show up as distinct lines.
inline QString structure(const MarkdownDocument &document)
{
    QString out;
    frameStructure(document.textDocument()->rootFrame(), QString(), out);
    for (QTextFrame *frame : document.codeFrames())
        out += QStringLiteral("code frame %1..%2\n").arg(frame->firstPosition()).arg(frame->lastPosition());
    for (QTextFrame *frame : document.quoteFrames())
        out += QStringLiteral("quote frame %1..%2\n").arg(frame->firstPosition()).arg(frame->lastPosition());
    for (int block : document.ruleBlocks())
        out += QStringLiteral("rule block %1\n").arg(block);
    out += QStringLiteral("tasks %1\n").arg(document.taskCount());
    for (const MarkdownDocument::Section &section : document.sections())
        sectionStructure(section, QString(), out);
    return out;
}

// With `widths` false, what depends only on where lines break is kept: a document laid out
// wider and kept for a narrower width compares equal to one laid out at that width.
inline QString geometry(const MarkdownDocument &document, bool widths)
{
    QString out;
    QTextDocument *text = document.textDocument();
    QAbstractTextDocumentLayout *layout = text->documentLayout();
    out += QStringLiteral("height %1\n").arg(number(document.height()));
    // QTextDocument::begin() walks every block in document order, including blocks inside frames.
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        out += QStringLiteral("block @%1 x %2 y %3 h %4").arg(block.position()).arg(number(rect.x()))
                   .arg(number(rect.y())).arg(number(rect.height()));
        if (widths)
            out += QStringLiteral(" w ") + number(rect.width());
        out += u'\n';
        const QTextLayout *lines = block.layout();
        // Per line: text start and length, position, height, ascent and natural width. The line's
        // full width is printed only when `widths` is set.
        for (int i = 0; i < lines->lineCount(); ++i) {
            const QTextLine line = lines->lineAt(i);
            out += QStringLiteral("  line %1+%2 x %3 y %4 h %5 a %6 natural %7")
                       .arg(line.textStart())
                       .arg(line.textLength())
                       .arg(number(line.x()))
                       .arg(number(line.y()))
                       .arg(number(line.height()))
                       .arg(number(line.ascent()))
                       .arg(number(line.naturalTextWidth()));
            if (widths)
                out += QStringLiteral(" w ") + number(line.width());
            out += u'\n';
        }
    }
    // Breadth first: each frame's children are appended while the list is walked by index, so
    // every nested frame is reached. A range-for would break here because the list grows during
    // the loop.
    QList<QTextFrame *> frames = text->rootFrame()->childFrames();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        QTextFrame *frame = frames[i];
        frames += frame->childFrames();
        const QRectF rect = layout->frameBoundingRect(frame);
        out += QStringLiteral("frame @%1 x %2 y %3 h %4").arg(frame->firstPosition()).arg(number(rect.x()))
                   .arg(number(rect.y())).arg(number(rect.height()));
        if (widths)
            out += QStringLiteral(" w ") + number(rect.width());
        out += u'\n';
    }
    return out;
}

// Empty when equal; else the first differing line of each, with its number.
inline QString firstDifference(const QString &actual, const QString &expected)
{
    // Equal inputs return empty without splitting.
    if (actual == expected)
        return QString();
    const QStringList a = actual.split(u'\n');
    const QStringList e = expected.split(u'\n');
    qsizetype i = 0;
    while (i < a.size() && i < e.size() && a[i] == e[i])
        ++i;
    return QStringLiteral("line %1:\n  actual:   %2\n  expected: %3")
        .arg(i + 1)
        .arg(i < a.size() ? a[i] : QStringLiteral("(end)"))
        .arg(i < e.size() ? e[i] : QStringLiteral("(end)"));
}

} // namespace document_dump
