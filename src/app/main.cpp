#include "logger.h"

#include <build_config.h>

#include <QApplication>
#include <QMainWindow>

namespace {

QCoro::Task<void> startUp(QMainWindow &window)
{
    co_await AppLogger::initialize();
    AppLogger::config(QStringLiteral("Using Server URL: ") + QStringLiteral(TAVRIN_SERVER_URL));
    window.setWindowTitle(QStringLiteral("Tavrin"));
    window.resize(1100, 760);
    window.show();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));

    QMainWindow window;
    startUp(window);
    return QApplication::exec();
}
