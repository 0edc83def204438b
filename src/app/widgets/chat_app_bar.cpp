#include "chat_app_bar.h"

#include "call_safely.h"
#include "icon_button.h"
#include "material_theme.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

constexpr int menuIconSize = 24;
constexpr int menuIconGap = 8;
constexpr int menuItemHeight = 48;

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
    m_menu->setStyleSheet(QStringLiteral("QMenu { background: %1; padding: 8px 0; }"
                                         "QMenu::item { min-height: %2px; padding: 0 12px 0 %3px; color: %4; }"
                                         "QMenu::item:selected { background: %5; }"
                                         "QMenu::icon { padding-left: 12px; }")
                              .arg(MaterialTheme::color(Role::surface).name(QColor::HexArgb))
                              .arg(menuItemHeight)
                              .arg(12 + menuIconSize + menuIconGap)
                              .arg(MaterialTheme::color(Role::onSurface).name(QColor::HexArgb))
                              .arg(MaterialTheme::color(Role::onSurface, 0.08).name(QColor::HexArgb)));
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
