#pragma once

// The markdown view: MarkdownRenderer turns parsed blocks into one MarkdownDocument, and
// MarkdownWidget lays it out, paints it, reports link and checkbox clicks and, when asked,
// lets the user select text across all of its blocks.

#include "markdown_document.h"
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

Qt::LayoutDirection detectTextDirection(QStringView text);
bool _isRtlText(QStringView text);
// The text of inline elements as shown: link labels without their urls.
QString _inlineElementsToPlainText(const InlineElementList &elements);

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

    const MarkdownTheme &theme() const { return m_theme; }
    // What the theme's styles are laid over.
    const MarkdownAmbient &ambient() const { return m_ambient; }
    bool isRtl() const { return m_isRtl; }
    int taskIndex() const { return m_taskIndex; }

private:
    struct Impl;
    MarkdownTheme m_theme;
    MarkdownAmbient m_ambient;
    bool m_linksTappable;
    bool m_checkboxesEnabled;
    std::optional<QList<bool>> m_checkboxStates;
    bool m_isRtl;
    int m_taskIndex = 0;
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
    const Props &props() const { return m_props; }
    void setData(const QString &data);

    QMargins padding() const;
    const MarkdownDocument &document() const { return *m_document; }
    bool isRtl() const { return m_isRtl; }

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
    bool isSelectionEnabled() const { return m_selectionEnabled; }
    void setSelection(int start, int end);
    void clearSelection();
    int selectionStart() const { return std::min(m_anchor, m_position); }
    int selectionEnd() const { return std::max(m_anchor, m_position); }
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
    void rebuild();
    void forgetHeights();
    void ensureLayout(int width) const;
    void updateCursorShape(const QPointF &documentPoint);
    int selectionPositionAt(const QPointF &documentPoint) const;
    // Whether a selection may start at the point; a code block there limits it to its text.
    bool startsSelection(const QPointF &documentPoint);

    Props m_props;
    std::unique_ptr<MarkdownDocument> m_document;
    bool m_isRtl = false;
    QColor m_selectionColor;
    // The last two (width, height) answers of heightForWidth.
    mutable std::array<std::pair<int, int>, 2> m_heights;
    bool m_selectionEnabled = false;
    int m_anchor = -1;
    int m_position = -1;
    // The positions a selection stays within when the view is not selectable (a code block's).
    std::pair<int, int> m_selectionLimits{-1, -1};
    bool m_dragging = false;
    QString m_pressedLink;
    bool m_pressedLinkValid = false;
};
