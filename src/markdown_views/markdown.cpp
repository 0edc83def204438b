/*
 * Turns markdown text into one rendered document and shows it. A rebuild parses the text, renders
 * again from the first changed block and drops the cached heights and natural width. Paint and hit
 * tests first lay the document out at the widget's width. The selection is an anchor and a
 * position in document positions, both -1 when there is none; in a view that is not selectable, a
 * press in a code block confines it to that block. Links tap on release, and task boxes report the
 * toggled state.
 */
#include "markdown.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QStyle>

// The first code point in either group of listed ranges decides, and everything else is skipped.
// That includes spaces, punctuation and any joined pair above U+FFFF, which falls in no range.
// Example: "(42) ok" is left to right at the '4'; an empty or all-punctuation text is left to
// right too.
Qt::LayoutDirection markdown::detectTextDirection(QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
        // A valid pair is joined and both units are consumed; a lone surrogate stays as it is and
        // matches no range.
        if (QChar::isHighSurrogate(c) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(char16_t(c), text[i + 1].unicode());
            ++i;
        }
        // U+FEFF closes the presentation forms' range but is the byte order mark a note may
        // start with; it decides nothing.
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c < 0xFEFF))
            return Qt::RightToLeft;
        if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
            || (c >= 0x0370 && c <= 0x052F) || (c >= 0x1E00 && c <= 0x1FFF))
            return Qt::LeftToRight;
    }
    return Qt::LeftToRight;
}

bool markdown::_isRtlText(QStringView text)
{
    return detectTextDirection(text) == Qt::RightToLeft;
}

MarkdownWidget::MarkdownWidget(Props props, QWidget *parent)
    : QWidget(parent), _props(std::move(props)), _document(std::make_unique<MarkdownDocument>())
{
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    _rebuild();
}

MarkdownWidget::~MarkdownWidget() = default;

void MarkdownWidget::setProps(Props props)
{
    // A std::function cannot be compared, so only whether each callback is set counts toward the
    // look, and a replaced callback is taken over without rendering. A padding change alone keeps
    // the document and only drops the cached sizes.
    const bool sameLook = props.data == _props.data && props.theme == _props.theme
        && props.checkboxStates == _props.checkboxStates
        && bool(props.onTapLink) == bool(_props.onTapLink)
        && bool(props.onCheckboxChanged) == bool(_props.onCheckboxChanged);
    const bool samePadding = props.padding == _props.padding;
    _props = std::move(props);
    if (!sameLook) {
        _rebuild();
    } else if (!samePadding) {
        _forgetHeights();
        updateGeometry();
        update();
    }
}

void MarkdownWidget::setData(const QString &data)
{
    Props props = _props;
    props.data = data;
    setProps(std::move(props));
}

QMargins MarkdownWidget::padding() const
{
    const int d = MarkdownRenderer::defaultPadding;
    return _props.padding.value_or(QMargins(d, d, d, d));
}

bool MarkdownWidget::renderDocument(const Props &props, MarkdownDocument &document)
{
    // Uses the whole-text parser and a fresh renderer, so no view's incremental state is involved.
    const MarkdownBlockList blocks = MarkdownParser::parse(props.data);
    const bool isRtl = markdown::_isRtlText(props.data);
    MarkdownRenderer renderer(props.theme ? *props.theme : MarkdownTheme::fallback(), bool(props.onTapLink),
                              bool(props.onCheckboxChanged), props.checkboxStates, isRtl);
    renderer.render(blocks.blocks(), document);
    return isRtl;
}

void MarkdownWidget::_rebuild()
{
    const MarkdownBlocks blocks = _parser.parse(_props.data);
    _isRtl = markdown::_isRtlText(_props.data);
    MarkdownRenderer renderer(_props.theme ? *_props.theme : MarkdownTheme::fallback(), bool(_props.onTapLink),
                              bool(_props.onCheckboxChanged), _props.checkboxStates, _isRtl);
    // The first build renders everything; later ones give update the previous blocks and renderer,
    // so unchanged leading blocks keep their output.
    if (_renderer)
        renderer.update(_blocks.blocks(), *_renderer, blocks.blocks(), *_document);
    else
        renderer.render(blocks.blocks(), *_document);
    _blocks = blocks;
    _selectionColor = MarkdownAmbient::withAlpha(renderer.ambient().primary, 0.4);
    _renderer = std::move(renderer);
    // Any rebuild can change heights and widths, so both caches are dropped.
    _forgetHeights();
    if (!_selectionEnabled)
        clearSelection(); // a code block's selection does not outlive its text
    const int count = _document->characterCount();
    // hadSelection is taken before the clamps. Example: anchor 40, position 50 and a new count of
    // 31 both become 30; the selection collapses and selectionChanged is sent. Anchor 10, position
    // 50 become 10 and 30. A -1 stays -1.
    const bool hadSelection = selectionEnd() > selectionStart();
    // A growing text (a streaming reply) keeps what is selected.
    _anchor = std::min(_anchor, count - 1);
    _position = std::min(_position, count - 1);
    if (hadSelection && selectionEnd() <= selectionStart())
        Q_EMIT selectionChanged();
    updateGeometry();
    update();
}

// The layout width is what is left inside the horizontal padding. Paint and hit tests call this
// first because heightForWidth may have laid the document out at another width.
void MarkdownWidget::_ensureLayout(int width) const
{
    const QMargins p = padding();
    _document->layout(width - p.left() - p.right());
}

void MarkdownWidget::_forgetHeights()
{
    _heights.fill({-1, 0});
    _naturalWidth = {-1, 0};
}

int MarkdownWidget::heightForWidth(int width) const
{
    // Layouts ask for a few widths again and again; each answer costs a full text layout.
    for (const auto &[knownWidth, height] : _heights) {
        if (knownWidth == width)
            return height;
    }
    // A miss lays the document out at this width and stores the answer as the newer entry.
    // Example: asking 300 then 400 holds 400 and 300, so asking 300 again is answered from the
    // cache, while asking 500 drops 300.
    _ensureLayout(width);
    const QMargins p = padding();
    const int height = int(std::ceil(_document->height())) + p.top() + p.bottom();
    _heights[1] = _heights[0];
    _heights[0] = {width, height};
    return height;
}

QSize MarkdownWidget::sizeHint() const
{
    const int width = std::max(1, this->width() > 1 ? this->width() : 400);
    return {width, heightForWidth(width)};
}

int MarkdownWidget::naturalWidth(int maxWidth) const
{
    if (_naturalWidth.first == maxWidth)
        return _naturalWidth.second;
    const QMargins p = padding();
    const qreal width = std::max(maxWidth - p.left() - p.right(), 1);
    // A bubble asks at its widest and is shown narrower, which a left-to-right text laid out at
    // the widest serves. Otherwise the document keeps the width it is shown at, and the blocks
    // not known at the widest are measured alone while they are few (a streaming reply's last
    // ones); when they are many, the document is laid out at the widest.
    const QList<MarkdownDocument::Section> &sections = _document->sections();
    // Section i runs from sections[i] to sections[i + 1], so the last entry only marks the end.
    const qsizetype count = sections.size() - 1;
    if (!_document->isLaidOutFor(width)) {
        int unknown = 0;
        for (qsizetype i = 0; i < count; ++i) {
            if (!_document->sectionNaturalWidth(i, width))
                unknown += sections[i + 1].position - sections[i].position;
        }
        // Example: with 1000 characters, of which 600 are in sections with no width known at this
        // width, the whole document is laid out at maxWidth and its own natural width is used.
        if (unknown > _document->characterCount() / 2)
            _ensureLayout(maxWidth);
    }
    qreal content = 0;
    if (_document->isLaidOutFor(width)) {
        content = _document->naturalWidth();
    } else {
        for (qsizetype i = 0; i < count; ++i) {
            std::optional<qreal> natural = _document->sectionNaturalWidth(i, width);
            // An unknown section's block is rendered alone by a copy of the renderer into the
            // scratch document. Its width is stored on the main document, so the next call skips
            // it.
            if (!natural) {
                if (!_measure)
                    _measure = std::make_unique<MarkdownDocument>();
                // Task numbers and shown states do not change a width.
                MarkdownRenderer renderer = *_renderer;
                const BlockElement *block = _blocks.at(i);
                renderer.render(BlockElements(&block, 1), *_measure);
                _measure->layout(width);
                natural = _measure->sectionNaturalWidth(0, width);
                _document->setSectionNaturalWidth(i, width, *natural);
            }
            content = std::max(content, *natural);
        }
        content = std::ceil(content);
    }
    const int natural = std::min(maxWidth, int(content) + p.left() + p.right());
    _naturalWidth = {maxWidth, natural};
    return natural;
}

QSize MarkdownWidget::minimumSizeHint() const
{
    const QMargins p = padding();
    return {p.left() + p.right(), p.top() + p.bottom()};
}

QPointF MarkdownWidget::toDocument(const QPointF &point) const
{
    const QMargins p = padding();
    return point - QPointF(p.left(), p.top());
}

void MarkdownWidget::paintEvent(QPaintEvent *event)
{
    _ensureLayout(width());
    QPainter painter(this);
    const QMargins p = padding();
    painter.translate(p.left(), p.top());
    // The repainted area is moved into document coordinates to match the translated painter; with
    // no selection, both bounds are -1.
    const QRectF clip = QRectF(event->rect()).translated(-p.left(), -p.top());
    _document->paint(painter, clip, palette().color(QPalette::Text), selectionStart(), selectionEnd(),
                      _selectionColor);
}

void MarkdownWidget::setSelectionEnabled(bool enabled)
{
    _selectionEnabled = enabled;
    if (!enabled)
        clearSelection();
    // Click focus lets a selectable view receive the copy shortcut; otherwise focus comes only
    // from a press in a code block.
    setFocusPolicy(enabled ? Qt::ClickFocus : Qt::NoFocus);
}

void MarkdownWidget::setSelection(int start, int end)
{
    const int last = _document->characterCount() - 1;
    start = std::clamp(start, 0, last);
    end = std::clamp(end, 0, last);
    // The ends are clamped before the comparison, so a request that clamps to the current
    // selection sends no signal.
    if (start == _anchor && end == _position)
        return;
    _anchor = start;
    _position = end;
    update();
    Q_EMIT selectionChanged();
}

void MarkdownWidget::clearSelection()
{
    if (_anchor < 0 && _position < 0)
        return;
    const bool hadSelection = selectionEnd() > selectionStart();
    _anchor = _position = -1;
    update();
    if (hadSelection)
        Q_EMIT selectionChanged();
}

QString MarkdownWidget::selectedText() const
{
    return _document->selectedText(selectionStart(), selectionEnd());
}

int MarkdownWidget::positionAt(const QPointF &point) const
{
    _ensureLayout(width());
    return _selectionPositionAt(toDocument(point));
}

bool MarkdownWidget::isControlAt(const QPointF &point) const
{
    _ensureLayout(width());
    const QTextCharFormat format = _document->formatAt(toDocument(point));
    return format.isAnchor() || format.objectType() == MarkdownFormat::CheckboxObject;
}

void MarkdownWidget::_updateCursorShape(const QPointF &documentPoint)
{
    const QTextCharFormat format = _document->formatAt(documentPoint);
    // A broken link shows a forbidden cursor, a link or an enabled task box a pointing hand, and
    // selectable text or a code block an I-beam.
    if (format.isAnchor()) {
        setCursor(format.boolProperty(MarkdownFormat::LinkBroken) ? Qt::ForbiddenCursor : Qt::PointingHandCursor);
        return;
    }
    if (format.objectType() == MarkdownFormat::CheckboxObject && format.boolProperty(MarkdownFormat::TaskEnabled)) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    if (_selectionEnabled || _document->codeBlockAt(documentPoint))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

bool MarkdownWidget::_startsSelection(const QPointF &documentPoint)
{
    if (_selectionEnabled)
        return true;
    // A view that is not selectable selects only inside a code block. Its limits are kept for
    // _selectionPositionAt, and the focus is taken so the copy shortcut reaches keyPressEvent.
    const auto code = _document->codeBlockAt(documentPoint);
    if (!code)
        return false;
    _selectionLimits = *code;
    setFocus(Qt::MouseFocusReason); // for copying
    return true;
}

int MarkdownWidget::_selectionPositionAt(const QPointF &documentPoint) const
{
    // Above the text selects from its start, below it to its end.
    const QTextDocument *text = _document->textDocument();
    const int end = _document->characterCount() - 1;
    const QRectF last = text->documentLayout()->blockBoundingRect(text->lastBlock());
    int position = end;
    if (documentPoint.y() < 0)
        position = 0;
    else if (documentPoint.y() < last.bottom())
        position = _document->hitTest(documentPoint, false);
    // A negative hitTest result also goes to the end. Example: with limits (120, 180), a drag
    // reaching 300 stops at 180, and one above the text stops at 120.
    if (position < 0)
        position = end;
    if (!_selectionEnabled)
        position = std::clamp(position, _selectionLimits.first, _selectionLimits.second);
    return position;
}

void MarkdownWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = toDocument(event->position());
    _ensureLayout(width());
    const QTextCharFormat format = _document->formatAt(point);
    _pressedLinkValid = false;
    if (format.isAnchor()) {
        _pressedLink = format.stringProperty(MarkdownFormat::LinkUrl);
        _pressedLinkValid = format.boolProperty(MarkdownFormat::LinkTappable);
        return; // link text is not selectable
    }
    if (format.objectType() == MarkdownFormat::CheckboxObject) {
        if (format.boolProperty(MarkdownFormat::TaskEnabled) && _props.onCheckboxChanged) {
            // The view shows the new state only when its owner renders it again.
            const CheckboxChangedCallback callback = _props.onCheckboxChanged;
            // The call goes through a local copy, so it keeps running even if it gives this view
            // new props that replace _props.onCheckboxChanged.
            callback(format.intProperty(MarkdownFormat::TaskIndex), !format.boolProperty(MarkdownFormat::TaskChecked),
                     format.stringProperty(MarkdownFormat::TaskText));
        }
        return;
    }
    if (!_startsSelection(point)) {
        clearSelection();
        QWidget::mousePressEvent(event);
        return;
    }
    const int position = _selectionPositionAt(point);
    _dragging = true;
    // Shift extends from the existing anchor only in a selectable view. Otherwise the press starts
    // a collapsed selection at the point, which a drag widens.
    if (_selectionEnabled && event->modifiers() & Qt::ShiftModifier && _anchor >= 0)
        setSelection(_anchor, position);
    else
        setSelection(position, position);
}

void MarkdownWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = toDocument(event->position());
    _ensureLayout(width());
    if (_dragging && (event->buttons() & Qt::LeftButton)) {
        setSelection(_anchor, _selectionPositionAt(point));
        return;
    }
    _updateCursorShape(point);
}

void MarkdownWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    _dragging = false;
    if (_pressedLinkValid) {
        _pressedLinkValid = false;
        const QTextCharFormat format = _document->formatAt(toDocument(event->position()));
        // The release must land on a link with the same url as the press, so pressing one link and
        // releasing on another taps neither.
        if (format.isAnchor() && format.stringProperty(MarkdownFormat::LinkUrl) == _pressedLink && _props.onTapLink) {
            const TapLinkCallback callback = _props.onTapLink;
            callback(_pressedLink);
        }
    }
}

void MarkdownWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPointF point = toDocument(event->position());
    // The default handler passes the event to mousePressEvent, so outside selectable text and code
    // blocks a second click on a link or box still acts as a press.
    if (event->button() != Qt::LeftButton || (!_selectionEnabled && !_document->codeBlockAt(point))) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QTextCharFormat format = _document->formatAt(point);
    if (format.objectType() == MarkdownFormat::CheckboxObject) {
        // The second click on a box toggles it again.
        mousePressEvent(event);
        return;
    }
    if (format.isAnchor())
        return;
    // A double click in text selects the word wordAt finds there; a hit test miss, or a point
    // where no selection may start, selects nothing.
    const int position = _document->hitTest(point, false);
    if (position < 0 || !_startsSelection(point))
        return;
    const auto [start, end] = _document->wordAt(position);
    setSelection(start, end);
}

void MarkdownWidget::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString text = selectedText();
        if (!text.isEmpty())
            QApplication::clipboard()->setText(text);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MarkdownWidget::focusOutEvent(QFocusEvent *event)
{
    // A selection goes when another widget takes the focus (not when the window is left).
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        clearSelection();
    QWidget::focusOutEvent(event);
}

void MarkdownWidget::leaveEvent(QEvent *event)
{
    unsetCursor();
    QWidget::leaveEvent(event);
}
