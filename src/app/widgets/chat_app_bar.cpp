/*
 * Builds the chat title bar: a row holding the drawer button, an elided title and two action
 * buttons on a filled background, plus a menu that is built on first use and drawn by its own
 * proxy style. User actions from the drawer and notes buttons, the title and the menu entries go
 * through callSafely on the current Props callbacks, so setProps may replace those callbacks
 * between uses. setProps also recomputes the title text and decides whether the title receives its
 * tap callback. Menu actions carry a string in their data, and the menu's triggered signal routes
 * it through onMenuSelected to the matching callback.
 */
#include "chat_app_bar.h"

#include "call_safely.h"
#include "icon_button.h"
#include "list_tile.h"
#include "material_theme.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QtMath>

#include <algorithm>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

constexpr int menuIconSize = 24;
constexpr int menuIconGap = 8;
constexpr int menuItemHeight = 48;
constexpr int menuItemPadding = 12;
constexpr int menuVerticalPadding = 8;
// Menus are as wide as their widest item, rounded up to a step, within these bounds.
constexpr int menuWidthStep = 56;
// Bounds are 112 and 280 pixels.
constexpr int menuMinWidth = 2 * menuWidthStep;
constexpr int menuMaxWidth = 5 * menuWidthStep;

// Lays out and paints the "More options" menu's items: the icon at full size, a fixed gap and
// the label, 48 high, and a light state layer on the item under the pointer or the keyboard.
// The platform style would shrink the icon to its small-icon size and put the labels of all
// menus in one column far from it.
class MoreMenuStyle final : public QProxyStyle
{
public:
    // The small-icon metric returns the full icon size so menu icons are not shrunk. Panel width,
    // horizontal margin and desktop frame are zero so items reach the menu's edges, and only an
    // 8-pixel vertical margin remains above and below the items.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        case PM_SmallIconSize:
            return menuIconSize;
        case PM_MenuPanelWidth:
        case PM_MenuHMargin:
        case PM_MenuDesktopFrameWidth:
            return 0;
        case PM_MenuVMargin:
            return menuVerticalPadding;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
                           const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (type != CT_MenuItem || !item)
            return QProxyStyle::sizeFromContents(type, option, size, widget);
        // The fractional advance of the label is rounded up. The height is always 48, whatever the
        // font.
        const int label = qCeil(QFontMetricsF(item->font).horizontalAdvance(item->text));
        const int width = menuItemPadding + menuIconSize + menuIconGap + label + menuItemPadding;
        // Rounds up to a multiple of 56, then clamps. A 90 px label gives 12+24+8+90+12 = 146,
        // which steps to 168. A 10 px label gives 66, which steps to 112. A 300 px label gives
        // 356, which steps to 392 and is clamped to 280.
        const int stepped = (width + menuWidthStep - 1) / menuWidthStep * menuWidthStep;
        return {std::clamp(stepped, menuMinWidth, menuMaxWidth), menuItemHeight};
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The panel gets a flat surface fill, and the menu frame is skipped entirely.
        if (element == PE_PanelMenu) {
            painter->fillRect(option->rect, MaterialTheme::color(Role::surface));
            return;
        }
        if (element == PE_FrameMenu)
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        const QRect r = item->rect;
        // Disabled items get no highlight layer, a disabled icon mode and onSurface text at 38%
        // opacity.
        const bool enabled = item->state & State_Enabled;
        painter->fillRect(r, MaterialTheme::color(Role::surface));
        if (enabled && (item->state & State_Selected))
            ListTile::paintStates(*painter, r, true, false, false);
        const QRect icon(r.left() + menuItemPadding, r.top() + (r.height() - menuIconSize) / 2, menuIconSize,
                         menuIconSize);
        // visualRect mirrors the icon and label rectangles for right-to-left menus, so the icon
        // stays on the leading side.
        item->icon.paint(painter, visualRect(item->direction, r, icon), Qt::AlignCenter,
                         enabled ? QIcon::Normal : QIcon::Disabled);
        // The label starts at the item's left + 44 (12 padding, 24 icon, 8 gap) and ends 12 px
        // before the right edge.
        const int labelLeft = icon.right() + 1 + menuIconGap;
        const QRect label(labelLeft, r.top(), r.right() - menuItemPadding - labelLeft + 1, r.height());
        // Saving and restoring keeps this item's font and pen from carrying into whatever the
        // style paints next with the same painter.
        painter->save();
        painter->setFont(item->font);
        painter->setPen(MaterialTheme::color(Role::onSurface, enabled ? 1.0 : 0.38));
        painter->drawText(visualRect(item->direction, r, label),
                          Qt::AlignVCenter | Qt::AlignLeading | Qt::TextSingleLine | Qt::TextHideMnemonic, item->text);
        painter->restore();
    }
};

} // namespace

// The title: one line, cut with an ellipsis when the bar is too narrow, tappable only when the
// bar has something to do with a tap.
class ChatAppBarTitle final : public QWidget
{
public:
    // The height is fixed to the titleLarge line height; the width follows the text.
    explicit ChatAppBarTitle(QWidget *parent) : QWidget(parent)
    {
        setFont(MaterialTheme::font(TextRole::titleLarge));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    // The callback and cursor are refreshed on every call. Only a change of text triggers relayout
    // and repaint.
    void set(const QString &text, std::function<void()> onTap)
    {
        _onTap = std::move(onTap);
        if (_onTap)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        if (text == _text)
            return;
        _text = text;
        updateGeometry();
        update();
    }

    QString text() const { return _text; }
    bool isTappable() const { return bool(_onTap); }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(_text) + 1, qRound(MaterialTheme::lineHeight(TextRole::titleLarge))};
    }
    // A zero minimum width lets the row squeeze the title, and paintEvent then elides it to
    // whatever width it gets.
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(MaterialTheme::color(Role::onSurface));
        const QString shown = fontMetrics().elidedText(_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, shown);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Only a left press on a tappable title is accepted, which makes the matching release come
        // back here. Any other press is left unaccepted, so Qt passes it on to the parent.
        event->setAccepted(_onTap && event->button() == Qt::LeftButton);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap fires on release, and only inside the title, so dragging off before letting go
        // cancels it.
        if (_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            callSafely(_onTap);
    }

private:
    QString _text;
    std::function<void()> _onTap;
};

ChatAppBar::ChatAppBar(Props props, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The height is fixed at 56, and sizeHint reports the same value.
    setFixedHeight(preferredHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(0);

    _drawerButton = new IconButton(QStringLiteral("menu"), QStringLiteral("Open navigation menu"),
                                    MaterialTheme::color(Role::onSurface), this);
    connect(_drawerButton, &QAbstractButton::clicked, this, [this] { callSafely(_props.onOpenDrawer); });
    row->addWidget(_drawerButton);
    row->addSpacing(8);

    _title = new ChatAppBarTitle(this);
    // A stretch of 1 gives the title all spare width, and the title is centred within it.
    row->addWidget(_title, 1, Qt::AlignCenter);
    row->addSpacing(8);

    const QColor actionColor = MaterialTheme::color(Role::onSurfaceVariant);
    _notesButton = new IconButton(QStringLiteral("notes"), QStringLiteral("Toggle Notes Panel"), actionColor, this);
    connect(_notesButton, &QAbstractButton::clicked, this, [this] { callSafely(_props.onToggleNotesPanel); });
    row->addWidget(_notesButton);

    _moreButton = new IconButton(QStringLiteral("more_vert"), QStringLiteral("More options"), actionColor, this);
    // The menu's right edge lines up with the button's right edge, level with the button's top.
    connect(_moreButton, &QAbstractButton::clicked, this, [this] {
        // The menu opens over its button, kept inside the screen by Qt.
        moreMenu()->popup(_moreButton->mapToGlobal(QPoint(_moreButton->width(), 0))
                          - QPoint(moreMenu()->sizeHint().width(), 0));
    });
    row->addWidget(_moreButton);

    // Called last because it writes to _title, which must exist by then.
    setProps(std::move(props));
}

ChatAppBar::~ChatAppBar() = default;

void ChatAppBar::setProps(Props props)
{
    _props = std::move(props);
    // The title receives onTitleTap only when isTitleTappable holds. Otherwise it gets an empty
    // function, which also restores the normal cursor.
    _title->set(titleText(), isTitleTappable() ? _props.onTitleTap : std::function<void()>());
}

QSize ChatAppBar::sizeHint() const
{
    return {QWidget::sizeHint().width(), preferredHeight};
}

QString ChatAppBar::titleText() const
{
    // Without both the id and the conversation, the bar shows the fixed name and ignores
    // _props.title.
    if (!_props.currentConversationId || !_props.currentConversation)
        return QStringLiteral("Tavrin");
    return _props.title;
}

bool ChatAppBar::isTitleTappable() const
{
    return _props.currentConversationId && _props.currentConversation && _props.onTitleTap;
}

QWidget *ChatAppBar::titleView() const
{
    return _title;
}

QMenu *ChatAppBar::moreMenu()
{
    // Later calls return the same menu, so entries and the connection are set up only once.
    if (_menu)
        return _menu;
    _menu = new QMenu(this);
    _menu->setFont(MaterialTheme::font(TextRole::labelLarge));
    auto *style = new MoreMenuStyle;
    // The menu does not own a style set on it, so parenting the style to the menu deletes the two
    // together.
    style->setParent(_menu);
    _menu->setStyle(style);
    const QColor iconColor = MaterialTheme::color(Role::onSurfaceVariant);
    const struct
    {
        const char *value;
        const char *icon;
        const char *label;
    } entries[] = {{"logs", "bug_report", "View Logs"}, {"reload", "refresh", "Reload"}, {"logout", "logout", "Logout"}};
    for (const auto &entry : entries) {
        QAction *action = _menu->addAction(MaterialTheme::icon(QString::fromLatin1(entry.icon), menuIconSize, iconColor),
                                            QString::fromLatin1(entry.label));
        // The value string identifies the entry to onMenuSelected.
        action->setData(QString::fromLatin1(entry.value));
    }
    connect(_menu, &QMenu::triggered, this,
            [this](QAction *action) { onMenuSelected(action->data().toString()); });
    return _menu;
}

void ChatAppBar::onMenuSelected(const QString &value)
{
    // Values other than these three do nothing.
    if (value == QLatin1String("logs"))
        callSafely(_props.onShowLogs);
    else if (value == QLatin1String("reload"))
        callSafely(_props.onReload);
    else if (value == QLatin1String("logout"))
        callSafely(_props.onLogout);
}

void ChatAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole bar is filled with inversePrimary behind its child widgets.
    painter.fillRect(rect(), MaterialTheme::color(Role::inversePrimary));
}
