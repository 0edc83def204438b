/*
 * Runs the client binary twice with the same temporary HOME. It checks that the first start
 * creates the log file for the current date and that the second start appends to it, with the
 * header, logger and server URL lines written once per start. The expected URL is
 * TAVRIN_SERVER_URL from the build configuration.
 */
#include "build_config.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Starts the real client with an empty home folder and reads the log it writes.
class TestStartup : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesTodaysLogAndAppendsOnSecondStart()
    {
        const QString binary = qEnvironmentVariable("TAVRIN_BINARY");
        // The message names the path, so an unset or wrong variable is visible in the failure.
        QVERIFY2(QFile::exists(binary), qPrintable(binary));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        // The log path is built under HOME from the current date in yyyy-MM-dd form, the same file
        // both starts write to.
        const QString log = home.path() + "/.local/share/Tavrin/Logs/tavrin_"
            + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + ".log";

        for (int start = 1; start <= 2; ++start) {
            QProcess client;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Variables from the test run are removed, and XDG_DATA_HOME too, so the data folder
            // is found from HOME alone.
            env.remove(QStringLiteral("TAVRIN_TEST_RUNNER"));
            env.remove(QStringLiteral("TEST"));
            env.remove(QStringLiteral("XDG_DATA_HOME"));
            env.insert(QStringLiteral("HOME"), home.path());
            // The offscreen platform lets the client start with no display.
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            client.setProcessEnvironment(env);
            client.setWorkingDirectory(home.path());
            client.start(binary, {});
            QVERIFY(client.waitForStarted());
            // This polls for up to 20 seconds until the file holds as many URL lines as there have
            // been starts. Two on the second start shows the file was appended to and not
            // replaced.
            QTRY_VERIFY_WITH_TIMEOUT(contents(log).count(QStringLiteral("Using Server URL")) == start, 20000);
            // The client is killed once it has logged, and the next start waits for it to finish.
            client.kill();
            client.waitForFinished();
        }

        const QString text = contents(log);
        QCOMPARE(text.count(QStringLiteral("Log initialized at ")), 2);
        QCOMPARE(text.count(QStringLiteral("] INFO    Tavrin    : Logger initialized successfully\n")), 2);
        // The base URL this build was configured with.
        QCOMPARE(text.count(QStringLiteral("] CONFIG  Tavrin    : Using Server URL: " TAVRIN_SERVER_URL "\n")), 2);
        // The file must begin with a header, so nothing comes before the first start's output.
        QVERIFY(text.startsWith(QStringLiteral("Log initialized at ")));
    }

private:
    static QString contents(const QString &path)
    {
        QFile file(path);
        // A missing or unreadable file gives an empty string, so the polling just keeps going
        // until the file appears.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
