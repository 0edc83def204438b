/*
 * Shows the selected note as one page of a stack: a progress indicator, a raw markdown editor, a
 * no-content message, or the rendered note in a scroll area. _applyProps picks the page from the
 * props in that order and builds the editor and note pages the first time they are needed, keeping
 * them after. The editor page's NoteTextField keeps a QPlainTextEdit and the owner's
 * TextEditingController in step both ways. The helpers map between the note's own line breaks and
 * the single "\n" the editor shows, so an edit changes the note's break characters only inside the
 * span the user changed.
 */
#include "selected_note_view.h"

#include "call_safely.h"
#include "circular_progress_indicator.h"
#include "material_markdown.h"
#include "material_theme.h"
#include "text_color.h"
#include "utils/formatting_utils.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The editor shows every character that its document takes as the end of a block ("\r\n", "\r",
// U+2029, and the frame marks U+FDD0 and U+FDD1) as "\n". The note's own characters are kept
// where the user did not type: the editor's text is mapped back onto the note's.
qsizetype breakLength(const QString &text, qsizetype i)
{
    // Returns how many characters of `text` the break at i takes, or 0 when i is not a break.
    // "\r\n" counts as 2, so it becomes one shown "\n".
    switch (text[i].unicode()) {
    case u'\r': return i + 1 < text.size() && text[i + 1] == u'\n' ? 2 : 1;
    case u'\n':
    case QChar::ParagraphSeparator:
    case 0xFDD0:
    case 0xFDD1: return 1;
    default: return 0;
    }
}

// Each break collapses to one "\n", so "a\r\nb" shows as "a\nb", one character shorter.
QString shownText(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype length = breakLength(text, i);
        shown += length ? QChar(u'\n') : text[i];
        i += length ? length : 1;
    }
    return shown;
}

// Where the `shownPosition`-th character of the shown text starts in `text`.
qsizetype toText(const QString &text, qsizetype shownPosition)
{
    // A break moves i by its length and any other character by 1. In "a\r\nb", shown position 2
    // maps to 3, the "b". A shown position past the end stops at text.size().
    qsizetype i = 0;
    for (qsizetype shown = 0; shown < shownPosition && i < text.size(); ++shown)
        i += std::max<qsizetype>(1, breakLength(text, i));
    return i;
}

qsizetype toShown(const QString &text, qsizetype position)
{
    // A position inside a "\r\n" maps to the shown position after the break. In "a\r\nb", position
    // 2 gives 2, the same as position 3.
    qsizetype shown = 0;
    for (qsizetype i = 0; i < position && i < text.size(); ++shown)
        i += std::max<qsizetype>(1, breakLength(text, i));
    return shown;
}

// `text` with the change that turned its shown form into `edited`: what lies before and after
// the change keeps its characters; typed line breaks follow the note's ("\r\n" if it has them).
QString withEdit(const QString &text, const QString &edited)
{
    const QString shown = shownText(text);
    qsizetype prefix = 0;
    // The common prefix and suffix are measured against the shown form, since the editor never
    // holds the note's own break characters.
    while (prefix < shown.size() && prefix < edited.size() && shown[prefix] == edited[prefix])
        ++prefix;
    qsizetype suffix = 0;
    // The suffix may not reach into the prefix in either string. For shown "ab\ncd" and edited
    // "ab\nXcd", the prefix is 3, the suffix 2, and the typed span is "X".
    while (suffix < shown.size() - prefix && suffix < edited.size() - prefix
           && shown[shown.size() - 1 - suffix] == edited[edited.size() - 1 - suffix])
        ++suffix;
    QString typed = edited.mid(prefix, edited.size() - prefix - suffix);
    typed.replace(QLatin1String("\n"), noteLineBreak(text));
    // Shown offsets are mapped back to note indices, so the text around the change keeps its
    // characters. For the note "a\r\nb" edited to "a\nbc", the prefix is 3, the typed span "c" and
    // the result "a\r\nbc".
    return text.left(toText(text, prefix)) + typed + text.mid(toText(text, shown.size() - suffix));
}


using Role = MaterialTheme::ColorRole;

// Material's outlined text field: 12 on the sides, 16 above and below the text.
constexpr QMargins fieldPadding(12, 16, 12, 16);
constexpr qreal fieldRadius = 4;

// The child sits centred in a page, and the stack sizes the page, not the child. The page is the
// child's parent, which is how the loading page is found.
QWidget *centredPage(QWidget *child, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(child, 0, Qt::AlignCenter);
    return page;
}

} // namespace

// The raw editor: a multi-line outlined text field as tall as the space it is given, bound to
// the owner's text controller both ways (text and selection).
class NoteTextField final : public QWidget
{
public:
    explicit NoteTextField(QWidget *parent) : QWidget(parent), _edit(new QPlainTextEdit(this))
    {
        _edit->setFrameShape(QFrame::NoFrame);
        // The document margin is 0 because resizeEvent insets the editor by fieldPadding instead.
        _edit->document()->setDocumentMargin(0);
        _edit->setAutoFillBackground(false);
        // Both backgrounds are left unfilled so the parent shows through and the outline this
        // widget paints stays visible.
        _edit->viewport()->setAutoFillBackground(false);
        _edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        _edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _edit->setPlaceholderText(QStringLiteral("Enter content..."));
        _edit->setInputMethodHints(Qt::ImhMultiLine | Qt::ImhNoAutoUppercase);
        // Tab moves on, as in every text field of the application.
        _edit->setTabChangesFocus(true);
        _edit->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
        QPalette palette = _edit->palette();
        palette.setColor(QPalette::Text, MaterialTheme::color(Role::onSurface));
        palette.setColor(QPalette::PlaceholderText, MaterialTheme::color(Role::onSurfaceVariant));
        palette.setColor(QPalette::Base, Qt::transparent);
        _edit->setPalette(palette);
        // The filter on the editor lets this field see its keys, focus changes and hover.
        _edit->installEventFilter(this);
        // Focusing the field focuses the editor.
        setFocusProxy(_edit);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(_edit, &QPlainTextEdit::textChanged, this, &NoteTextField::_takeEditorValue);
        // Caret moves are sent to the controller too, so its selection follows the editor even
        // when no text changes.
        connect(_edit, &QPlainTextEdit::cursorPositionChanged, this, &NoteTextField::_takeEditorValue);
    }

    QPlainTextEdit *editor() const { return _edit; }

    void setController(TextEditingController *controller)
    {
        if (_controller == controller)
            return;
        // The old controller's signals to this field are cut, so only the current controller
        // drives the editor.
        if (_controller)
            disconnect(_controller, nullptr, this, nullptr);
        _controller = controller;
        if (!_controller)
            return;
        connect(_controller, &TextEditingController::changed, this, &NoteTextField::_showControllerValue);
        // A new controller's value shows at once rather than at its next change.
        _showControllerValue();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        // The editor sits inside the padding; the band around it is where the outline is drawn.
        _edit->setGeometry(rect().marginsRemoved(fieldPadding));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool focused = _edit->hasFocus();
        // The outline is 2 pixels in the primary colour when focused, otherwise 1 pixel in
        // onSurface while hovered and in the outline colour at rest.
        const qreal width = focused ? 2 : 1;
        const QColor color = MaterialTheme::color(focused ? Role::primary : (_hovered ? Role::onSurface : Role::outline));
        painter.setPen(QPen(color, width));
        // The rectangle is inset by half the pen width so the whole stroke stays inside the
        // widget; a 2-pixel pen insets it by 1.
        painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), fieldRadius,
                                fieldRadius);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == _edit) {
            switch (event->type()) {
            case QEvent::KeyPress: {
                // Shift+Enter would put a line separator (U+2028) in the note, which no markdown
                // reader takes as a line break: every Enter ends the line.
                const auto *key = static_cast<QKeyEvent *>(event);
                if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                    // The newline goes in through the editor's cursor, so it replaces any
                    // selection. Returning true keeps the editor from handling the key, with or
                    // without Shift.
                    _edit->textCursor().insertText(QStringLiteral("\n"));
                    _edit->ensureCursorVisible();
                    return true;
                }
                break;
            }
            case QEvent::FocusIn:
            // Focus changes the outline's width and colour, so the field repaints.
            case QEvent::FocusOut: update(); break;
            case QEvent::Enter: _hovered = true; update(); break;
            case QEvent::Leave: _hovered = false; update(); break;
            default: break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The text as the editor shows it: lines joined with "\n", no-break spaces kept.
    QString _editorText() const
    {
        // toRawText keeps no-break spaces, which toPlainText turns into ordinary spaces; blocks
        // come out separated by U+2029.
        QString text = _edit->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }

    // A change the owner made: show it. The user's own edits come back here too and change
    // nothing, so a redraw never moves the caret.
    void _showControllerValue()
    {
        // _syncing blocks re-entry: setPlainText and setTextCursor below emit the editor signals
        // that call _takeEditorValue, and the controller's setValue emits changed, which calls
        // back here.
        if (_syncing || !_controller)
            return;
        _syncing = true;
        const QString text = _controller->text();
        // Comparing shown forms means a note that differs only in its break characters does not
        // replace the editor's document, which setPlainText would do, losing its undo history.
        if (_editorText() != shownText(text))
            _edit->setPlainText(text);
        const TextSelection selection = _controller->selection();
        QTextCursor cursor = _edit->textCursor();
        // A valid selection is mapped from note offsets to shown ones, keeping base and extent
        // apart so its direction is kept. Without one, the caret goes to the end.
        if (selection.isValid()) {
            cursor.setPosition(int(toShown(text, selection.baseOffset)));
            cursor.setPosition(int(toShown(text, selection.extentOffset)), QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::End);
        }
        _edit->setTextCursor(cursor);
        _syncing = false;
    }

    void _takeEditorValue()
    {
        if (_syncing || !_controller)
            return;
        _syncing = true;
        const QTextCursor cursor = _edit->textCursor();
        // withEdit folds the editor's text into the note, keeping the note's break characters
        // outside the changed span.
        const QString text = withEdit(_controller->text(), _editorText());
        // The cursor's anchor and position are shown offsets; they are mapped into the new note
        // text as the selection's base and extent.
        _controller->setValue(text, TextSelection{int(toText(text, cursor.anchor())), int(toText(text, cursor.position()))});
        _syncing = false;
    }

    QPlainTextEdit *_edit;
    QPointer<TextEditingController> _controller;
    bool _syncing = false;
    bool _hovered = false;
};

SelectedNoteView::SelectedNoteView(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _body = new QStackedWidget(this);
    layout->addWidget(_body);

    // The indicator is added through a centred page, so the page, not the indicator, is what the
    // stack shows while loading.
    _progress = new CircularProgressIndicator;
    _body->addWidget(centredPage(_progress, _body));

    _noContentLabel = new QLabel(QStringLiteral("No content or failed to load."), _body);
    _noContentLabel->setAlignment(Qt::AlignCenter);
    _noContentLabel->setWordWrap(true);
    _noContentLabel->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    setTextColor(_noContentLabel, MaterialTheme::color(Role::onSurface));
    _body->addWidget(_noContentLabel);

    // The first page shown is picked from the props given to the constructor.
    _applyProps();
}

SelectedNoteView::~SelectedNoteView() = default;

void SelectedNoteView::setProps(Props props)
{
    _props = std::move(props);
    _applyProps();
}

void SelectedNoteView::_applyProps()
{
    QWidget *shown = nullptr;
    // Loading outranks editing, and editing outranks missing content, whatever the other props
    // hold.
    if (_props.isNoteContentLoading) {
        shown = _progress->parentWidget();
    } else if (_props.isEditingRawNote) {
        // The editor page is built on first use and kept, so later edits reuse the same field.
        if (!_editorPage) {
            _editorPage = new QWidget(_body);
            auto *page = new QVBoxLayout(_editorPage);
            page->setContentsMargins(editorPadding, editorPadding, editorPadding, editorPadding);
            _editorField = new NoteTextField(_editorPage);
            page->addWidget(_editorField);
            _body->addWidget(_editorPage);
        }
        // The controller is bound again on every build; setController does nothing when it is the
        // same one.
        _editorField->setController(_props.rawNoteController);
        shown = _editorPage;
    } else if (!_props.selectedNoteContent) {
        // Only an absent content value picks this page; an empty string still goes to the rendered
        // note.
        shown = _noContentLabel;
    } else {
        // _showNote creates _noteScroll on first use, so it exists before it is picked.
        _showNote();
        shown = _noteScroll;
    }
    if (_body->currentWidget() != shown)
        _body->setCurrentWidget(shown);
}

void SelectedNoteView::_showNote()
{
    // Only the last branch of _applyProps calls this, and it does so only when the content is
    // present.
    const QString &content = *_props.selectedNoteContent;
    // Callbacks read the inputs of the latest build when they fire.
    SelectableMarkdownWidget::Props note{
        .data = content,
        .theme = materialMarkdownTheme(), // the ambient body text
        .onTapLink = {},
        .onCheckboxChanged = {},
        .checkboxStates = std::nullopt,
        .onTextSelected = {},
    };
    // Link and checkbox callbacks are set only when the props have one, so the markdown widget
    // gets none otherwise.
    if (_props.onTapLink)
        note.onTapLink = [this](const QString &url) { callSafely(_props.onTapLink, url); };
    if (_props.onCheckboxToggle)
        note.onCheckboxChanged = [this](int taskIndex, bool checked, const QString &) {
            callSafely(_props.onCheckboxToggle, taskIndex, checked);
        };
    if (_props.getCheckboxStates)
        note.checkboxStates = _props.getCheckboxStates(content);
    // Unlike the others, the selection callback is set whether or not the props have one.
    note.onTextSelected = [this](const QString &text, QWidget *context) {
        callSafely(_props.onTextSelected, text, context);
    };

    // After the first build only the markdown widget's props change, and the scroll area and its
    // position stay.
    if (_markdown) {
        _markdown->setProps(std::move(note));
        return;
    }
    _noteScroll = new QScrollArea(_body);
    _noteScroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width and never scrolls sideways, so the markdown wraps to
    // the view.
    _noteScroll->setWidgetResizable(true);
    _noteScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _noteScroll->setAutoFillBackground(false);
    _noteScroll->viewport()->setAutoFillBackground(false);
    auto *noteColumn = new QWidget;
    noteColumn->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(noteColumn);
    column->setContentsMargins(notePadding, notePadding, notePadding, notePadding);
    _markdown = new SelectableMarkdownWidget(std::move(note), noteColumn);
    column->addWidget(_markdown);
    // The stretch keeps a short note at the top of the page.
    column->addStretch(1);
    _noteScroll->setWidget(noteColumn);
    // The filter watches the scroll area's hide and show to reset it when the note page comes
    // back.
    _noteScroll->installEventFilter(this);
    _body->addWidget(_noteScroll);
}

bool SelectedNoteView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _noteScroll) {
        // Only non-spontaneous hides count, such as the stack switching to another page; hides
        // that come from the window system do not.
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            _noteHidden = true;
        } else if (event->type() == QEvent::Show && _noteHidden) {
            _noteHidden = false;
            // Coming back to the note page starts it at the top with no selection.
            _noteScroll->verticalScrollBar()->setValue(0);
            _markdown->markdownWidget().clearSelection();
        }
    }
    return QWidget::eventFilter(watched, event);
}

SelectedNoteView::Body SelectedNoteView::body() const
{
    QWidget *current = _body->currentWidget();
    // The loading page is the indicator's parent, from centredPage.
    if (current == _progress->parentWidget())
        return Body::loading;
    // The null check keeps an empty current page from matching a null _editorPage before the
    // editor exists.
    if (current && current == _editorPage)
        return Body::editor;
    if (current == _noContentLabel)
        return Body::noContent;
    // Any other page reports the note.
    return Body::note;
}

QWidget *SelectedNoteView::editorField() const
{
    // Null until the editor page is first shown.
    return _editorField;
}

QPlainTextEdit *SelectedNoteView::editor() const
{
    return _editorField ? _editorField->editor() : nullptr;
}
