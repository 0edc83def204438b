#pragma once

// The line under a bubble: the service's time and, for replies, the token usage at the start,
// and at the end a small "more" button whose menu offers "Copy".

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class CopyMenu;

class MessageFooter : public QWidget
{
    Q_OBJECT

public:
    static constexpr int menuButtonSize = 24;
    static constexpr int menuIconSize = 16;
    static constexpr int bottomPadding = 4;
    static constexpr int tokenUsageGap = 8;

    struct Props
    {
        bool isUser = false;
        QString timeText;
        // Shown only for replies that carry their usage.
        std::optional<QString> tokenUsageText;
        std::function<void()> onCopy;
    };

    explicit MessageFooter(QWidget *parent = nullptr);
    ~MessageFooter() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    // Where the texts and the button are (left, right) padded by the sender's side.
    QMargins padding() const;
    QRect timeRect() const;
    QRect tokenUsageRect() const;
    QAbstractButton *menuButton() const { return _button; }
    // Opens the menu over the button; the open menu, if any.
    void openMenu();
    CopyMenu *menu() const { return _menu; }
    void closeMenu();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int _textWidth(const QString &text) const;
    int _textLimit() const;

    Props _props;
    // Measured when the texts change: the list asks for the footer's size on every layout.
    int _timeWidth = 0;
    int _tokenUsageWidth = 0;
    QAbstractButton *_button;
    QPointer<CopyMenu> _menu;
};

// The menu of the footer's button: one "Copy" item (copy icon, gap 6, label) 28 high, on a
// surface with corners of radius 4, as wide as its item. It is drawn inside the window, over a
// clear barrier that closes it on a press outside, so its corners and shadow need no compositor;
// it has the keyboard while open and hands it back when it closes.
class CopyMenu : public QWidget
{
    Q_OBJECT

public:
    static constexpr int itemHeight = 28;
    static constexpr int verticalPadding = 8;
    static constexpr int shadow = 4;

    explicit CopyMenu(std::function<void()> onCopy, QWidget *parent = nullptr);

    QRect itemRect() const;
    // Chooses the item: closes the menu, then copies.
    void chooseCopy();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::function<void()> _onCopy;
    bool _highlighted = false;
    QPointer<QWidget> _previousFocus;
};
