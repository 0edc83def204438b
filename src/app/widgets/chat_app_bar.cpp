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
constexpr int menuMinWidth = 2 * menuWidthStep;
constexpr int menuMaxWidth = 5 * menuWidthStep;

// Lays out and paints the "More options" menu's items: the icon at full size, a fixed gap and
// the label, 48 high, and a light state layer on the item under the pointer or the keyboard.
// The platform style would shrink the icon to its small-icon size and put the labels of all
// menus in one column far from it.
class MoreMenuStyle final : public QProxyStyle
{
public:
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
        const int label = qCeil(QFontMetricsF(item->font).horizontalAdvance(item->text));
        const int width = menuItemPadding + menuIconSize + menuIconGap + label + menuItemPadding;
        const int stepped = (width + menuWidthStep - 1) / menuWidthStep * menuWidthStep;
        return {std::clamp(stepped, menuMinWidth, menuMaxWidth), menuItemHeight};
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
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
        const bool enabled = item->state & State_Enabled;
        painter->fillRect(r, MaterialTheme::color(Role::surface));
        if (enabled && (item->state & State_Selected))
            ListTile::paintStates(*painter, r, true, false, false);
        const QRect icon(r.left() + menuItemPadding, r.top() + (r.height() - menuIconSize) / 2, menuIconSize,
                         menuIconSize);
        item->icon.paint(painter, visualRect(item->direction, r, icon), Qt::AlignCenter,
                         enabled ? QIcon::Normal : QIcon::Disabled);
        const int labelLeft = icon.right() + 1 + menuIconGap;
        const QRect label(labelLeft, r.top(), r.right() - menuItemPadding - labelLeft + 1, r.height());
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
    explicit ChatAppBarTitle(QWidget *parent) : QWidget(parent)
    {
        setFont(MaterialTheme::font(TextRole::titleLarge));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    void set(const QString &text, std::function<void()> onTap)
    {
        m_onTap = std::move(onTap);
        if (m_onTap)
            setCursor(Qt::PointingHandCursor);
        else
            unsetCursor();
        if (text == m_text)
            return;
        m_text = text;
        updateGeometry();
        update();
    }

    QString text() const { return m_text; }
    bool isTappable() const { return bool(m_onTap); }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(m_text) + 1, qRound(MaterialTheme::lineHeight(TextRole::titleLarge))};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(MaterialTheme::color(Role::onSurface));
        const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading, shown);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        event->setAccepted(m_onTap && event->button() == Qt::LeftButton);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (m_onTap && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            callSafely(m_onTap);
    }

private:
    QString m_text;
    std::function<void()> m_onTap;
};

ChatAppBar::ChatAppBar(Props props, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(preferredHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 4, 0);
    row->setSpacing(0);

    m_drawerButton = new IconButton(QStringLiteral("menu"), QStringLiteral("Open navigation menu"),
                                    MaterialTheme::color(Role::onSurface), this);
    connect(m_drawerButton, &QAbstractButton::clicked, this, [this] { callSafely(m_props.onOpenDrawer); });
    row->addWidget(m_drawerButton);
    row->addSpacing(8);

    m_title = new ChatAppBarTitle(this);
    row->addWidget(m_title, 1, Qt::AlignCenter);
    row->addSpacing(8);

    const QColor actionColor = MaterialTheme::color(Role::onSurfaceVariant);
    m_notesButton = new IconButton(QStringLiteral("notes"), QStringLiteral("Toggle Notes Panel"), actionColor, this);
    connect(m_notesButton, &QAbstractButton::clicked, this, [this] { callSafely(m_props.onToggleNotesPanel); });
    row->addWidget(m_notesButton);

    m_moreButton = new IconButton(QStringLiteral("more_vert"), QStringLiteral("More options"), actionColor, this);
    connect(m_moreButton, &QAbstractButton::clicked, this, [this] {
        // The menu opens over its button, kept inside the screen by Qt.
        moreMenu()->popup(m_moreButton->mapToGlobal(QPoint(m_moreButton->width(), 0))
                          - QPoint(moreMenu()->sizeHint().width(), 0));
    });
    row->addWidget(m_moreButton);

    setProps(std::move(props));
}

ChatAppBar::~ChatAppBar() = default;

void ChatAppBar::setProps(Props props)
{
    m_props = std::move(props);
    m_title->set(titleText(), isTitleTappable() ? m_props.onTitleTap : std::function<void()>());
}

QSize ChatAppBar::sizeHint() const
{
    return {QWidget::sizeHint().width(), preferredHeight};
}

QString ChatAppBar::titleText() const
{
    if (!m_props.currentConversationId || !m_props.currentConversation)
        return QStringLiteral("Tavrin");
    return m_props.title;
}

bool ChatAppBar::isTitleTappable() const
{
    return m_props.currentConversationId && m_props.currentConversation && m_props.onTitleTap;
}

QWidget *ChatAppBar::titleView() const
{
    return m_title;
}

QMenu *ChatAppBar::moreMenu()
{
    if (m_menu)
        return m_menu;
    m_menu = new QMenu(this);
    m_menu->setFont(MaterialTheme::font(TextRole::labelLarge));
    auto *style = new MoreMenuStyle;
    style->setParent(m_menu);
    m_menu->setStyle(style);
    const QColor iconColor = MaterialTheme::color(Role::onSurfaceVariant);
    const struct
    {
        const char *value;
        const char *icon;
        const char *label;
    } entries[] = {{"logs", "bug_report", "View Logs"}, {"reload", "refresh", "Reload"}, {"logout", "logout", "Logout"}};
    for (const auto &entry : entries) {
        QAction *action = m_menu->addAction(MaterialTheme::icon(QString::fromLatin1(entry.icon), menuIconSize, iconColor),
                                            QString::fromLatin1(entry.label));
        action->setData(QString::fromLatin1(entry.value));
    }
    connect(m_menu, &QMenu::triggered, this,
            [this](QAction *action) { onMenuSelected(action->data().toString()); });
    return m_menu;
}

void ChatAppBar::onMenuSelected(const QString &value)
{
    if (value == QLatin1String("logs"))
        callSafely(m_props.onShowLogs);
    else if (value == QLatin1String("reload"))
        callSafely(m_props.onReload);
    else if (value == QLatin1String("logout"))
        callSafely(m_props.onLogout);
}

void ChatAppBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), MaterialTheme::color(Role::inversePrimary));
}
