#pragma once

// A compact Material expansion tile: a header row with a title and the expand arrow that opens
// and closes the tile on a click (or Enter/Space), and below it, while open, the tile's children.
// The children are made when the tile opens and deleted when it closes.

#include <QColor>
#include <QMargins>
#include <QVariantAnimation>
#include <QWidget>

class PlainTextView;

class ExpansionTile : public QWidget
{
    Q_OBJECT

public:
    // Height of a one-line tile at compact density, and the least room above and below a
    // title that wraps.
    static constexpr int minHeaderHeight = 48;
    static constexpr int titleVerticalPadding = 8;
    static constexpr int tilePadding = 12;
    static constexpr int iconSize = 24;
    static constexpr int titleGap = 16;
    // How long a click takes to open or close the tile.
    static constexpr int animationDuration = 200;

    explicit ExpansionTile(QWidget *parent = nullptr);

    PlainTextView *titleView() const { return _title; }
    void setBackgroundColor(const QColor &color);
    QColor backgroundColor() const { return _background; }
    // Corners of the painted background (the bubble the tile fills has rounded ones).
    void setCornerRadius(qreal radius);
    void setChildrenPadding(const QMargins &padding);
    QMargins childrenPadding() const { return _childrenPadding; }

    // Whether the tile is open or opening.
    bool isExpanded() const { return _expanded; }
    // Opens or closes the tile at once without reporting it (how a tile starts).
    void setExpanded(bool expanded);
    // Opens or closes the tile as a click on the header does: reports it and animates.
    void toggle();
    bool isAnimating() const { return _animation.state() == QAbstractAnimation::Running; }
    // 0 closed .. 1 open.
    qreal openness() const { return _openness; }
    // The children's view; null while the tile is closed (kept while it closes).
    QWidget *body() const { return _body; }
    QRect headerRect() const;
    // The colour the arrow is drawn in now.
    QColor arrowColor() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user opened (true) or closed (false) the tile.
    void expansionChanged(bool expanded);

protected:
    // Makes the children's view when the tile opens.
    virtual QWidget *createBody() = 0;

    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int _titleWidth(int width) const;
    int _headerHeight(int width) const;
    void _relayout();
    void _setHovered(bool hovered);
    void _makeBody();
    void _dropBody();
    void _setOpenness(qreal openness);
    void _animationFinished();
    qreal _easedOpenness() const;

    PlainTextView *_title;
    QWidget *_body = nullptr;
    QColor _background;
    qreal _cornerRadius = 0;
    QMargins _childrenPadding;
    bool _expanded = false;
    qreal _openness = 0;
    QVariantAnimation _animation;
    bool _hovered = false;
    bool _pressed = false;
    // Focus reached by the keyboard, which the header shows.
    bool _focusVisible = false;
};
