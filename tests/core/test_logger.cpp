/*
 * Exercises the application logger through its static interface: how records are formatted,
 * start-up in test and normal mode, where the log file goes and which old files are deleted, level
 * filtering, recording of Qt messages, what happens when no file can be made, and reading recent
 * lines back. Each test runs in a fresh temporary working directory, with the logger reset before
 * and after, so no state carries between tests. Helpers run the logger's coroutine tasks to
 * completion, age files by their modification time, and capture standard output to check failure
 * messages.
 */
#include "logger.h"

#include <QCoroTask>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// QCoro::waitFor runs an event loop until the task finishes; the second overload hands back the
// task's string.
void runSync(QCoro::Task<void> task) { QCoro::waitFor(std::move(task)); }
QString runSync(QCoro::Task<QString> task) { return QCoro::waitFor(std::move(task)); }

QString readAll(const QString &path)
{
    QFile file(path);
    // A file that can't be opened reads as a null string instead of failing the test.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure QVERIFY returns only from this helper; the test is marked failed but its caller
    // goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

void setAge(const QString &path, qint64 seconds)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    // Backdates the modification time by the given seconds, so 8 * 86400 makes a file look eight
    // days old; the file is opened first because setFileTime works on an open file.
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

// Today's log name in normal mode: tavrin_ plus the date as yyyy-MM-dd plus .log.
QString todayName() { return QStringLiteral("tavrin_") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + ".log"; }

LogRecord recordAt(const LogLevel &level, const QString &logger, const QString &message, int micros)
{
    // 2024-03-05 04:07:09.045 local time plus the given microseconds
    const QDateTime local(QDate(2024, 3, 5), QTime(4, 7, 9, 45));
    // Milliseconds since the epoch times 1000 plus micros; micros 7 gives the fraction .045007 in
    // the expected line, while 0 leaves only .045.
    const auto tp = std::chrono::system_clock::time_point(
        std::chrono::microseconds(local.toMSecsSinceEpoch() * 1000 + micros));
    return LogRecord{level, message, logger, tp, {}};
}

// Switches the logger to its normal (not test) mode for one test.
class NormalMode {
public:
    NormalMode()
    {
        // Clears both variables that make _detectTestMode report a test run; the destructor sets
        // only TAVRIN_TEST_RUNNER back, to "1", leaving TEST unset as the other tests expect.
        qunsetenv("TAVRIN_TEST_RUNNER");
        qunsetenv("TEST");
    }
    ~NormalMode() { qputenv("TAVRIN_TEST_RUNNER", "1"); }
};

// Captures what the process writes to its standard output.
class StdoutCapture {
public:
    StdoutCapture() : _file(_dir.filePath(QStringLiteral("stdout")))
    {
        // Flushes first so output already buffered doesn't land in the capture; then descriptor 1
        // is saved with dup and replaced by the file, whose own descriptor is closed because 1 now
        // refers to it.
        std::fflush(stdout);
        _saved = dup(1);
        const int fd = ::open(_file.toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        dup2(fd, 1);
        ::close(fd);
    }
    QString finish()
    {
        // Flushes again so buffered output reaches the file before the saved descriptor is put
        // back on 1 and closed.
        std::fflush(stdout);
        dup2(_saved, 1);
        ::close(_saved);
        return readAll(_file);
    }

private:
    // Declared before _file, so the directory already exists when the constructor derives _file
    // from its path.
    QTemporaryDir _dir;
    QString _file;
    int _saved = -1;
};

// Its name, net.probe, is what qtMessagesAreRecorded expects in the logger column.
Q_LOGGING_CATEGORY(networkCategory, "net.probe")

} // namespace

// Each slot is a test; init and cleanup run around every one, and *_data slots supply rows for the
// test of the same name.
class TestLogger : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Reset before the directory is made so nothing from a previous test lingers; the working
        // directory becomes the temporary one because test mode writes under the relative path
        // test/logs.
        AppLogger::resetForTesting();
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        QVERIFY(QDir::setCurrent(_dir->path()));
    }
    void cleanup()
    {
        AppLogger::resetForTesting();
        // Moves off the temporary directory before deleting it, so the process isn't left in a
        // removed folder.
        QDir::setCurrent(QDir::tempPath());
        _dir.reset();
    }

    void recordLineFormat_data()
    {
        // Levels are plain ints (500 FINE up to 1000 SEVERE) mapped back in recordLineFormat. The
        // expected lines pad the level name to 7 characters and the logger name to 10, and a
        // longer logger name is written whole.
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("logger");
        QTest::addColumn<int>("micros");
        QTest::addColumn<QString>("expected");
        QTest::newRow("info, own logger") << 800 << "Tavrin" << 0
                                          << "[2024-03-05T04:07:09.045] INFO    Tavrin    : hello";
        QTest::newRow("microseconds") << 800 << "Tavrin" << 7
                                      << "[2024-03-05T04:07:09.045007] INFO    Tavrin    : hello";
        QTest::newRow("warning fills 7") << 900 << "Tavrin" << 0
                                         << "[2024-03-05T04:07:09.045] WARNING Tavrin    : hello";
        QTest::newRow("config") << 700 << "x" << 0 << "[2024-03-05T04:07:09.045] CONFIG  x         : hello";
        QTest::newRow("severe") << 1000 << "Tavrin" << 0 << "[2024-03-05T04:07:09.045] SEVERE  Tavrin    : hello";
        QTest::newRow("fine") << 500 << "Other" << 0 << "[2024-03-05T04:07:09.045] FINE    Other     : hello";
        QTest::newRow("long logger written whole") << 800 << "ChatMessageList" << 0
                                                   << "[2024-03-05T04:07:09.045] INFO    ChatMessageList: hello";
    }
    void recordLineFormat()
    {
        QFETCH(int, level);
        QFETCH(QString, logger);
        QFETCH(int, micros);
        const LogLevel levels[] = {LogLevel::FINE, LogLevel::CONFIG, LogLevel::INFO, LogLevel::WARNING, LogLevel::SEVERE};
        LogLevel chosen = LogLevel::INFO;
        // Takes the level whose value matches the row; a value that matches none falls back to
        // INFO.
        for (const LogLevel &l : levels)
            if (l.value == level)
                chosen = l;
        QTEST(AppLogger::_formatLogRecord(recordAt(chosen, logger, QStringLiteral("hello"), micros)), "expected");
    }

    void messageKeptWhole()
    {
        const LogRecord r = recordAt(LogLevel::INFO, QStringLiteral("Tavrin"), QStringLiteral("two\nlines: ok"), 0);
        // The embedded newline is neither escaped nor split into a second record.
        QVERIFY(AppLogger::_formatLogRecord(r).endsWith(QStringLiteral(": two\nlines: ok")));
    }

    void testModeFileAndStartLine()
    {
        runSync(AppLogger::initialize());
        QVERIFY(AppLogger::isTestMode);
        // In test mode the file is test/logs/test_<date>_<milliseconds>.log; chopped(4) drops
        // ".log" and the number must lie within 60 s of now.
        const QString path = *AppLogger::getLogFilePath();
        const QString prefix = QStringLiteral("test/logs/test_") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + "_";
        QVERIFY2(path.startsWith(prefix) && path.endsWith(QStringLiteral(".log")), qPrintable(path));
        const QString millis = path.mid(prefix.size()).chopped(4);
        bool ok = false;
        QVERIFY(qAbs(millis.toLongLong(&ok) - QDateTime::currentMSecsSinceEpoch()) < 60000 && ok);

        const QStringList lines = readAll(path).split(QLatin1Char('\n'));
        // Three parts: the start line, the success record, and the empty piece after the final
        // newline, which shows the last line is terminated. The start line separates date and time
        // with a space, records with 'T'; both allow three extra microsecond digits.
        QCOMPARE(lines.size(), 3);
        static const QRegularExpression start(
            QStringLiteral("^Log initialized at \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?$"));
        QVERIFY2(start.match(lines[0]).hasMatch(), qPrintable(lines[0]));
        static const QRegularExpression record(QStringLiteral(
            "^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(\\d{3})?\\] INFO    Tavrin    : Logger initialized successfully$"));
        QVERIFY2(record.match(lines[1]).hasMatch(), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString());

        // A second initialize changes nothing.
        runSync(AppLogger::initialize());
        QCOMPARE(*AppLogger::getLogFilePath(), path);
        QCOMPARE(readAll(path).count(QStringLiteral("Log initialized at")), 1);
    }

    void levelFunctionsAndFilter()
    {
        runSync(AppLogger::initialize());
        const QString path = *AppLogger::getLogFilePath();
        // websocket and lifecycle log at INFO with [WS] and [LIFECYCLE] in front; severe and
        // warning drop their second argument, so "detail" must never appear.
        AppLogger::websocket(QStringLiteral("Connected"));
        AppLogger::lifecycle(QStringLiteral("resumed"));
        AppLogger::severe(QStringLiteral("broken"), std::runtime_error("secret detail"));
        AppLogger::warning(QStringLiteral("careful"), QStringLiteral("another detail"));
        AppLogger::config(QStringLiteral("cfg"));
        // For this logger fine, finer and finest are dropped while a custom level of 600 is kept;
        // "Other" keeps even FINEST. A level name longer than 7 characters, like LEVEL600, is
        // written whole with one space after it.
        const Logger list(AppLogger::listLoggerName);
        list.fine(QStringLiteral("list fine"));
        list.finer(QStringLiteral("list finer"));
        list.finest(QStringLiteral("list finest"));
        list.info(QStringLiteral("list info"));
        list.log(LogLevel{"LEVEL600", 600}, QStringLiteral("list 600"));
        Logger(QStringLiteral("Other")).fine(QStringLiteral("other fine"));
        Logger(QStringLiteral("Other")).finest(QStringLiteral("other finest"));

        const QString text = readAll(path);
        QVERIFY(text.contains(QStringLiteral("] INFO    Tavrin    : [WS] Connected\n")));
        QVERIFY(text.contains(QStringLiteral("] INFO    Tavrin    : [LIFECYCLE] resumed\n")));
        QVERIFY(text.contains(QStringLiteral("] SEVERE  Tavrin    : broken\n")));
        QVERIFY(text.contains(QStringLiteral("] WARNING Tavrin    : careful\n")));
        QVERIFY(text.contains(QStringLiteral("] CONFIG  Tavrin    : cfg\n")));
        QVERIFY(!text.contains(QStringLiteral("detail")));
        QVERIFY(!text.contains(QStringLiteral("list fine")));
        QVERIFY(!text.contains(QStringLiteral("list finer")));
        QVERIFY(!text.contains(QStringLiteral("list finest")));
        QVERIFY(text.contains(QStringLiteral("] INFO    ChatMessageList: list info\n")));
        QVERIFY(text.contains(QStringLiteral("] LEVEL600 ChatMessageList: list 600\n")));
        QVERIFY(text.contains(QStringLiteral("] FINE    Other     : other fine\n")));
        QVERIFY(text.contains(QStringLiteral("] FINEST  Other     : other finest\n")));
        // Lines stand in the order the records were made.
        QVERIFY(text.indexOf(QStringLiteral("[WS] Connected")) < text.indexOf(QStringLiteral("[LIFECYCLE] resumed")));
    }

    void qtMessagesAreRecorded()
    {
        runSync(AppLogger::initialize());
        // Each message is declared expected to QTest, yet the file must still hold it: an
        // uncategorised one under "default", a categorised one under its category name.
        QTest::ignoreMessage(QtWarningMsg, "from qt");
        qWarning("from qt");
        QTest::ignoreMessage(QtInfoMsg, "categorised");
        qCInfo(networkCategory, "categorised");
        const QString text = readAll(*AppLogger::getLogFilePath());
        QVERIFY(text.contains(QStringLiteral("] WARNING default   : from qt\n")));
        QVERIFY(text.contains(QStringLiteral("] INFO    net.probe : categorised\n")));
    }

    void normalModeCleansOldLogsAndAppends()
    {
        const NormalMode normal;
        const QString library = path(QStringLiteral("Library"));
        // Points normal mode at Library inside the temporary directory, so the logs go to
        // Library/Logs.
        AppLogger::libraryDirectoryProvider = [library] { return library; };
        const QString logs = library + "/Logs";
        // A directory with a log-like name, to show the clean-up removes only files.
        QVERIFY(QDir().mkpath(logs + "/tavrin_folder.log"));
        writeFile(logs + "/tavrin_2000-01-01.log", "old\n");
        // Of the tavrin_ files, the one eight days old goes and the one six days old stays; files
        // with another prefix, or "Tavrin_" in other case, stay even at thirty days.
        setAge(logs + "/tavrin_2000-01-01.log", 8 * 86400);
        writeFile(logs + "/tavrin_2000-01-03.log", "recent\n");
        setAge(logs + "/tavrin_2000-01-03.log", 6 * 86400);
        writeFile(logs + "/other_program.log", "not ours\n");
        setAge(logs + "/other_program.log", 30 * 86400);
        writeFile(logs + "/Tavrin_2000-01-01.log", "other case\n");
        setAge(logs + "/Tavrin_2000-01-01.log", 30 * 86400);

        runSync(AppLogger::initialize());
        QVERIFY(!AppLogger::isTestMode);
        QCOMPARE(*AppLogger::getLogFilePath(), logs + "/" + todayName());
        QVERIFY(!QFile::exists(logs + "/tavrin_2000-01-01.log"));
        QVERIFY(QFile::exists(logs + "/tavrin_2000-01-03.log"));
        QVERIFY(QFileInfo(logs + "/tavrin_folder.log").isDir());
        QVERIFY(QFile::exists(logs + "/other_program.log"));
        QVERIFY(QFile::exists(logs + "/Tavrin_2000-01-01.log"));

        // A second start the same day appends to the same file.
        AppLogger::resetForTesting();
        // Set again after the reset so the second start uses the same folder.
        AppLogger::libraryDirectoryProvider = [library] { return library; };
        runSync(AppLogger::initialize());
        const QString text = readAll(logs + "/" + todayName());
        // Two start lines in one file show a restart on the same day appends rather than
        // truncates.
        QCOMPARE(text.count(QStringLiteral("Log initialized at ")), 2);
        QCOMPARE(text.count(QStringLiteral(": Logger initialized successfully\n")), 2);
    }

    void testModeDeletesNothing()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("test/logs")));
        writeFile(QStringLiteral("test/logs/tavrin_2000-01-01.log"), "old\n");
        // Even a thirty-day-old tavrin_ file survives a start in test mode.
        setAge(QStringLiteral("test/logs/tavrin_2000-01-01.log"), 30 * 86400);
        runSync(AppLogger::initialize());
        QVERIFY(QFile::exists(QStringLiteral("test/logs/tavrin_2000-01-01.log")));
    }

    void missingLibraryDirectoryFallsBack()
    {
        const NormalMode normal;
        // The provider throws, so the logger falls back to the test-mode file under test/logs and
        // deletes nothing there.
        AppLogger::libraryDirectoryProvider = []() -> QString {
            throw std::runtime_error("MissingPluginException(No implementation found)");
        };
        QVERIFY(QDir().mkpath(QStringLiteral("test/logs")));
        writeFile(QStringLiteral("test/logs/tavrin_2000-01-01.log"), "old\n");
        setAge(QStringLiteral("test/logs/tavrin_2000-01-01.log"), 30 * 86400);
        runSync(AppLogger::initialize());
        QVERIFY(QFile::exists(QStringLiteral("test/logs/tavrin_2000-01-01.log")));  // no clean-up here
        const QString path = *AppLogger::getLogFilePath();
        QVERIFY2(path.startsWith(QStringLiteral("test/logs/test_")), qPrintable(path));
        QVERIFY(readAll(path).contains(QStringLiteral("Logger initialized successfully")));
    }

    void unwritableFolderTurnsFileLoggingOff()
    {
        const NormalMode normal;
        // A plain file where a folder is needed makes Library/Logs impossible to create; the
        // logger prints one failure line to standard output, still counts as initialized, has no
        // file path, and later records are simply dropped.
        writeFile(path(QStringLiteral("plainfile")), "x");
        const QString library = path(QStringLiteral("plainfile/Library"));
        AppLogger::libraryDirectoryProvider = [library] { return library; };
        StdoutCapture capture;
        runSync(AppLogger::initialize());
        const QString out = capture.finish();
        QCOMPARE(out.trimmed(), QStringLiteral("Failed to initialize file logging: could not create the folder '")
                                    + library + QStringLiteral("/Logs'"));
        QVERIFY(AppLogger::isInitialized);
        QVERIFY(!AppLogger::getLogFilePath());
        QCOMPARE(runSync(AppLogger::getRecentLogs()), QStringLiteral("Log file not available"));
        AppLogger::info(QStringLiteral("goes nowhere"));  // must not fail
    }

    void unwritableFolderInTestModeIsSilent()
    {
        // A file named "test" blocks test/logs; in test mode that failure prints nothing.
        writeFile(QStringLiteral("test"), "a file where the folder should be");
        StdoutCapture capture;
        runSync(AppLogger::initialize());
        QCOMPARE(capture.finish(), QString());
        QVERIFY(!AppLogger::getLogFilePath());
    }

    void recentLogs_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<int>("firstKept");
        QTest::addColumn<int>("keptLines");
        QTest::newRow("150 lines") << 150 << 1 << 150;
        QTest::newRow("200 lines") << 200 << 2 << 199;
        QTest::newRow("1000 lines") << 1000 << 802 << 199;
    }
    void recentLogs()
    {
        QFETCH(int, lineCount);
        QFETCH(int, firstKept);
        QFETCH(int, keptLines);
        QCOMPARE(runSync(AppLogger::getRecentLogs()), QStringLiteral("Log file not available"));
        runSync(AppLogger::initialize());
        QByteArray content;
        for (int i = 1; i <= lineCount; ++i)
            content += "line " + QByteArray::number(i) + "\n";
        // Overwrites the log, start lines included, so it holds only the generated lines.
        writeFile(*AppLogger::getLogFilePath(), content);
        const QString recent = runSync(AppLogger::getRecentLogs());
        QVERIFY(recent.endsWith(QLatin1Char('\n')));
        // The result ends in a newline; chopped(1) drops it so split yields no empty last entry.
        const QStringList lines = recent.chopped(1).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), keptLines);
        QCOMPARE(lines.first(), QStringLiteral("line %1").arg(firstKept));
        QCOMPARE(lines.last(), QStringLiteral("line %1").arg(lineCount));
    }

    void unreadableLogFile_data()
    {
        QTest::addColumn<bool>("folderInItsPlace");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << false << "Error reading logs: the log file is missing";
        // A missing file and a folder in its place give different messages.
        QTest::newRow("a folder in its place") << true << "Error reading logs: the log file could not be opened";
    }
    void unreadableLogFile()
    {
        QFETCH(bool, folderInItsPlace);
        runSync(AppLogger::initialize());
        const QString file = *AppLogger::getLogFilePath();
        QVERIFY(QFile::remove(file));
        if (folderInItsPlace)
            QVERIFY(QDir().mkdir(file));
        QTEST(runSync(AppLogger::getRecentLogs()), "text");
    }

    void detectTestMode()
    {
        // The tests start in test mode; inside NormalMode detection is off until TEST is set
        // again, which is unset before NormalMode restores the runner variable.
        QVERIFY(AppLogger::_detectTestMode());
        {
            const NormalMode normal;
            QVERIFY(!AppLogger::_detectTestMode());
            qputenv("TEST", "");
            QVERIFY(AppLogger::_detectTestMode());
            qunsetenv("TEST");
        }
    }

private:
    // Owned through a pointer so init makes a new directory each test and cleanup deletes it;
    // path() is usable only between the two.
    std::unique_ptr<QTemporaryDir> _dir;
    QString path(const QString &name) const { return _dir->filePath(name); }
};

// A GUI-less main gives a QCoreApplication, whose event loop waitFor and the logger's tasks run
// in.
QTEST_GUILESS_MAIN(TestLogger)
#include "test_logger.moc"
