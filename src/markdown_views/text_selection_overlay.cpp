/*
 * Draws the quote pill: a rounded, shadowed frame around one tool button. A click on the button
 * runs the add-to-chat callback and then the dismiss callback. The frame's colours are fixed at
 * construction: the fill is the ambient's onPrimary and the border is its outline at 0.3 alpha.
 */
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
    : QWidget(parent), _onAddToChat(std::move(onAddToChat)), _onDismiss(std::move(onDismiss)),
      _fill(ambient.onPrimary), _border(MarkdownAmbient::withAlpha(ambient.outline, 0.3)),
      _button(new QToolButton(this))
{
    // The widget paints its own rounded shape, so the area outside the corners has to stay
    // see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    // Padding 8 across and 4 down inside a 1-wide border.
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(1 + 8, 1 + 4, 1 + 8, 1 + 4);
    layout->setSpacing(0);
    layout->addWidget(_button, 0, Qt::AlignCenter);

    _button->setIcon(quoteIcon);
    _button->setIconSize(QSize(iconSize, iconSize));
    // With the margins above, the pill's size hint comes to about 38 by 32: 20 + 2×9 across and 22
    // + 2×5 down.
    _button->setFixedSize(20, 22);
    _button->setAutoRaise(true);
    _button->setCursor(Qt::PointingHandCursor);
    _button->setFocusPolicy(Qt::NoFocus);
    _button->setToolTip(QStringLiteral("Quote in chat"));
    _button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    connect(_button, &QToolButton::clicked, this, [this] {
        // Dismissing may delete this pill: take the callbacks first.
        const auto addToChat = _onAddToChat;
        const auto dismiss = _onDismiss;
        // Add-to-chat runs before dismiss whenever both are set.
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
    painter.setPen(QPen(_border, 1));
    painter.setBrush(_fill);
    // The half-pixel inset centres the 1-pixel pen on whole pixels inside the widget. The radius
    // shrinks by the same half pixel, so the outer curve still has radius 8.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5, cornerRadius - 0.5);
}
