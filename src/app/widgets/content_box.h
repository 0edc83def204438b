#pragma once

// The framed box that tool arguments, tool results and approval arguments sit in: full width,
// filled with the surface colour, a 1-wide border in outline at 30 %, corners of radius 4 and
// an inner padding around one content view.

#include <QWidget>

class QVBoxLayout;

class ContentBox : public QWidget
{
    Q_OBJECT

public:
    static constexpr qreal radius = 4;
    static constexpr int borderWidth = 1;

    explicit ContentBox(int padding, QWidget *parent = nullptr);

    // The padding inside the border.
    void setPadding(int padding);
    int padding() const { return _padding; }
    // Puts `content` in the box (the box owns it); a content it replaces is deleted.
    void setContent(QWidget *content);
    QWidget *content() const { return _content; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int _padding;
    QVBoxLayout *_layout;
    QWidget *_content = nullptr;
};
