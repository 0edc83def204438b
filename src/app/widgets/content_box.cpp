/*
 * Paints a rounded, bordered surface box and lays out a single content widget in a zero-spacing
 * vertical layout, inset by the padding plus the border width. setContent swaps that one child,
 * hiding, detaching and scheduling deletion of the widget it replaces.
 */
#include "content_box.h"

#include "material_theme.h"

#include <QPainter>
#include <QVBoxLayout>

// _padding starts at -1 so that the constructor's setPadding call gets past its equality check and
// sets the margins for any padding other than -1.
ContentBox::ContentBox(int padding, QWidget *parent) : QWidget(parent), _padding(-1), _layout(new QVBoxLayout(this))
{
    _layout->setSpacing(0);
    setPadding(padding);
}

void ContentBox::setPadding(int padding)
{
    if (padding == _padding)
        return;
    _padding = padding;
    // The border takes its width inside the box, as the padding does.
    const int inset = padding + borderWidth;
    _layout->setContentsMargins(inset, inset, inset, inset);
}

void ContentBox::setContent(QWidget *content)
{
    if (content == _content)
        return;
    if (_content) {
        _content->hide();
        _content->setParent(nullptr);
        _content->deleteLater();
    }
    _content = content;
    if (content) {
        _layout->addWidget(content);
        content->show();
    }
}

void ContentBox::paintEvent(QPaintEvent *)
{
    using Role = MaterialTheme::ColorRole;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke is centred on the path, so insetting by half the border keeps it inside the
    // widget; with a border of 1 that is 0.5 on each side and a corner radius of 3.5.
    const qreal half = borderWidth / 2.0;
    painter.setPen(QPen(MaterialTheme::color(Role::outline, 0.3), borderWidth));
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), radius - half, radius - half);
}
