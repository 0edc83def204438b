#include "conversations_drawer.h"

#include "circular_progress_indicator.h"
#include "material_theme.h"
#include "text_color.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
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
constexpr qreal drawerCornerRadius = 16;

// One-line list tiles: 56 high, 16 before the content, 24 after it, 16 between icon and title.
constexpr int tileHeight = 56;
constexpr int tileStartPadding = 16;
constexpr int tileEndPadding = 24;
constexpr int tileIconSize = 24;
constexpr int tileTitleGap = 16;

constexpr int dividerSpace = 16;

enum ItemRole { IdRole = Qt::UserRole + 1, UnreadRole, SelectedRole };

// List tiles use the toolkit's body large (16/24) for titles, which the theme's roles leave out.
QFont tileTitleFont()
{
    return MaterialTheme::fontWithPixelSize(QFont().family(), 16 * MaterialTheme::textScale);
}

QColor dividerColor()
{
    // The outline softened to the weight of a divider line.
    return MaterialTheme::color(Role::outline, 0.4);
}

// A rectangle given for left-to-right, placed in `bounds` for the layout's direction.
QRectF directed(const QRectF &r, const QRectF &bounds, Qt::LayoutDirection direction)
{
    if (direction == Qt::LeftToRight)
        return r;
    return QRectF(bounds.left() + bounds.right() - r.right(), r.top(), r.width(), r.height());
}

void paintTileStates(QPainter &painter, const QRectF &r, bool hovered, bool focused, bool pressed)
{
    qreal alpha = 0;
    if (pressed)
        alpha = 0.1;
    else if (focused)
        alpha = 0.1;
    else if (hovered)
        alpha = 0.08;
    if (alpha > 0)
        painter.fillRect(r, MaterialTheme::color(Role::onSurface, alpha));
}

class DrawerHeader final : public QWidget
{
public:
    explicit DrawerHeader(QWidget *parent) : QWidget(parent) { setFixedHeight(headerHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The drawer's end corner is rounded; the header is the drawer's top.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QPainterPath path;
        path.addRoundedRect(r.adjusted(0, 0, 0, drawerCornerRadius), drawerCornerRadius, drawerCornerRadius);
        QPainterPath square;
        const QRectF startHalf(r.left(), r.top(), r.width() / 2, r.height());
        square.addRect(directed(startHalf, r, layoutDirection()));
        QPainterPath bottom;
        bottom.addRect(r.adjusted(0, drawerCornerRadius, 0, 0));
        QPainterPath clip;
        clip.addRect(r);
        painter.fillPath(path.united(square).united(bottom).intersected(clip), QColor::fromRgba(headerColor));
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
        setFixedHeight(tileHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(tileTitleFont());
    }

    QSize sizeHint() const override
    {
        return {tileStartPadding + tileIconSize + tileTitleGap + fontMetrics().horizontalAdvance(text()) + tileEndPadding,
                tileHeight};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        paintTileStates(painter, r, underMouse(), hasFocus(), isDown());
        const Qt::LayoutDirection direction = layoutDirection();
        const QRectF icon(tileStartPadding, (r.height() - tileIconSize) / 2, tileIconSize, tileIconSize);
        MaterialTheme::paintIcon(painter, directed(icon, r, direction), m_iconName, tileIconSize,
                                 MaterialTheme::color(Role::onSurfaceVariant), direction);
        const qreal titleStart = tileStartPadding + tileIconSize + tileTitleGap;
        const QRectF title(titleStart, 0, std::max<qreal>(0, r.width() - titleStart - tileEndPadding), r.height());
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
        paintTileStates(*painter, r, hovered, focused, false);

        qreal start = r.left() + tileStartPadding;
        if (index.data(UnreadRole).toLongLong() > 0) {
            const QRectF dot(start, r.center().y() - unreadDotSize / 2.0, unreadDotSize, unreadDotSize);
            painter->setPen(Qt::NoPen);
            painter->setBrush(QColor::fromRgba(unreadDotColor));
            painter->drawEllipse(directed(dot, r, option.direction));
            start += unreadDotSize + unreadDotGap;
        }
        const QRectF textRect(start, r.top(), std::max<qreal>(0, r.right() + 1 - tileEndPadding - start), r.height());
        const QFont font = tileTitleFont();
        painter->setFont(font);
        painter->setPen(MaterialTheme::color(selected ? Role::primary : Role::onSurface));
        const QString elided = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                            int(textRect.width()));
        painter->drawText(directed(textRect, r, option.direction), Qt::AlignVCenter | Qt::AlignLeading, elided);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, tileHeight}; }
};

// Rows take focus like tiles: Enter or Space on the current row selects it.
class ConversationListView final : public QListView
{
public:
    std::function<void(int row)> onActivate;

    explicit ConversationListView(QWidget *parent) : QListView(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        setUniformItemSizes(true);
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        viewport()->setAttribute(Qt::WA_Hover);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
        connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
            if (onActivate && index.isValid())
                onActivate(index.row());
        });
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
            if (onActivate)
                onActivate(currentIndex().row());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

// The rows of the conversation list; a new list changes only the rows that differ, so the
// scroll position and the row under the pointer survive a redraw.
class ConversationListModel final : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const ConversationsDrawer::Row &row = m_rows[size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole: return row.text;
        case IdRole: return row.id;
        case UnreadRole: return row.unread;
        case SelectedRole: return row.selected;
        default: return {};
        }
    }

    const ConversationsDrawer::Row &row(int index) const { return m_rows[size_t(index)]; }

    void setRows(std::vector<ConversationsDrawer::Row> rows)
    {
        const int oldCount = int(m_rows.size());
        const int newCount = int(rows.size());
        if (newCount < oldCount) {
            beginRemoveRows({}, newCount, oldCount - 1);
            m_rows.resize(size_t(newCount));
            endRemoveRows();
        }
        const int common = std::min(oldCount, newCount);
        for (int i = 0; i < common; ++i) {
            if (m_rows[size_t(i)] == rows[size_t(i)])
                continue;
            m_rows[size_t(i)] = rows[size_t(i)];
            Q_EMIT dataChanged(index(i), index(i));
        }
        if (newCount > oldCount) {
            beginInsertRows({}, oldCount, newCount - 1);
            m_rows.insert(m_rows.end(), rows.begin() + oldCount, rows.end());
            endInsertRows();
        }
    }

private:
    std::vector<ConversationsDrawer::Row> m_rows;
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

    auto *list = new ConversationListView(m_body);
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
    const QRectF r = rect();
    QPainterPath rounded;
    rounded.addRoundedRect(r, drawerCornerRadius, drawerCornerRadius);
    QPainterPath startHalf;
    startHalf.addRect(directed(QRectF(r.left(), r.top(), r.width() / 2, r.height()), r, layoutDirection()));
    painter.fillPath(rounded.united(startHalf), MaterialTheme::color(Role::surface));
}
