#include "material_dialog.h"

#include "material_button.h"
#include "material_theme.h"
#include "message_bar_host.h"
#include "text_color.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Role = MaterialTheme::ColorRole;

// Dims the window under an open dialog; a press on it closes the dialog, as a tap outside does.
class DialogBarrier : public QWidget
{
public:
    DialogBarrier(QWidget *window, QDialog *dialog) : QWidget(window), m_dialog(dialog)
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setGeometry(window->rect());
        window->installEventFilter(this);
        connect(dialog, &QDialog::finished, this, &QObject::deleteLater);
        connect(dialog, &QObject::destroyed, this, &QObject::deleteLater);
        show();
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        event->accept();
        if (m_dialog)
            m_dialog->reject();
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 138)); // black at 54 %
    }

private:
    QPointer<QDialog> m_dialog;
};

} // namespace

MaterialDialog::MaterialDialog(QWidget *context, const QString &title)
    : QDialog(MessageBarHost::windowOf(context), Qt::Dialog | Qt::FramelessWindowHint),
      m_window(MessageBarHost::windowOf(context))
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(24, 24, 24, 24);
    m_layout->setSpacing(0);

    m_title = new QLabel(title, this);
    m_title->setFont(MaterialTheme::font(MaterialTheme::TextRole::headlineSmall));
    setTextColor(m_title, MaterialTheme::color(Role::onSurface));
    m_layout->addWidget(m_title);
    m_layout->addSpacing(16);
    // The content goes here, between the title and the actions.
    m_layout->addSpacing(24);

    m_actions = new QHBoxLayout;
    m_actions->setSpacing(8);
    m_actions->addStretch(1);
    m_layout->addLayout(m_actions);
}

void MaterialDialog::setContent(QWidget *content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
    }
    m_content = content;
    content->setParent(this);
    // After the title and its gap.
    m_layout->insertWidget(2, content);
}

MaterialButton *MaterialDialog::addAction(const QString &text)
{
    auto *button = new MaterialButton(MaterialButton::Kind::text, text, this);
    m_actions->addWidget(button);
    return button;
}

void MaterialDialog::setPreferredWidth(int width)
{
    m_preferredWidth = width;
}

void MaterialDialog::present()
{
    const int room = m_window->width() - 80;
    // The title asks for one line; it wraps only where the window is too narrow.
    const QMargins margins = m_layout->contentsMargins();
    const int titleWidth = m_title->fontMetrics().horizontalAdvance(m_title->text()) + margins.left() + margins.right();
    const int wanted = m_preferredWidth > 0 ? m_preferredWidth : std::max(sizeHint().width(), titleWidth);
    setFixedWidth(std::max(minimumWidth, std::min(wanted, room)));
    m_title->setWordWrap(titleWidth > width());
    adjustSize();
    move(m_window->mapToGlobal(QPoint((m_window->width() - width()) / 2, (m_window->height() - height()) / 2)));
    new DialogBarrier(m_window, this);
    show();
    activateWindow();
}

void MaterialDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(QRectF(rect()), 28, 28);
}
