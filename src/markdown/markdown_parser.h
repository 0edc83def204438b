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

    Kind kind() const { return _kind; }
    bool isBlock() const { return _kind < Kind::Text; }
    bool isInline() const { return _kind >= Kind::Text; }

protected:
    explicit MarkdownElement(Kind kind) : _kind(kind) {}

private:
    Kind _kind;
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
    ElementList(const T *const *data, qsizetype size) : _data(data), _size(size) {}

    const_iterator begin() const { return _data; }
    const_iterator end() const { return _data + _size; }
    qsizetype size() const { return _size; }
    bool isEmpty() const { return _size == 0; }
    bool empty() const { return _size == 0; }
    const T *at(qsizetype i) const { return _data[i]; }
    const T *operator[](qsizetype i) const { return _data[i]; }
    const T *first() const { return _data[0]; }
    const T *last() const { return _data[_size - 1]; }

private:
    const T *const *_data = nullptr;
    qsizetype _size = 0;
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
        : BlockElement(StaticKind), _children(children) {}
    InlineElementList children() const { return _children; }

private:
    InlineElementList _children;
};

class HeadingElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::Heading;
    HeadingElement(qsizetype level, InlineElementList children)
        : BlockElement(StaticKind), _level(level), _children(children) {}
    // 1 or more, with no upper bound.
    qsizetype level() const { return _level; }
    InlineElementList children() const { return _children; }

private:
    qsizetype _level;
    InlineElementList _children;
};

class CodeBlockElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::CodeBlock;
    explicit CodeBlockElement(QStringView code) : BlockElement(StaticKind), _code(code) {}
    QStringView code() const { return _code; }

private:
    QStringView _code;
};

class BlockquoteElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::Blockquote;
    explicit BlockquoteElement(BlockElements children)
        : BlockElement(StaticKind), _children(children) {}
    BlockElements children() const { return _children; }

private:
    BlockElements _children;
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
        : BlockElement(StaticKind), _items(items), _level(level) {}
    ElementList<ListItemElement> items() const { return _items; }
    qsizetype level() const { return _level; }

private:
    ElementList<ListItemElement> _items;
    qsizetype _level;
};

class OrderedListBlockElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::OrderedListBlock;
    OrderedListBlockElement(ElementList<ListItemElement> items, qsizetype level, qint64 startNumber)
        : BlockElement(StaticKind), _items(items), _level(level), _startNumber(startNumber) {}
    ElementList<ListItemElement> items() const { return _items; }
    qsizetype level() const { return _level; }
    // The number shown before the first item.
    qint64 startNumber() const { return _startNumber; }

private:
    ElementList<ListItemElement> _items;
    qsizetype _level;
    qint64 _startNumber;
};

// Stands only in the items of a list block, never in a list of blocks.
class ListItemElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::ListItem;
    explicit ListItemElement(InlineElementList children)
        : BlockElement(StaticKind), _children(children) {}
    InlineElementList children() const { return _children; }

private:
    InlineElementList _children;
};

class TaskListItemElement final : public BlockElement
{
public:
    static constexpr Kind StaticKind = Kind::TaskListItem;
    TaskListItemElement(bool checked, InlineElementList children, qsizetype boxOffset = -1)
        : BlockElement(StaticKind), _checked(checked), _children(children), _boxOffset(boxOffset) {}
    bool checked() const { return _checked; }
    InlineElementList children() const { return _children; }
    // Where the item's "[" stands in the parsed text, so the box can be rewritten in place.
    qsizetype boxOffset() const { return _boxOffset; }

private:
    bool _checked;
    InlineElementList _children;
    qsizetype _boxOffset;
};

// ---- Inline elements ----

enum class EmphasisType { italic, bold, boldItalic };

// "EmphasisType.italic", "EmphasisType.bold", "EmphasisType.boldItalic".
QString toString(EmphasisType type);

class TextElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Text;
    explicit TextElement(QStringView text) : InlineElement(StaticKind), _text(text) {}
    QStringView text() const { return _text; }

private:
    QStringView _text;
};

class EmphasisElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Emphasis;
    EmphasisElement(EmphasisType type, InlineElementList children)
        : InlineElement(StaticKind), _type(type), _children(children) {}
    EmphasisType type() const { return _type; }
    InlineElementList children() const { return _children; }

private:
    EmphasisType _type;
    InlineElementList _children;
};

class CodeSpanElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::CodeSpan;
    explicit CodeSpanElement(QStringView code) : InlineElement(StaticKind), _code(code) {}
    QStringView code() const { return _code; }

private:
    QStringView _code;
};

class LinkElement final : public InlineElement
{
public:
    static constexpr Kind StaticKind = Kind::Link;
    LinkElement(QStringView url, InlineElementList children)
        : InlineElement(StaticKind), _url(url), _children(children) {}
    // A url that starts with "!" marks a broken link.
    QStringView url() const { return _url; }
    // The visible label.
    InlineElementList children() const { return _children; }

private:
    QStringView _url;
    InlineElementList _children;
};

// White space as the text rules trim it: the ECMAScript set plus U+0085 (next line).
inline bool isTrimmedSpace(char16_t c)
{
    if (c < 128)
        return c == u' ' || (c >= 0x09 && c <= 0x0D);
    return c == 0x0085 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029
        || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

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

    const_iterator begin() const { return _blocks.begin(); }
    const_iterator end() const { return _blocks.end(); }
    qsizetype size() const { return _blocks.size(); }
    bool isEmpty() const { return _blocks.isEmpty(); }
    bool empty() const { return _blocks.isEmpty(); }
    const BlockElement *at(qsizetype i) const { return _blocks.at(i); }
    const BlockElement *operator[](qsizetype i) const { return _blocks.at(i); }
    BlockElements blocks() const { return _blocks; }

private:
    friend class MarkdownParser;
    std::shared_ptr<const markdown_detail::Arena> _arena;
    BlockElements _blocks;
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
    struct ParseResult
    {
        const E *element;
        qsizetype endIndex;
    };

    static BlockElements _parseLines(Context &ctx, qsizetype first, qsizetype end, int depth);
    static ParseResult<CodeBlockElement> _parseCodeBlock(Context &ctx, qsizetype index, qsizetype end);
    static ParseResult<BlockquoteElement> _parseBlockquote(Context &ctx, qsizetype index, qsizetype end,
                                                           int depth);
    static const HeadingElement *_parseHeading(Context &ctx, QStringView line);
    static qsizetype _parseNestedList(Context &ctx, qsizetype index, qsizetype end);
    static ParseResult<ParagraphElement> _parseParagraph(Context &ctx, qsizetype index, qsizetype end,
                                                         int depth);
    static bool _isHorizontalRule(QStringView line);
    static InlineElementList _parseInline(Context &ctx, QStringView text, int depth);
};
