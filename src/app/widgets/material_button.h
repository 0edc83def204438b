#pragma once

// A push button drawn as a Material 3 button of the application theme: the raised ("elevated")
// kind on a light surface with a soft shadow, or the flat text kind. Label large in primary,
// 40 high, fully rounded ends.

#include <QPushButton>

class MaterialButton : public QPushButton
{
    Q_OBJECT

public:
    enum class Kind { elevated, text };

    MaterialButton(Kind kind, const QString &text, QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    // The label's colour; primary unless set.
    void setForegroundColor(const QColor &color);
    QColor foregroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    int _horizontalPadding() const;

    Kind _kind;
    QColor _foreground;
    bool _hovered = false;
};
