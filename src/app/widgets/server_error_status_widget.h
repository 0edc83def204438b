#pragma once

// The server-error banner: "Server error occurred.", the error's own text in a small scrolling
// box that can be selected and copied, and a "Retry" button.

#include "status_banner.h"

#include <QTextEdit>

#include <functional>

class QLabel;
class MaterialButton;

// Read-only selectable text as high as its content up to a limit; beyond that it scrolls.
class ScrollingSelectableText : public QTextEdit
{
    Q_OBJECT

public:
    ScrollingSelectableText(int maxHeight, QWidget *parent = nullptr);

    void setPlainTextIfChanged(const QString &text);
    int maxContentHeight() const { return _maxHeight; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    int _maxHeight;
    // The last height asked for, by width; the text and font are fixed between two asks.
    mutable int _measuredWidth = -1;
    mutable int _measuredHeight = 0;
};

class ServerErrorStatusWidget : public StatusBanner
{
    Q_OBJECT

public:
    struct Props
    {
        QString serverErrorMessage;
        std::function<void()> onRetryAfterServerError;
    };

    explicit ServerErrorStatusWidget(Props props, QWidget *parent = nullptr);

    // Takes the inputs of a new build.
    void setProps(Props props);

    QString title() const;
    // The error's text box; hidden when the text is empty.
    ScrollingSelectableText *messageView() const { return _message; }
    MaterialButton *retryButton() const { return _button; }

    static constexpr int messageMaxHeight = 140;

private:
    Props _props;
    QLabel *_title;
    ScrollingSelectableText *_message;
    MaterialButton *_button;
};
