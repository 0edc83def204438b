#include "server_error_status_widget.h"

#include "material_button.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

ScrollingSelectableText::ScrollingSelectableText(int maxHeight, QWidget *parent) : QTextEdit(parent), m_maxHeight(maxHeight)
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
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ScrollingSelectableText::setPlainTextIfChanged(const QString &text)
{
    if (toPlainText() == text)
        return;
    setPlainText(text);
    m_measuredWidth = -1;
    updateGeometry();
}

int ScrollingSelectableText::heightForWidth(int width) const
{
    if (width == m_measuredWidth)
        return m_measuredHeight;
    // Lay out a copy at the width the text will have; the real document follows the viewport.
    std::unique_ptr<QTextDocument> copy(document()->clone());
    copy->setDefaultFont(font());
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    const int contentHeight = qCeil(copy->size().height()) + 2 * frameWidth();
    m_measuredWidth = width;
    m_measuredHeight = std::min(contentHeight, m_maxHeight);
    return m_measuredHeight;
}

void ScrollingSelectableText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        m_measuredWidth = -1;
        updateGeometry();
    }
    QTextEdit::changeEvent(event);
}

QSize ScrollingSelectableText::sizeHint() const
{
    const int width = std::max(1, QTextEdit::sizeHint().width());
    return QSize(width, heightForWidth(this->width() > 0 ? this->width() : width));
}

QSize ScrollingSelectableText::minimumSizeHint() const { return QSize(0, 0); }

ServerErrorStatusWidget::ServerErrorStatusWidget(Props props, QWidget *parent)
    : StatusBanner(MaterialTheme::ColorRole::errorContainer, parent),
      m_title(new QLabel(QStringLiteral("Server error occurred."))),
      m_message(new ScrollingSelectableText(messageMaxHeight)),
      m_button(new MaterialButton(MaterialButton::Kind::elevated, QStringLiteral("Retry"), this))
{
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_title->setFont(MaterialTheme::font(MaterialTheme::TextRole::labelLarge));
    setTextColor(m_title, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer));
    QFont messageFont = MaterialTheme::font(MaterialTheme::TextRole::labelSmall);
    messageFont.setItalic(true);
    m_message->setFont(messageFont);
    setTextColor(m_message, MaterialTheme::color(MaterialTheme::ColorRole::onErrorContainer, 0.8));
    // Error texts are shown left to right whatever their script.
    m_message->setLayoutDirection(Qt::LeftToRight);
    QTextOption option = m_message->document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    m_message->document()->setDefaultTextOption(option);
    column->addWidget(m_title, 0, Qt::AlignLeft);
    column->addWidget(m_message);
    row()->addLayout(column, 1);
    row()->addSpacing(10);
    row()->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // Copied: the callback may rebuild this banner with new props while it runs.
        const auto onRetry = m_props.onRetryAfterServerError;
        if (onRetry)
            onRetry();
    });
    setProps(std::move(props));
}

void ServerErrorStatusWidget::setProps(Props props)
{
    m_props = std::move(props);
    m_message->setPlainTextIfChanged(m_props.serverErrorMessage);
    const bool showMessage = !m_props.serverErrorMessage.isEmpty();
    if (m_message->isVisibleTo(this) != showMessage)
        m_message->setVisible(showMessage);
}

QString ServerErrorStatusWidget::title() const { return m_title->text(); }
