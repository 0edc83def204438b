#pragma once

#include <QColor>
#include <QPalette>
#include <QWidget>

// Sets the colour a label or text view draws its text in, leaving the rest of its palette alone.
inline void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::Text) == color)
        return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}
