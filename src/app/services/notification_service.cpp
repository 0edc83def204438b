/*
 * Shows the window's message bars and the logs dialog. Each bar goes through showBar, which asks
 * MessageBarHost for the host of the given widget; the bars differ only in colors, text and how
 * long they stay. The bar that stays until withdrawn is taken away by withdraw, which hands the
 * host the same text. showLogs reads the recent logs asynchronously, then opens a LogsDialog over
 * the context's window unless the context was destroyed meanwhile.
 */
#include "notification_service.h"

#include "logger.h"
#include "material_theme.h"
#include "widgets/material_button.h"
#include "widgets/material_dialog.h"
#include "widgets/message_bar_host.h"
#include "widgets/text_color.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <stdexcept>

namespace {

using Role = MaterialTheme::ColorRole;
using TextRole = MaterialTheme::TextRole;

// The success bar's green, the 600 shade of the material green swatch.
const QColor kSuccessGreen = QColor::fromRgba(0xFF43A047);

// A null context, or one for which MessageBarHost::of finds no host, shows nothing and reports
// nothing. The default duration applies to every bar except the one showUntilWithdrawn shows.
void showBar(QWidget *context, const QString &text, const QColor &background, const QColor &foreground,
             std::chrono::milliseconds duration = NotificationService::messageBarDuration)
{
    if (!context)
        return;
    if (MessageBarHost *host = MessageBarHost::of(context))
        host->showMessageBar({text, background, foreground, duration});
}

// The logs dialog: the log text as it was when opened, "Copy Path" (with a log file) and
// "Close". A frameless card over a dimmed window, as wide as the window allows.
class LogsDialog : public MaterialDialog
{
public:
    // The Copy Path action is added only when a log file path is given, which is what lets
    // _copyPath dereference it unchecked.
    LogsDialog(QWidget *window, const QString &logs, const std::optional<QString> &logFilePath)
        : MaterialDialog(window, QStringLiteral("Application Logs")), _logFilePath(logFilePath)
    {
        setObjectName(QStringLiteral("logsDialog"));
        titleLabel()->setObjectName(QStringLiteral("logsTitle"));

        auto *content = new QWidget(this);
        // The text edit takes whatever height the location line, divider and spacing leave
        // (stretch 1).
        content->setFixedHeight(400);
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        auto *where = new QLabel(QStringLiteral("macOS: Logs stored in ~/Library/Logs/"), content);
        where->setObjectName(QStringLiteral("logsLocation"));
        QFont whereFont = MaterialTheme::font(TextRole::bodySmall);
        whereFont.setItalic(true);
        where->setFont(whereFont);
        setTextColor(where, MaterialTheme::color(Role::onSurface));
        column->addWidget(where, 0, Qt::AlignLeft);
        column->addSpacing(8);
        // The default divider: a 16 high strip with a 1 pixel line through its middle.
        auto *divider = new QFrame(content);
        divider->setObjectName(QStringLiteral("logsDivider"));
        divider->setFixedHeight(16);
        divider->setFrameShape(QFrame::NoFrame);
        // The divider paints nothing itself: the dialog filters its paint events and draws the
        // line in eventFilter.
        divider->installEventFilter(this);
        _divider = divider;
        column->addWidget(divider);
        column->addSpacing(8);
        _text = new QPlainTextEdit(content);
        _text->setObjectName(QStringLiteral("logText"));
        _text->setReadOnly(true);
        _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        _text->setFrameShape(QFrame::NoFrame);
        _text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        _text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        _text->setFont(MaterialTheme::monospaceFont(TextRole::bodyMedium));
        // The transparent background and zero document margin let the card show through and keep
        // the text in line with the label above.
        _text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
        _text->document()->setDocumentMargin(0);
        setTextColor(_text, MaterialTheme::color(Role::onSurfaceVariant));
        _text->setPlainText(logs);
        column->addWidget(_text, 1);
        setContent(content);

        if (_logFilePath) {
            MaterialButton *copy = addAction(QStringLiteral("Copy Path"));
            copy->setObjectName(QStringLiteral("copyPathButton"));
            connect(copy, &QPushButton::clicked, this, &LogsDialog::_copyPath);
        }
        MaterialButton *close = addAction(QStringLiteral("Close"));
        close->setObjectName(QStringLiteral("closeButton"));
        connect(close, &QPushButton::clicked, this, &QDialog::accept);

        // As wide as the window allows.
        setPreferredWidth(window->width());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Draws the line at half the strip's height, y = 8 in the 16 high strip, and returns true
        // so the frame's own painting is skipped; other events go to the base filter.
        if (watched == _divider && event->type() == QEvent::Paint) {
            QPainter painter(_divider);
            painter.fillRect(QRect(0, _divider->height() / 2, _divider->width(), 1),
                             MaterialTheme::color(Role::outline, 0.4));
            return true;
        }
        return MaterialDialog::eventFilter(watched, event);
    }

private:
    void _copyPath()
    {
        // The confirmation bar is shown over this dialog.
        QGuiApplication::clipboard()->setText(*_logFilePath);
        NotificationService::showInfo(this);
    }

    std::optional<QString> _logFilePath;
    QPlainTextEdit *_text = nullptr;
    QWidget *_divider = nullptr;
};

} // namespace

void NotificationService::showError(QWidget *context, const QString &message)
{
    showBar(context, message, MaterialTheme::color(Role::errorContainer), MaterialTheme::color(Role::onErrorContainer));
}

void NotificationService::showSuccess(QWidget *context, const QString &message)
{
    showBar(context, message, kSuccessGreen, MaterialTheme::color(Role::onPrimary));
}

void NotificationService::showInfo(QWidget *context)
{
    showBar(context, QStringLiteral("Log file path copied to clipboard"), MaterialTheme::color(Role::secondaryContainer),
            MaterialTheme::color(Role::onSecondaryContainer));
}

void NotificationService::showUntilWithdrawn(QWidget *context, const QString &message)
{
    // Longer than anything it waits for may take.
    constexpr std::chrono::hours longEnough{24};
    showBar(context, message, MaterialTheme::color(Role::secondaryContainer),
            MaterialTheme::color(Role::onSecondaryContainer), longEnough);
}

void NotificationService::withdraw(QWidget *context, const QString &message)
{
    // As in showBar, nothing happens without a context or a host.
    if (!context)
        return;
    if (MessageBarHost *host = MessageBarHost::of(context))
        host->withdrawMessageBar(message);
}

// A QPointer because the log read suspends: if the widget is destroyed before it returns, no
// dialog is shown.
QCoro::Task<void> NotificationService::showLogs(QPointer<QWidget> context)
{
    AppLogger::info(QStringLiteral("User requested logs view"));
    QString failure;
    try {
        const QString logs = co_await AppLogger::getRecentLogs();
        const std::optional<QString> path = AppLogger::getLogFilePath();
        if (!context)
            co_return;
        QWidget *window = MessageBarHost::windowOf(context);
        auto *dialog = new LogsDialog(window, logs, path);
        dialog->present();
        co_return;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    AppLogger::severe(QStringLiteral("Error showing logs"), failure);
    showError(context, QStringLiteral("Error accessing logs: ") + failure);
}
