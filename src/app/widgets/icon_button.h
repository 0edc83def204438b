#pragma once

// Material's standard icon button on the desktop: a 24 icon centred in a 40 round target,
// a light state layer on hover and press, the tooltip as its accessible name. Disabled, it is
// drawn in onSurface at 38 % and takes no clicks.

#include <QAbstractButton>
#include <QColor>

class IconButton : public QAbstractButton
{
    Q_OBJECT

public:
    static constexpr int targetSize = 40;
    static constexpr int iconSize = 24;

    IconButton(const QString &iconName, const QString &tooltip, const QColor &color, QWidget *parent = nullptr);

    // Changes only what differs.
    void setIcon(const QString &iconName, const QString &tooltip);
    void setColor(const QColor &color);
    QString iconName() const { return _iconName; }
    QColor color() const { return _color; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QString _iconName;
    QColor _color;
    bool _keyboardFocus = false;
};
