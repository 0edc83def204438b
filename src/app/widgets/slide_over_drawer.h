#pragma once

// Slides a drawer over the widget it covers, from the start or the end side, and dims the rest
// with a scrim. A click on the scrim or Escape closes it. The drawer is as wide as its
// content's size hint, never wider than the covered widget. The host only opens and closes:
// what the drawer shows is its content's business.

#include <QPainterPath>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

class SlideOverDrawer : public QWidget
{
    Q_OBJECT

public:
    enum class Side { start, end };

    // Material's settle time and scrim.
    static constexpr int slideDurationMs = 246;
    static constexpr qreal scrimOpacity = 0.54;
    // A drawer's corners on the side that faces the covered widget are rounded.
    static constexpr qreal cornerRadius = 16;

    // The outline of a drawer (or of a part of it, `edges` naming which of its facing corners
    // it has) that slides in from `side`.
    static QPainterPath surfacePath(const QRectF &rect, Side side, Qt::LayoutDirection direction,
                                    Qt::Edges edges = Qt::TopEdge | Qt::BottomEdge);

    // Covers `area` (its parent) and follows its size; hidden while closed.
    SlideOverDrawer(Side side, QWidget *area);

    // The host owns its content; a content that is replaced is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return _content; }
    Side side() const { return _side; }

    // Open from the moment open() is called until close() is called.
    bool isOpen() const { return _open; }
    void open();
    // Does nothing when closed already.
    void close();
    // 0 closed, 1 fully open.
    qreal position() const { return _position; }
    bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    void openChanged(bool open);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _setPosition(qreal position);
    void _animateTo(qreal target);
    void _layoutContent();

    Side _side;
    QPointer<QWidget> _content;
    QPointer<QWidget> _focusBeforeOpen;
    QVariantAnimation _animation;
    qreal _position = 0;
    bool _open = false;
};
