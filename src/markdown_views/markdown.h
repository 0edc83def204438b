#pragma once

// The markdown view: MarkdownRenderer turns parsed blocks into one MarkdownDocument, and
// MarkdownWidget lays it out, paints it, reports link and checkbox clicks and, when asked,
// lets the user select text across all of its blocks.

#include "markdown_document.h"
#include "markdown_incremental_parser.h"
#include "markdown_parser.h"
#include "markdown_theme.h"

#include <QList>
#include <QMargins>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// The module-level functions of the markdown view.
namespace markdown {
Qt::LayoutDirection detectTextDirection(QStringView text);
bool _isRtlText(QStringView text);
// The text of inline elements as shown: link labels without their urls.
QString _inlineElementsToPlainText(const InlineElementList &elements);
} // namespace markdown

using TapLinkCallback = std::function<void(const QString &url)>;
using CheckboxChangedCallback = std::function<void(int taskIndex, bool checked, const QString &text)>;

class MarkdownRenderer
{
public:
    // Space below every block, and the other fixed values of the view.
    static constexpr qreal blockSpacing = 4;
    static constexpr qreal quoteChildSpacing = 8;
    static constexpr qreal ruleSpacing = 4;
    static constexpr qreal quoteBorderWidth = 4;
    static constexpr qreal quotePaddingLeft = 16;
    static constexpr qreal quotePaddingTop = 8;
    static constexpr qreal quotePaddingBottom = 8;
    static constexpr qreal listIndent = 20;
    static constexpr qreal markerBoxWidth = 20;
    static constexpr qreal taskTextPadding = 4;
    static constexpr qreal codeBlockPadding = 12;
    static constexpr qreal codeBlockRadius = 4;
    static constexpr int defaultPadding = 16;
    static constexpr QRgb headingColor = 0xDD000000;
    static constexpr QRgb codeBlockFill = 0xFFF5F5F5;
    static constexpr QRgb codeBlockBorder = 0xFFE0E0E0;
    static constexpr QRgb codeSpanBackground = 0xFFE8E8E8;
    static constexpr QRgb quoteBorder = 0xFFE0E0E0;
    static constexpr QRgb defaultRuleColor = 0xFFE0E0E0;
    static constexpr QRgb defaultLinkColor = 0xFF2196F3;
    static constexpr QRgb brokenLinkColor = 0xFFF44336;
    static constexpr QRgb defaultCodeColor = 0xDD000000;

    // Font size of a heading level (1-6); 0 for deeper levels, which keep the ambient size.
    static qreal headingFontSize(qsizetype level);

    MarkdownRenderer(MarkdownTheme theme, bool linksTappable, bool checkboxesEnabled,
                     std::optional<QList<bool>> checkboxStates, bool isRtl);
    ~MarkdownRenderer();

    // Renders the blocks into `document` (replacing what it held).
    void render(const BlockElements &blocks, MarkdownDocument &document);
    // Makes `document`, which `previous` rendered from `previousBlocks`, what render() would make
    // of `blocks`: the output of the leading blocks that render the same is kept, the rest is
    // rendered again after it.
    void update(const BlockElements &previousBlocks, const MarkdownRenderer &previous, const BlockElements &blocks,
                MarkdownDocument &document);
    // Whether the two render every block alike (they may differ in the states shown for tasks).
    bool rendersLike(const MarkdownRenderer &other) const;

    const MarkdownTheme &theme() const { return _theme; }
    // What the theme's styles are laid over.
    const MarkdownAmbient &ambient() const { return _ambient; }
    bool isRtl() const { return _isRtl; }
    int taskIndex() const { return _taskIndex; }

private:
    struct Impl;
    MarkdownTheme _theme;
    MarkdownAmbient _ambient;
    bool _linksTappable;
    bool _checkboxesEnabled;
    std::optional<QList<bool>> _checkboxStates;
    bool _isRtl;
    int _taskIndex = 0;
};

class MarkdownWidget : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        QString data;
        std::optional<MarkdownTheme> theme;
        std::optional<QMargins> padding; // none: 16 on every side
        TapLinkCallback onTapLink;
        CheckboxChangedCallback onCheckboxChanged;
        std::optional<QList<bool>> checkboxStates;
    };

    explicit MarkdownWidget(Props props = {}, QWidget *parent = nullptr);
    ~MarkdownWidget() override;

    // Renders `props.data` into `document` as a view with these props shows it, without a view
    // (for the text of one that is not made); true when the text reads right to left.
    static bool renderDocument(const Props &props, MarkdownDocument &document);

    // Renders again only when what is shown changes; callbacks are always taken over.
    void setProps(Props props);
    const Props &props() const { return _props; }
    void setData(const QString &data);

    QMargins padding() const;
    const MarkdownDocument &document() const { return *_document; }
    bool isRtl() const { return _isRtl; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    // The width the content takes when it may be at most `maxWidth` wide (padding included): a
    // bubble shrinks to it.
    int naturalWidth(int maxWidth) const;
    QSize minimumSizeHint() const override;

    // Selection across every block of the view (off unless a selectable view turns it on).
    // Without it, the text of one code block at a time can still be selected.
    void setSelectionEnabled(bool enabled);
    bool isSelectionEnabled() const { return _selectionEnabled; }
    void setSelection(int start, int end);
    void clearSelection();
    int selectionStart() const { return std::min(_anchor, _position); }
    int selectionEnd() const { return std::max(_anchor, _position); }
    QString selectedText() const;
    // The selection position a drag to this point of the view reaches.
    int positionAt(const QPointF &point) const;
    // Whether a press at this point of the view goes to a link or a task box, not to a selection.
    bool isControlAt(const QPointF &point) const;

    // View coordinates <-> the document's.
    QPointF toDocument(const QPointF &point) const;

Q_SIGNALS:
    // Every change of the selection, while the user drags too.
    void selectionChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _rebuild();
    void _forgetHeights();
    void _ensureLayout(int width) const;
    void _updateCursorShape(const QPointF &documentPoint);
    int _selectionPositionAt(const QPointF &documentPoint) const;
    // Whether a selection may start at the point; a code block there limits it to its text.
    bool _startsSelection(const QPointF &documentPoint);

    Props _props;
    std::unique_ptr<MarkdownDocument> _document;
    // What the document was rendered from and by: a changed text renders again only from its
    // first changed block.
    MarkdownIncrementalParser _parser;
    MarkdownBlocks _blocks;
    std::optional<MarkdownRenderer> _renderer;
    // Blocks measured alone, at another width than the document's.
    mutable std::unique_ptr<MarkdownDocument> _measure;
    // The last (maxWidth, natural width) answer of naturalWidth.
    mutable std::pair<int, int> _naturalWidth{-1, 0};
    bool _isRtl = false;
    QColor _selectionColor;
    // The last two (width, height) answers of heightForWidth.
    mutable std::array<std::pair<int, int>, 2> _heights;
    bool _selectionEnabled = false;
    int _anchor = -1;
    int _position = -1;
    // The positions a selection stays within when the view is not selectable (a code block's).
    std::pair<int, int> _selectionLimits{-1, -1};
    bool _dragging = false;
    QString _pressedLink;
    bool _pressedLinkValid = false;
};
