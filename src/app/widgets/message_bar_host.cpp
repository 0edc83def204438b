/*
 * Shows message bars one at a time, on a child widget of the main window faded by an opacity
 * effect. showMessageBar either presents a bar or queues it. _present places and shows it, then
 * fades it in. When the fade-in ends the display timer starts; its timeout, or a hide or withdraw
 * call, starts the fade-out. When the fade-out ends the bar is cleared, messageBarHidden is
 * emitted and the next queued bar is presented. _leaving marks the fade-out, so a repeated hide
 * does nothing. The host filters its window's events to follow resizes and stay on top.
 */
#include "message_bar_host.h"

#include "material_theme.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Room around the bar for its shadow.
constexpr int kShadow = 6;
constexpr int kPaddingHorizontal = 16;
constexpr int kPaddingVertical = 14;
constexpr qreal kRadius = 4;

} // namespace

QWidget *MessageBarHost::windowOf(QWidget *context)
{
    QWidget *window = context->window();
    // A dialog or other secondary window reports on the window it belongs to.
    while (window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

MessageBarHost *MessageBarHost::of(QWidget *context)
{
    if (!context)
        return nullptr;
    QWidget *window = windowOf(context);
    // Only direct children are searched, matching the host being parented to the window, so
    // repeated lookups reuse one host.
    if (auto *host = window->findChild<MessageBarHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new MessageBarHost(window);
}

MessageBarHost::MessageBarHost(QWidget *window)
    : QWidget(window), _label(new QLabel(this)), _opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("messageBarHost"));
    auto *layout = new QVBoxLayout(this);
    // The margins add the shadow room to the padding, so the label sits inside the drawn bar: 22
    // on the left and right, 20 on the top and bottom.
    layout->setContentsMargins(kShadow + kPaddingHorizontal, kShadow + kPaddingVertical, kShadow + kPaddingHorizontal,
                               kShadow + kPaddingVertical);
    _label->setWordWrap(true);
    _label->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    layout->addWidget(_label);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &MessageBarHost::hideCurrentMessageBar);

    // The host starts fully transparent; _present fades it in.
    _opacity->setOpacity(0);
    setGraphicsEffect(_opacity);
    _fade.setDuration(int(transitionDuration.count()));
    _fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _opacity->setOpacity(value.toReal()); });
    connect(&_fade, &QVariantAnimation::finished, this, &MessageBarHost::_fadeFinished);

    window->installEventFilter(this);
    hide();
}

void MessageBarHost::showMessageBar(const MessageBar &bar)
{
    if (_current) {
        _queue.push_back(bar);
        return;
    }
    _present(bar);
}

void MessageBarHost::hideCurrentMessageBar()
{
    if (!_current || _leaving)
        return;
    _timer.stop();
    _leaving = true;
    _fadeTo(0);
}

void MessageBarHost::withdrawMessageBar(const QString &text)
{
    // Queued bars are matched by text alone, so every waiting bar with that text is removed.
    std::erase_if(_queue, [&](const MessageBar &bar) { return bar.text == text; });
    if (_current && _current->text == text)
        hideCurrentMessageBar();
}

void MessageBarHost::_fadeTo(qreal opacity)
{
    // Each fade starts from the current opacity, so a fade-out that interrupts a fade-in continues
    // from where it was.
    _fade.stop();
    _fade.setStartValue(_opacity->opacity());
    _fade.setEndValue(opacity);
    _fade.start();
}

void MessageBarHost::_fadeFinished()
{
    // A fade that ends with no bar up has nothing left to do.
    if (!_current)
        return;
    if (!_leaving) {
        // Fully in: the bar's time starts now.
        _timer.start(_current->duration);
        return;
    }
    const QString text = _current->text;
    _current.reset();
    _leaving = false;
    hide();
    Q_EMIT messageBarHidden(text);
    if (!_queue.empty()) {
        const MessageBar next = _queue.front();
        _queue.pop_front();
        _present(next);
    }
}

qreal MessageBarHost::opacity() const { return _opacity->opacity(); }

int MessageBarHost::remainingTime() const
{
    if (!_current)
        return -1;
    if (_timer.isActive())
        return _timer.remainingTime();
    // From presentation until the fade-in ends, the full duration is reported; during the
    // fade-out, 0.
    return _leaving ? 0 : int(_current->duration.count());
}

void MessageBarHost::_present(const MessageBar &bar)
{
    _current = bar;
    _label->setText(bar.text);
    QPalette palette = _label->palette();
    palette.setColor(QPalette::WindowText, bar.foreground);
    _label->setPalette(palette);
    _placeOnWindow();
    show();
    raise();
    update();
    _fadeTo(1);
    Q_EMIT messageBarShown(bar.text);
}

int MessageBarHost::heightForWidth(int width) const
{
    const int textWidth = width - 2 * (kShadow + kPaddingHorizontal);
    // The text width is kept at least 1, so the label is never asked about a zero or negative
    // width.
    return _label->heightForWidth(std::max(1, textWidth)) + 2 * (kShadow + kPaddingVertical);
}

void MessageBarHost::_placeOnWindow()
{
    const QWidget *window = parentWidget();
    // The window's width minus the margins, plus shadow on both sides. An 800-wide window gives
    // 800 − 32 + 12 = 780, placed at x 10, so the bar starts at 16. Its bottom sits 16 above the
    // window's bottom.
    const int width = std::max(0, window->width() - 2 * margin) + 2 * kShadow;
    const int height = heightForWidth(width);
    setGeometry(margin - kShadow, window->height() - margin - (height - kShadow), width, height);
}

QRect MessageBarHost::barGeometry() const { return geometry().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

bool MessageBarHost::eventFilter(QObject *watched, QEvent *event)
{
    // The filter acts only while a bar is up; a hidden host is placed again by _present.
    if (watched == parentWidget() && _current) {
        if (event->type() == QEvent::Resize)
            _placeOnWindow();
        else if (event->type() == QEvent::ChildAdded)
            raise(); // stays over views added to the window later
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBarHost::paintEvent(QPaintEvent *)
{
    if (!_current)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    painter.setPen(Qt::NoPen);
    // A soft drop shadow: widening, fading rings below the bar.
    for (int i = kShadow; i >= 1; --i) {
        // The six rings, each of alpha 8, overlap, so the shadow darkens towards the bar. It
        // spreads further below (i) than above (0.3·i).
        painter.setBrush(QColor(0, 0, 0, 8));
        painter.drawRoundedRect(bar.adjusted(-i * 0.6, -i * 0.3, i * 0.6, i), kRadius + i, kRadius + i);
    }
    painter.setBrush(_current->background);
    painter.drawRoundedRect(bar, kRadius, kRadius);
}
