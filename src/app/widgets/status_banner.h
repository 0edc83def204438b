#pragma once

// What the three connection banners share: the frame (a full-width block in the banner colour,
// padded 16 left and right and 8 above and below, holding one row) and the countdown measure.

#include "material_theme.h"
#include "text_color.h"

#include <QDateTime>
#include <QWidget>

#include <optional>

class QHBoxLayout;

// Whole seconds from `now` until `target`, the fraction dropped toward zero (4.9 -> 4, 0.9 -> 0,
// a target in the past gives 0 or less).
qint64 secondsUntil(const QDateTime &target, const QDateTime &now);

class StatusBanner : public QWidget
{
    Q_OBJECT

public:
    StatusBanner(MaterialTheme::ColorRole background, QWidget *parent = nullptr);

    QColor backgroundColor() const { return _background; }

protected:
    // The banner's row; its first child is added with a stretch so it takes the free width.
    QHBoxLayout *_rowLayout() const { return _row; }
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _background;
    QHBoxLayout *_row;
};
