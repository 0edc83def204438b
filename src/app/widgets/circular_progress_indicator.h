#pragma once

// The indeterminate circular progress indicator of the theme: a primary-coloured arc, 4 wide,
// that grows, shrinks and turns inside a 36 x 36 box. It animates only while visible.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

class CircularProgressIndicator : public QWidget
{
    Q_OBJECT

public:
    explicit CircularProgressIndicator(QWidget *parent = nullptr);

    static constexpr int diameter = 36;
    static constexpr qreal strokeWidth = 4;

    QSize sizeHint() const override;
    bool isAnimating() const { return m_frameTimer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_frameTimer;
    QElapsedTimer m_clock;
};
