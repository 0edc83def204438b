#pragma once

// The markdown engine's element tree and its parser.
//
// Elements are immutable and live in one arena per parse: every element, every child list and
// every string a parse produces stays valid for as long as a copy of the MarkdownBlockList that
// `MarkdownParser::parse` returned is alive. Strings are views (QStringView) into that arena or
// into the parsed text, which the list keeps; call toString() to keep one beyond the list.
// Lengths and indices are UTF-16 code units.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <memory>

class MarkdownElement
{
public:
    enum class Kind : quint8 {
        Paragraph,
        Heading,
        CodeBlock,
        Blockquote,
        HorizontalRule,
        ListBlock,
        OrderedListBlock,
        ListItem,
        TaskListItem,
        Text,
        Emphasis,
        CodeSpan,
        Link,
    };

    MarkdownElement(const MarkdownElement &) = delete;
    MarkdownElement &operator=(const MarkdownElement &) = delete;
    virtual ~MarkdownElement() = default;

    Kind kind() const { return m_kind; }
    bool isBlock() const { return m_kind < Kind::Text; }
    bool isInline() const { return m_kind >= Kind::Text; }

protected:
    explicit MarkdownElement(Kind kind) : m_kind(kind) {}

private:
    Kind m_kind;
};

class BlockElement : public MarkdownElement
{
protected:
    using MarkdownElement::MarkdownElement;
};

class InlineElement : public MarkdownElement
{
protected:
    using MarkdownElement::MarkdownElement;
};

// The element as T when it is one (its kind matches), else nullptr.
template <typename T>
const T *markdownCast(const MarkdownElement *element)
{
    return element && element->kind() == T::StaticKind ? static_cast<const T *>(element) : nullptr;
}

// A read-only list of element pointers; it does not own what it points to.
template <typename T>
class ElementList
{
public:
    using value_type = const T *;
    using const_iterator = const T *const *;
    using iterator = const_iterator;

    ElementList() = default;
    ElementList(const T *const *data, qsizetype size) : m_data(data), m_size(size) {}

    const_iterator begin() const { return m_data; }
    const_iterator end() const { return m_data + m_size; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    bool empty() const { return m_size == 0; }
    const T *at(qsizetype i) const { return m_data[i]; }
    const T *operator[](qsizetype i) const { return m_data[i]; }
    const T *first() const { return m_data[0]; }
    const T *last() const { return m_data[m_size - 1]; }

private:
    const T *const *m_data = nullptr;
    qsizetype m_size = 0;
};

using InlineElementList = ElementList<InlineElement>;
using BlockElements = ElementList<BlockElement>;

class ListItemElement;

// ---- Block elements ----

class ParagraphElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::Paragraph;
    explicit ParagraphElement(InlineElementList children)
        : BlockElement(StaticKind), m_children(children) {}
    InlineElementList children() const { return m_children; }

private:
    InlineElementList m_children;
};

class HeadingElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::Heading;
    HeadingElement(qsizetype level, InlineElementList children)
        : BlockElement(StaticKind), m_level(level), m_children(children) {}
    // 1 or more, with no upper bound.
    qsizetype level() const { return m_level; }
    InlineElementList children() const { return m_children; }

private:
    qsizetype m_level;
    InlineElementList m_children;
};

class CodeBlockElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::CodeBlock;
    explicit CodeBlockElement(QStringView code) : BlockElement(StaticKind), m_code(code) {}
    QStringView code() const { return m_code; }

private:
    QStringView m_code;
};

class BlockquoteElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::Blockquote;
    explicit BlockquoteElement(BlockElements children)
        : BlockElement(StaticKind), m_children(children) {}
    BlockElements children() const { return m_children; }

private:
    BlockElements m_children;
};

class HorizontalRuleElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::HorizontalRule;
    // Every rule of every parse is this one instance.
    static const HorizontalRuleElement *instance();

private:
    HorizontalRuleElement() : BlockElement(StaticKind) {}
};

class ListBlockElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::ListBlock;
    ListBlockElement(ElementList<ListItemElement> items, qsizetype level)
        : BlockElement(StaticKind), m_items(items), m_level(level) {}
    ElementList<ListItemElement> items() const { return m_items; }
    qsizetype level() const { return m_level; }

private:
    ElementList<ListItemElement> m_items;
    qsizetype m_level;
};

class OrderedListBlockElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::OrderedListBlock;
    OrderedListBlockElement(ElementList<ListItemElement> items, qsizetype level, qint64 startNumber)
        : BlockElement(StaticKind), m_items(items), m_level(level), m_startNumber(startNumber) {}
    ElementList<ListItemElement> items() const { return m_items; }
    qsizetype level() const { return m_level; }
    // The number shown before the first item.
    qint64 startNumber() const { return m_startNumber; }

private:
    ElementList<ListItemElement> m_items;
    qsizetype m_level;
    qint64 m_startNumber;
};

// Stands only in the items of a list block, never in a list of blocks.
class ListItemElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::ListItem;
    explicit ListItemElement(InlineElementList children)
        : BlockElement(StaticKind), m_children(children) {}
    InlineElementList children() const { return m_children; }

private:
    InlineElementList m_children;
};

class TaskListItemElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::TaskListItem;
    TaskListItemElement(bool checked, InlineElementList children, qsizetype boxOffset = -1)
        : BlockElement(StaticKind), m_checked(checked), m_children(children), m_boxOffset(boxOffset) {}
    bool checked() const { return m_checked; }
    InlineElementList children() const { return m_children; }
    // Where the item's "[" stands in the parsed text, so the box can be rewritten in place.
    qsizetype boxOffset() const { return m_boxOffset; }

private:
    bool m_checked;
    InlineElementList m_children;
    qsizetype m_boxOffset;
};

// ---- Inline elements ----

enum class EmphasisType { italic, bold, boldItalic };

// "EmphasisType.italic", "EmphasisType.bold", "EmphasisType.boldItalic".
QString toString(EmphasisType type);

class TextElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Text;
    explicit TextElement(QStringView text) : InlineElement(StaticKind), m_text(text) {}
    QStringView text() const { return m_text; }

private:
    QStringView m_text;
};

class EmphasisElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Emphasis;
    EmphasisElement(EmphasisType type, InlineElementList children)
        : InlineElement(StaticKind), m_type(type), m_children(children) {}
    EmphasisType type() const { return m_type; }
    InlineElementList children() const { return m_children; }

private:
    EmphasisType m_type;
    InlineElementList m_children;
};

class CodeSpanElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::CodeSpan;
    explicit CodeSpanElement(QStringView code) : InlineElement(StaticKind), m_code(code) {}
    QStringView code() const { return m_code; }

private:
    QStringView m_code;
};

class LinkElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Link;
    LinkElement(QStringView url, InlineElementList children)
        : InlineElement(StaticKind), m_url(url), m_children(children) {}
    // A url that starts with "!" marks a broken link.
    QStringView url() const { return m_url; }
    // The visible label.
    InlineElementList children() const { return m_children; }

private:
    QStringView m_url;
    InlineElementList m_children;
};

namespace markdown_detail {
class Arena;
struct InlineScanner;
}

// The blocks of one parsed document, in document order. Cheap to copy; every element reachable
// from it lives as long as any copy does.
class MarkdownBlockList
{
public:
    using value_type = const BlockElement *;
    using const_iterator = BlockElements::const_iterator;
    using iterator = const_iterator;

    MarkdownBlockList() = default;

    const_iterator begin() const { return m_blocks.begin(); }
    const_iterator end() const { return m_blocks.end(); }
    qsizetype size() const { return m_blocks.size(); }
    bool isEmpty() const { return m_blocks.isEmpty(); }
    bool empty() const { return m_blocks.isEmpty(); }
    const BlockElement *at(qsizetype i) const { return m_blocks.at(i); }
    const BlockElement *operator[](qsizetype i) const { return m_blocks.at(i); }
    BlockElements blocks() const { return m_blocks; }

private:
    friend class MarkdownParser;
    std::shared_ptr<const markdown_detail::Arena> m_arena;
    BlockElements m_blocks;
};

// Stateless: every call parses its whole text again.
class MarkdownParser
{
public:
    // Never fails: text that matches no rule stays text.
    static MarkdownBlockList parse(const QString &text);

    // Quotes nested deeper than this are left as text, and so is the inside of emphasis and link
    // labels nested deeper than maxInlineDepth, so no input can exhaust the stack.
    static constexpr int maxQuoteDepth = 32;
    static constexpr int maxInlineDepth = 32;

    static bool _isWordChar(QStringView character);

private:
    struct Context;
    friend struct Context;
    friend struct markdown_detail::InlineScanner;

    template <typename E>
    struct _ParseResult
    {
        const E *element;
        qsizetype endIndex;
    };

    static BlockElements parseLines(Context &ctx, qsizetype first, qsizetype end, int depth);
    static _ParseResult<CodeBlockElement> _parseCodeBlock(Context &ctx, qsizetype index, qsizetype end);
    static _ParseResult<BlockquoteElement> _parseBlockquote(Context &ctx, qsizetype index, qsizetype end,
                                                           int depth);
    static const HeadingElement *_parseHeading(Context &ctx, QStringView line);
    static qsizetype _parseNestedList(Context &ctx, qsizetype index, qsizetype end);
    static _ParseResult<ParagraphElement> _parseParagraph(Context &ctx, qsizetype index, qsizetype end,
                                                         int depth);
    static bool _isHorizontalRule(QStringView line);
    static InlineElementList _parseInline(Context &ctx, QStringView text, int depth);
};
