/*
 * Builds the server-error banner and its message box. ScrollingSelectableText reports a height for
 * each width by laying out a clone of its document, caps it at its maximum and caches the last
 * answer until the text or font changes; past the cap the text scrolls. ServerErrorStatusWidget
 * stacks the title over that box in a column, which takes the stretch of the banner's row beside
 * the Retry button. setProps refreshes the text and hides the box while the message is empty.
 */
#include "server_error_status_widget.h"

#include "material_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

ScrollingSelectableText::ScrollingSelectableText(int maxHeight, QWidget *parent) : QTextEdit(parent), _maxHeight(maxHeight)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    document()->setDocumentMargin(0);
    setMaximumHeight(maxHeight);
    // With height-for-width on, the layout asks heightForWidth at the width it grants, so the box
    // grows with each wrapped line until the cap.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ScrollingSelectableText::setPlainTextIfChanged(const QString &text)
{
    if (toPlainText() == text)
        return;
    setPlainText(text);
    // Dropping the cached width makes the next heightForWidth measure the new text; updateGeometry
    // makes the layout ask for it.
    _measuredWidth = -1;
    updateGeometry();
}

int ScrollingSelectableText::heightForWidth(int width) const
{
    // A width of -1 marks the cache empty, so it never matches a real width.
    if (width == _measuredWidth)
        return _measuredHeight;
    // Lay out a copy at the width the text will have; the real document follows the viewport.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(font());
    // The frame is taken off both sides, and the width is kept at least 1 so a zero or negative
    // width still lays out. Example: width 200 with a 1 px frame lays the text out 198 wide; 60 px
    // of text then gives 62.
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    const int contentHeight = qCeil(copy->size().height()) + 2 * frameWidth();
    _measuredWidth = width;
    // Example: text that needs 300 px at this width reports the banner's 140 and scrolls inside
    // the box; 62 px of text reports 62.
    _measuredHeight = std::min(contentHeight, _maxHeight);
    return _measuredHeight;
}

void ScrollingSelectableText::changeEvent(QEvent *event)
{
    // A new font changes line heights, so the cached height no longer holds.
    if (event->type() == QEvent::FontChange) {
        _measuredWidth = -1;
        updateGeometry();
    }
    QTextEdit::changeEvent(event);
}

QSize ScrollingSelectableText::sizeHint() const
{
    const int width = std::max(1, QTextEdit::sizeHint().width());
    // Before the first layout the widget's own width is 0, so the base hint's width is measured
    // instead.
    return QSize(width, heightForWidth(this->width() > 0 ? this->width() : width));
}

// A zero minimum lets the layout shrink the box below its text; the text then scrolls.
QSize ScrollingSelectableText::minimumSizeHint() const { return QSize(0, 0); }

ServerErrorStatusWidget::ServerErrorStatusWidget(Props props, QWidget *parent)
    : StatusBanner(MaterialTheme::ColorRole::errorContainer, parent),
      _title(new QLabel(QStringLiteral("Server error occurred."))),
      _message(new ScrollingSelectableText(messageMaxHeight)),
      _button(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Retry"), this))
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    _title->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(_title, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer));
    QFont messageFont = MaterialTheme::font(MaterialTheme::TextRole::labelSmall);
    messageFont.setItalic(true);
    _message->setFont(messageFont);
    setTextColor(_message, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer, 0.8));
    // Error texts are shown left to right whatever their script.
    _message->setLayoutDirection(Qt::LeftToRight);
    QTextOption option = _message->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    _message->document()->setDefaultTextOption(option);
    column->addWidget(_title, 0, Qt::AlignLeft);
    column->addWidget(_message);
    _rowLayout()->addLayout(column, 1);
    _rowLayout()->addSpacing(10);
    _rowLayout()->addWidget(_button, 0, Qt::AlignVCenter);
    connect(_button, &QPushButton::clicked, this, [this] {
        // Copied: the callback may rebuild this banner with new props while it runs.
        const auto onRetry = _props.onRetryAfterServerError;
        if (onRetry)
            onRetry();
    });
    setProps(std::move(props));
}

void ServerErrorStatusWidget::setProps(Props props)
{
    _props = std::move(props);
    _message->setPlainTextIfChanged(_props.serverErrorMessage);
    const bool showMessage = !_props.serverErrorMessage.isEmpty();
    // isVisibleTo(this) is compared rather than isVisible, so the check stays right while the
    // banner itself is hidden.
    if (_message->isVisibleTo(this) != showMessage)
        _message->setVisible(showMessage);
}

QString ServerErrorStatusWidget::title() const { return _title->text(); }
