#pragma once

// The indeterminate circular progress indicator of the theme: an arc (primary and 4 wide unless
// set) that grows, shrinks and turns inside a 36 x 36 box. It animates only while visible.

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class CircularProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit CircularProgressIndicator(QWidget *parent = nullptr);

    static constexpr int diameter = 36;
    static constexpr qreal defaultStrokeWidth = 4;

    void setColor(const QColor &color);
    QColor color() const { return _color; }
    void setStrokeWidth(qreal width);
    qreal strokeWidth() const { return _strokeWidth; }

    QSize sizeHint() const override;
    bool isAnimating() const { return _frameTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QColor _color;
    qreal _strokeWidth = defaultStrokeWidth;
    QTimer _frameTimer;
    QElapsedTimer _clock;
};
