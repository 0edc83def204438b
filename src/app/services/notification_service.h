#pragma once

// Short messages to the user as floating message bars, and the "Application Logs" dialog.
// A context is any widget of the window to report on; a null context (the screen is gone)
// shows nothing.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>

class NotificationService
{
public:
    NotificationService() = delete;

    static constexpr std::chrono::milliseconds messageBarDuration{4000};

    static void showError(QWidget *context, const QString &message);
    static void showSuccess(QWidget *context, const QString &message);
    static void showInfo(QWidget *context);
    // A bar that stays until `withdraw` takes it away.
    static void showUntilWithdrawn(QWidget *context, const QString &message);
    static void withdraw(QWidget *context, const QString &message);
    // Completes once the dialog is open, not when it closes.
    static QCoro::Task<void> showLogs(QPointer<QWidget> context);
};
