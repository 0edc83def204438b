#pragma once

// The open note of the notes panel: a spinner while it loads or saves, the raw-markdown editor
// while it is edited, a short text when there is nothing to show, else the note as selectable
// markdown whose task boxes show the states the owner computes. The view keeps the widgets it
// made; new inputs change only what differs, so the editor keeps the user's text and caret and
// the note keeps its scroll position and selection across redraws. A note shown again after
// something else was (a load, the editor, a closed panel) starts at its top, unselected.

#include "selectable_markdown_widget.h"
#include "text_editing_controller.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QStackedWidget;
class CircularProgressIndicator;
class NoteTextField;

class SelectedNoteView : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        bool isNoteContentLoading = false;
        bool isEditingRawNote = false;
        TextEditingController *rawNoteController = nullptr;
        std::optional<QString> selectedNoteContent = {};
        TapLinkCallback onTapLink = {};
        // The task's number in the view's drawing order and its new value.
        std::function<void(int taskIndex, bool checked)> onCheckboxToggle = {};
        std::function<QList<bool>(const QString &text)> getCheckboxStates = {};
        TextSelectedCallback onTextSelected = {};
    };

    static constexpr int editorPadding = 8;
    static constexpr int notePadding = 12;

    explicit SelectedNoteView(Props props, QWidget *parent = nullptr);
    ~SelectedNoteView() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    enum class Body { loading, editor, noContent, note };
    Body body() const;

    CircularProgressIndicator *progress() const { return _progress; }
    QLabel *noContentLabel() const { return _noContentLabel; }
    // The editor's outlined field and the text editor inside it (made on first need).
    QWidget *editorField() const;
    QPlainTextEdit *editor() const;
    QScrollArea *noteScrollArea() const { return _noteScroll; }
    SelectableMarkdownWidget *noteMarkdown() const { return _markdown; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyProps();
    void _showNote();

    Props _props;
    QStackedWidget *_body = nullptr;
    CircularProgressIndicator *_progress = nullptr;
    QLabel *_noContentLabel = nullptr;
    QWidget *_editorPage = nullptr;
    NoteTextField *_editorField = nullptr;
    QScrollArea *_noteScroll = nullptr;
    SelectableMarkdownWidget *_markdown = nullptr;
    // The note was hidden (another state, or the panel closed): it comes back at its top.
    bool _noteHidden = false;
};
