#pragma once

#include "logging.h"

#include <QCoroTask>
#include <QString>

#include <any>
#include <functional>
#include <optional>

// The program's one logging front: every record of every logger in the process
// is appended, filtered and formatted, to the log file of the start-up day.
class AppLogger {
public:
    AppLogger() = delete;

    static QCoro::Task<void> initialize();

    static void severe(const QString &message, std::any error = {});
    static void warning(const QString &message, std::any error = {});
    static void info(const QString &message);
    static void config(const QString &message);
    static void websocket(const QString &message);
    static void lifecycle(const QString &message);

    static QCoro::Task<QString> getRecentLogs();
    static std::optional<QString> getLogFilePath();

    static void _cleanupOldLogs(const QString &folder);
    static bool _detectTestMode();
    static QString _formatLogRecord(const LogRecord &record);

    // The message list's own logger; its FINE and finer records are not written.
    static inline const QString listLoggerName = QStringLiteral("ChatMessageList");

    static inline std::optional<Logger> _logger;
    static inline std::optional<QString> logFile;
    static inline bool isInitialized = false;
    static inline bool isTestMode = false;

    // Where the user's library directory comes from. Throws when the platform
    // cannot say; a description holding "MissingPluginException" selects the
    // fallback folder. Replaceable so tests can simulate the platform.
    static std::function<QString()> libraryDirectoryProvider;
    static QString defaultLibraryDirectory();

    // Forgets all state so a test can initialise again.
    static void resetForTesting();

private:
    static inline int s_listenerHandle = 0;
};
