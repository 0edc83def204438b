#pragma once

// What lies under an overlay drawn inside its window (a dialog, a popup menu): it covers the
// whole window, tinted in a colour of its own (clear for menus), and takes every press, which
// dismisses the overlay as a tap outside it does. It follows the window's size and goes when the
// overlay is hidden or deleted. Drawn by the window itself, overlays and their rounded corners
// look the same with or without a compositing window manager.

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>

class ModalBarrier : public QWidget
{
    Q_OBJECT

public:
    // Shows the barrier over `window`'s contents and `overlay` over the barrier.
    ModalBarrier(QWidget *window, QWidget *overlay, const QColor &color, std::function<void()> onDismiss);

    QColor color() const { return _color; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<QWidget> _overlay;
    QColor _color;
    std::function<void()> _onDismiss;
};
