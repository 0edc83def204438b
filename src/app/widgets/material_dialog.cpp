#include "material_dialog.h"

#include "material_button.h"
#include "material_theme.h"
#include "message_bar_host.h"
#include "modal_barrier.h"
#include "text_color.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Role = MaterialTheme::ColorRole;

// Black at 54 %, over the window under an open dialog.
const QColor scrimColor(0, 0, 0, 138);

} // namespace

MaterialDialog::MaterialDialog(QWidget *context, const QString &title)
    // A sub-window: a child of the window that keeps Tab and Shift+Tab among its own widgets.
    : QDialog(MessageBarHost::windowOf(context), Qt::SubWindow), m_window(MessageBarHost::windowOf(context))
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    hide(); // until present()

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
    centre();
    m_window->installEventFilter(this);
    auto *barrier = new ModalBarrier(m_window, this, scrimColor, [dialog = QPointer<MaterialDialog>(this)] {
        if (dialog)
            dialog->reject();
    });
    barrier->setObjectName(QStringLiteral("dialogBarrier"));
    m_previousFocus = QApplication::focusWidget();
    show();
    // Keys go to the dialog, not to the window's field under it.
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
}

void MaterialDialog::centre()
{
    move((m_window->width() - width()) / 2, (m_window->height() - height()) / 2);
}

bool MaterialDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && isVisible())
        centre();
    return QDialog::eventFilter(watched, event);
}

void MaterialDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    const bool hadFocus = hasFocus() || isAncestorOf(QApplication::focusWidget());
    if (isHidden() && hadFocus && m_previousFocus && m_previousFocus->isVisible())
        m_previousFocus->setFocus(Qt::PopupFocusReason);
}

void MaterialDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
