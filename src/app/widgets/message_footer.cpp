/*
 * Draws a bubble's footer: the time and optional token-usage texts on the left, then a three-dots
 * button on the right that opens a copy menu. setProps measures the texts only when they or the
 * side change. The text rects end before the button's position, so narrow footers elide them.
 * openMenu makes a CopyMenu in the window, clamped inside it, over a transparent ModalBarrier
 * whose callback closes the menu. The footer keeps a guarded pointer to the menu and deletes it on
 * destruction. CopyMenu takes focus while shown and runs the copy callback after closing itself.
 */
#include "message_footer.h"

#include "call_safely.h"
#include "focus_visibility.h"
#include "list_tile.h"
#include "material_theme.h"
#include "modal_barrier.h"

#include <QApplication>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QtMath>

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

namespace {

// One colour serves both texts and the three-dots icon.
QColor footerTextColor() { return MaterialTheme::color(Role::onSurfaceVariant, 0.6); }

// The three-dots button: the icon without padding, a round state layer on hover and press.
class MenuButton final : public QAbstractButton
{
public:
    explicit MenuButton(QWidget *parent) : QAbstractButton(parent)
    {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        setToolTip(QStringLiteral("Show menu"));
        setFixedSize(MessageFooter::menuButtonSize, MessageFooter::menuButtonSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A press, or focus that showsFocus judged visible, gives a 0.10 overlay; hover alone
        // gives 0.08.
        const qreal overlay = isDown() || (hasFocus() && _focusVisible) ? 0.10 : underMouse() ? 0.08 : 0;
        if (overlay > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(MaterialTheme::color(Role::onSurfaceVariant, overlay));
            painter.drawEllipse(QRectF(rect()));
        }
        MaterialTheme::paintIcon(painter, QRectF(rect()), u"more_horiz", MessageFooter::menuIconSize,
                                 footerTextColor());
    }

    void focusInEvent(QFocusEvent *event) override
    {
        _focusVisible = showsFocus(event->reason(), _focusVisible);
        QAbstractButton::focusInEvent(event);
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        // Losing focus only because the window went inactive keeps the flag for when focus comes
        // back.
        if (event->reason() != Qt::ActiveWindowFocusReason)
            _focusVisible = false;
        QAbstractButton::focusOutEvent(event);
    }

private:
    bool _focusVisible = false;
};

constexpr int itemPaddingX = 12;
constexpr int itemPaddingY = 2;
constexpr int copyIconSize = 14;
constexpr int copyIconGap = 6;
constexpr qreal menuRadius = 4;

} // namespace

// ---- MessageFooter ----

MessageFooter::MessageFooter(QWidget *parent) : QWidget(parent), _button(new MenuButton(this))
{
    setFont(MaterialTheme::font(TextRole::labelSmall));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(_button, &QAbstractButton::clicked, this, &MessageFooter::openMenu);
}

void MessageFooter::setProps(Props props)
{
    // onCopy is not compared, so a new callback alone replaces the props without remeasuring or
    // relayout.
    const bool sameLook = props.isUser == _props.isUser && props.timeText == _props.timeText
        && props.tokenUsageText == _props.tokenUsageText;
    _props = std::move(props);
    if (!sameLook) {
        _timeWidth = _textWidth(_props.timeText);
        _tokenUsageWidth = _props.tokenUsageText ? _textWidth(*_props.tokenUsageText) : 0;
        updateGeometry();
        // resizeEvent is called directly because the padding depends on isUser: the button must
        // move even when the size is unchanged.
        resizeEvent(nullptr);
        update();
    }
}

QMargins MessageFooter::padding() const
{
    // User footers are inset 40 on the left and 8 on the right, replies 8 and 0; both keep
    // bottomPadding under the row.
    return _props.isUser ? QMargins(40, 0, 8, bottomPadding) : QMargins(8, 0, 0, bottomPadding);
}

int MessageFooter::_textWidth(const QString &text) const
{
    return qCeil(QFontMetricsF(font()).horizontalAdvance(text));
}

int MessageFooter::_textLimit() const
{
    // Texts end a little before the button; a narrow list cuts them short.
    return _button->x() - tokenUsageGap / 2;
}

QRect MessageFooter::timeRect() const
{
    const QMargins p = padding();
    // The width is clamped between 0 and the room before the limit. With a limit of 100, a left
    // padding of 8 and a measured 120, it gives 92.
    const int width = std::max(0, std::min(_timeWidth, _textLimit() - p.left()));
    return {p.left(), 0, width, height() - p.bottom()};
}

QRect MessageFooter::tokenUsageRect() const
{
    if (!_props.tokenUsageText)
        return {};
    const QRect time = timeRect();
    // Token usage starts a gap after the time; when no room is left it gets an empty rect, which
    // paintEvent skips.
    const int left = time.right() + 1 + tokenUsageGap;
    const int width = std::min(_tokenUsageWidth, _textLimit() - left);
    if (width <= 0)
        return {};
    return {left, 0, width, time.height()};
}

QSize MessageFooter::sizeHint() const
{
    // The row is as tall as the button or a labelSmall line, whichever is taller.
    const int row = std::max(menuButtonSize, qCeil(MaterialTheme::lineHeight(TextRole::labelSmall)));
    const QMargins p = padding();
    int width = p.left() + _timeWidth + menuButtonSize + p.right();
    if (_props.tokenUsageText)
        width += tokenUsageGap + _tokenUsageWidth;
    return {width, row + p.top() + p.bottom()};
}

void MessageFooter::resizeEvent(QResizeEvent *)
{
    const QMargins p = padding();
    const int row = height() - p.top() - p.bottom();
    // The button is centred vertically in the row and flush with the right padding.
    _button->move(width() - p.right() - menuButtonSize, p.top() + (row - menuButtonSize) / 2);
}

void MessageFooter::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(footerTextColor());
    // Times and counts read left to right whatever the surrounding direction.
    painter.setLayoutDirection(Qt::LeftToRight);
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const QFontMetrics metrics(font());
    // Each text is elided to its rect, which already stops before the button.
    const auto draw = [&](const QRect &rect, const QString &text) {
        if (!rect.isEmpty())
            painter.drawText(rect, flags, metrics.elidedText(text, Qt::ElideRight, rect.width()));
    };
    draw(timeRect(), _props.timeText);
    if (_props.tokenUsageText)
        draw(tokenUsageRect(), *_props.tokenUsageText);
}

MessageFooter::~MessageFooter()
{
    // The menu lives in the window; it goes with the footer.
    delete _menu.data();
}

void MessageFooter::openMenu()
{
    closeMenu();
    // The copy action runs only after the menu has closed, so it checks that the footer still
    // exists.
    QPointer<MessageFooter> self = this;
    QWidget *window = this->window();
    _menu = new CopyMenu([self] {
        if (self)
            callSafely(self->_props.onCopy);
    }, window);
    _menu->setAttribute(Qt::WA_DeleteOnClose);
    // The menu opens over the button, kept inside the window.
    const QSize size = _menu->size();
    // The shadow margin is subtracted so the menu's surface lines up with the button's top-left.
    // The whole widget, shadow included, is then clamped inside the window.
    QPoint topLeft = _button->mapTo(window, QPoint(0, 0)) - QPoint(CopyMenu::shadow, CopyMenu::shadow);
    topLeft.setX(std::max(0, std::min(topLeft.x(), window->width() - size.width())));
    topLeft.setY(std::max(0, std::min(topLeft.y(), window->height() - size.height())));
    _menu->setGeometry(QRect(topLeft, size));
    // The barrier captures its own guarded copy of the menu, so a press after the menu is gone
    // does nothing.
    auto *barrier = new ModalBarrier(window, _menu, Qt::transparent, [menu = _menu] {
        if (menu)
            menu->close();
    });
    barrier->setObjectName(QStringLiteral("menuBarrier"));
    _menu->show();
}

void MessageFooter::closeMenu()
{
    if (_menu)
        _menu->close();
    // The pointer is cleared now because close() with WA_DeleteOnClose only schedules deletion; a
    // second close then does nothing.
    _menu = nullptr;
}

// ---- CopyMenu ----

CopyMenu::CopyMenu(std::function<void()> onCopy, QWidget *parent) : QWidget(parent), _onCopy(std::move(onCopy))
{
    hide(); // until the footer has placed it
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setFont(MaterialTheme::font(TextRole::labelSmall));
    const int text = qCeil(QFontMetricsF(font()).horizontalAdvance(QStringLiteral("Copy")));
    const int itemWidth = itemPaddingX + copyIconSize + copyIconGap + text + itemPaddingX;
    // The item width is the measured "Copy" label plus padding, icon and gap. Shadow is added on
    // both sides, making the height 28 + 16 + 8 = 52.
    setFixedSize(itemWidth + 2 * shadow, itemHeight + 2 * verticalPadding + 2 * shadow);
}

QRect CopyMenu::itemRect() const
{
    return {shadow, shadow + verticalPadding, width() - 2 * shadow, itemHeight};
}

void CopyMenu::chooseCopy()
{
    // The callback is copied before closing, so running it does not rely on the menu's members
    // afterwards.
    const std::function<void()> onCopy = _onCopy;
    close();
    if (onCopy)
        onCopy();
}

void CopyMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF surface = QRectF(rect()).adjusted(shadow, shadow, -shadow, -shadow);
    // Elevation 3: a soft shadow around and below the surface.
    painter.setPen(Qt::NoPen);
    for (int i = shadow; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 10));
        // The rings each have alpha 10 and are shifted one pixel down, so the shadow is deeper
        // below and darker near the surface.
        painter.drawRoundedRect(surface.adjusted(-i, -i + 1, i, i + 1), menuRadius + i, menuRadius + i);
    }
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(surface, menuRadius, menuRadius);

    const QRect item = itemRect();
    // Only the highlight state is painted; the other two states are always off here.
    ListTile::paintStates(painter, item, _highlighted, false, false);
    const QRect content = item.adjusted(itemPaddingX, itemPaddingY, -itemPaddingX, -itemPaddingY);
    const QRectF icon(content.left(), content.top() + (content.height() - copyIconSize) / 2.0, copyIconSize, copyIconSize);
    MaterialTheme::paintIcon(painter, icon, u"content_copy", copyIconSize, MaterialTheme::color(Role::onSurface));
    painter.setFont(font());
    painter.setPen(MaterialTheme::color(Role::onSurface));
    const QRect label = content.adjusted(copyIconSize + copyIconGap, 0, 0, 0);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, QStringLiteral("Copy"));
}

void CopyMenu::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The focused widget is remembered so hideEvent can return focus to it.
    _previousFocus = QApplication::focusWidget();
    setFocus(Qt::PopupFocusReason);
}

void CopyMenu::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Focus is handed back only when the menu is really hidden and still holds focus, and the
    // earlier widget still exists and is visible.
    if (isHidden() && hasFocus() && _previousFocus && _previousFocus->isVisible())
        _previousFocus->setFocus(Qt::PopupFocusReason);
}

void CopyMenu::mouseMoveEvent(QMouseEvent *event)
{
    const bool over = itemRect().contains(event->position().toPoint());
    if (over != _highlighted) {
        _highlighted = over;
        update();
    }
}

void CopyMenu::leaveEvent(QEvent *)
{
    _highlighted = false;
    update();
}

void CopyMenu::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && itemRect().contains(event->position().toPoint()))
        chooseCopy();
}

void CopyMenu::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Tab:
        // With a single item, Up, Down and Tab all just highlight it. Enter, Return or Space
        // choose it only once it is highlighted.
        _highlighted = true;
        update();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (_highlighted)
            chooseCopy();
        return;
    case Qt::Key_Escape:
        close();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
