/*
 * Lays out text word by word within a line budget. visibleLines wraps the text at a given width
 * and stops at the budget, eliding whatever remains into the last allowed line. heightForWidth and
 * paintEvent both go through it, so the height asked for at a width matches the lines painted at
 * that width. A text change updates geometry as well as repainting; a colour change only repaints.
 */
#include "max_lines_label.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

// A budget below one is raised to one.
MaxLinesLabel::MaxLinesLabel(int maxLines, QWidget *parent) : QWidget(parent), _maxLines(std::max(1, maxLines))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets a layout give the label as many lines as its width needs.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void MaxLinesLabel::setText(const QString &text)
{
    if (text == _text)
        return;
    _text = text;
    updateGeometry();
    update();
}

void MaxLinesLabel::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

QStringList MaxLinesLabel::visibleLines(int width) const
{
    QStringList lines;
    if (_text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(_text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < _maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // This branch is taken only on the last allowed line, and only when text goes on past it.
        // With 2 lines and text that wraps to 3, the second line becomes the whole rest of the
        // text, simplified and elided.
        if (lines.size() == _maxLines - 1 && line.textStart() + line.textLength() < _text.size()) {
            // The last allowed line takes the whole rest of the text, elided to fit.
            const QString rest = _text.mid(line.textStart()).simplified();
            lines << QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Whitespace left at a wrap point is trimmed off each line.
        lines << _text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int MaxLinesLabel::heightForWidth(int width) const
{
    const int lines = int(visibleLines(width).size());
    // One line spacing per visible line, rounded up; empty text or a width of 0 gives 0.
    return qCeil(lines * QFontMetricsF(font()).lineSpacing());
}

QSize MaxLinesLabel::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const int width = qCeil(metrics.horizontalAdvance(_text));
    return QSize(width, _text.isEmpty() ? 0 : qCeil(metrics.lineSpacing()));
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
    // An invalid colour (the default) falls back to the palette's window text.
    painter.setPen(_color.isValid() ? _color : palette().color(QPalette::WindowText));
    const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
    qreal y = 0;
    for (const QString &line : visibleLines(width())) {
        painter.drawText(QRectF(0, y, width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
        y += lineSpacing;
    }
}
