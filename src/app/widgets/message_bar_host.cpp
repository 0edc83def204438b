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
    if (auto *host = window->findChild<MessageBarHost *>(QString(), Qt::FindDirectChildrenOnly))
        return host;
    return new MessageBarHost(window);
}

MessageBarHost::MessageBarHost(QWidget *window)
    : QWidget(window), m_label(new QLabel(this)), m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("messageBarHost"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(kShadow + kPaddingHorizontal, kShadow + kPaddingVertical, kShadow + kPaddingHorizontal,
                               kShadow + kPaddingVertical);
    m_label->setWordWrap(true);
    m_label->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    layout->addWidget(m_label);
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageBarHost::hideCurrentMessageBar);

    m_opacity->setOpacity(0);
    setGraphicsEffect(m_opacity);
    m_fade.setDuration(int(transitionDuration.count()));
    m_fade.setEasingCurve(QEasingCurve::OutCubic);
    connect(&m_fade, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { m_opacity->setOpacity(value.toReal()); });
    connect(&m_fade, &QVariantAnimation::finished, this, &MessageBarHost::fadeFinished);

    window->installEventFilter(this);
    hide();
}

void MessageBarHost::showMessageBar(const MessageBar &bar)
{
    if (m_current) {
        m_queue.push_back(bar);
        return;
    }
    present(bar);
}

void MessageBarHost::hideCurrentMessageBar()
{
    if (!m_current || m_leaving)
        return;
    m_timer.stop();
    m_leaving = true;
    fadeTo(0);
}

void MessageBarHost::fadeTo(qreal opacity)
{
    m_fade.stop();
    m_fade.setStartValue(m_opacity->opacity());
    m_fade.setEndValue(opacity);
    m_fade.start();
}

void MessageBarHost::fadeFinished()
{
    if (!m_current)
        return;
    if (!m_leaving) {
        // Fully in: the bar's time starts now.
        m_timer.start(m_current->duration);
        return;
    }
    const QString text = m_current->text;
    m_current.reset();
    m_leaving = false;
    hide();
    Q_EMIT messageBarHidden(text);
    if (!m_queue.empty()) {
        const MessageBar next = m_queue.front();
        m_queue.pop_front();
        present(next);
    }
}

qreal MessageBarHost::opacity() const { return m_opacity->opacity(); }

int MessageBarHost::remainingTime() const
{
    if (!m_current)
        return -1;
    if (m_timer.isActive())
        return m_timer.remainingTime();
    return m_leaving ? 0 : int(m_current->duration.count());
}

void MessageBarHost::present(const MessageBar &bar)
{
    m_current = bar;
    m_label->setText(bar.text);
    QPalette palette = m_label->palette();
    palette.setColor(QPalette::WindowText, bar.foreground);
    m_label->setPalette(palette);
    placeOnWindow();
    show();
    raise();
    update();
    fadeTo(1);
    Q_EMIT messageBarShown(bar.text);
}

int MessageBarHost::heightForWidth(int width) const
{
    const int textWidth = width - 2 * (kShadow + kPaddingHorizontal);
    return m_label->heightForWidth(std::max(1, textWidth)) + 2 * (kShadow + kPaddingVertical);
}

void MessageBarHost::placeOnWindow()
{
    const QWidget *window = parentWidget();
    const int width = std::max(0, window->width() - 2 * margin) + 2 * kShadow;
    const int height = heightForWidth(width);
    setGeometry(margin - kShadow, window->height() - margin - (height - kShadow), width, height);
}

QRect MessageBarHost::barGeometry() const { return geometry().adjusted(kShadow, kShadow, -kShadow, -kShadow); }

bool MessageBarHost::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && m_current) {
        if (event->type() == QEvent::Resize)
            placeOnWindow();
        else if (event->type() == QEvent::ChildAdded)
            raise(); // stays over views added to the window later
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBarHost::paintEvent(QPaintEvent *)
{
    if (!m_current)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    painter.setPen(Qt::NoPen);
    // A soft drop shadow: widening, fading rings below the bar.
    for (int i = kShadow; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 8));
        painter.drawRoundedRect(bar.adjusted(-i * 0.6, -i * 0.3, i * 0.6, i), kRadius + i, kRadius + i);
    }
    painter.setBrush(m_current->background);
    painter.drawRoundedRect(bar, kRadius, kRadius);
}
