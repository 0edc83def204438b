#include "selected_note_view.h"

#include "call_safely.h"
#include "circular_progress_indicator.h"
#include "material_markdown.h"
#include "material_theme.h"
#include "text_color.h"

#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

using Role = MaterialTheme::ColorRole;

// Material's outlined text field: 12 on the sides, 16 above and below the text.
constexpr QMargins fieldPadding(12, 16, 12, 16);
constexpr qreal fieldRadius = 4;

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
    explicit NoteTextField(QWidget *parent) : QWidget(parent), m_edit(new QPlainTextEdit(this))
    {
        m_edit->setFrameShape(QFrame::NoFrame);
        m_edit->document()->setDocumentMargin(0);
        m_edit->setAutoFillBackground(false);
        m_edit->viewport()->setAutoFillBackground(false);
        m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_edit->setPlaceholderText(QStringLiteral("Enter content..."));
        m_edit->setInputMethodHints(Qt::ImhMultiLine | Qt::ImhNoAutoUppercase);
        // Tab moves on, as in every text field of the application.
        m_edit->setTabChangesFocus(true);
        m_edit->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
        QPalette palette = m_edit->palette();
        palette.setColor(QPalette::Text, MaterialTheme::color(Role::onSurface));
        palette.setColor(QPalette::PlaceholderText, MaterialTheme::color(Role::onSurfaceVariant));
        palette.setColor(QPalette::Base, Qt::transparent);
        m_edit->setPalette(palette);
        m_edit->installEventFilter(this);
        setFocusProxy(m_edit);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(m_edit, &QPlainTextEdit::textChanged, this, &NoteTextField::takeEditorValue);
        connect(m_edit, &QPlainTextEdit::cursorPositionChanged, this, &NoteTextField::takeEditorValue);
    }

    QPlainTextEdit *editor() const { return m_edit; }

    void setController(TextEditingController *controller)
    {
        if (m_controller == controller)
            return;
        if (m_controller)
            disconnect(m_controller, nullptr, this, nullptr);
        m_controller = controller;
        if (!m_controller)
            return;
        connect(m_controller, &TextEditingController::changed, this, &NoteTextField::showControllerValue);
        showControllerValue();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        m_edit->setGeometry(rect().marginsRemoved(fieldPadding));
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool focused = m_edit->hasFocus();
        const qreal width = focused ? 2 : 1;
        const QColor color = MaterialTheme::color(focused ? Role::primary : (m_hovered ? Role::onSurface : Role::outline));
        painter.setPen(QPen(color, width));
        painter.drawRoundedRect(QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2), fieldRadius,
                                fieldRadius);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_edit) {
            switch (event->type()) {
            case QEvent::FocusIn:
            case QEvent::FocusOut: update(); break;
            case QEvent::Enter: m_hovered = true; update(); break;
            case QEvent::Leave: m_hovered = false; update(); break;
            default: break;
            }
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // The text as the controller holds it: lines joined with "\n", no-break spaces kept.
    QString editorText() const
    {
        QString text = m_edit->document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }

    // A change the owner made: show it. The user's own edits come back here too and change
    // nothing, so a redraw never moves the caret.
    void showControllerValue()
    {
        if (m_syncing || !m_controller)
            return;
        m_syncing = true;
        if (editorText() != m_controller->text())
            m_edit->setPlainText(m_controller->text());
        const TextSelection selection = m_controller->selection();
        QTextCursor cursor = m_edit->textCursor();
        if (selection.isValid()) {
            cursor.setPosition(std::min(selection.baseOffset, int(m_controller->text().size())));
            cursor.setPosition(std::min(selection.extentOffset, int(m_controller->text().size())),
                               QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::End);
        }
        m_edit->setTextCursor(cursor);
        m_syncing = false;
    }

    void takeEditorValue()
    {
        if (m_syncing || !m_controller)
            return;
        m_syncing = true;
        const QTextCursor cursor = m_edit->textCursor();
        m_controller->setValue(editorText(), TextSelection{cursor.anchor(), cursor.position()});
        m_syncing = false;
    }

    QPlainTextEdit *m_edit;
    QPointer<TextEditingController> m_controller;
    bool m_syncing = false;
    bool m_hovered = false;
};

SelectedNoteView::SelectedNoteView(Props props, QWidget *parent) : QWidget(parent), m_props(std::move(props))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_body = new QStackedWidget(this);
    layout->addWidget(m_body);

    m_progress = new CircularProgressIndicator;
    m_body->addWidget(centredPage(m_progress, m_body));

    m_noContentLabel = new QLabel(QStringLiteral("No content or failed to load."), m_body);
    m_noContentLabel->setAlignment(Qt::AlignCenter);
    m_noContentLabel->setWordWrap(true);
    m_noContentLabel->setFont(MaterialTheme::font(MaterialTheme::TextRole::bodyMedium));
    setTextColor(m_noContentLabel, MaterialTheme::color(Role::onSurface));
    m_body->addWidget(m_noContentLabel);

    applyProps();
}

SelectedNoteView::~SelectedNoteView() = default;

void SelectedNoteView::setProps(Props props)
{
    m_props = std::move(props);
    applyProps();
}

void SelectedNoteView::applyProps()
{
    QWidget *shown = nullptr;
    if (m_props.isNoteContentLoading) {
        shown = m_progress->parentWidget();
    } else if (m_props.isEditingRawNote) {
        if (!m_editorPage) {
            m_editorPage = new QWidget(m_body);
            auto *page = new QVBoxLayout(m_editorPage);
            page->setContentsMargins(editorPadding, editorPadding, editorPadding, editorPadding);
            m_editorField = new NoteTextField(m_editorPage);
            page->addWidget(m_editorField);
            m_body->addWidget(m_editorPage);
        }
        m_editorField->setController(m_props.rawNoteController);
        shown = m_editorPage;
    } else if (!m_props.selectedNoteContent) {
        shown = m_noContentLabel;
    } else {
        showNote();
        shown = m_noteScroll;
    }
    if (m_body->currentWidget() != shown)
        m_body->setCurrentWidget(shown);
}

void SelectedNoteView::showNote()
{
    const QString &content = *m_props.selectedNoteContent;
    // Callbacks read the inputs of the latest build when they fire.
    SelectableMarkdownWidget::Props note{
        .data = content,
        .theme = materialMarkdownTheme(), // the ambient body text
        .onTapLink = {},
        .onCheckboxChanged = {},
        .checkboxStates = std::nullopt,
        .onTextSelected = {},
    };
    if (m_props.onTapLink)
        note.onTapLink = [this](const QString &url) { callSafely(m_props.onTapLink, url); };
    if (m_props.onCheckboxToggle)
        note.onCheckboxChanged = [this](int taskIndex, bool checked, const QString &) {
            callSafely(m_props.onCheckboxToggle, taskIndex, checked);
        };
    if (m_props.getCheckboxStates)
        note.checkboxStates = m_props.getCheckboxStates(content);
    note.onTextSelected = [this](const QString &text, QWidget *context) {
        callSafely(m_props.onTextSelected, text, context);
    };

    if (m_markdown) {
        m_markdown->setProps(std::move(note));
        return;
    }
    m_noteScroll = new QScrollArea(m_body);
    m_noteScroll->setFrameShape(QFrame::NoFrame);
    m_noteScroll->setWidgetResizable(true);
    m_noteScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_noteScroll->setAutoFillBackground(false);
    m_noteScroll->viewport()->setAutoFillBackground(false);
    auto *noteColumn = new QWidget;
    noteColumn->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(noteColumn);
    column->setContentsMargins(notePadding, notePadding, notePadding, notePadding);
    m_markdown = new SelectableMarkdownWidget(std::move(note), noteColumn);
    column->addWidget(m_markdown);
    column->addStretch(1);
    m_noteScroll->setWidget(noteColumn);
    m_noteScroll->installEventFilter(this);
    m_body->addWidget(m_noteScroll);
}

bool SelectedNoteView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_noteScroll) {
        if (event->type() == QEvent::Hide && !event->spontaneous()) {
            m_noteHidden = true;
        } else if (event->type() == QEvent::Show && m_noteHidden) {
            m_noteHidden = false;
            m_noteScroll->verticalScrollBar()->setValue(0);
            m_markdown->markdownWidget().clearSelection();
        }
    }
    return QWidget::eventFilter(watched, event);
}

SelectedNoteView::Body SelectedNoteView::body() const
{
    QWidget *current = m_body->currentWidget();
    if (current == m_progress->parentWidget())
        return Body::loading;
    if (current && current == m_editorPage)
        return Body::editor;
    if (current == m_noContentLabel)
        return Body::noContent;
    return Body::note;
}

QWidget *SelectedNoteView::editorField() const
{
    return m_editorField;
}

QPlainTextEdit *SelectedNoteView::editor() const
{
    return m_editorField ? m_editorField->editor() : nullptr;
}
