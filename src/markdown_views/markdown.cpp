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

Qt::LayoutDirection detectTextDirection(QStringView text)
{
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        char32_t c = text[i].unicode();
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

bool _isRtlText(QStringView text)
{
    return detectTextDirection(text) == Qt::RightToLeft;
}

MarkdownWidget::MarkdownWidget(Props props, QWidget *parent)
    : QWidget(parent), m_props(std::move(props)), m_document(std::make_unique<MarkdownDocument>())
{
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    rebuild();
}

MarkdownWidget::~MarkdownWidget() = default;

void MarkdownWidget::setProps(Props props)
{
    const bool sameLook = props.data == m_props.data && props.theme == m_props.theme
        && props.checkboxStates == m_props.checkboxStates
        && bool(props.onTapLink) == bool(m_props.onTapLink)
        && bool(props.onCheckboxChanged) == bool(m_props.onCheckboxChanged);
    const bool samePadding = props.padding == m_props.padding;
    m_props = std::move(props);
    if (!sameLook) {
        rebuild();
    } else if (!samePadding) {
        forgetHeights();
        updateGeometry();
        update();
    }
}

void MarkdownWidget::setData(const QString &data)
{
    Props props = m_props;
    props.data = data;
    setProps(std::move(props));
}

QMargins MarkdownWidget::padding() const
{
    const int d = MarkdownRenderer::defaultPadding;
    return m_props.padding.value_or(QMargins(d, d, d, d));
}

bool MarkdownWidget::renderDocument(const Props &props, MarkdownDocument &document)
{
    const MarkdownBlockList blocks = MarkdownParser::parse(props.data);
    const bool isRtl = _isRtlText(props.data);
    MarkdownRenderer renderer(props.theme ? *props.theme : MarkdownTheme::fallback(), bool(props.onTapLink),
                              bool(props.onCheckboxChanged), props.checkboxStates, isRtl);
    renderer.render(blocks.blocks(), document);
    return isRtl;
}

void MarkdownWidget::rebuild()
{
    m_isRtl = renderDocument(m_props, *m_document);
    const MarkdownAmbient ambient = m_props.theme ? m_props.theme->effectiveAmbient() : MarkdownAmbient::fromApplication();
    m_selectionColor = MarkdownAmbient::withAlpha(ambient.primary, 0.4);
    forgetHeights();
    if (!m_selectionEnabled)
        clearSelection(); // a code block's selection does not outlive its text
    const int count = m_document->characterCount();
    const bool hadSelection = selectionEnd() > selectionStart();
    // A growing text (a streaming reply) keeps what is selected.
    m_anchor = std::min(m_anchor, count - 1);
    m_position = std::min(m_position, count - 1);
    if (hadSelection && selectionEnd() <= selectionStart())
        Q_EMIT selectionChanged();
    updateGeometry();
    update();
}

void MarkdownWidget::ensureLayout(int width) const
{
    const QMargins p = padding();
    m_document->layout(width - p.left() - p.right());
}

void MarkdownWidget::forgetHeights()
{
    m_heights.fill({-1, 0});
}

int MarkdownWidget::heightForWidth(int width) const
{
    // Layouts ask for a few widths again and again; each answer costs a full text layout.
    for (const auto &[knownWidth, height] : m_heights) {
        if (knownWidth == width)
            return height;
    }
    ensureLayout(width);
    const QMargins p = padding();
    const int height = int(std::ceil(m_document->height())) + p.top() + p.bottom();
    m_heights[1] = m_heights[0];
    m_heights[0] = {width, height};
    return height;
}

QSize MarkdownWidget::sizeHint() const
{
    const int width = std::max(1, this->width() > 1 ? this->width() : 400);
    return {width, heightForWidth(width)};
}

int MarkdownWidget::naturalWidth(int maxWidth) const
{
    const QMargins p = padding();
    ensureLayout(maxWidth);
    const int content = int(m_document->naturalWidth());
    return std::min(maxWidth, content + p.left() + p.right());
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
    ensureLayout(width());
    QPainter painter(this);
    const QMargins p = padding();
    painter.translate(p.left(), p.top());
    const QRectF clip = QRectF(event->rect()).translated(-p.left(), -p.top());
    m_document->paint(painter, clip, palette().color(QPalette::Text), selectionStart(), selectionEnd(),
                      m_selectionColor);
}

void MarkdownWidget::setSelectionEnabled(bool enabled)
{
    m_selectionEnabled = enabled;
    if (!enabled)
        clearSelection();
    setFocusPolicy(enabled ? Qt::ClickFocus : Qt::NoFocus);
}

void MarkdownWidget::setSelection(int start, int end)
{
    const int last = m_document->characterCount() - 1;
    start = std::clamp(start, 0, last);
    end = std::clamp(end, 0, last);
    if (start == m_anchor && end == m_position)
        return;
    m_anchor = start;
    m_position = end;
    update();
    Q_EMIT selectionChanged();
}

void MarkdownWidget::clearSelection()
{
    if (m_anchor < 0 && m_position < 0)
        return;
    const bool hadSelection = selectionEnd() > selectionStart();
    m_anchor = m_position = -1;
    update();
    if (hadSelection)
        Q_EMIT selectionChanged();
}

QString MarkdownWidget::selectedText() const
{
    return m_document->selectedText(selectionStart(), selectionEnd());
}

int MarkdownWidget::positionAt(const QPointF &point) const
{
    ensureLayout(width());
    return selectionPositionAt(toDocument(point));
}

bool MarkdownWidget::isControlAt(const QPointF &point) const
{
    ensureLayout(width());
    const QTextCharFormat format = m_document->formatAt(toDocument(point));
    return format.isAnchor() || format.objectType() == MarkdownFormat::CheckboxObject;
}

void MarkdownWidget::updateCursorShape(const QPointF &documentPoint)
{
    const QTextCharFormat format = m_document->formatAt(documentPoint);
    if (format.isAnchor()) {
        setCursor(format.boolProperty(MarkdownFormat::LinkBroken) ? Qt::ForbiddenCursor : Qt::PointingHandCursor);
        return;
    }
    if (format.objectType() == MarkdownFormat::CheckboxObject && format.boolProperty(MarkdownFormat::TaskEnabled)) {
        setCursor(Qt::PointingHandCursor);
        return;
    }
    if (m_selectionEnabled || m_document->codeBlockAt(documentPoint))
        setCursor(Qt::IBeamCursor);
    else
        unsetCursor();
}

bool MarkdownWidget::startsSelection(const QPointF &documentPoint)
{
    if (m_selectionEnabled)
        return true;
    const auto code = m_document->codeBlockAt(documentPoint);
    if (!code)
        return false;
    m_selectionLimits = *code;
    setFocus(Qt::MouseFocusReason); // for copying
    return true;
}

int MarkdownWidget::selectionPositionAt(const QPointF &documentPoint) const
{
    // Above the text selects from its start, below it to its end.
    const QTextDocument *text = m_document->textDocument();
    const int end = m_document->characterCount() - 1;
    const QRectF last = text->documentLayout()->blockBoundingRect(text->lastBlock());
    int position = end;
    if (documentPoint.y() < 0)
        position = 0;
    else if (documentPoint.y() < last.bottom())
        position = m_document->hitTest(documentPoint, false);
    if (position < 0)
        position = end;
    if (!m_selectionEnabled)
        position = std::clamp(position, m_selectionLimits.first, m_selectionLimits.second);
    return position;
}

void MarkdownWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF point = toDocument(event->position());
    ensureLayout(width());
    const QTextCharFormat format = m_document->formatAt(point);
    m_pressedLinkValid = false;
    if (format.isAnchor()) {
        m_pressedLink = format.stringProperty(MarkdownFormat::LinkUrl);
        m_pressedLinkValid = format.boolProperty(MarkdownFormat::LinkTappable);
        return; // link text is not selectable
    }
    if (format.objectType() == MarkdownFormat::CheckboxObject) {
        if (format.boolProperty(MarkdownFormat::TaskEnabled) && m_props.onCheckboxChanged) {
            // The view shows the new state only when its owner renders it again.
            const CheckboxChangedCallback callback = m_props.onCheckboxChanged;
            callback(format.intProperty(MarkdownFormat::TaskIndex), !format.boolProperty(MarkdownFormat::TaskChecked),
                     format.stringProperty(MarkdownFormat::TaskText));
        }
        return;
    }
    if (!startsSelection(point)) {
        clearSelection();
        QWidget::mousePressEvent(event);
        return;
    }
    const int position = selectionPositionAt(point);
    m_dragging = true;
    if (m_selectionEnabled && event->modifiers() & Qt::ShiftModifier && m_anchor >= 0)
        setSelection(m_anchor, position);
    else
        setSelection(position, position);
}

void MarkdownWidget::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF point = toDocument(event->position());
    ensureLayout(width());
    if (m_dragging && (event->buttons() & Qt::LeftButton)) {
        setSelection(m_anchor, selectionPositionAt(point));
        return;
    }
    updateCursorShape(point);
}

void MarkdownWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    if (m_pressedLinkValid) {
        m_pressedLinkValid = false;
        const QTextCharFormat format = m_document->formatAt(toDocument(event->position()));
        if (format.isAnchor() && format.stringProperty(MarkdownFormat::LinkUrl) == m_pressedLink && m_props.onTapLink) {
            const TapLinkCallback callback = m_props.onTapLink;
            callback(m_pressedLink);
        }
    }
}

void MarkdownWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPointF point = toDocument(event->position());
    if (event->button() != Qt::LeftButton || (!m_selectionEnabled && !m_document->codeBlockAt(point))) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    const QTextCharFormat format = m_document->formatAt(point);
    if (format.objectType() == MarkdownFormat::CheckboxObject) {
        // The second click on a box toggles it again.
        mousePressEvent(event);
        return;
    }
    if (format.isAnchor())
        return;
    const int position = m_document->hitTest(point, false);
    if (position < 0 || !startsSelection(point))
        return;
    const auto [start, end] = m_document->wordAt(position);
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
