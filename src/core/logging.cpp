/*
 * Keeps one process-wide root: a level below which records are dropped, and listeners keyed by
 * handle. Each listener is called synchronously with every record that passes. Qt's message
 * handler can be routed in, so Qt messages become records of a logger named after their category.
 */
#include "logging.h"

#include <QtGlobal>

#include <map>

const LogLevel LogLevel::ALL{"ALL", 0};
const LogLevel LogLevel::FINEST{"FINEST", 300};
const LogLevel LogLevel::FINER{"FINER", 400};
const LogLevel LogLevel::FINE{"FINE", 500};
const LogLevel LogLevel::CONFIG{"CONFIG", 700};
const LogLevel LogLevel::INFO{"INFO", 800};
const LogLevel LogLevel::WARNING{"WARNING", 900};
const LogLevel LogLevel::SEVERE{"SEVERE", 1000};
const LogLevel LogLevel::SHOUT{"SHOUT", 1200};
const LogLevel LogLevel::OFF{"OFF", 2000};

namespace {

struct RootState {
    LogLevel level = LogLevel::INFO;
    std::map<int, Logger::Listener> listeners;
    // The counter starts at 1, so 0 never names a listener.
    int nextHandle = 1;
};

RootState &root()
{
    // The state is built on first use, so a logger called during another file's static
    // initialisation still finds it.
    static RootState state;
    return state;
}

QtMessageHandler previousQtHandler = nullptr;

LogLevel levelForQtMessage(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return LogLevel::FINE;
    case QtInfoMsg: return LogLevel::INFO;
    case QtWarningMsg: return LogLevel::WARNING;
    case QtCriticalMsg: return LogLevel::SEVERE;
    case QtFatalMsg: return LogLevel::SHOUT;
    }
    // This is reached only for a type outside the five handled.
    return LogLevel::INFO;
}

void qtMessageToRecords(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Messages without a category are logged under "default".
    const char *category = context.category ? context.category : "default";
    Logger(QString::fromUtf8(category)).log(levelForQtMessage(type), message);
    // The earlier handler still gets every message, after the listeners.
    if (previousQtHandler)
        previousQtHandler(type, context, message);
}

} // namespace

void Logger::log(const LogLevel &level, const QString &message, std::any error) const
{
    RootState &state = root();
    // The check comes before the record is built, so a dropped call costs no clock reading.
    if (level.value < state.level.value || state.listeners.empty())
        return;
    const LogRecord record{level, message, _name, std::chrono::system_clock::now(), std::move(error)};
    // A listener may add or remove listeners; walk a copy of the handles.
    std::vector<int> handles;
    handles.reserve(state.listeners.size());
    // std::map walks handles in ascending order, which is the order the listeners were added.
    for (const auto &[handle, listener] : state.listeners)
        handles.push_back(handle);
    for (int handle : handles) {
        auto it = state.listeners.find(handle);
        // A listener removed by an earlier one in this call is skipped. One added during the call
        // sees only later records.
        if (it != state.listeners.end())
            it->second(record);
    }
}

void Logger::setRootLevel(const LogLevel &level) { root().level = level; }

LogLevel Logger::rootLevel() { return root().level; }

int Logger::addRecordListener(Listener listener)
{
    RootState &state = root();
    const int handle = state.nextHandle++;
    state.listeners.emplace(handle, std::move(listener));
    return handle;
}

void Logger::removeRecordListener(int handle) { root().listeners.erase(handle); }

void Logger::routeQtMessages()
{
    static bool installed = false;
    // A second install would make this handler its own previous handler, so it would call itself.
    if (installed)
        return;
    installed = true;
    previousQtHandler = qInstallMessageHandler(qtMessageToRecords);
}
