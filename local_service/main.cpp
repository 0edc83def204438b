/*
 * Starts the local service from the command line: parses --port, default 8765, and repeatable
 * --user NAME:PASSWORD options, registers the users, listens on the loopback address and runs the
 * Qt event loop. Without any --user the demo account is added. A malformed user entry exits with
 * code 2, and a port that cannot be parsed or bound exits with code 1.
 */
#include "local_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrin-local-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local replacement of the Tavrin assistant service (127.0.0.1 only)."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port to listen on."),
                                        QStringLiteral("N"), QStringLiteral("8765"));
    const QCommandLineOption userOption(QStringLiteral("user"),
                                        QStringLiteral("A user NAME:PASSWORD (repeatable). Default: demo:demo."),
                                        QStringLiteral("NAME:PASSWORD"));
    parser.addOption(portOption);
    parser.addOption(userOption);
    parser.process(app);

    LocalService service;
    const QStringList users = parser.values(userOption);
    if (users.isEmpty())
        service.addUser(kDemoUser, kDemoPassword);
    for (const QString &entry : users) {
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        // A colon at index 0 means an empty name and -1 means none; both are rejected. Only the
        // first colon splits, so "ann:a:b" gives the password "a:b".
        if (colon <= 0) {
            std::fprintf(stderr, "--user takes NAME:PASSWORD\n");
            return 2;
        }
        service.addUser(entry.left(colon), entry.mid(colon + 1));
    }

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    // toUInt accepts values above 16 bits, so the range check stops 70000 from wrapping to 4464 in
    // the cast.
    if (!ok || port > 65535 || !service.listen(quint16(port))) {
        std::fprintf(stderr, "tavrin-local-service: cannot listen on 127.0.0.1:%s\n",
                     qPrintable(parser.value(portOption)));
        return 1;
    }
    std::printf("tavrin-local-service listening on %s\n", qPrintable(service.baseUrl().toString()));
    // Flushing makes the line appear at once even when stdout is a pipe and therefore fully
    // buffered.
    std::fflush(stdout);
    return QCoreApplication::exec();
}
