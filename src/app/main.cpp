#include "chat_screen.h"
#include "logger.h"
#include "material_theme.h"

#include <build_config.h>

#include <QApplication>
#include <QMainWindow>

namespace {

// The application shell: the theme (with its fixed text scale) and one window holding the chat
// screen.
QCoro::Task<void> startUp(QApplication &app, QMainWindow &window)
{
    co_await AppLogger::initialize();
    AppLogger::config(QStringLiteral("Using Server URL: ") + QStringLiteral(TAVRIN_SERVER_URL));
    MaterialTheme::install(app);
    window.setWindowTitle(QStringLiteral("Tavrin"));
    window.setCentralWidget(new ChatScreen);
    window.resize(1100, 760);
    window.show();
}

// The window is closed: the application ends once the note writes under way are over, or
// after a short grace, so a save made just before closing is not cut off.
QCoro::Task<void> quitAfterNoteWrites(QMainWindow &window)
{
    if (auto *screen = qobject_cast<ChatScreen *>(window.centralWidget()))
        co_await screen->finishNoteWrites();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));

    QMainWindow window;
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, [&window] { quitAfterNoteWrites(window); });
    startUp(app, window);
    return QApplication::exec();
}
