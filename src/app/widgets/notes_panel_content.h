#pragma once

// The inside of the notes panel: a header bar (back or cancel, the title, the actions that fit
// the place), a strip that widens or narrows the panel, and the body: a spinner, the open note,
// a short text for an empty folder, or the folder's entries. Every action goes through a
// callback. The view keeps the widgets it made and changes only what differs from the last
// inputs; the folder list changes only the rows that differ and keeps its scroll position, until
// something else is shown in its place (it then comes back at its top).

#include "models/note_tree.h"
#include "selected_note_view.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QStackedWidget;
class CircularProgressIndicator;
class NoteRowsModel;
class NotesPanelTitle;
class NotesWidthStrip;
class QLabel;
class TileListView;

class NotesPanelContent : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        QString currentPath = QStringLiteral(".");
        bool isEditingRawNote = false;
        std::optional<QString> selectedNotePath = {};
        bool isNotesLoading = false;
        // Shared with the controller: handing them over copies no node.
        NoteTree notesTree = {};
        NoteListing currentItems = NoteTree::emptyListing();
        bool isNotesPanelExpanded = false;
        std::function<void()> onToggleEditRawNote = {};
        std::function<void()> onBack = {};
        std::function<void(const QString &path, bool isFolder)> onRename = {};
        std::function<void()> onCreateNote = {};
        std::function<void()> onRefresh = {};
        std::function<void()> onSave = {};
        std::function<void()> onToggleExpand = {};
        std::function<void(const NoteNode &node)> onItemTap = {};
        std::function<QString(const QString &text)> formatRelativeTime = {};
        // The open note's inputs, read when the note is shown.
        std::function<SelectedNoteView::Props()> noteViewBuilder = {};
    };

    static constexpr int headerHeight = 56;
    static constexpr int headerPadding = 8;
    static constexpr int titleGap = 16;
    static constexpr int stripWidth = 20;
    static constexpr int stripIconSize = 20;
    static constexpr QRgb headerColor = 0xFF607D8B;
    static constexpr QRgb stripColor = 0xFFE0E0E0;
    static constexpr QRgb stripIconColor = 0xFF616161;

    // One entry of the folder list as drawn.
    struct Row
    {
        bool isFolder = false;
        QString title;
        QString subtitle; // files only
        bool operator==(const Row &) const = default;
    };

    explicit NotesPanelContent(Props props, QWidget *parent = nullptr);
    ~NotesPanelContent() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    // The title for these inputs.
    static QString titleText(const Props &props);

    enum class Body { loading, note, message, list };
    Body body() const;
    int rowCount() const;
    Row row(int index) const;

    QWidget *header() const { return _header; }
    QAbstractButton *backButton() const { return _back; }
    QWidget *title() const;
    QString titleShown() const;
    // The header's buttons after the title, in order, that are shown now (back excluded).
    std::vector<QAbstractButton *> visibleActions() const;
    QWidget *widthStrip() const;
    // "chevron_right" while widened, else "chevron_left".
    QString widthStripIcon() const;
    // The back button's icon: "close" while editing, else "arrow_back".
    QString backIcon() const;
    CircularProgressIndicator *progress() const { return _progress; }
    QLabel *messageLabel() const { return _message; }
    TileListView *listView() const { return _list; }
    SelectedNoteView *noteView() const { return _noteView; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyProps();
    void _applyHeader();
    void _applyBody();
    void _tapTitle();

    Props _props;
    QWidget *_header = nullptr;
    QAbstractButton *_back = nullptr;
    NotesPanelTitle *_title = nullptr;
    QAbstractButton *_edit = nullptr;
    QAbstractButton *_save = nullptr;
    QAbstractButton *_create = nullptr;
    QAbstractButton *_refresh = nullptr;
    NotesWidthStrip *_strip = nullptr;
    QStackedWidget *_body = nullptr;
    CircularProgressIndicator *_progress = nullptr;
    QLabel *_message = nullptr;
    TileListView *_list = nullptr;
    NoteRowsModel *_model = nullptr;
    SelectedNoteView *_noteView = nullptr;
    // The list was hidden (a note, a load, a closed panel): it comes back at its top.
    bool _listHidden = false;
};
