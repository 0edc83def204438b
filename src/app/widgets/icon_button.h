#pragma once

// Material's standard icon button on the desktop: a 24 icon centred in a 40 round target,
// a light state layer on hover and press, the tooltip as its accessible name. Disabled, it is
// drawn in onSurface at 38 % and takes no clicks. A popup menu it opens takes the pointer away
// without the button being told; once the popup has gone, the button is lit only if the
// pointer is back over it.

#include <QAbstractButton>
#include <QColor>
#include <QPointer>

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
    QString iconName() const { return m_iconName; }
    QColor color() const { return m_color; }
    // Whether the hover layer shows.
    bool isHovered() const { return m_hovered; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;

private:
    void setHovered(bool hovered);
    // Follows a popup that a click has just opened, until it goes.
    void followPopup();

    QString m_iconName;
    QColor m_color;
    bool m_keyboardFocus = false;
    bool m_hovered = false;
    QPointer<QWidget> m_popup;
};
