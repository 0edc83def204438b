#include "text_selection_overlay.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

SelectionOverlayWidget::SelectionOverlayWidget(std::function<void()> onAddToChat, std::function<void()> onDismiss,
                                               QWidget *parent)
    : SelectionOverlayWidget(std::move(onAddToChat), std::move(onDismiss), MarkdownAmbient::fromApplication(), QIcon(),
                             parent)
{
}

SelectionOverlayWidget::SelectionOverlayWidget(std::function<void()> onAddToChat, std::function<void()> onDismiss,
                                               const MarkdownAmbient &ambient, const QIcon &quoteIcon, QWidget *parent)
    : QWidget(parent), m_onAddToChat(std::move(onAddToChat)), m_onDismiss(std::move(onDismiss)),
      m_fill(ambient.onPrimary), m_border(MarkdownAmbient::withAlpha(ambient.outline, 0.3)),
      m_button(new QToolButton(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    // Padding 8 across and 4 down inside a 1-wide border.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1 + 8, 1 + 4, 1 + 8, 1 + 4);
    layout->setSpacing(0);
    layout->addWidget(m_button, 0, Qt::AlignCenter);

    m_button->setIcon(quoteIcon);
    m_button->setIconSize(QSize(iconSize, iconSize));
    m_button->setFixedSize(20, 22);
    m_button->setAutoRaise(true);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setToolTip(QStringLiteral("Quote in chat"));
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    connect(m_button, &QToolButton::clicked, this, [this] {
        // Dismissing may delete this pill: take the callbacks first.
        const auto addToChat = m_onAddToChat;
        const auto dismiss = m_onDismiss;
        if (addToChat)
            addToChat();
        if (dismiss)
            dismiss();
    });

    // Elevation 4.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 70));
    setGraphicsEffect(shadow);
    adjustSize();
}

void SelectionOverlayWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(m_border, 1));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}
