#pragma once

// A plain text wrapped to the view's width, in one font, colour and direction, with a fixed line
// height (the text style's, text centred in each line). Lines start at the leading edge of the
// direction. It tells the width its longest line takes, so a bubble can shrink to its text.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <array>
#include <utility>

class QTextLayout;

class PlainTextView : public QWidget
{
    Q_OBJECT

public:
    explicit PlainTextView(QWidget *parent = nullptr);
    ~PlainTextView() override;

    void setText(const QString &text);
    const QString &text() const { return _text; }
    // The font and the height of one line in pixels.
    void setTextStyle(const QFont &font, qreal lineHeight);
    qreal lineHeight() const { return _lineHeight; }
    void setColor(const QColor &color);
    QColor color() const { return _color; }
    void setTextDirection(Qt::LayoutDirection direction);
    Qt::LayoutDirection textDirection() const { return _direction; }

    // Number of lines the text takes at `width`.
    int lineCount(int width) const;
    // The width of the longest line when the text may be at most `maxWidth` wide.
    int naturalWidth(int maxWidth) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out at `width` unless it already is.
    QTextLayout &_layoutAt(int width) const;
    void _textChanged();

    QString _text;
    qreal _lineHeight = 0;
    QColor _color;
    Qt::LayoutDirection _direction = Qt::LeftToRight;
    mutable std::unique_ptr<QTextLayout> _layout;
    mutable int _layoutWidth = -1;
    // The last two (width, line count) answers.
    mutable std::array<std::pair<int, int>, 2> _lines{{{-1, 0}, {-1, 0}}};
};
