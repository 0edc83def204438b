#include "max_lines_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

MaxLinesLabel::MaxLinesLabel(int maxLines, QWidget *parent) : QWidget(parent), m_maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MaxLinesLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void MaxLinesLabel::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

QStringList MaxLinesLabel::visibleLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(m_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1 && line.textStart() + line.textLength() < m_text.size()) {
            // The last allowed line takes the whole rest of the text, elided to fit.
            const QString rest = m_text.mid(line.textStart()).simplified();
            lines << QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << m_text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int MaxLinesLabel::heightForWidth(int width) const
{
    const int lines = int(visibleLines(width).size());
    return qCeil(lines * QFontMetricsF(font()).lineSpacing());
}

QSize MaxLinesLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int width = qCeil(metrics.horizontalAdvance(m_text));
    return QSize(width, m_text.isEmpty() ? 0 : qCeil(metrics.lineSpacing()));
}

QSize MaxLinesLabel::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void MaxLinesLabel::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

void MaxLinesLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
    qreal y = 0;
    for (const QString &line : visibleLines(width())) {
        painter.drawText(QRectF(0, y, width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineSpacing;
    }
}
