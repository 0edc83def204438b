#pragma once

// A word-wrapped text of at most a given number of lines; a longer text ends its last line with
// an ellipsis. Its height follows its width.

#include <QColor>
#include <QWidget>

class MaxLinesLabel : public QWidget
{
    Q_OBJECT

public:
    explicit MaxLinesLabel(int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return _text; }
    void setColor(const QColor &color);
    QColor color() const { return _color; }

    // The lines shown at `width`, the last one elided when the text is cut.
    QStringList visibleLines(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int _maxLines;
    QString _text;
    QColor _color;
};
