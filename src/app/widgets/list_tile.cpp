/*
 * Implements the shared tile helpers and the tile list view. The helpers return the title font,
 * mirror a rectangle for right-to-left layouts and paint one translucent onSurface layer for the
 * strongest active state. The view turns a click, or Return, Enter or Space on the current row,
 * into a call to onActivate with that row.
 */
#include "list_tile.h"

#include "material_theme.h"

#include <QKeyEvent>
#include <QPainter>

namespace ListTile {

QFont titleFont()
{
    return MaterialTheme::fontWithPixelSize(QFont().family(), 16 * MaterialTheme::textScale);
}

QRectF directed(const QRectF &r, const QRectF &bounds, Qt::LayoutDirection direction)
{
    if (direction == Qt::LeftToRight)
        return r;
    // Mirrors across the centre of the bounds: with bounds from 0 to 300 and r from 16 to 40, the
    // result starts at 0 + 300 - 40 = 260; only x changes.
    return QRectF(bounds.left() + bounds.right() - r.right(), r.top(), r.width(), r.height());
}

void paintStates(QPainter &painter, const QRectF &r, bool hovered, bool focused, bool pressed)
{
    qreal alpha = 0;
    // Press and focus share the stronger 0.1 layer and win over hover's 0.08, so exactly one layer
    // is painted and states never stack.
    if (pressed || focused)
        alpha = 0.1;
    else if (hovered)
        alpha = 0.08;
    if (alpha > 0)
        painter.fillRect(r, MaterialTheme::color(MaterialTheme::ColorRole::onSurface, alpha));
}

} // namespace ListTile

TileListView::TileListView(QWidget *parent) : QListView(parent)
{
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    viewport()->setAttribute(Qt::WA_Hover);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Only a valid index reaches the handler, and a view with no handler set does nothing on a
        // click.
        if (onActivate && index.isValid())
            onActivate(index.row());
    });
}

void TileListView::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    // The activation keys are consumed even when onActivate is unset, so they never reach
    // QListView; other keys, and these keys when there is no current row, go on to QListView for
    // navigation.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
        if (onActivate)
            onActivate(currentIndex().row());
        return;
    }
    QListView::keyPressEvent(event);
}
