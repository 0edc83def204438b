#include "logger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimeZone>

#include <cstdio>
#include <stdexcept>

namespace {

struct ClockReading {
    QDateTime local;   // millisecond precision
    int microseconds;  // 0..999 beyond the milliseconds
};

ClockReading fromTimePoint(std::chrono::system_clock::time_point tp)
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(tp.time_since_epoch()).count();
    // Negative counts are floored, so the remainder stays in 0..999. For example, -1500 us gives
    // -2 ms and 500 us, and 1234567 us gives 1234 ms and 567 us.
    const qint64 ms = us >= 0 ? us / 1000 : -((-us + 999) / 1000);
    return {QDateTime::fromMSecsSinceEpoch(ms), int(us - ms * 1000)};
}

ClockReading now() { return fromTimePoint(std::chrono::system_clock::now()); }

QString withMicros(const ClockReading &r, const QString &format)
{
    QString text = r.local.toString(format);
    // Zero microseconds add nothing, so a reading exactly on a millisecond keeps three fractional
    // digits. Otherwise ".123" plus "045" becomes ".123045".
    if (r.microseconds != 0)
        text += QStringLiteral("%1").arg(r.microseconds, 3, 10, QLatin1Char('0'));
    return text;
}

QString datePart(const QDateTime &t)
{
    return QStringLiteral("%1-%2-%3")
        .arg(t.date().year())
        .arg(t.date().month(), 2, 10, QLatin1Char('0'))
        .arg(t.date().day(), 2, 10, QLatin1Char('0'));
}

QString testModeFileName(const ClockReading &r)
{
    // The milliseconds since the epoch make each test run's file name distinct, unlike the normal
    // name, which is one per day.
    return QStringLiteral("test_") + datePart(r.local) + QLatin1Char('_')
        + QString::number(r.local.toMSecsSinceEpoch()) + QStringLiteral(".log");
}

// The path is relative, so it resolves against the process's working directory.
const QString kTestFolder = QStringLiteral("test/logs");

void ensureFolder(const QString &folder)
{
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw std::runtime_error("could not create the folder '" + folder.toStdString() + "'");
}

void appendOrThrow(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw std::runtime_error("could not open '" + path.toStdString() + "' for appending ("
                                 + file.errorString().toStdString() + ")");
    // A short write counts as a failure, just as a failed open does.
    if (file.write(bytes) != bytes.size())
        throw std::runtime_error("could not write to '" + path.toStdString() + "' ("
                                 + file.errorString().toStdString() + ")");
}

void appendStartLine(const QString &path)
{
    const QString line = QStringLiteral("Log initialized at ")
        + withMicros(now(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char('\n');
    appendOrThrow(path, line.toUtf8());
}

QString padRight(const QString &text, int width)
{
    return text.size() >= width ? text : text + QString(width - text.size(), QLatin1Char(' '));
}

void writeRecord(const LogRecord &record)
{
    // Levels 500, 400 and 300 are FINE, FINER and FINEST. Records of other loggers, and other
    // levels of this one, pass.
    if (record.loggerName == AppLogger::listLoggerName
        && (record.level.value == 500 || record.level.value == 400 || record.level.value == 300))
        return;
    const QString line = AppLogger::_formatLogRecord(record);
    // Without a log file, records are dropped silently, though the listener stays registered.
    if (!AppLogger::logFile)
        return;
    QFile file(*AppLogger::logFile);
    // The file is opened for each record, and a failed open drops that record.
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

} // namespace

std::function<QString()> AppLogger::libraryDirectoryProvider = &AppLogger::defaultLibraryDirectory;

QString AppLogger::defaultLibraryDirectory()
{
#ifdef Q_OS_MACOS
    return QDir::homePath() + QStringLiteral("/Library");
#else
    // An empty location throws a description holding MissingPluginException, which initialize
    // takes as the cue for its fallback folder.
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty())
        throw std::runtime_error("MissingPluginException: no application data location on this platform");
    return path;
#endif
}

QCoro::Task<void> AppLogger::initialize()
{
    // A second call returns at once; only resetForTesting clears the flag.
    if (isInitialized)
        co_return;
    isTestMode = _detectTestMode();
    // ALL lets every record reach the listeners, and writeRecord does the filtering.
    Logger::setRootLevel(LogLevel::ALL);
    _logger.emplace(QStringLiteral("Tavrin"));

    try {
        // The provider runs inside the try, so its throw lands in the catch below.
        const QString folder = isTestMode ? kTestFolder : libraryDirectoryProvider() + QStringLiteral("/Logs");
        ensureFolder(folder);
        const ClockReading reading = now();
        // Normal runs on one day share a file, and each start appends its own start line.
        const QString name = isTestMode ? testModeFileName(reading)
                                        : QStringLiteral("tavrin_") + datePart(reading.local) + QStringLiteral(".log");
        logFile = folder + QLatin1Char('/') + name;
        appendStartLine(*logFile);
        // Only normal folders are pruned, and the name filter skips test files anyway.
        if (!isTestMode)
            _cleanupOldLogs(folder);
    } catch (const std::exception &error) {
        const QString description = QString::fromUtf8(error.what());
        // logFile is cleared first, so a failure after it was set leaves no path for writeRecord
        // to use.
        logFile.reset();
        // Only the missing-location error outside test mode tries the fallback. Any failure there
        // leaves file logging off and prints nothing.
        if (description.contains(QStringLiteral("MissingPluginException")) && !isTestMode) {
            try {
                ensureFolder(kTestFolder);
                logFile = kTestFolder + QLatin1Char('/') + testModeFileName(now());
                appendStartLine(*logFile);
            } catch (const std::exception &) {
                logFile.reset();
            }
        } else if (!isTestMode) {
            // Other failures in normal mode are printed, because no log file exists to hold them.
            // Test mode stays quiet.
            std::fprintf(stdout, "Failed to initialize file logging: %s\n", error.what());
            std::fflush(stdout);
        }
    }

    // The listener is registered even without a file, so records, including routed Qt messages,
    // still reach writeRecord, which then drops them.
    s_listenerHandle = Logger::addRecordListener(&writeRecord);
    Logger::routeQtMessages();
    isInitialized = true;
    info(QStringLiteral("Logger initialized successfully"));
}

namespace {
// Before initialize there is no listener, so a stand-in logger only keeps
// early calls (from tests of other components) from touching an empty optional.
const Logger &programLogger()
{
    static const Logger standIn(QStringLiteral("Tavrin"));
    return AppLogger::_logger ? *AppLogger::_logger : standIn;
}
} // namespace

void AppLogger::severe(const QString &message, std::any error) { programLogger().severe(message, std::move(error)); }
void AppLogger::warning(const QString &message, std::any error) { programLogger().warning(message, std::move(error)); }
void AppLogger::info(const QString &message) { programLogger().info(message); }
void AppLogger::config(const QString &message) { programLogger().config(message); }
// Both prefixes are logged at INFO, so they pass the same filtering as info.
void AppLogger::websocket(const QString &message) { programLogger().info(QStringLiteral("[WS] ") + message); }
void AppLogger::lifecycle(const QString &message) { programLogger().info(QStringLiteral("[LIFECYCLE] ") + message); }

QCoro::Task<QString> AppLogger::getRecentLogs()
{
    // Before initialize, or when file logging failed, the answer is a message rather than an
    // error.
    if (!isInitialized || !logFile)
        co_return QStringLiteral("Log file not available");
    QFile file(*logFile);
    // In our words: the file system's own texts ("No such file or directory") are written for
    // developers.
    if (!file.open(QIODevice::ReadOnly))
        co_return QStringLiteral("Error reading logs: ")
            + (file.exists() ? QStringLiteral("the log file could not be opened") : QStringLiteral("the log file is missing"));
    const QString text = QString::fromUtf8(file.readAll());
    QStringList pieces = text.split(QLatin1Char('\n'));
    // This keeps the last 200 pieces of the split. A file ending in "\n" has an empty last piece,
    // which leaves 199 lines plus the trailing newline.
    if (pieces.size() > 200)
        pieces = pieces.mid(pieces.size() - 200);
    co_return pieces.join(QLatin1Char('\n'));
}

std::optional<QString> AppLogger::getLogFilePath()
{
    if (isInitialized && logFile)
        return logFile;
    return std::nullopt;
}

void AppLogger::_cleanupOldLogs(const QString &folder)
{
    const QDir dir(folder);
    if (!dir.exists())
        return;
    // Hidden and system files are listed too, so they are pruned when their names match.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    // 604800 seconds is seven days before now.
    const QDateTime cutoff = QDateTime::currentDateTime().addSecs(-604800);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        if (!name.startsWith(QStringLiteral("tavrin_")) || !name.endsWith(QStringLiteral(".log")))
            continue;
        const QDateTime modified = entry.lastModified();
        // An unreadable time or a failed removal ends the whole sweep, and later files are left as
        // they are.
        if (!modified.isValid())
            return;
        if (modified < cutoff && !QFile::remove(entry.absoluteFilePath()))
            return;
    }
}

bool AppLogger::_detectTestMode()
{
    // Being set counts, even with an empty value.
    if (qEnvironmentVariableIsSet("TAVRIN_TEST_RUNNER") || qEnvironmentVariableIsSet("TEST"))
        return true;
    // Without an application object, only the environment decides.
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                          : QString();
    return program.contains(QStringLiteral("/test/")) || program.endsWith(QStringLiteral("_test"));
}

QString AppLogger::_formatLogRecord(const LogRecord &record)
{
    // The level is padded to 7 and the logger name to 10, and longer ones are not cut. For
    // example: "] INFO    Tavrin    : Logger initialized successfully".
    return QLatin1Char('[') + withMicros(fromTimePoint(record.time), QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        + QStringLiteral("] ") + padRight(QString::fromLatin1(record.level.name), 7) + QLatin1Char(' ')
        + padRight(record.loggerName, 10) + QStringLiteral(": ") + record.message;
}

void AppLogger::resetForTesting()
{
    if (s_listenerHandle)
        Logger::removeRecordListener(s_listenerHandle);
    // Handle 0 means none, since handles from addRecordListener start at 1.
    s_listenerHandle = 0;
    _logger.reset();
    logFile.reset();
    isInitialized = false;
    isTestMode = false;
    libraryDirectoryProvider = &AppLogger::defaultLibraryDirectory;
    // The root level returns to INFO, where a Logger starts. routeQtMessages stays installed,
    // because it installs only once per process.
    Logger::setRootLevel(LogLevel::INFO);
}
