#pragma once

#include <QString>

#include <any>
#include <chrono>
#include <functional>

// A small logging facility: named loggers, numeric levels and one root record
// stream whose listeners are called synchronously, inside the logging call.

struct LogLevel {
    const char *name;
    int value;

    static const LogLevel ALL;
    static const LogLevel FINEST;
    static const LogLevel FINER;
    static const LogLevel FINE;
    static const LogLevel CONFIG;
    static const LogLevel INFO;
    static const LogLevel WARNING;
    static const LogLevel SEVERE;
    static const LogLevel SHOUT;
    static const LogLevel OFF;

    friend bool operator==(const LogLevel &a, const LogLevel &b) { return a.value == b.value; }
};

struct LogRecord {
    LogLevel level;
    QString message;
    QString loggerName;
    std::chrono::system_clock::time_point time;
    std::any error;
};

class Logger {
public:
    using Listener = std::function<void(const LogRecord &)>;

    explicit Logger(QString name) : _name(std::move(name)) {}

    const QString &name() const { return _name; }

    void log(const LogLevel &level, const QString &message, std::any error = {}) const;
    void finest(const QString &m) const { log(LogLevel::FINEST, m); }
    void finer(const QString &m) const { log(LogLevel::FINER, m); }
    void fine(const QString &m) const { log(LogLevel::FINE, m); }
    void config(const QString &m) const { log(LogLevel::CONFIG, m); }
    void info(const QString &m) const { log(LogLevel::INFO, m); }
    void warning(const QString &m, std::any e = {}) const { log(LogLevel::WARNING, m, std::move(e)); }
    void severe(const QString &m, std::any e = {}) const { log(LogLevel::SEVERE, m, std::move(e)); }

    // Records below the root level are not emitted at all. Starts at INFO.
    static void setRootLevel(const LogLevel &level);
    static LogLevel rootLevel();

    // Returns a handle for removeRecordListener.
    static int addRecordListener(Listener listener);
    static void removeRecordListener(int handle);

    // Sends Qt's own messages (qDebug, qWarning, ...) into the record stream as
    // records of a logger named after their category. The previous handler keeps
    // receiving them too.
    static void routeQtMessages();

private:
    QString _name;
};
