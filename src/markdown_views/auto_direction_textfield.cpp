#include "auto_direction_textfield.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace {

bool isLeadingWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

// Outlined fields keep 12 on the sides and 16 above and below the text; underlined ones keep
// their text on the line's ends.
QMargins paddingFor(const std::optional<InputDecoration> &decoration)
{
    if (!decoration)
        return {};
    if (decoration->border == InputDecoration::Border::outline || decoration->filled)
        return {12, 16, 12, 16};
    return {0, 12, 0, 12};
}

} // namespace

Qt::LayoutDirection _getTextDirection(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isLeadingWhiteSpace(text[i].unicode()))
        ++i;
    if (i == text.size())
        return Qt::LeftToRight;
    char32_t codePoint = text[i].unicode();
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
    const bool hebrewOrArabic = codePoint >= 0x0590 && codePoint <= 0x06FF;
    return hebrewOrArabic ? Qt::RightToLeft : Qt::LeftToRight;
}

// The editor inside the field: Enter and pasting follow the field's line settings.
class AutoDirectionEditor : public QPlainTextEdit
{
public:
    explicit AutoDirectionEditor(AutoDirectionTextField *field) : QPlainTextEdit(field), m_field(field) {}

    // The text as the controller holds it: blocks joined with "\n".
    QString plainText() const
    {
        QString text = document()->toRawText();
        text.replace(QChar::ParagraphSeparator, u'\n');
        return text;
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            QPointer<AutoDirectionEditor> self = this;
            if (m_field->_handleEnter() || !self)
                return;
            // One line break whatever the modifiers (Qt would insert a soft break for Shift).
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData *source) override
    {
        if (m_field->isMultiline() || !source->hasText()) {
            QPlainTextEdit::insertFromMimeData(source);
            return;
        }
        QString text = source->text();
        text.remove(u'\n');
        text.remove(u'\r');
        text.remove(QChar::ParagraphSeparator);
        textCursor().insertText(text);
        ensureCursorVisible();
    }

    void focusInEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusInEvent(event);
        m_field->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        m_field->update();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        m_field->updateHeight();
    }

private:
    AutoDirectionTextField *m_field;
};

AutoDirectionTextField::AutoDirectionTextField(Props props, QWidget *parent)
    : QWidget(parent), m_props(std::move(props)), m_controller(m_props.controller)
{
    Q_ASSERT_X(m_controller, "AutoDirectionTextField", "a controller is required");
    m_editor = new AutoDirectionEditor(this);
    m_editor->setFrameShape(QFrame::NoFrame);
    m_editor->document()->setDocumentMargin(0);
    m_editor->viewport()->setAutoFillBackground(false);
    m_editor->setAutoFillBackground(false);
    m_editor->setTabChangesFocus(true);
    setFocusProxy(m_editor);
    // As tall as its lines; a box that caps the height makes the editor scroll instead.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    connect(m_editor, &QPlainTextEdit::textChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(m_editor, &QPlainTextEdit::cursorPositionChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(m_editor, &QPlainTextEdit::selectionChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(m_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AutoDirectionTextField::updateHeight);

    applyProps(nullptr);

    // A field opened on right-to-left text starts right-to-left.
    if (m_controller) {
        _handleControllerChange();
        connect(m_controller, &TextEditingController::changed, this,
                &AutoDirectionTextField::_handleControllerChange);
    }
    applyDirection();
}

AutoDirectionTextField::~AutoDirectionTextField()
{
    if (m_attachedNode)
        m_attachedNode->detach(m_editor);
    if (m_controller)
        disconnect(m_controller, nullptr, this, nullptr);
}

QPlainTextEdit *AutoDirectionTextField::editor() const
{
    return m_editor;
}

FocusNode *AutoDirectionTextField::focusNode() const
{
    return m_props.focusNode ? m_props.focusNode : const_cast<FocusNode *>(&m_ownFocusNode);
}

void AutoDirectionTextField::setProps(Props props)
{
    const Props previous = std::move(m_props);
    m_props = std::move(props);
    m_props.controller = previous.controller; // the field keeps the controller it started with
    applyProps(&previous);
}

TextInputAction AutoDirectionTextField::inputAction() const
{
    if (m_props.textInputAction)
        return *m_props.textInputAction;
    return m_props.keyboardType == TextInputType::multiline ? TextInputAction::newline : TextInputAction::done;
}

void AutoDirectionTextField::applyProps(const Props *previous)
{
    FocusNode *node = focusNode();
    if (m_attachedNode != node) {
        if (m_attachedNode)
            m_attachedNode->detach(m_editor);
        node->attach(m_editor);
        m_attachedNode = node;
    }

    const bool enabled = m_props.enabled.value_or(true);
    m_editor->setEnabled(enabled);

    if (!previous || previous->style != m_props.style || previous->decoration != m_props.decoration
        || previous->enabled != m_props.enabled || previous->ambient != m_props.ambient) {
        m_ambient = m_props.ambient ? *m_props.ambient : MarkdownAmbient::fromApplication();
        const MarkdownTextStyle style = m_props.style.value_or(m_ambient.text);
        m_editor->setFont(m_ambient.font(style));
        QPalette palette = m_editor->palette();
        const QColor text = style.color.value_or(m_ambient.onSurface);
        palette.setColor(QPalette::Active, QPalette::Text, text);
        palette.setColor(QPalette::Inactive, QPalette::Text, text);
        palette.setColor(QPalette::Disabled, QPalette::Text, MarkdownAmbient::withAlpha(m_ambient.onSurface, 0.38));
        palette.setColor(QPalette::PlaceholderText, m_ambient.onSurfaceVariant);
        palette.setColor(QPalette::Base, Qt::transparent);
        m_editor->setPalette(palette);
        m_editor->setPlaceholderText(m_props.decoration ? m_props.decoration->hintText : QString());
    }

    if (!previous || previous->maxLines != m_props.maxLines) {
        m_editor->setLineWrapMode(isMultiline() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        m_editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_editor->setVerticalScrollBarPolicy(isMultiline() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

    Qt::InputMethodHints hints;
    if (m_props.keyboardType == TextInputType::multiline)
        hints |= Qt::ImhMultiLine;
    if (m_props.textCapitalization == TextCapitalization::none)
        hints |= Qt::ImhNoAutoUppercase;
    else if (m_props.textCapitalization == TextCapitalization::characters)
        hints |= Qt::ImhUppercaseOnly;
    m_editor->setInputMethodHints(hints);

    updateHeight();
    update();
}

void AutoDirectionTextField::_handleControllerChange()
{
    if (!m_controller)
        return;
    if (!m_syncing) {
        // A change made by the owner: show it.
        m_syncing = true;
        const QString text = m_controller->text();
        if (m_editor->plainText() != text)
            m_editor->setPlainText(text);
        const TextSelection selection = m_controller->selection();
        QTextCursor cursor = m_editor->textCursor();
        if (selection.isValid()) {
            cursor.setPosition(selection.baseOffset);
            cursor.setPosition(selection.extentOffset, QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::End);
        }
        m_editor->setTextCursor(cursor);
        m_syncing = false;
    }
    _updateDirection(m_controller->text());
}

void AutoDirectionTextField::_handleEditorChange()
{
    if (m_syncing || !m_controller)
        return;
    // The user's edit or caret move goes into the controller, which notifies its listeners.
    m_syncing = true;
    const QTextCursor cursor = m_editor->textCursor();
    m_controller->setValue(m_editor->plainText(), TextSelection{cursor.anchor(), cursor.position()});
    m_syncing = false;
}

void AutoDirectionTextField::_updateDirection(const QString &text)
{
    const Qt::LayoutDirection direction = _getTextDirection(text);
    if (direction == m_textDirection)
        return;
    m_textDirection = direction;
    applyDirection();
    Q_EMIT textDirectionChanged(direction);
}

void AutoDirectionTextField::applyDirection()
{
    // The start of the text's direction, resolved here: the plain-text layout takes alignments
    // as visual ones.
    const Qt::Alignment start = Qt::AlignAbsolute | (m_textDirection == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    QTextOption option = m_editor->document()->defaultTextOption();
    if (option.textDirection() == m_textDirection && option.alignment() == start)
        return;
    option.setTextDirection(m_textDirection);
    option.setAlignment(start);
    m_editor->document()->setDefaultTextOption(option);
    m_editor->viewport()->update();
}

bool AutoDirectionTextField::_handleEnter()
{
    if (isMultiline() && inputAction() == TextInputAction::newline)
        return false;
    QPointer<AutoDirectionTextField> self = this;
    if (m_props.onEditingComplete)
        m_props.onEditingComplete();
    else
        focusNode()->unfocus();
    if (self && m_props.onSubmitted && m_controller)
        m_props.onSubmitted(m_controller->text());
    return true;
}

QMargins AutoDirectionTextField::contentPadding() const
{
    return paddingFor(m_props.decoration);
}

// The field is as tall as its lines, up to `maxLines` of them; it tells its layout when that
// changes.
void AutoDirectionTextField::updateHeight()
{
    const QSize hint = sizeHint();
    if (hint != m_lastSizeHint) {
        m_lastSizeHint = hint;
        updateGeometry();
    }
}

void AutoDirectionTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_editor->setGeometry(rect().marginsRemoved(contentPadding()));
}

QSize AutoDirectionTextField::sizeHint() const
{
    const QFontMetrics metrics(m_editor->font());
    const int lines = std::max(1, m_editor->document()->documentLayout()->documentSize().toSize().height());
    const int shown = m_props.maxLines ? std::clamp(lines, 1, std::max(1, *m_props.maxLines)) : lines;
    const QMargins padding = contentPadding();
    // Wide enough for the hint to show whole, as a dialog sizes its field by it.
    const int width =
        std::max(metrics.averageCharWidth() * 24, metrics.horizontalAdvance(m_editor->placeholderText()) + 4);
    return {width + padding.left() + padding.right(), shown * metrics.lineSpacing() + 2 + padding.top() + padding.bottom()};
}

QSize AutoDirectionTextField::minimumSizeHint() const
{
    const QFontMetrics metrics(m_editor->font());
    const QMargins padding = contentPadding();
    return {metrics.averageCharWidth() * 4 + padding.left() + padding.right(),
            metrics.lineSpacing() + 2 + padding.top() + padding.bottom()};
}

void AutoDirectionTextField::paintEvent(QPaintEvent *)
{
    if (!m_props.decoration)
        return;
    const InputDecoration &decoration = *m_props.decoration;
    const bool enabled = m_editor->isEnabled();
    const bool focused = m_editor->hasFocus();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (decoration.filled) {
        const QColor fill = decoration.fillColor.value_or(m_ambient.surfaceVariant);
        QPainterPath path;
        if (decoration.border == InputDecoration::Border::outline) {
            path.addRoundedRect(box, 4, 4);
        } else {
            path.addRoundedRect(box.adjusted(0, 0, 0, 4), 4, 4); // square bottom corners
            path = path.intersected([&] {
                QPainterPath clip;
                clip.addRect(box);
                return clip;
            }());
        }
        painter.fillPath(path, fill);
    }
    QColor borderColor = focused ? m_ambient.primary : m_ambient.outline;
    if (!enabled)
        borderColor = MarkdownAmbient::withAlpha(m_ambient.onSurface, 0.12);
    const qreal width = focused && enabled ? 2 : 1;
    painter.setPen(QPen(borderColor, width));
    if (decoration.border == InputDecoration::Border::outline) {
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(width / 2 - 0.5, width / 2 - 0.5, 0.5 - width / 2, 0.5 - width / 2), 4, 4);
    } else {
        painter.drawLine(QPointF(box.left(), box.bottom() - width / 2 + 0.5),
                         QPointF(box.right(), box.bottom() - width / 2 + 0.5));
    }
}

void AutoDirectionTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        updateHeight();
}

void AutoDirectionTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateHeight();
    if (m_props.autofocus && !m_autofocusDone) {
        m_autofocusDone = true;
        focusNode()->requestFocus();
    }
}
