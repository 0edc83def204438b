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
    : QDialog(MessageBarHost::windowOf(context), Qt::SubWindow), _window(MessageBarHost::windowOf(context))
{
    setWindowTitle(title);
    setAttribute(Qt::WA_DeleteOnClose);
    hide(); // until present()

    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(24, 24, 24, 24);
    _layout->setSpacing(0);

    _title = new QLabel(title, this);
    _title->setFont(MaterialTheme::font(MaterialTheme::TextRole::headlineSmall));
    setTextColor(_title, MaterialTheme::color(Role::onSurface));
    _layout->addWidget(_title);
    _layout->addSpacing(16);
    // The content goes here, between the title and the actions.
    _layout->addSpacing(24);

    _actions = new QHBoxLayout;
    _actions->setSpacing(8);
    _actions->addStretch(1);
    _layout->addLayout(_actions);
}

void MaterialDialog::setContent(QWidget *content)
{
    if (_content) {
        _layout->removeWidget(_content);
        _content->deleteLater();
    }
    _content = content;
    content->setParent(this);
    // After the title and its gap.
    _layout->insertWidget(2, content);
}

MaterialButton *MaterialDialog::addAction(const QString &text)
{
    auto *button = new MaterialButton(MaterialButton::Kind::text, text, this);
    _actions->addWidget(button);
    return button;
}

void MaterialDialog::setPreferredWidth(int width)
{
    _preferredWidth = width;
}

void MaterialDialog::present()
{
    const int room = _window->width() - 80;
    // The title asks for one line; it wraps only where the window is too narrow.
    const QMargins margins = _layout->contentsMargins();
    const int titleWidth = _title->fontMetrics().horizontalAdvance(_title->text()) + margins.left() + margins.right();
    const int wanted = _preferredWidth > 0 ? _preferredWidth : std::max(sizeHint().width(), titleWidth);
    setFixedWidth(std::max(minimumWidth, std::min(wanted, room)));
    _title->setWordWrap(titleWidth > width());
    adjustSize();
    _centre();
    _window->installEventFilter(this);
    auto *barrier = new ModalBarrier(_window, this, scrimColor, [dialog = QPointer<MaterialDialog>(this)] {
        if (dialog)
            dialog->reject();
    });
    barrier->setObjectName(QStringLiteral("dialogBarrier"));
    _previousFocus = QApplication::focusWidget();
    show();
    // Keys go to the dialog, not to the window's field under it.
    if (!isAncestorOf(QApplication::focusWidget()))
        setFocus(Qt::PopupFocusReason);
}

void MaterialDialog::_centre()
{
    move((_window->width() - width()) / 2, (_window->height() - height()) / 2);
}

bool MaterialDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize && isVisible())
        _centre();
    return QDialog::eventFilter(watched, event);
}

void MaterialDialog::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    const bool hadFocus = hasFocus() || isAncestorOf(QApplication::focusWidget());
    if (isHidden() && hadFocus && _previousFocus && _previousFocus->isVisible())
        _previousFocus->setFocus(Qt::PopupFocusReason);
}

void MaterialDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(MaterialTheme::color(Role::surface));
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
