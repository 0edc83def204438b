/*
 * Draws a Material-style outlined text field around a frameless QLineEdit. This widget paints the
 * outline, the optional prefix icon and the label, and places the editor inside. Text and
 * selection stay in step with an optional TextEditingController in both directions:
 * _showControllerValue pushes controller changes into the editor, and _takeEditorValue sends the
 * user's edits, caret moves and selection changes back. The _syncing flag keeps each from echoing
 * the other. setProps keeps the old props so _applyProps changes only what differs; the
 * constructor passes none, so everything is applied once. Hover, focus and text changes cause
 * repaints, because the label's position and the outline colour depend on them.
 */
#include "outlined_text_field.h"

#include "material_theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

namespace {

using Role = MaterialTheme::ColorRole;

// A Material text field uses body large (16/24), which the theme's roles leave out.
constexpr qreal inputFontSize = 16;
// Multiplied by textScale wherever it is used. At scale 1 the floating label is round(24 × 0.75) =
// 18 px high.
constexpr qreal inputLineHeight = 24;
// A floating label is drawn at three quarters of the input size.
constexpr qreal floatingLabelScale = 0.75;

// Padding above and below the text line inside the outline. At scale 1 the outline is 16 + 24 + 16
// = 56 px high.
constexpr int verticalPadding = 16;
constexpr int sidePadding = 16;
// With a prefix icon, the text starts at iconStart + iconBox = 52 px instead of sidePadding = 16.
constexpr int iconStart = 4;
constexpr int iconBox = 48;
constexpr int iconSize = 24;
constexpr int labelGapPadding = 4;
constexpr qreal cornerRadius = 4;

QFont inputFont(qreal scale = 1)
{
    // scale is 0.75 for the floating label and 1 for the input and the resting label.
    return MaterialTheme::fontWithPixelSize(QFont().family(), inputFontSize * MaterialTheme::textScale * scale);
}

int floatingLabelHeight()
{
    return qRound(inputLineHeight * floatingLabelScale * MaterialTheme::textScale);
}

// Room above the outline for the upper half of a floating label.
int topReserve()
{
    // At scale 1 this is 18 / 2 = 9 px, so the label straddles the top line of the outline.
    return floatingLabelHeight() / 2;
}

int outlineHeight()
{
    return qRound(2 * verticalPadding + inputLineHeight * MaterialTheme::textScale);
}

// Makes the password echo use obscuringCharacter. A mask delay of 0 hides each typed character at
// once instead of showing it briefly.
class ObscuringStyle final : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return OutlinedTextField::obscuringCharacter;
        if (hint == SH_LineEdit_PasswordMaskDelay)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

OutlinedTextField::OutlinedTextField(Props props, QWidget *parent) : QWidget(parent), _props(std::move(props))
{
    // WA_Hover is needed for the HoverEnter and HoverLeave events that event() repaints on. The
    // focus proxy sends focus given to the field into the editor.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _edit = new QLineEdit(this);
    _edit->setFrame(false);
    _edit->setFont(inputFont());
    _edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    _edit->installEventFilter(this);
    setFocusProxy(_edit);

    // textEdited fires only for user edits, not for setText. setText can still emit
    // cursorPositionChanged or selectionChanged; _syncing turns those away while the controller
    // value is being shown.
    connect(_edit, &QLineEdit::textEdited, this, &OutlinedTextField::_takeEditorValue);
    connect(_edit, &QLineEdit::cursorPositionChanged, this, &OutlinedTextField::_takeEditorValue);
    connect(_edit, &QLineEdit::selectionChanged, this, &OutlinedTextField::_takeEditorValue);
    connect(_edit, &QLineEdit::returnPressed, this, [this] {
        // Return does nothing when no onSubmitted callback is set.
        if (_props.onSubmitted)
            _props.onSubmitted(_edit->text());
    });

    _applyProps(nullptr);
}

OutlinedTextField::~OutlinedTextField()
{
    // Drops every connection from the controller to this widget.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
}

void OutlinedTextField::setProps(Props props)
{
    // The old props are kept so _applyProps can compare each field against them.
    const Props previous = std::move(_props);
    _props = std::move(props);
    _applyProps(&previous);
}

void OutlinedTextField::_applyProps(const Props *previous)
{
    // The controller is rebound only when the pointer changes. The first call binds even a null
    // controller, which just records it.
    if (!previous || previous->controller != _props.controller)
        _bindController(_props.controller);

    if (!previous || previous->obscureText != _props.obscureText) {
        // The style is made once, parented to this widget, and kept. Normal echo mode does not use
        // the password character, so it can stay set after obscuring is turned off.
        if (_props.obscureText && !_obscuringStyle) {
            _obscuringStyle = new ObscuringStyle;
            _obscuringStyle->setParent(this);
            _edit->setStyle(_obscuringStyle);
        }
        _edit->setEchoMode(_props.obscureText ? QLineEdit::Password : QLineEdit::Normal);
        // Obscured text is typed as it is: no completion or prediction from the input method.
        _edit->setInputMethodHints(_props.obscureText ? Qt::ImhHiddenText | Qt::ImhNoPredictiveText
                                                        | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase
                                                        : Qt::ImhNone);
    }

    if (!previous || previous->enabled != _props.enabled) {
        _edit->setEnabled(_props.enabled);
        // Disabled text is onSurface at 38 % alpha. A transparent base lets the outline painted by
        // this widget show through behind the editor.
        QPalette palette = _edit->palette();
        palette.setColor(QPalette::Active, QPalette::Text, MaterialTheme::color(Role::onSurface));
        palette.setColor(QPalette::Inactive, QPalette::Text, MaterialTheme::color(Role::onSurface));
        palette.setColor(QPalette::Disabled, QPalette::Text, MaterialTheme::color(Role::onSurface, 0.38));
        palette.setColor(QPalette::Base, Qt::transparent);
        _edit->setPalette(palette);
    }

    // The editor's left edge depends on whether there is an icon, so only that change moves it
    // here. Size changes go through resizeEvent.
    if (!previous || previous->prefixIconName != _props.prefixIconName)
        _edit->setGeometry(_textRect());

    if (!previous || previous->labelText != _props.labelText || previous->prefixIconName != _props.prefixIconName
        || previous->enabled != _props.enabled) {
        _edit->setAccessibleName(_props.labelText);
        update();
    }
}

void OutlinedTextField::_bindController(TextEditingController *controller)
{
    // Disconnects from the old controller first, so its later changes no longer reach this field.
    if (_controller)
        disconnect(_controller, nullptr, this, nullptr);
    _controller = controller;
    if (!_controller)
        return;
    connect(_controller, &TextEditingController::changed, this, &OutlinedTextField::_showControllerValue);
    // The new controller's value is shown at once, without waiting for its next change.
    _showControllerValue();
}

// A change made by the owner: show it.
void OutlinedTextField::_showControllerValue()
{
    // Returns early while _takeEditorValue is writing, so the controller's change signal from
    // setValue does not push the same value back.
    if (_syncing || !_controller)
        return;
    _syncing = true;
    const QString text = _controller->text();
    if (_edit->text() != text)
        _edit->setText(text);
    const TextSelection selection = _controller->selection();
    // A negative length selects backwards, so the caret ends at extentOffset. Example: base 5,
    // extent 2 gives setSelection(5, -3) with the caret at 2. An invalid selection leaves the
    // caret where it is.
    if (selection.isValid() && !selection.isCollapsed())
        _edit->setSelection(selection.baseOffset, selection.extentOffset - selection.baseOffset);
    else if (selection.isValid())
        _edit->setCursorPosition(selection.extentOffset);
    _syncing = false;
    update();
}

// The user's edit or caret move goes into the controller.
void OutlinedTextField::_takeEditorValue()
{
    if (_syncing || !_controller)
        return;
    _syncing = true;
    const int cursor = _edit->cursorPosition();
    int base = cursor;
    if (_edit->hasSelectedText()) {
        const int start = _edit->selectionStart();
        const int end = _edit->selectionEnd();
        // base is the end of the selection away from the caret. Example: a selection over 2..7
        // with the caret at 2 gives base 7, which is sent as {7, 2}.
        base = cursor == start ? end : start;
    }
    _controller->setValue(_edit->text(), TextSelection{base, cursor});
    _syncing = false;
    update();
}

bool OutlinedTextField::isLabelFloating() const
{
    return _edit->hasFocus() || !_edit->text().isEmpty();
}

int OutlinedTextField::_startInset() const
{
    // 16 px with no icon, 52 px with one.
    return _props.prefixIconName.isEmpty() ? sidePadding : iconStart + iconBox;
}

QRect OutlinedTextField::_textRect() const
{
    const int lineHeight = qRound(inputLineHeight * MaterialTheme::textScale);
    // Centres the text line in the outline below the label room. At scale 1: top = 9 + (56 − 24) /
    // 2 = 25, and the height is 24.
    const int top = topReserve() + (outlineHeight() - lineHeight) / 2;
    return QRect(_startInset(), top, std::max(0, width() - _startInset() - sidePadding), lineHeight);
}

QSize OutlinedTextField::sizeHint() const
{
    // At scale 1 the height is 9 + 56 = 65. The height policy is Fixed, so 65 is always the
    // height.
    return {280, topReserve() + outlineHeight()};
}

QSize OutlinedTextField::minimumSizeHint() const
{
    // The minimum width leaves 32 px for text: 64 px with no icon, 100 px with one.
    return {_startInset() + sidePadding + 32, topReserve() + outlineHeight()};
}

void OutlinedTextField::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _edit->setGeometry(_textRect());
}

void OutlinedTextField::mousePressEvent(QMouseEvent *event)
{
    // A click on the outline, the label or the icon puts the caret in the field.
    if (_props.enabled)
        _edit->setFocus(Qt::MouseFocusReason);
    // The event is still passed on after the focus change.
    QWidget::mousePressEvent(event);
}

bool OutlinedTextField::event(QEvent *event)
{
    // The border colour depends on hover, so entering or leaving repaints.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)
        update();
    return QWidget::event(event);
}

bool OutlinedTextField::eventFilter(QObject *watched, QEvent *event)
{
    // Focus moves the label and recolours the outline, so focus changes on the editor repaint this
    // widget.
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void OutlinedTextField::paintEvent(QPaintEvent *)
{
    const bool enabled = _props.enabled;
    const bool focused = enabled && _edit->hasFocus();
    const bool hovered = enabled && underMouse();
    const bool floating = isLabelFloating();

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // The colour is chosen in priority order: disabled, then focused, then hovered, then the plain
    // outline colour.
    QColor borderColor = MaterialTheme::color(Role::outline);
    if (!enabled)
        borderColor = MaterialTheme::color(Role::onSurface, 0.12);
    else if (focused)
        borderColor = MaterialTheme::color(Role::primary);
    else if (hovered)
        borderColor = MaterialTheme::color(Role::onSurface);
    const qreal borderWidth = focused ? 2 : 1;

    // The label's text and where it stands.
    const QFont labelFont = inputFont(floating ? floatingLabelScale : 1);
    const QFontMetricsF labelMetrics(labelFont);
    const qreal labelWidth = labelMetrics.horizontalAdvance(_props.labelText);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    auto mirrored = [&](const QRectF &r) {
        return rtl ? QRectF(width() - r.right(), r.top(), r.width(), r.height()) : r;
    };

    // Moving the rect in by half the pen width keeps the whole stroke inside the widget. At 2 px
    // it moves in by 1 on each side.
    const QRectF outline = QRectF(0, topReserve(), width(), outlineHeight())
                               .adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath border;
    border.addRoundedRect(outline, cornerRadius, cornerRadius);
    if (floating && !_props.labelText.isEmpty()) {
        // A gap in the top line for the floating label.
        QPainterPath gap;
        // The gap starts 4 px before the label and is 8 px wider than it. It runs 3 px past
        // topReserve, so it also covers the 2 px focus stroke on the top line. Clipping is turned
        // off after the border, so the icon and the label are not cut.
        gap.addRect(mirrored(QRectF(sidePadding - labelGapPadding, 0, labelWidth + 2 * labelGapPadding, topReserve() + 3)));
        painter.setClipPath([&] {
            QPainterPath all;
            all.addRect(rect());
            return all.subtracted(gap);
        }());
    }
    painter.setPen(QPen(borderColor, borderWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(border);
    painter.setClipping(false);

    const QColor variantColor =
        enabled ? MaterialTheme::color(Role::onSurfaceVariant) : MaterialTheme::color(Role::onSurface, 0.38);
    if (!_props.prefixIconName.isEmpty()) {
        // The 48 px icon box is centred on the outline: at scale 1 its top is 9 + (56 − 48) / 2 =
        // 13.
        const QRectF iconRect = mirrored(QRectF(iconStart, topReserve() + (outlineHeight() - iconBox) / 2.0, iconBox, iconBox));
        MaterialTheme::paintIcon(painter, iconRect, _props.prefixIconName, iconSize, variantColor, layoutDirection());
    }

    if (!_props.labelText.isEmpty()) {
        QColor labelColor = variantColor;
        if (focused)
            labelColor = MaterialTheme::color(Role::primary);
        painter.setFont(labelFont);
        painter.setPen(labelColor);
        QRectF labelRect;
        if (floating) {
            // The floating label spans 0 to 2 × topReserve, so its centre sits on the outline's
            // top line at topReserve. The resting label uses the text rect, capped at that rect's
            // width.
            labelRect = QRectF(sidePadding, 0, labelWidth + 1, topReserve() * 2);
        } else {
            const QRect text = _textRect();
            labelRect = QRectF(text.left(), text.top(), std::min<qreal>(labelWidth + 1, text.width()), text.height());
        }
        // The rect has already been mirrored for right-to-left layouts, so AlignLeft stays correct
        // in both directions.
        painter.drawText(mirrored(labelRect), Qt::AlignVCenter | Qt::AlignLeft, _props.labelText);
    }
}
