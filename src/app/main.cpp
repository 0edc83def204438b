#include "chat_screen.h"
#include "logger.h"
#include "material_theme.h"

#include <build_config.h>

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>

namespace {

// The one window. Closing it while note changes are on their way waits for them: the chat
// screen says when it may close.
class MainWindow : public QMainWindow
{
protected:
    void closeEvent(QCloseEvent *event) override
    {
        auto *screen = qobject_cast<ChatScreen *>(centralWidget());
        if (screen && !screen->readyToClose())
            event->ignore();
        else
            event->accept();
    }
};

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

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tavrin"));
    QApplication::setApplicationDisplayName(QStringLiteral("Tavrin"));

    MainWindow window;
    startUp(app, window);
    return QApplication::exec();
}
