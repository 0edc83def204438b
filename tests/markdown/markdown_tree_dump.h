/*
 * Turns a parsed markdown tree into the one-line text form described below by walking it
 * recursively. blocks picks a shape for each block by its element type and recurses through blocks
 * for quotes, items for list entries and inlines for inline children. inlines merges each run of
 * text elements into one quoted part and recurses into emphasis and link children, while quoted
 * does all escaping. Any element type not handled shows as ?, so it still appears in a comparison
 * instead of vanishing, and at each level the parts are joined by single spaces.
 */
#pragma once

// A compact one-line text form of a parsed markdown tree, for comparing trees in tests.
//   blocks:  P(...)  H2(...)  CODE'...'  Q[...]  HR  UL0[(...) (...)]  OL1@3[(...)]  T[x](...)
//   inlines: '...'  i(...)  b(...)  bi(...)  C'...'  L<url>(...)
// Adjacent texts are shown as one, since where one text element ends carries no meaning.
// In quoted texts a newline shows as \n, a carriage return as \r, a tab as \t, and ' and \ are
// escaped with \.

#include "markdown_parser.h"

#include <QString>
#include <QStringList>

namespace markdown_dump {

// Reserves room for the text and its two quotes; escapes can make the output longer still. For
// example it's becomes 'it\'s'.
inline QString quoted(QStringView text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += u'\'';
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\n': out += u"\\n"; break;
        case u'\r': out += u"\\r"; break;
        case u'\t': out += u"\\t"; break;
        case u'\'': out += u"\\'"; break;
        case u'\\': out += u"\\\\"; break;
        default: out += c;
        }
    }
    out += u'\'';
    return out;
}

// Text elements are gathered into text until some other element comes, and inText records that a
// run has begun, so a run of empty texts still shows as ''.
inline QString inlines(InlineElementList elements)
{
    QStringList parts;
    QString text;
    bool inText = false;
    // Writes the gathered run as one quoted part, if there is one, and starts a new run.
    auto flush = [&] {
        if (inText)
            parts << quoted(text);
        text.clear();
        inText = false;
    };
    for (const InlineElement *e : elements) {
        if (auto t = markdownCast<TextElement>(e)) {
            text += t->text();
            inText = true;
            continue;
        }
        flush();
        if (auto em = markdownCast<EmphasisElement>(e)) {
            // italic gives i and bold gives b; any other emphasis type gives bi.
            const char *name = em->type() == EmphasisType::italic ? "i" : em->type() == EmphasisType::bold ? "b" : "bi";
            parts << QString::fromLatin1(name) + u'(' + inlines(em->children()) + u')';
        } else if (auto code = markdownCast<CodeSpanElement>(e)) {
            parts << u'C' + quoted(code->code());
        } else if (auto link = markdownCast<LinkElement>(e)) {
            parts << QStringLiteral("L<") + link->url().toString() + QStringLiteral(">(") + inlines(link->children()) + u')';
        } else {
            parts << QStringLiteral("?");
        }
    }
    // Writes any text run at the end of the list, which no later element would flush.
    flush();
    return parts.join(u' ');
}

// Each item's children are shown as inlines within parentheses, and the items are joined by single
// spaces.
inline QString items(ElementList<ListItemElement> list)
{
    QStringList parts;
    for (const ListItemElement *item : list)
        parts << u'(' + inlines(item->children()) + u')';
    return parts.join(u' ');
}

inline QString blocks(BlockElements elements)
{
    QStringList parts;
    for (const BlockElement *e : elements) {
        if (auto p = markdownCast<ParagraphElement>(e)) {
            parts << QStringLiteral("P(") + inlines(p->children()) + u')';
        } else if (auto h = markdownCast<HeadingElement>(e)) {
            // For example, a level-2 heading with the text Hi becomes H2('Hi').
            parts << u'H' + QString::number(h->level()) + u'(' + inlines(h->children()) + u')';
        } else if (auto code = markdownCast<CodeBlockElement>(e)) {
            parts << QStringLiteral("CODE") + quoted(code->code());
        } else if (auto q = markdownCast<BlockquoteElement>(e)) {
            parts << QStringLiteral("Q[") + blocks(q->children()) + u']';
        } else if (markdownCast<HorizontalRuleElement>(e)) {
            parts << QStringLiteral("HR");
        } else if (auto ul = markdownCast<ListBlockElement>(e)) {
            parts << QStringLiteral("UL") + QString::number(ul->level()) + u'[' + items(ul->items()) + u']';
        } else if (auto ol = markdownCast<OrderedListBlockElement>(e)) {
            // For example, a level-1 ordered list that starts at 3 with one item a becomes
            // OL1@3[('a')].
            parts << QStringLiteral("OL") + QString::number(ol->level()) + u'@' + QString::number(ol->startNumber()) + u'['
                    + items(ol->items()) + u']';
        } else if (auto task = markdownCast<TaskListItemElement>(e)) {
            // A checked task item shows as T[x]( and an unchecked one as T[ ](, followed by its
            // inline children.
            parts << (task->checked() ? QStringLiteral("T[x](") : QStringLiteral("T[ ](")) + inlines(task->children()) + u')';
        } else {
            parts << QStringLiteral("?");
        }
    }
    return parts.join(u' ');
}

// The top-level blocks of the list, joined by single spaces.
inline QString dump(const MarkdownBlockList &list)
{
    return blocks(list.blocks());
}

} // namespace markdown_dump
