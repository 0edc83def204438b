/*
 * Builds the inside of the notes panel once, in the constructor, and then brings it in line with
 * each new set of inputs through _applyProps, which updates the header, then the width strip, then
 * the body. The header and the strip are small painted widgets whose taps reach the Props
 * callbacks through callSafely, and each click reads the callback from the current _props. The
 * body is a stacked widget holding a spinner page, a message label and the folder list. A
 * SelectedNoteView is added to it the first time a note opens and is kept after that. The folder
 * list is fed Row values through NoteRowsModel and drawn by NoteRowDelegate. An event filter on
 * the list scrolls it back to its top when it is shown again after a hide that the program itself
 * caused.
 */
#include "notes_panel_content.h"

#include "call_safely.h"
#include "circular_progress_indicator.h"
#include "icon_button.h"
#include "list_tile.h"
#include "material_theme.h"
#include "slide_over_drawer.h"
#include "text_color.h"
#include "utils/posix_path.h"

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


// Custom roles start above Qt::UserRole so they never clash with Qt's own roles. SubtitleRole is
// UserRole + 2. The delegate reads FolderRole to pick the icon, the layout and the row height.
enum ItemRole { FolderRole = Qt::UserRole + 1, SubtitleRole };

// The header and the strip round the panel's corners that they cover.
QPainterPath panelPart(const QRectF &r, Qt::Edge edge, Qt::LayoutDirection direction)
{
    // The edge passed in is the top edge for the header and the bottom edge for the strip. It
    // picks which part of the drawer's end-side outline this piece takes in the given layout
    // direction.
    return SlideOverDrawer::surfacePath(r, SlideOverDrawer::Side::end, direction, edge);
}

class HeaderBar final : public QWidget
{
public:
    // A fixed height stops the column layout from stretching the header. The row below it takes
    // all the remaining height (stretch 1).
    explicit HeaderBar(QWidget *parent) : QWidget(parent) { setFixedHeight(NotesPanelContent::headerHeight); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Filling a path rather than the whole rect leaves the rounded corner unpainted. fromRgba
        // keeps the alpha byte of the constant.
        painter.fillPath(panelPart(rect(), Qt::TopEdge, layoutDirection()),
                         QColor::fromRgba(NotesPanelContent::headerColor));
    }
};

// Draws a folder or note entry: state layer, leading icon, title and (for notes) the time.
class NoteRowDelegate final : public QAbstractItemDelegate
{
public:
    using QAbstractItemDelegate::QAbstractItemDelegate;

    // save and restore bracket the font, pen and hint changes, so the view's painter is unchanged
    // for the next item. The pressed state is always passed as false.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF r = option.rect;
        const bool hovered = option.state & QStyle::State_MouseOver;
        // The focus highlight shows only while the window is active, so an inactive window shows
        // no focused row.
        const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
        ListTile::paintStates(*painter, r, hovered, focused, false);

        const bool folder = index.data(FolderRole).toBool();
        // Rects are worked out left to right from r.left() and then mirrored through directed for
        // right-to-left layouts. This keeps the icon at the start edge.
        const QRectF icon(r.left() + ListTile::startPadding, r.center().y() - ListTile::iconSize / 2.0,
                          ListTile::iconSize, ListTile::iconSize);
        MaterialTheme::paintIcon(*painter, directed(icon, r, option.direction),
                                 folder ? QStringLiteral("folder") : QStringLiteral("article"), ListTile::iconSize,
                                 MaterialTheme::color(Role::onSurfaceVariant), option.direction);

        const qreal start = r.left() + ListTile::startPadding + ListTile::iconSize + ListTile::titleGap;
        // r.right() + 1 is the exclusive right edge of the integer item rect. When the row is
        // narrower than the paddings plus the icon, the width is clamped at 0 instead of going
        // negative.
        const qreal textWidth = std::max<qreal>(0, r.right() + 1 - ListTile::endPadding - start);
        const QFont titleFont = ListTile::titleFont();
        const qreal titleHeight = 24 * MaterialTheme::textScale;
        const qreal subtitleHeight = folder ? 0 : MaterialTheme::lineHeight(TextRole::labelSmall);
        // The title and the subtitle are centred together as one block. With a 16 px subtitle line
        // at scale 1 the block is 40 high, so top sits 20 above the centre. A folder has no
        // subtitle, so its 24 px title is centred alone.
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
        // The width is 0 because the view sets item widths itself. Only the height matters:
        // one-line for folders, two-line for notes.
        return {0, index.data(FolderRole).toBool() ? ListTile::oneLineHeight : ListTile::twoLineHeight};
    }
};

} // namespace

class NoteRowsModel final : public TileRowsModel<NotesPanelContent::Row>
{
public:
    using TileRowsModel::TileRowsModel;

protected:
    // Maps each Row field to the roles the delegate and accessibility read. Any other role gets an
    // empty QVariant.
    QVariant rowData(const NotesPanelContent::Row &row, int role) const override
    {
        switch (role) {
        case Qt::DisplayRole: return row.title;
        case Qt::AccessibleTextRole:
            // Screen readers hear the title and the relative time together, as "title, time".
            // Folders have an empty subtitle, so they read only the title.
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
        // Same text: returns early, with no repaint and no change to the accessible name.
        if (text == _text)
            return;
        _text = text;
        setAccessibleName(text);
        update();
    }
    QString text() const { return _text; }

    // A zero width under an Expanding policy lets the header row give the title all the space left
    // over (it was added with stretch 1). The height is the titleLarge line height, rounded up.
    QSize sizeHint() const override { return {0, qCeil(MaterialTheme::lineHeight(TextRole::titleLarge))}; }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(MaterialTheme::color(Role::onPrimary));
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeading,
                         fontMetrics().elidedText(_text, Qt::ElideRight, width()));
    }

    // Accepting the press makes this widget the mouse grabber, so the matching release comes here
    // and does not go to the header.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The tap fires only if the release lands inside the widget, so dragging off it cancels.
        // It also fires only when onTap is set.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap)
            onTap();
    }

private:
    QString _text;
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
        if (expanded == _expanded)
            return;
        _expanded = expanded;
        update();
    }
    // widthStripIcon reads this too, and paintEvent draws it.
    QString iconName() const { return _expanded ? QStringLiteral("chevron_right") : QStringLiteral("chevron_left"); }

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
    bool _expanded = false;
};

// Everything is built here once and never rebuilt: the header row, then a row holding the strip
// and the stacked body. The final _applyProps sets which buttons, title and page show.
NotesPanelContent::NotesPanelContent(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _header = new HeaderBar(this);
    auto *headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(headerPadding, 0, headerPadding, 0);
    headerRow->setSpacing(0);
    const QColor iconColor = MaterialTheme::color(Role::onPrimary);
    auto *back = new IconButton(QStringLiteral("arrow_back"), QStringLiteral("Back"), iconColor, _header);
    // The button's meaning is chosen at click time from the current _props. While the raw note is
    // being edited it cancels through onToggleEditRawNote, otherwise it calls onBack. No
    // reconnection is needed when props change.
    connect(back, &QAbstractButton::clicked, this, [this] {
        callSafely(_props.isEditingRawNote ? _props.onToggleEditRawNote : _props.onBack);
    });
    _back = back;
    headerRow->addWidget(back);
    headerRow->addSpacing(titleGap);
    _title = new NotesPanelTitle(_header);
    _title->onTap = [this] { _tapTitle(); };
    headerRow->addWidget(_title, 1);
    // Each callback is a pointer to a Props member, so a click reads whatever callback _props
    // holds at that moment. The lambda captures headerRow by reference and is used only inside
    // this constructor. Buttons go in as edit, save, create, refresh, the order that
    // visibleActions reports.
    const auto action = [&](const char *icon, const char *tooltip, std::function<void()> Props::*callback) {
        auto *button = new IconButton(QString::fromLatin1(icon), QString::fromLatin1(tooltip), iconColor, _header);
        connect(button, &QAbstractButton::clicked, this, [this, callback] { callSafely(_props.*callback); });
        headerRow->addWidget(button);
        return button;
    };
    _edit = action("edit", "Edit Raw Markdown", &Props::onToggleEditRawNote);
    _save = action("save", "Save Note", &Props::onSave);
    _create = action("add", "Create New Note", &Props::onCreateNote);
    _refresh = action("refresh", "Refresh Notes List", &Props::onRefresh);
    column->addWidget(_header);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _strip = new NotesWidthStrip(this);
    _strip->onTap = [this] { callSafely(_props.onToggleExpand); };
    row->addWidget(_strip);

    _body = new QStackedWidget(this);
    // The spinner sits centred on a plain page. _applyBody finds that page as
    // _progress->parentWidget().
    auto *loadingPage = new QWidget(_body);
    auto *loadingLayout = new QVBoxLayout(loadingPage);
    _progress = new CircularProgressIndicator(loadingPage);
    loadingLayout->addWidget(_progress, 0, Qt::AlignCenter);
    _body->addWidget(loadingPage);

    _message = new QLabel(_body);
    _message->setAlignment(Qt::AlignCenter);
    _message->setWordWrap(true);
    _message->setFont(MaterialTheme::font(TextRole::bodyMedium));
    setTextColor(_message, MaterialTheme::color(Role::onSurface));
    _body->addWidget(_message);

    _list = new TileListView(_body);
    _list->onActivate = [this](int index) {
        // Held here: the callback may hand the view other entries before it is done with this one.
        const NoteListing items = _props.currentItems;
        // A null listing or an index outside it (negative, or at or past the size) is ignored. The
        // size_t casts are safe only after the negative check.
        if (index < 0 || !items || size_t(index) >= items->size())
            return;
        callSafely(_props.onItemTap, (*items)[size_t(index)]);
    };
    // The model and the delegate are both parented to the list, so they go away with it.
    _model = new NoteRowsModel(_list);
    _list->setModel(_model);
    _list->setItemDelegate(new NoteRowDelegate(_list));
    _body->addWidget(_list);
    _list->installEventFilter(this);
    row->addWidget(_body, 1);
    column->addLayout(row, 1);

    // Runs the same path as setProps, so the first inputs and later ones are shown the same way.
    _applyProps();
}

NotesPanelContent::~NotesPanelContent() = default;

void NotesPanelContent::setProps(Props props)
{
    // Props are replaced whole and applied again. Unchanged values cost little, because the
    // widgets below skip settings that are already current.
    _props = std::move(props);
    _applyProps();
}

// Checked in priority order. Editing shows "Edit: " plus the note's basename. An open note shows
// its basename. The root folder "." shows "Notes". Any other folder shows its basename.
QString NotesPanelContent::titleText(const Props &props)
{
    if (props.isEditingRawNote)
        return QStringLiteral("Edit: ") + posix_path::basename(props.selectedNotePath.value_or(QString()));
    if (props.selectedNotePath)
        return posix_path::basename(*props.selectedNotePath);
    if (props.currentPath == QLatin1String("."))
        return QStringLiteral("Notes");
    return posix_path::basename(props.currentPath);
}

// This mirrors renamable in _applyHeader. An open note, when not editing, is renamed with isFolder
// false. A non-root folder with no note open is renamed with true. Otherwise the tap does nothing.
// The path is copied first, because the callback may replace _props.
void NotesPanelContent::_tapTitle()
{
    if (_props.selectedNotePath && !_props.isEditingRawNote) {
        const QString path = *_props.selectedNotePath;
        callSafely(_props.onRename, path, false);
    } else if (!_props.selectedNotePath && !_props.isEditingRawNote && _props.currentPath != QLatin1String(".")) {
        const QString path = _props.currentPath;
        callSafely(_props.onRename, path, true);
    }
}

void NotesPanelContent::_applyProps()
{
    _applyHeader();
    _strip->setExpanded(_props.isNotesPanelExpanded);
    _applyBody();
}

void NotesPanelContent::_applyHeader()
{
    // _back is stored as a QAbstractButton, but it is always the IconButton the constructor made,
    // so this cast holds.
    auto *back = static_cast<IconButton *>(_back);
    if (_props.isEditingRawNote)
        back->setIcon(QStringLiteral("close"), QStringLiteral("Cancel Edit"));
    else
        back->setIcon(QStringLiteral("arrow_back"), QStringLiteral("Back"));

    _title->setText(titleText(_props));
    const bool noteOpen = _props.selectedNotePath.has_value();
    // renamable uses the same conditions as _tapTitle. The cursor is set only when its shape
    // differs, to avoid needless cursor updates.
    const bool renamable = !_props.isEditingRawNote && (noteOpen || _props.currentPath != QLatin1String("."));
    const Qt::CursorShape cursor = renamable ? Qt::PointingHandCursor : Qt::ArrowCursor;
    if (_title->cursor().shape() != cursor)
        _title->setCursor(cursor);

    // Edit shows for an open note outside edit mode. Save shows only while that note is being
    // edited. Create shows only while browsing a folder. Refresh is never hidden here.
    _edit->setVisible(noteOpen && !_props.isEditingRawNote);
    _save->setVisible(noteOpen && _props.isEditingRawNote);
    // Offered only with something to call: not while the editor's save is under way.
    _save->setEnabled(bool(_props.onSave));
    _create->setVisible(!noteOpen && !_props.isEditingRawNote);
}

// Pages are chosen in priority order. The spinner shows only while loading with an empty tree.
// Then comes the open note, then the message for a null or empty listing, and otherwise the list.
// Example: loading over a non-empty tree into an empty folder shows "Loading..." as text, not the
// spinner.
void NotesPanelContent::_applyBody()
{
    QWidget *shown = _list;
    if (_props.isNotesLoading && _props.notesTree.isEmpty()) {
        shown = _progress->parentWidget();
    } else if (_props.selectedNotePath) {
        // With no builder, the note view gets default-constructed props.
        SelectedNoteView::Props note = _props.noteViewBuilder ? _props.noteViewBuilder() : SelectedNoteView::Props{};
        if (_noteView) {
            _noteView->setProps(std::move(note));
        } else {
            // Created on first use and kept in the stack. Later notes reuse it through setProps,
            // and it stays in the stack after the note closes.
            _noteView = new SelectedNoteView(std::move(note), _body);
            _body->addWidget(_noteView);
        }
        shown = _noteView;
    } else if (!_props.currentItems || _props.currentItems->empty()) {
        const QString text = _props.isNotesLoading ? QStringLiteral("Loading...") : QStringLiteral("Empty folder");
        if (_message->text() != text)
            _message->setText(text);
        shown = _message;
    }
    if (_body->currentWidget() != shown)
        _body->setCurrentWidget(shown);

    // Rows are made while the list shows; relative times move on with each redraw, and only the
    // rows that differ are drawn again.
    if (shown != _list)
        return;
    std::vector<Row> rows;
    // currentItems is non-null here, because a null listing would have sent the body to the
    // message page.
    rows.reserve(_props.currentItems->size());
    for (const NoteNode &node : *_props.currentItems) {
        Row row;
        row.isFolder = node.isFolder();
        // A missing name shows as "Unnamed". A file with no lastModified passes an empty string to
        // the formatter. Files get no subtitle when there is no formatter.
        row.title = node.name.value_or(QStringLiteral("Unnamed"));
        if (!row.isFolder && _props.formatRelativeTime)
            row.subtitle = _props.formatRelativeTime(node.lastModified.value_or(QString()));
        rows.push_back(std::move(row));
    }
    _model->setRows(std::move(rows));
}

bool NotesPanelContent::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _list) {
        // Only a hide the program causes counts, such as the stack switching pages or an ancestor
        // being hidden. A spontaneous hide from the window system leaves the scroll position
        // alone.
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            _listHidden = true;
        } else if (event->type() == QEvent::Show && _listHidden) {
            _listHidden = false;
            _list->scrollToTop();
        }
    }
    // The filter only watches: every event still goes on to the list.
    return QWidget::eventFilter(watched, event);
}

// Anything that is not the list, the message or the note view counts as loading. The null check
// keeps a null current widget from matching a _noteView that was never made.
NotesPanelContent::Body NotesPanelContent::body() const
{
    QWidget *current = _body->currentWidget();
    if (current == _list)
        return Body::list;
    if (current == _message)
        return Body::message;
    if (current && current == _noteView)
        return Body::note;
    return Body::loading;
}

int NotesPanelContent::rowCount() const
{
    return _model->rowCount();
}

NotesPanelContent::Row NotesPanelContent::row(int index) const
{
    return _model->row(index);
}

QWidget *NotesPanelContent::title() const
{
    return _title;
}

QString NotesPanelContent::titleShown() const
{
    return _title->text();
}

std::vector<QAbstractButton *> NotesPanelContent::visibleActions() const
{
    std::vector<QAbstractButton *> shown;
    // The order is fixed. isHidden reflects the explicit setVisible calls even while the panel
    // itself is off screen, where isVisible would report false for all of them.
    for (QAbstractButton *button : {_edit, _save, _create, _refresh})
        if (!button->isHidden())
            shown.push_back(button);
    return shown;
}

QWidget *NotesPanelContent::widthStrip() const
{
    return _strip;
}

QString NotesPanelContent::widthStripIcon() const
{
    return _strip->iconName();
}

QString NotesPanelContent::backIcon() const
{
    // The cast holds for the same reason as in _applyHeader.
    return static_cast<IconButton *>(_back)->iconName();
}
