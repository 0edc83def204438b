#include "conversations_drawer.h"

#include "circular_progress_indicator.h"
#include "list_tile.h"
#include "material_theme.h"
#include "slide_over_drawer.h"
#include "text_color.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

constexpr int headerHeight = 56;
constexpr QRgb headerColor = 0xFF607D8B;
constexpr QRgb unreadDotColor = 0xFFF44336;
constexpr int unreadDotSize = 8;
constexpr int unreadDotGap = 8;

using ListTile::directed;

constexpr int dividerSpace = 16;

enum ItemRole { IdRole = Qt::UserRole + 1, UnreadRole, SelectedRole };

QColor dividerColor()
{
    // The outline softened to the weight of a divider line.
    return MaterialTheme::color(Role::outline, 0.4);
}

class DrawerHeader final : public QWidget
{
public:
    explicit DrawerHeader(QWidget *parent) : QWidget(parent) { setFixedHeight(headerHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The drawer's top end corner is rounded; the header is the drawer's top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(SlideOverDrawer::surfacePath(rect(), SlideOverDrawer::Side::start, layoutDirection(),
                                                      Qt::TopEdge),
                         QColor::fromRgba(headerColor));
    }
};

// A one-line list tile with a leading icon.
class IconListTile final : public QAbstractButton
{
public:
    IconListTile(QString iconName, const QString &title, QWidget *parent)
        : QAbstractButton(parent), m_iconName(std::move(iconName))
    {
        setText(title);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(ListTile::oneLineHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(ListTile::titleFont());
    }

    QSize sizeHint() const override
    {
        return {ListTile::startPadding + ListTile::iconSize + ListTile::titleGap + fontMetrics().horizontalAdvance(text()) + ListTile::endPadding,
                ListTile::oneLineHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        ListTile::paintStates(painter, r, underMouse(), hasFocus(), isDown());
        const Qt::LayoutDirection direction = layoutDirection();
        const QRectF icon(ListTile::startPadding, (r.height() - ListTile::iconSize) / 2, ListTile::iconSize, ListTile::iconSize);
        MaterialTheme::paintIcon(painter, directed(icon, r, direction), m_iconName, ListTile::iconSize,
                                 MaterialTheme::color(Role::onSurfaceVariant), direction);
        const qreal titleStart = ListTile::startPadding + ListTile::iconSize + ListTile::titleGap;
        const QRectF title(titleStart, 0, std::max<qreal>(0, r.width() - titleStart - ListTile::endPadding), r.height());
        painter.setFont(font());
        painter.setPen(MaterialTheme::color(Role::onSurface));
        const QString elided = fontMetrics().elidedText(text(), Qt::ElideRight, int(title.width()));
        painter.drawText(directed(title, r, direction), Qt::AlignVCenter | Qt::AlignLeading, elided);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QString m_iconName;
};

class DrawerDivider final : public QWidget
{
public:
    explicit DrawerDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(dividerSpace); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(0, dividerSpace / 2, width(), 1), dividerColor());
    }
};

// Draws one conversation row: the selected tint, the unread dot and the elided text.
class ConversationRowDelegate final : public QAbstractItemDelegate
{
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = option.rect;
        const bool selected = index.data(SelectedRole).toBool();
        if (selected)
            painter->fillRect(r, MaterialTheme::color(Role::primaryContainer, 0.3));
        const bool hovered = option.state & QStyle::State_MouseOver;
        const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        ListTile::paintStates(*painter, r, hovered, focused, false);

        qreal start = r.left() + ListTile::startPadding;
        if (index.data(UnreadRole).toLongLong() > 0) {
            const QRectF dot(start, r.center().y() - unreadDotSize / 2.0, unreadDotSize, unreadDotSize);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(unreadDotColor));
            painter->drawEllipse(directed(dot, r, option.direction));
            start += unreadDotSize + unreadDotGap;
        }
        const QRectF textRect(start, r.top(), std::max<qreal>(0, r.right() + 1 - ListTile::endPadding - start), r.height());
        const QFont font = ListTile::titleFont();
        painter->setFont(font);
        painter->setPen(MaterialTheme::color(selected ? Role::primary : Role::onSurface));
        const QString elided = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            int(textRect.width()));
        painter->drawText(directed(textRect, r, option.direction), Qt::AlignVCenter | Qt::AlignLeading, elided);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, ListTile::oneLineHeight}; }
};

} // namespace

// The rows of the conversation list.
class ConversationListModel final : public TileRowsModel<ConversationsDrawer::Row>
{
public:
    using TileRowsModel::TileRowsModel;

protected:
    QVariant rowData(const ConversationsDrawer::Row &row, int role) const override
    {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return row.text;
        case IdRole: return row.id;
        case UnreadRole: return row.unread;
        case SelectedRole: return row.selected;
        default: return {};
        }
    }
};

ConversationsDrawer::ConversationsDrawer(Props props, QWidget *parent) : QWidget(parent), m_props(std::move(props))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new DrawerHeader(this);
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    m_headerTitle = new QLabel(QStringLiteral("Conversations"), m_header);
    m_headerTitle->setFont(MaterialTheme::font(TextRole::titleLarge));
    setTextColor(m_headerTitle, MaterialTheme::color(Role::onPrimary));
    m_headerTitle->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
    headerLayout->addWidget(m_headerTitle);
    column->addWidget(m_header);

    auto *tile = new IconListTile(QStringLiteral("add"), QStringLiteral("New Conversation"), this);
    connect(tile, &QAbstractButton::clicked, this, [this] {
        if (m_props.onNewConversation)
            m_props.onNewConversation();
    });
    m_newConversationTile = tile;
    column->addWidget(tile);
    column->addWidget(new DrawerDivider(this));

    m_body = new QStackedWidget(this);
    auto *loadingPage = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    m_progress = new CircularProgressIndicator(loadingPage);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_body->addWidget(loadingPage);

    m_emptyLabel = new QLabel(QStringLiteral("No conversations yet."), m_body);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setFont(MaterialTheme::font(TextRole::bodyMedium));
    setTextColor(m_emptyLabel, MaterialTheme::color(Role::onSurface));
    m_body->addWidget(m_emptyLabel);

    auto *list = new TileListView(m_body);
    list->setUniformItemSizes(true);
    list->onActivate = [this](int index) { selectRow(index); };
    m_model = new ConversationListModel(list);
    list->setModel(m_model);
    list->setItemDelegate(new ConversationRowDelegate(list));
    m_listView = list;
    m_body->addWidget(list);
    column->addWidget(m_body, 1);

    applyProps(nullptr);
}

ConversationsDrawer::~ConversationsDrawer() = default;

void ConversationsDrawer::setProps(Props props)
{
    const Props previous = std::move(m_props);
    m_props = std::move(props);
    applyProps(&previous);
}

void ConversationsDrawer::applyProps(const Props *previous)
{
    QWidget *shown = m_listView;
    if (m_props.isLoadingConversations)
        shown = m_progress->parentWidget();
    else if (m_props.conversations.empty())
        shown = m_emptyLabel;
    if (m_body->currentWidget() != shown)
        m_body->setCurrentWidget(shown);

    if (previous && previous->conversations == m_props.conversations
        && previous->currentConversationId == m_props.currentConversationId
        && previous->unreadCounts == m_props.unreadCounts)
        return;
    std::vector<Row> rows;
    rows.reserve(m_props.conversations.size());
    for (const ConversationInfo &conversation : m_props.conversations) {
        // The client's own count is shown, not the one that came with the list.
        const qint64 unread = m_props.unreadCounts.value(conversation.id, 0);
        QString text = conversation.name;
        if (unread > 0)
            text += QStringLiteral(" (%1)").arg(unread);
        rows.push_back({conversation.id, text, unread, conversation.id == m_props.currentConversationId});
    }
    m_model->setRows(std::move(rows));
}

void ConversationsDrawer::selectRow(int index)
{
    if (index < 0 || index >= m_model->rowCount() || !m_props.onSelectConversation)
        return;
    m_props.onSelectConversation(m_model->row(index).id);
}

ConversationsDrawer::Body ConversationsDrawer::body() const
{
    if (m_body->currentWidget() == m_listView)
        return Body::list;
    return m_body->currentWidget() == m_emptyLabel ? Body::empty : Body::loading;
}

int ConversationsDrawer::rowCount() const
{
    return m_model->rowCount();
}

ConversationsDrawer::Row ConversationsDrawer::row(int index) const
{
    return m_model->row(index);
}

QSize ConversationsDrawer::sizeHint() const
{
    return {defaultWidth, QWidget::sizeHint().height()};
}

void ConversationsDrawer::paintEvent(QPaintEvent *)
{
    // The drawer's surface, its end corners rounded.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(SlideOverDrawer::surfacePath(rect(), SlideOverDrawer::Side::start, layoutDirection()),
                     MaterialTheme::color(Role::surface));
}
