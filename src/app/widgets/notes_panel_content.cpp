#include "notes_panel_content.h"

#include "call_safely.h"
#include "circular_progress_indicator.h"
#include "icon_button.h"
#include "list_tile.h"
#include "material_theme.h"
#include "slide_over_drawer.h"
#include "text_color.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;
using ListTile::directed;


enum ItemRole { FolderRole = Qt::UserRole + 1, SubtitleRole };

// The header and the strip round the panel's corners that they cover.
QPainterPath panelPart(const QRectF &r, Qt::Edge edge, Qt::LayoutDirection direction)
{
    return SlideOverDrawer::surfacePath(r, SlideOverDrawer::Side::end, direction, edge);
}

class HeaderBar final : public QWidget
{
public:
    explicit HeaderBar(QWidget *parent) : QWidget(parent) { setFixedHeight(NotesPanelContent::headerHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(panelPart(rect(), Qt::TopEdge, layoutDirection()),
                         QColor::fromRgba(NotesPanelContent::headerColor));
    }
};

// Draws a folder or note entry: state layer, leading icon, title and (for notes) the time.
class NoteRowDelegate final : public QAbstractItemDelegate
{
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = option.rect;
        const bool hovered = option.state & QStyle::State_MouseOver;
        const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        ListTile::paintStates(*painter, r, hovered, focused, false);

        const bool folder = index.data(FolderRole).toBool();
        const QRectF icon(r.left() + ListTile::startPadding, r.center().y() - ListTile::iconSize / 2.0,
                          ListTile::iconSize, ListTile::iconSize);
        MaterialTheme::paintIcon(*painter, directed(icon, r, option.direction),
                                 folder ? QStringLiteral("folder") : QStringLiteral("article"), ListTile::iconSize,
                                 MaterialTheme::color(Role::onSurfaceVariant), option.direction);

        const qreal start = r.left() + ListTile::startPadding + ListTile::iconSize + ListTile::titleGap;
        const qreal textWidth = std::max<qreal>(0, r.right() + 1 - ListTile::endPadding - start);
        const QFont titleFont = ListTile::titleFont();
        const qreal titleHeight = 24 * MaterialTheme::textScale;
        const qreal subtitleHeight = folder ? 0 : MaterialTheme::lineHeight(TextRole::labelSmall);
        const qreal top = r.center().y() - (titleHeight + subtitleHeight) / 2;

        painter->setFont(titleFont);
        painter->setPen(MaterialTheme::color(Role::onSurface));
        const QString title = QFontMetrics(titleFont).elidedText(index.data(Qt::DisplayRole).toString(),
                                                                 Qt::ElideRight, int(textWidth));
        painter->drawText(directed(QRectF(start, top, textWidth, titleHeight), r, option.direction),
                          Qt::AlignVCenter | Qt::AlignLeading, title);
        if (!folder) {
            const QFont subtitleFont = MaterialTheme::font(TextRole::labelSmall);
            painter->setFont(subtitleFont);
            painter->setPen(MaterialTheme::color(Role::onSurfaceVariant));
            const QString subtitle = QFontMetrics(subtitleFont).elidedText(index.data(SubtitleRole).toString(),
                                                                           Qt::ElideRight, int(textWidth));
            painter->drawText(directed(QRectF(start, top + titleHeight, textWidth, subtitleHeight), r, option.direction),
                              Qt::AlignVCenter | Qt::AlignLeading, subtitle);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        return {0, index.data(FolderRole).toBool() ? ListTile::oneLineHeight : ListTile::twoLineHeight};
    }
};

} // namespace

class NoteRowsModel final : public TileRowsModel<NotesPanelContent::Row>
{
public:
    using TileRowsModel::TileRowsModel;

protected:
    QVariant rowData(const NotesPanelContent::Row &row, int role) const override
    {
        switch (role) {
        case Qt::DisplayRole: return row.title;
        case Qt::AccessibleTextRole:
            return row.subtitle.isEmpty() ? row.title : row.title + QStringLiteral(", ") + row.subtitle;
        case FolderRole: return row.isFolder;
        case SubtitleRole: return row.subtitle;
        default: return {};
        }
    }
};

// The header's title: title large, cut with an ellipsis; tappable when there is something to
// rename.
class NotesPanelTitle final : public QWidget
{
public:
    std::function<void()> onTap;

    explicit NotesPanelTitle(QWidget *parent) : QWidget(parent)
    {
        setFont(MaterialTheme::font(TextRole::titleLarge));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    void setText(const QString &text)
    {
        if (text == m_text)
            return;
        m_text = text;
        setAccessibleName(text);
        update();
    }
    QString text() const { return m_text; }

    QSize sizeHint() const override { return {0, qCeil(MaterialTheme::lineHeight(TextRole::titleLarge))}; }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(MaterialTheme::color(Role::onPrimary));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading,
                         fontMetrics().elidedText(m_text, Qt::ElideRight, width()));
    }

    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }

private:
    QString m_text;
};

// The strip along the start edge that widens or narrows the panel.
class NotesWidthStrip final : public QWidget
{
public:
    std::function<void()> onTap;

    explicit NotesWidthStrip(QWidget *parent) : QWidget(parent)
    {
        setFixedWidth(NotesPanelContent::stripWidth);
        setCursor(Qt::PointingHandCursor);
    }

    void setExpanded(bool expanded)
    {
        if (expanded == m_expanded)
            return;
        m_expanded = expanded;
        update();
    }
    QString iconName() const { return m_expanded ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(panelPart(rect(), Qt::BottomEdge, layoutDirection()),
                         QColor::fromRgba(NotesPanelContent::stripColor));
        MaterialTheme::paintIcon(painter, QRectF(rect()), iconName(), NotesPanelContent::stripIconSize,
                                 QColor::fromRgba(NotesPanelContent::stripIconColor), layoutDirection());
    }

    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }

private:
    bool m_expanded = false;
};

NotesPanelContent::NotesPanelContent(Props props, QWidget *parent) : QWidget(parent), m_props(std::move(props))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_header = new HeaderBar(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(headerPadding, 0, headerPadding, 0);
    headerRow->setSpacing(0);
    const QColor iconColor = MaterialTheme::color(Role::onPrimary);
    auto *back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), iconColor, m_header);
    connect(back, &QAbstractButton::clicked, this, [this] {
        callSafely(m_props.isEditingRawNote ? m_props.onToggleEditRawNote : m_props.onBack);
    });
    m_back = back;
    headerRow->addWidget(back);
    headerRow->addSpacing(titleGap);
    m_title = new NotesPanelTitle(m_header);
    m_title->onTap = [this] { tapTitle(); };
    headerRow->addWidget(m_title, 1);
    const auto action = [&](const char *icon, const char *tooltip, std::function<void()> Props::*callback) {
        auto *button = new IconButton(QString::fromLatin1(icon), QString::fromLatin1(tooltip), iconColor, m_header);
        connect(button, &QAbstractButton::clicked, this, [this, callback] { callSafely(m_props.*callback); });
        headerRow->addWidget(button);
        return button;
    };
    m_edit = action("edit", "Edit Raw Markdown", &Props::onToggleEditRawNote);
    m_save = action("save", "Save Note", &Props::onSave);
    m_create = action("add", "Create New Note", &Props::onCreateNote);
    m_refresh = action("refresh", "Refresh Notes List", &Props::onRefresh);
    column->addWidget(m_header);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_strip = new NotesWidthStrip(this);
    m_strip->onTap = [this] { callSafely(m_props.onToggleExpand); };
    row->addWidget(m_strip);

    m_body = new QStackedWidget(this);
    auto *loadingPage = new QWidget(m_body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    m_progress = new CircularProgressIndicator(loadingPage);
    loadingLayout->addWidget(m_progress, 0, Qt::AlignCenter);
    m_body->addWidget(loadingPage);

    m_message = new QLabel(m_body);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(MaterialTheme::font(TextRole::bodyMedium));
    setTextColor(m_message, MaterialTheme::color(Role::onSurface));
    m_body->addWidget(m_message);

    m_list = new TileListView(m_body);
    m_list->onActivate = [this](int index) {
        // Held here: the callback may hand the view other entries before it is done with this one.
        const NoteListing items = m_props.currentItems;
        if (index < 0 || !items || size_t(index) >= items->size())
            return;
        callSafely(m_props.onItemTap, (*items)[size_t(index)]);
    };
    m_model = new NoteRowsModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new NoteRowDelegate(m_list));
    m_body->addWidget(m_list);
    m_list->installEventFilter(this);
    row->addWidget(m_body, 1);
    column->addLayout(row, 1);

    applyProps();
}

NotesPanelContent::~NotesPanelContent() = default;

void NotesPanelContent::setProps(Props props)
{
    m_props = std::move(props);
    applyProps();
}

QString NotesPanelContent::baseName(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : QStringLiteral("/");
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString NotesPanelContent::titleText(const Props &props)
{
    if (props.isEditingRawNote)
        return QStringLiteral("Edit: ") + baseName(props.selectedNotePath.value_or(QString()));
    if (props.selectedNotePath)
        return baseName(*props.selectedNotePath);
    if (props.currentPath == QLatin1String("."))
        return QStringLiteral("Notes");
    return baseName(props.currentPath);
}

void NotesPanelContent::tapTitle()
{
    if (m_props.selectedNotePath && !m_props.isEditingRawNote) {
        const QString path = *m_props.selectedNotePath;
        callSafely(m_props.onRename, path, false);
    } else if (!m_props.selectedNotePath && !m_props.isEditingRawNote && m_props.currentPath != QLatin1String(".")) {
        const QString path = m_props.currentPath;
        callSafely(m_props.onRename, path, true);
    }
}

void NotesPanelContent::applyProps()
{
    applyHeader();
    m_strip->setExpanded(m_props.isNotesPanelExpanded);
    applyBody();
}

void NotesPanelContent::applyHeader()
{
    auto *back = static_cast<IconButton *>(m_back);
    if (m_props.isEditingRawNote)
        back->setIcon(QStringLiteral("close"), QStringLiteral("Cancel Edit"));
    else
        back->setIcon(QStringLiteral("arrow_back"), QStringLiteral("Back"));

    m_title->setText(titleText(m_props));
    const bool noteOpen = m_props.selectedNotePath.has_value();
    const bool renamable = !m_props.isEditingRawNote && (noteOpen || m_props.currentPath != QLatin1String("."));
    const Qt::CursorShape cursor = renamable ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (m_title->cursor().shape() != cursor)
        m_title->setCursor(cursor);

    m_edit->setVisible(noteOpen && !m_props.isEditingRawNote);
    m_save->setVisible(noteOpen && m_props.isEditingRawNote);
    m_create->setVisible(!noteOpen && !m_props.isEditingRawNote);
}

void NotesPanelContent::applyBody()
{
    QWidget *shown = m_list;
    if (m_props.isNotesLoading && m_props.notesTree.isEmpty()) {
        shown = m_progress->parentWidget();
    } else if (m_props.selectedNotePath) {
        SelectedNoteView::Props note = m_props.noteViewBuilder ? m_props.noteViewBuilder() : SelectedNoteView::Props{};
        if (m_noteView) {
            m_noteView->setProps(std::move(note));
        } else {
            m_noteView = new SelectedNoteView(std::move(note), m_body);
            m_body->addWidget(m_noteView);
        }
        shown = m_noteView;
    } else if (!m_props.currentItems || m_props.currentItems->empty()) {
        const QString text = m_props.isNotesLoading ? QStringLiteral("Loading...") : QStringLiteral("Empty folder");
        if (m_message->text() != text)
            m_message->setText(text);
        shown = m_message;
    }
    if (m_body->currentWidget() != shown)
        m_body->setCurrentWidget(shown);

    // Rows are made while the list shows; relative times move on with each redraw, and only the
    // rows that differ are drawn again.
    if (shown != m_list)
        return;
    std::vector<Row> rows;
    rows.reserve(m_props.currentItems->size());
    for (const NoteNode &node : *m_props.currentItems) {
        Row row;
        row.isFolder = node.isFolder();
        row.title = node.name.value_or(QStringLiteral("Unnamed"));
        if (!row.isFolder && m_props.formatRelativeTime)
            row.subtitle = m_props.formatRelativeTime(node.lastModified.value_or(QString()));
        rows.push_back(std::move(row));
    }
    m_model->setRows(std::move(rows));
}

bool NotesPanelContent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list) {
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            m_listHidden = true;
        } else if (event->type() == QEvent::Show && m_listHidden) {
            m_listHidden = false;
            m_list->scrollToTop();
        }
    }
    return QWidget::eventFilter(watched, event);
}

NotesPanelContent::Body NotesPanelContent::body() const
{
    QWidget *current = m_body->currentWidget();
    if (current == m_list)
        return Body::list;
    if (current == m_message)
        return Body::message;
    if (current && current == m_noteView)
        return Body::note;
    return Body::loading;
}

int NotesPanelContent::rowCount() const
{
    return m_model->rowCount();
}

NotesPanelContent::Row NotesPanelContent::row(int index) const
{
    return m_model->row(index);
}

QWidget *NotesPanelContent::title() const
{
    return m_title;
}

QString NotesPanelContent::titleShown() const
{
    return m_title->text();
}

std::vector<QAbstractButton *> NotesPanelContent::visibleActions() const
{
    std::vector<QAbstractButton *> shown;
    for (QAbstractButton *button : {m_edit, m_save, m_create, m_refresh})
        if (!button->isHidden())
            shown.push_back(button);
    return shown;
}

QWidget *NotesPanelContent::widthStrip() const
{
    return m_strip;
}

QString NotesPanelContent::widthStripIcon() const
{
    return m_strip->iconName();
}

QString NotesPanelContent::backIcon() const
{
    return static_cast<IconButton *>(m_back)->iconName();
}
