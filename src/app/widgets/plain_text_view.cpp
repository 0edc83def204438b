/*
 * Wraps and paints a plain text with one QTextLayout, spacing lines a fixed _lineHeight apart, and
 * answers the sizing questions that layouts and bubbles ask. A change to the text, font, line
 * height or direction goes through _textChanged, which marks the layout stale and empties the
 * line-count cache, so the next _layoutAt rebuilds the QTextLayout. A change of width alone keeps
 * the layout and only breaks its lines again. lineCount keeps its last two answers, so
 * heightForWidth queries that alternate between two widths lay nothing out again.
 */
#include "plain_text_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <memory>

namespace {

// How far the ink of the last visible character before `end` reaches past its advance (a bold
// "r", an italic "f"). The line breaker counts it, so a width without it wraps the last word.
qreal overhang(const QString &text, int start, int end, const QFontMetricsF &metrics)
{
    // Trailing whitespace, including the "\n" that ended a line, has no ink, so the last non-space
    // character decides the overhang.
    while (end > start && text.at(end - 1).isSpace())
        --end;
    if (end == start)
        return 0;
    // Only a negative right bearing reaches past the advance; a bearing of -1.5 gives 1.5, and a
    // positive one gives 0.
    return std::max<qreal>(0, -metrics.rightBearing(text.at(end - 1)));
}

} // namespace

// The line height starts as the font's line spacing, so a view whose text style is never set still
// spaces its lines like the font.
PlainTextView::PlainTextView(QWidget *parent) : QWidget(parent), _lineHeight(QFontMetricsF(font()).lineSpacing())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // With height-for-width set, layouts ask heightForWidth, which wraps the text at the width
    // they offer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

PlainTextView::~PlainTextView() = default;

void PlainTextView::setText(const QString &text)
{
    // Equal text keeps the cached layout and line counts rather than throwing them away.
    if (text == _text)
        return;
    _text = text;
    _textChanged();
}

void PlainTextView::setTextStyle(const QFont &font, qreal lineHeight)
{
    if (font == this->font() && lineHeight == _lineHeight)
        return;
    setFont(font);
    _lineHeight = lineHeight;
    _textChanged();
}

void PlainTextView::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    // Colour only matters when painting, so nothing is laid out again and the geometry stays.
    update();
}

void PlainTextView::setTextDirection(Qt::LayoutDirection direction)
{
    if (direction == _direction)
        return;
    _direction = direction;
    _textChanged();
}

void PlainTextView::_textChanged()
{
    // A layout width of -1 tells _layoutAt to rebuild the QTextLayout instead of only breaking its
    // lines again.
    _layoutWidth = -1;
    _lines = {{{-1, 0}, {-1, 0}}};
    updateGeometry();
    update();
}

QTextLayout &PlainTextView::_layoutAt(int width) const
{
    // A zero or negative width is laid out as 1 pixel.
    width = std::max(1, width);
    if (_layout && _layoutWidth == width)
        return *_layout;
    // The QTextLayout is rebuilt only when it is missing or stale. A new width keeps its shaped
    // text and only redoes the line breaking below.
    if (!_layout || _layoutWidth < 0) {
        // A text layout takes "\n" for an ordinary character; as a line separator it breaks the
        // line there, at the same positions.
        QString shown = _text;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        // The replacement is one character for one, so line starts and lengths index _text as
        // well, which naturalWidth relies on.
        _layout = std::make_unique<QTextLayout>(shown, font());
        // Lines start at the leading edge of the text's own direction, whatever the widget's.
        QTextOption option(Qt::AlignAbsolute | (_direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(_direction);
        _layout->setTextOption(option);
    }
    _layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = _layout->createLine(); line.isValid(); line = _layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (_lineHeight - line.height()) / 2));
        y += _lineHeight;
    }
    _layout->endLayout();
    _layoutWidth = width;
    return *_layout;
}

int PlainTextView::lineCount(int width) const
{
    if (_text.isEmpty())
        return 0;
    for (const auto &[knownWidth, lines] : _lines) {
        if (knownWidth == width)
            return lines;
    }
    const int lines = _layoutAt(width).lineCount();
    // The older answer moves to slot 1 and drops the one before it; the newest answer sits in slot
    // 0.
    _lines[1] = _lines[0];
    _lines[0] = {width, lines};
    return lines;
}

int PlainTextView::naturalWidth(int maxWidth) const
{
    if (_text.isEmpty())
        return 0;
    const QTextLayout &layout = _layoutAt(maxWidth);
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int start = line.textStart();
        // Each line's width adds the overhang of its last inked character. Without it a bubble
        // sized to this width would wrap that line's last word.
        widest = std::max(widest, line.naturalTextWidth() + overhang(_text, start, start + line.textLength(), metrics));
    }
    // The result is rounded up and capped: a widest line of 123.2 gives 124, but never more than
    // maxWidth.
    return std::min(maxWidth, qCeil(widest));
}

// For example, 3 lines at a line height of 18.5 give 55.5, rounded up to 56.
int PlainTextView::heightForWidth(int width) const { return qCeil(lineCount(width) * _lineHeight); }

QSize PlainTextView::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The preferred size is the whole text on one line plus its overhang, one line high, and 0
    // high when the text is empty.
    const int width = qCeil(metrics.horizontalAdvance(_text) + overhang(_text, 0, int(_text.size()), metrics));
    return {width, _text.isEmpty() ? 0 : qCeil(_lineHeight)};
}

// The minimum width of 0 lets a layout squeeze the view, which then wraps and grows through
// heightForWidth.
QSize PlainTextView::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PlainTextView::paintEvent(QPaintEvent *)
{
    if (_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    // Painting lays the text out at the current width, which the next heightForWidth or
    // naturalWidth call at that width reuses.
    _layoutAt(width()).draw(&painter, QPointF(0, 0));
}
