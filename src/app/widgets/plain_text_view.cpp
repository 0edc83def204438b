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
    while (end > start && text.at(end - 1).isSpace())
        --end;
    if (end == start)
        return 0;
    return std::max<qreal>(0, -metrics.rightBearing(text.at(end - 1)));
}

} // namespace

PlainTextView::PlainTextView(QWidget *parent) : QWidget(parent), m_lineHeight(QFontMetricsF(font()).lineSpacing())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

PlainTextView::~PlainTextView() = default;

void PlainTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    textChanged();
}

void PlainTextView::setTextStyle(const QFont &font, qreal lineHeight)
{
    if (font == this->font() && lineHeight == m_lineHeight)
        return;
    setFont(font);
    m_lineHeight = lineHeight;
    textChanged();
}

void PlainTextView::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void PlainTextView::setTextDirection(Qt::LayoutDirection direction)
{
    if (direction == m_direction)
        return;
    m_direction = direction;
    textChanged();
}

void PlainTextView::textChanged()
{
    m_layoutWidth = -1;
    m_lines = {{{-1, 0}, {-1, 0}}};
    updateGeometry();
    update();
}

QTextLayout &PlainTextView::layoutAt(int width) const
{
    width = std::max(1, width);
    if (m_layout && m_layoutWidth == width)
        return *m_layout;
    if (!m_layout || m_layoutWidth < 0) {
        m_layout = std::make_unique<QTextLayout>(m_text, font());
        // Lines start at the leading edge of the text's own direction, whatever the widget's.
        QTextOption option(Qt::AlignAbsolute | (m_direction == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(m_direction);
        m_layout->setTextOption(option);
    }
    m_layout->beginLayout();
    qreal y = 0;
    for (QTextLine line = m_layout->createLine(); line.isValid(); line = m_layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y + (m_lineHeight - line.height()) / 2));
        y += m_lineHeight;
    }
    m_layout->endLayout();
    m_layoutWidth = width;
    return *m_layout;
}

int PlainTextView::lineCount(int width) const
{
    if (m_text.isEmpty())
        return 0;
    for (const auto &[knownWidth, lines] : m_lines) {
        if (knownWidth == width)
            return lines;
    }
    const int lines = layoutAt(width).lineCount();
    m_lines[1] = m_lines[0];
    m_lines[0] = {width, lines};
    return lines;
}

int PlainTextView::naturalWidth(int maxWidth) const
{
    if (m_text.isEmpty())
        return 0;
    const QTextLayout &layout = layoutAt(maxWidth);
    const QFontMetricsF metrics(font());
    qreal widest = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        const int start = line.textStart();
        widest = std::max(widest, line.naturalTextWidth() + overhang(m_text, start, start + line.textLength(), metrics));
    }
    return std::min(maxWidth, qCeil(widest));
}

int PlainTextView::heightForWidth(int width) const { return qCeil(lineCount(width) * m_lineHeight); }

QSize PlainTextView::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int width = qCeil(metrics.horizontalAdvance(m_text) + overhang(m_text, 0, int(m_text.size()), metrics));
    return {width, m_text.isEmpty() ? 0 : qCeil(m_lineHeight)};
}

QSize PlainTextView::minimumSizeHint() const { return {0, sizeHint().height()}; }

void PlainTextView::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    layoutAt(width()).draw(&painter, QPointF(0, 0));
}
