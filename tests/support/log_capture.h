/*
 * Collects log records while an instance lives. The constructor saves the root level, opens it to
 * ALL and registers a listener that appends each record to `records` and its message to
 * `messages`. The destructor removes the listener first, then restores the saved level. Queries
 * read those two lists, and clear() empties both together.
 */
#pragma once

#include "logging.h"

#include <QString>
#include <QStringList>

#include <any>
#include <vector>

// Records every log record made while it lives, at every level.
class LogCapture {
public:
    LogCapture() : _previousLevel(Logger::rootLevel())
    {
        Logger::setRootLevel(LogLevel::ALL);
        _handle = Logger::addRecordListener([this](const LogRecord &record) {
            records.push_back(record);
            messages << record.message;
        });
    }
    ~LogCapture()
    {
        Logger::removeRecordListener(_handle);
        Logger::setRootLevel(_previousLevel);
    }
    // The listener captures this, so a copy would leave the registered listener writing into the
    // original's lists.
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

    // "LEVEL message", one per record.
    QStringList lines() const
    {
        QStringList out;
        for (const LogRecord &record : records)
            out.push_back(QString::fromLatin1(record.level.name) + QLatin1Char(' ') + record.message);
        return out;
    }
    // The error attached to a record as text; empty when none is.
    static QString errorText(const LogRecord &record)
    {
        // The pointer form of any_cast yields null rather than throwing when the error is empty or
        // holds another type.
        if (const auto *text = std::any_cast<QString>(&record.error))
            return *text;
        return {};
    }
    void clear()
    {
        records.clear();
        messages.clear();
    }

    std::vector<LogRecord> records;
    QStringList messages;

private:
    LogLevel _previousLevel;
    int _handle = 0;
};
