#include "circular_progress_indicator.h"

#include "material_theme.h"

#include <QEasingCurve>
#include <QPainter>

#include <cmath>

namespace {

constexpr qint64 kCycleMs = 1333;  // one grow-and-shrink of the arc
constexpr qint64 kTurnMs = 2222;   // one full turn of the whole indicator
constexpr qreal kMaxSweep = 270.0; // degrees
constexpr qreal kMinSweep = 8.0;

} // namespace

CircularProgressIndicator::CircularProgressIndicator(QWidget *parent)
    : QWidget(parent), _color(MaterialTheme::color(MaterialTheme::ColorRole::primary))
{
    setFixedSize(diameter, diameter);
    _frameTimer.setInterval(16);
    connect(&_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    _clock.start();
}

void CircularProgressIndicator::setColor(const QColor &color)
{
    if (color == _color)
        return;
    _color = color;
    update();
}

void CircularProgressIndicator::setStrokeWidth(qreal width)
{
    if (width == _strokeWidth)
        return;
    _strokeWidth = width;
    update();
}

QSize CircularProgressIndicator::sizeHint() const { return QSize(diameter, diameter); }

void CircularProgressIndicator::showEvent(QShowEvent *event)
{
    _frameTimer.start();
    QWidget::showEvent(event);
}

void CircularProgressIndicator::hideEvent(QHideEvent *event)
{
    _frameTimer.stop();
    QWidget::hideEvent(event);
}

void CircularProgressIndicator::paintEvent(QPaintEvent *)
{
    const qint64 t = _clock.elapsed();
    const qreal phase = qreal(t % kCycleMs) / kCycleMs;
    const QEasingCurve ease(QEasingCurve::InOutCubic);
    // The head runs ahead in the first half of a cycle, the tail catches up in the second.
    const qreal head = ease.valueForProgress(std::clamp(phase * 2, 0.0, 1.0));
    const qreal tail = ease.valueForProgress(std::clamp(phase * 2 - 1, 0.0, 1.0));
    const qreal cycles = qreal(t / kCycleMs);
    const qreal start = std::fmod(cycles * kMaxSweep + tail * kMaxSweep + qreal(t % kTurnMs) / kTurnMs * 360.0, 360.0);
    const qreal sweep = kMinSweep + (head - tail) * (kMaxSweep - kMinSweep);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color, _strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    const qreal inset = _strokeWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // Qt counts angles anticlockwise in sixteenths of a degree; the arc runs clockwise.
    painter.drawArc(box, int(-(start) * 16 + 90 * 16), int(-sweep * 16));
}
