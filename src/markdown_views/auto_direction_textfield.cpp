/*
 * A text field widget that wraps a plain-text editor, keeps it in step with a
 * TextEditingController both ways, and sets the text's direction from its first visible character.
 * Edits and caret moves in the editor go into the controller, and controller changes go back into
 * the editor. A shared `_syncing` flag stops each side from echoing the other's change. Props
 * drive the editor's font, palette, wrapping, input hints and focus node; `_applyProps` redoes
 * only the parts whose props changed. The field sizes itself by its line count and the
 * decoration's padding, paints the decoration's fill and border around the editor, and treats
 * Enter as submit unless it is a multiline field whose action is newline.
 */
#include "auto_direction_textfield.h"
#include "markdown_parser.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>

namespace {

// Outlined fields keep 12 on the sides and 16 above and below the text; underlined ones keep
// their text on the line's ends.
QMargins paddingFor(const std::optional<InputDecoration> &decoration)
{
    // No decoration means no padding, so the editor fills the whole field.
    if (!decoration)
        return {};
    if (decoration->border == InputDecoration::Border::outline || decoration->filled)
        return {12, 16, 12, 16};
    return {0, 12, 0, 12};
}

} // namespace

Qt::LayoutDirection auto_direction_textfield::_getTextDirection(QStringView text)
{
    // Skips leading white space by the same set the text rules trim. Text that is empty or all
    // space stays left-to-right.
    qsizetype i = 0;
    while (i < text.size() && isTrimmedSpace(text[i].unicode()))
        ++i;
    if (i == text.size())
        return Qt::LeftToRight;
    char32_t codePoint = text[i].unicode();
    // A surrogate pair is joined into one code point before the range check, so the test sees
    // characters rather than UTF-16 halves.
    if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
    // U+0590 through U+06FF are the Hebrew and Arabic blocks. For example, two spaces followed by
    // U+05D0 skip to index 2 and give RightToLeft, while "  a" gives LeftToRight.
    const bool hebrewOrArabic = codePoint >= 0x0590 && codePoint <= 0x06FF;
    return hebrewOrArabic ? Qt::RightToLeft : Qt::LeftToRight;
}

// The editor inside the field: Enter and pasting follow the field's line settings.
class AutoDirectionEditor : public QPlainTextEdit
{
public:
    explicit AutoDirectionEditor(AutoDirectionTextField *field) : QPlainTextEdit(field), _field(field) {}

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
            // The field's callbacks may destroy the field and this editor with it, so the guard is
            // checked before the editor is touched again.
            QPointer<AutoDirectionEditor> self = this;
            if (_field->_handleEnter() || !self)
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
        // Only single-line fields change what is pasted. For example, "a\r\nb" is inserted as
        // "ab".
        if (_field->_isMultiline() || !source->hasText()) {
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
        // The field paints its border from the editor's focus, so it must repaint when that focus
        // changes.
        _field->update();
    }

    void focusOutEvent(QFocusEvent *event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        _field->update();
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        // A new width rewraps the lines, which can change the line count the field's height
        // depends on.
        _field->_updateHeight();
    }

private:
    AutoDirectionTextField *_field;
};

AutoDirectionTextField::AutoDirectionTextField(Props props, QWidget *parent)
    : QWidget(parent), _props(std::move(props)), _controller(_props.controller)
{
    Q_ASSERT_X(_controller, "AutoDirectionTextField", "a controller is required");
    _editor = new AutoDirectionEditor(this);
    _editor->setFrameShape(QFrame::NoFrame);
    // With no document margin, the field's padding alone sets the text inset that sizeHint counts.
    _editor->document()->setDocumentMargin(0);
    _editor->viewport()->setAutoFillBackground(false);
    _editor->setAutoFillBackground(false);
    _editor->setTabChangesFocus(true);
    // Focus given to the field goes to the editor, which is the widget the focus node attaches to.
    setFocusProxy(_editor);
    // As tall as its lines; a box that caps the height makes the editor scroll instead.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    connect(_editor, &QPlainTextEdit::textChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(_editor, &QPlainTextEdit::cursorPositionChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(_editor, &QPlainTextEdit::selectionChanged, this, &AutoDirectionTextField::_handleEditorChange);
    connect(_editor->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AutoDirectionTextField::_updateHeight);

    // With no previous props, every setting is applied once.
    _applyProps(nullptr);

    // A field opened on right-to-left text starts right-to-left.
    if (_controller) {
        _handleControllerChange();
        connect(_controller, &TextEditingController::changed, this,
                &AutoDirectionTextField::_handleControllerChange);
    }
    // `_updateDirection` applies a direction only when it differs from the current one, so this
    // call sets the starting alignment even when the text is left-to-right.
    _applyDirection();
}

AutoDirectionTextField::~AutoDirectionTextField()
{
    // The focus node may come from props and outlive the field, so the editor is taken off it
    // here.
    if (_attachedNode)
        _attachedNode->detach(_editor);
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
}

QPlainTextEdit *AutoDirectionTextField::editor() const
{
    return _editor;
}

FocusNode *AutoDirectionTextField::focusNode() const
{
    // Falls back to the field's own node when props give none; the cast only lets a const getter
    // return it.
    return _props.focusNode ? _props.focusNode : const_cast<FocusNode *>(&_ownFocusNode);
}

void AutoDirectionTextField::setProps(Props props)
{
    // The old props are kept so `_applyProps` can compare them and skip unchanged settings.
    const Props previous = std::move(_props);
    _props = std::move(props);
    _props.controller = previous.controller; // the field keeps the controller it started with
    _applyProps(&previous);
}

TextInputAction AutoDirectionTextField::_inputAction() const
{
    if (_props.textInputAction)
        return *_props.textInputAction;
    // With no explicit action, a multiline keyboard gets newline and any other keyboard gets done.
    return _props.keyboardType == TextInputType::multiline ? TextInputAction::newline : TextInputAction::done;
}

void AutoDirectionTextField::_applyProps(const Props *previous)
{
    FocusNode *node = focusNode();
    // Switching focus nodes detaches the editor from the old node before attaching it to the new
    // one, so the editor is on only one node at a time.
    if (_attachedNode != node) {
        if (_attachedNode)
            _attachedNode->detach(_editor);
        node->attach(_editor);
        _attachedNode = node;
    }

    const bool enabled = _props.enabled.value_or(true);
    if (!enabled && _editor->isEnabled() && _editor->hasFocus()) {
        // Disabling would hand the focus to the next widget of the window, which then shows a
        // focus ring nobody asked for; the focus waits here instead.
        _editor->clearFocus();
        _refocusWhenEnabled = true;
    }
    _editor->setEnabled(enabled);
    // `std::exchange` clears the pending flag, so focus is restored at most once per disable.
    if (enabled && std::exchange(_refocusWhenEnabled, false)) {
        // Unless the user went elsewhere meanwhile.
        if (!QApplication::focusWidget() && window()->isActiveWindow())
            _editor->setFocus(Qt::OtherFocusReason);
    }

    // Font and palette are recomputed only when a prop that feeds them changed, or on the first
    // call.
    if (!previous || previous->style != _props.style || previous->decoration != _props.decoration
        || previous->enabled != _props.enabled || previous->ambient != _props.ambient) {
        _ambient = _props.ambient ? *_props.ambient : MarkdownAmbient::fromApplication();
        const MarkdownTextStyle style = _props.style.value_or(_ambient.text);
        _editor->setFont(_ambient.font(style));
        QPalette palette = _editor->palette();
        const QColor text = style.color.value_or(_ambient.onSurface);
        palette.setColor(QPalette::Active, QPalette::Text, text);
        palette.setColor(QPalette::Inactive, QPalette::Text, text);
        // Disabled text is onSurface at 38% opacity, whatever color the style gives.
        palette.setColor(QPalette::Disabled, QPalette::Text, MarkdownAmbient::withAlpha(_ambient.onSurface, 0.38));
        palette.setColor(QPalette::PlaceholderText, _ambient.onSurfaceVariant);
        palette.setColor(QPalette::Base, Qt::transparent);
        _editor->setPalette(palette);
        _editor->setPlaceholderText(_props.decoration ? _props.decoration->hintText : QString());
    }

    // Wrapping and the vertical scroll bar follow `_isMultiline()`, so they are refreshed when
    // maxLines changes.
    if (!previous || previous->maxLines != _props.maxLines) {
        _editor->setLineWrapMode(_isMultiline() ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        _editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _editor->setVerticalScrollBarPolicy(_isMultiline() ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    }

    Qt::InputMethodHints hints;
    if (_props.keyboardType == TextInputType::multiline)
        hints |= Qt::ImhMultiLine;
    if (_props.textCapitalization == TextCapitalization::none)
        hints |= Qt::ImhNoAutoUppercase;
    else if (_props.textCapitalization == TextCapitalization::characters)
        hints |= Qt::ImhUppercaseOnly;
    _editor->setInputMethodHints(hints);

    _updateHeight();
    update();
}

void AutoDirectionTextField::_handleControllerChange()
{
    if (!_controller)
        return;
    if (!_syncing) {
        // A change made by the owner: show it.
        _syncing = true;
        const QString text = _controller->text();
        // The text is replaced only when it differs, because setPlainText also clears the editor's
        // undo history.
        if (_editor->plainText() != text)
            _editor->setPlainText(text);
        const TextSelection selection = _controller->selection();
        QTextCursor cursor = _editor->textCursor();
        if (selection.isValid()) {
            cursor.setPosition(selection.baseOffset);
            cursor.setPosition(selection.extentOffset, QTextCursor::KeepAnchor);
        } else {
            // With no valid selection, the caret goes to the end of the text.
            cursor.movePosition(QTextCursor::End);
        }
        _editor->setTextCursor(cursor);
        _syncing = false;
    }
    // Runs for edits from both sides. When the user types, the controller notifies inside
    // `_handleEditorChange` while `_syncing` is set, so only the direction is updated.
    _updateDirection(_controller->text());
}

void AutoDirectionTextField::_handleEditorChange()
{
    // This slot is connected to text, caret and selection changes. During
    // `_handleControllerChange` it returns at once, so the editor's own signals never write back.
    if (_syncing || !_controller)
        return;
    // The user's edit or caret move goes into the controller, which notifies its listeners.
    _syncing = true;
    const QTextCursor cursor = _editor->textCursor();
    // The cursor's anchor becomes baseOffset and its position becomes extentOffset, so a backwards
    // selection keeps its direction.
    _controller->setValue(_editor->plainText(), TextSelection{cursor.anchor(), cursor.position()});
    _syncing = false;
}

void AutoDirectionTextField::_updateDirection(const QString &text)
{
    const Qt::LayoutDirection direction = auto_direction_textfield::_getTextDirection(text);
    if (direction == _textDirection)
        return;
    _textDirection = direction;
    _applyDirection();
    Q_EMIT textDirectionChanged(direction);
}

void AutoDirectionTextField::_applyDirection()
{
    // The start of the text's direction, resolved here: the plain-text layout takes alignments
    // as visual ones.
    const Qt::Alignment start = Qt::AlignAbsolute | (_textDirection == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
    // Returns early when nothing changed, which avoids relaying out the document on every
    // keystroke.
    QTextOption option = _editor->document()->defaultTextOption();
    if (option.textDirection() == _textDirection && option.alignment() == start)
        return;
    option.setTextDirection(_textDirection);
    option.setAlignment(start);
    _editor->document()->setDefaultTextOption(option);
    _editor->viewport()->update();
}

bool AutoDirectionTextField::_handleEnter()
{
    // Returning false lets the editor insert the line break itself; every other case consumes
    // Enter.
    if (_isMultiline() && _inputAction() == TextInputAction::newline)
        return false;
    QPointer<AutoDirectionTextField> self = this;
    if (_props.onEditingComplete)
        _props.onEditingComplete();
    else
        focusNode()->unfocus();
    // onEditingComplete or the unfocus may have destroyed the field, so onSubmitted runs only if
    // it is still alive.
    if (self && _props.onSubmitted && _controller)
        _props.onSubmitted(_controller->text());
    return true;
}

QMargins AutoDirectionTextField::_contentPadding() const
{
    return paddingFor(_props.decoration);
}

// The field is as tall as its lines, up to `maxLines` of them; it tells its layout when that
// changes.
void AutoDirectionTextField::_updateHeight()
{
    const QSize hint = sizeHint();
    // The layout is told only when the hint actually changes, since this runs on every document
    // size change.
    if (hint != _lastSizeHint) {
        _lastSizeHint = hint;
        updateGeometry();
    }
}

void AutoDirectionTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The editor sits inside the decoration's padding, and the field paints the border outside it.
    _editor->setGeometry(rect().marginsRemoved(_contentPadding()));
}

QSize AutoDirectionTextField::sizeHint() const
{
    const QFontMetrics metrics(_editor->font());
    // The plain-text layout reports document height as a line count, not pixels.
    const int lines = std::max(1, _editor->document()->documentLayout()->documentSize().toSize().height());
    // For example, 5 lines with maxLines 3 show 3 lines, so an outlined field is 3 × lineSpacing +
    // 2 + 32 tall and the editor scrolls the rest.
    const int shown = _props.maxLines ? std::clamp(lines, 1, std::max(1, *_props.maxLines)) : lines;
    const QMargins padding = _contentPadding();
    // Wide enough for the hint to show whole, as a dialog sizes its field by it.
    const int width =
        std::max(metrics.averageCharWidth() * 24, metrics.horizontalAdvance(_editor->placeholderText()) + 4);
    // The width is the larger of 24 average characters and the placeholder's width plus 4, and
    // then the side padding is added.
    return {width + padding.left() + padding.right(), shown * metrics.lineSpacing() + 2 + padding.top() + padding.bottom()};
}

QSize AutoDirectionTextField::minimumSizeHint() const
{
    const QFontMetrics metrics(_editor->font());
    const QMargins padding = _contentPadding();
    // The minimum is one line of height and four average characters of width.
    return {metrics.averageCharWidth() * 4 + padding.left() + padding.right(),
            metrics.lineSpacing() + 2 + padding.top() + padding.bottom()};
}

void AutoDirectionTextField::paintEvent(QPaintEvent *)
{
    // Without a decoration nothing is drawn, and the transparent editor shows the parent behind
    // it.
    if (!_props.decoration)
        return;
    const InputDecoration &decoration = *_props.decoration;
    const bool enabled = _editor->isEnabled();
    const bool focused = _editor->hasFocus();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The box is inset by 1 so antialiased strokes stay inside the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (decoration.filled) {
        const QColor fill = decoration.fillColor.value_or(_ambient.surfaceVariant);
        QPainterPath path;
        if (decoration.border == InputDecoration::Border::outline) {
            path.addRoundedRect(box, 4, 4);
        } else {
            // The rounded rect runs 4 pixels below the box and is clipped back to it, so only the
            // top corners stay round.
            path.addRoundedRect(box.adjusted(0, 0, 0, 4), 4, 4); // square bottom corners
            path = path.intersected([&] {
                QPainterPath clip;
                clip.addRect(box);
                return clip;
            }());
        }
        painter.fillPath(path, fill);
    }
    QColor borderColor = focused ? _ambient.primary : _ambient.outline;
    // Disabled overrides the focus color and draws onSurface at 12% opacity.
    if (!enabled)
        borderColor = MarkdownAmbient::withAlpha(_ambient.onSurface, 0.12);
    const qreal width = focused && enabled ? 2 : 1;
    painter.setPen(QPen(borderColor, width));
    if (decoration.border == InputDecoration::Border::outline) {
        painter.setBrush(Qt::NoBrush);
        // The stroke is inset by width/2 − 0.5 so it stays inside the box: 0 for width 1 and 0.5
        // for width 2.
        painter.drawRoundedRect(box.adjusted(width / 2 - 0.5, width / 2 - 0.5, 0.5 - width / 2, 0.5 - width / 2), 4, 4);
    } else {
        // The underline moves up by width/2 − 0.5, so a 2-pixel focused line stays within the box.
        painter.drawLine(QPointF(box.left(), box.bottom() - width / 2 + 0.5),
                         QPointF(box.right(), box.bottom() - width / 2 + 0.5));
    }
}

void AutoDirectionTextField::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new font changes lineSpacing and averageCharWidth, which sizeHint uses.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange)
        _updateHeight();
}

void AutoDirectionTextField::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateHeight();
    // Autofocus fires on the first show only, not each time the field is shown again.
    if (_props.autofocus && !_autofocusDone) {
        _autofocusDone = true;
        focusNode()->requestFocus();
    }
}
