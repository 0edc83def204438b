#pragma once

// Short messages floating over the bottom of a window, one at a time: a bar shown while another
// is up waits its turn and appears once the earlier one has gone. Each window has one host,
// found (and made on first use) from any widget in it; a dialog's widgets use the host of the
// window the dialog belongs to.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <chrono>
#include <deque>
#include <optional>

class QGraphicsOpacityEffect;
class QLabel;

struct MessageBar
{
    QString text;
    QColor background;
    QColor foreground;
    std::chrono::milliseconds duration{4000};
};

class MessageBarHost : public QWidget
{
    Q_OBJECT

public:
    // The host of `context`'s window; null when there is no context.
    static MessageBarHost *of(QWidget *context);
    // The main window that `context` belongs to: its own window, or the one its dialog belongs to.
    static QWidget *windowOf(QWidget *context);

    static constexpr int margin = 16;
    // How long a bar takes to fade in or out; its display time starts once it is fully in.
    static constexpr std::chrono::milliseconds transitionDuration{250};

    // Shows the bar now, or after the bars before it when one is up.
    void showMessageBar(const MessageBar &bar);
    // Fades the bar that is up away now; the next waiting bar follows once it has gone.
    void hideCurrentMessageBar();
    // A bar with this text is no longer true: it goes, whether it is up or waiting.
    void withdrawMessageBar(const QString &text);

    // The bar that is up, if any, and the bars waiting behind it.
    const std::optional<MessageBar> &currentMessageBar() const { return _current; }
    int queuedCount() const { return int(_queue.size()); }
    // Time left before the bar that is up starts to go; -1 without one.
    int remainingTime() const;
    // How far the bar is faded in: 0 gone .. 1 fully shown.
    qreal opacity() const;
    // Where the bar is drawn, in the window's coordinates.
    QRect barGeometry() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void messageBarShown(const QString &text);
    void messageBarHidden(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit MessageBarHost(QWidget *window);
    void _present(const MessageBar &bar);
    void _placeOnWindow();
    void _fadeTo(qreal opacity);
    void _fadeFinished();

    QLabel *_label;
    QGraphicsOpacityEffect *_opacity;
    QVariantAnimation _fade;
    bool _leaving = false;
    QTimer _timer;
    std::optional<MessageBar> _current;
    std::deque<MessageBar> _queue;
};
