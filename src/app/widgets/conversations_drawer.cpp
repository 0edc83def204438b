/*
 * Builds the drawer as one column: a painted header holding a title, a "New Conversation" tile, a
 * divider, and a stacked body with a loading page, an empty label and a list view. Every new Props
 * passes through _applyProps, which picks the body page and rebuilds the rows only when the
 * conversations, the current id or the unread counts changed. Rows go into ConversationListModel,
 * which exposes them through custom roles that ConversationRowDelegate reads when painting.
 * Activating a row calls _selectRow, which hands that row's id to onSelectConversation.
 */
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

// The custom roles start just above Qt::UserRole so they cannot collide with Qt's own roles;
// rowData answers all three, and the delegate reads UnreadRole and SelectedRole.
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
    // WA_Hover makes Qt repaint the tile when the mouse enters or leaves it, so underMouse() in
    // paintEvent stays current; StrongFocus lets both Tab and a click give it focus.
    IconListTile(QString iconName, const QString &title, QWidget *parent)
        : QAbstractButton(parent), _iconName(std::move(iconName))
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
        // The width is the leading padding, the icon, the gap, the full title's advance and the
        // end padding; the height is always one list-tile line.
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
        // The icon and title rects are measured from the leading edge and handed to directed,
        // together with the tile rect and the layout direction, before painting.
        const QRectF icon(ListTile::startPadding, (r.height() - ListTile::iconSize) / 2, ListTile::iconSize, ListTile::iconSize);
        MaterialTheme::paintIcon(painter, directed(icon, r, direction), _iconName, ListTile::iconSize,
                                 MaterialTheme::color(Role::onSurfaceVariant), direction);
        const qreal titleStart = ListTile::startPadding + ListTile::iconSize + ListTile::titleGap;
        // The title width is clamped at 0, so a tile narrower than its padding and icon gets an
        // empty rect instead of a negative one; elision then works to that width.
        const QRectF title(titleStart, 0, std::max<qreal>(0, r.width() - titleStart - ListTile::endPadding), r.height());
        painter.setFont(font());
        painter.setPen(MaterialTheme::color(Role::onSurface));
        const QString elided = fontMetrics().elidedText(text(), Qt::ElideRight, int(title.width()));
        painter.drawText(directed(title, r, direction), Qt::AlignVCenter | Qt::AlignLeading, elided);
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and Enter click the tile directly; every other key, Space included, goes to
        // QAbstractButton's own handling.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QString _iconName;
};

class DrawerDivider final : public QWidget
{
public:
    explicit DrawerDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(dividerSpace); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // A one-pixel line at the vertical middle of the 16-high space, that is at y = 8.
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
        // The view reuses one painter for all rows, so its state is saved here and restored at the
        // end.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = option.rect;
        const bool selected = index.data(SelectedRole).toBool();
        if (selected)
            painter->fillRect(r, MaterialTheme::color(Role::primaryContainer, 0.3));
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The focus layer is drawn only while the row has focus and its window is active, so an
        // inactive window shows no focus on its rows.
        const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        ListTile::paintStates(*painter, r, hovered, focused, false);

        qreal start = r.left() + ListTile::startPadding;
        // A row with any unread message gets the dot at the leading padding, and its text then
        // starts 16 further in (dot size 8 plus gap 8).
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

    // Only the height is used: every row is one list-tile line high, which fits the uniform item
    // sizes set on the list in the constructor.
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {0, ListTile::oneLineHeight}; }
};

} // namespace

// The rows of the conversation list.
class ConversationListModel final : public TileRowsModel<ConversationsDrawer::Row>
{
public:
    using TileRowsModel::TileRowsModel;

protected:
    // Accessible text is the same as the display text, so screen readers hear the name with its
    // unread suffix; any role not listed gets an empty QVariant.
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

ConversationsDrawer::ConversationsDrawer(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    // The drawer paints only inside its rounded surface path, so Qt must not assume it covers
    // every pixel.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new DrawerHeader(this);
    auto *headerLayout = new QHBoxLayout(_header);
    headerLayout->setContentsMargins(16, 0, 16, 0);
    _headerTitle = new QLabel(QStringLiteral("Conversations"), _header);
    _headerTitle->setFont(MaterialTheme::font(TextRole::titleLarge));
    setTextColor(_headerTitle, MaterialTheme::color(Role::onPrimary));
    _headerTitle->setAlignment(Qt::AlignVCenter | Qt::AlignLeading);
    headerLayout->addWidget(_headerTitle);
    column->addWidget(_header);

    auto *tile = new IconListTile(QStringLiteral("add"), QStringLiteral("New Conversation"), this);
    // The callback is looked up on each click, so a callback replaced later through setProps is
    // the one that runs, and a missing callback is ignored.
    connect(tile, &QAbstractButton::clicked, this, [this] {
        if (_props.onNewConversation)
            _props.onNewConversation();
    });
    _newConversationTile = tile;
    column->addWidget(tile);
    column->addWidget(new DrawerDivider(this));

    _body = new QStackedWidget(this);
    // The loading page carries the centred spinner; _applyProps finds this page again through
    // _progress->parentWidget().
    auto *loadingPage = new QWidget(_body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    _progress = new CircularProgressIndicator(loadingPage);
    loadingLayout->addWidget(_progress, 0, Qt::AlignCenter);
    _body->addWidget(loadingPage);

    _emptyLabel = new QLabel(QStringLiteral("No conversations yet."), _body);
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    _emptyLabel->setFont(MaterialTheme::font(TextRole::bodyMedium));
    setTextColor(_emptyLabel, MaterialTheme::color(Role::onSurface));
    _body->addWidget(_emptyLabel);

    auto *list = new TileListView(_body);
    list->setUniformItemSizes(true);
    // TileListView reports an activated row by its index, which _selectRow checks and turns into a
    // conversation id.
    list->onActivate = [this](int index) { _selectRow(index); };
    // The model is parented to the list, so it is deleted together with the list.
    _model = new ConversationListModel(list);
    list->setModel(_model);
    list->setItemDelegate(new ConversationRowDelegate(list));
    _listView = list;
    _body->addWidget(list);
    column->addWidget(_body, 1);

    // A null previous makes _applyProps skip the comparison and build the rows for the first time.
    _applyProps(nullptr);
}

ConversationsDrawer::~ConversationsDrawer() = default;

void ConversationsDrawer::setProps(Props props)
{
    // The old props are moved out before the new ones are stored, so that _applyProps can compare
    // the two.
    const Props previous = std::move(_props);
    _props = std::move(props);
    _applyProps(&previous);
}

void ConversationsDrawer::_applyProps(const Props *previous)
{
    // Loading takes precedence over empty, and empty over the list: while isLoadingConversations
    // is set the spinner shows even when conversations already has entries.
    QWidget *shown = _listView;
    if (_props.isLoadingConversations)
        shown = _progress->parentWidget();
    else if (_props.conversations.empty())
        shown = _emptyLabel;
    if (_body->currentWidget() != shown)
        _body->setCurrentWidget(shown);

    // The page switch above always runs, but the rows are rebuilt only when the conversations, the
    // current id or the unread counts differ; a change to the callbacks or to the loading flag
    // alone keeps the current rows.
    if (previous && previous->conversations == _props.conversations
        && previous->currentConversationId == _props.currentConversationId
        && previous->unreadCounts == _props.unreadCounts)
        return;
    std::vector<Row> rows;
    rows.reserve(_props.conversations.size());
    for (const ConversationInfo &conversation : _props.conversations) {
        // The client's own count is shown, not the one that came with the list.
        const qint64 unread = _props.unreadCounts.value(conversation.id, 0);
        QString text = conversation.name;
        // A conversation named "Work" with 3 unread becomes "Work (3)"; a count of 0 or less adds
        // no suffix and, in the delegate, no dot.
        if (unread > 0)
            text += QStringLiteral(" (%1)").arg(unread);
        // Comparing the id with the optional current id is false when that optional is empty, so
        // in that case no row is selected.
        rows.push_back({conversation.id, text, unread, conversation.id == _props.currentConversationId});
    }
    _model->setRows(std::move(rows));
}

void ConversationsDrawer::_selectRow(int index)
{
    // Indices outside the model and a missing callback are ignored, so a stale activation does
    // nothing.
    if (index < 0 || index >= _model->rowCount() || !_props.onSelectConversation)
        return;
    _props.onSelectConversation(_model->row(index).id);
}

ConversationsDrawer::Body ConversationsDrawer::body() const
{
    if (_body->currentWidget() == _listView)
        return Body::list;
    // Any page other than the list and the empty label is reported as loading.
    return _body->currentWidget() == _emptyLabel ? Body::empty : Body::loading;
}

int ConversationsDrawer::rowCount() const
{
    return _model->rowCount();
}

ConversationsDrawer::Row ConversationsDrawer::row(int index) const
{
    return _model->row(index);
}

QSize ConversationsDrawer::sizeHint() const
{
    // The width is always defaultWidth; only the height comes from the layout.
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
