#pragma once

#include "logging.h"

#include <QStringList>

// Records the messages of every log record while it lives.
class LogCapture {
public:
    LogCapture()
    {
        m_previousLevel = Logger::rootLevel();
        Logger::setRootLevel(LogLevel::ALL);
        m_handle = Logger::addRecordListener([this](const LogRecord &record) { messages << record.message; });
    }
    ~LogCapture()
    {
        Logger::removeRecordListener(m_handle);
        Logger::setRootLevel(m_previousLevel);
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    bool contains(const QString &message) const { return messages.contains(message); }
    qsizetype count(const QString &message) const { return messages.count(message); }
    bool anyContains(const QString &part) const
    {
        for (const QString &m : messages)
            if (m.contains(part))
                return true;
        return false;
    }

    QStringList messages;

private:
    int m_handle = 0;
    LogLevel m_previousLevel = LogLevel::INFO;
};
