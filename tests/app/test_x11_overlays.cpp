// Dialogs, the Copy menu and the "More options" button on a real X server without a compositor
// (an Xvfb of the test's own), where a translucent window's clear corners show black and a
// popup's pointer grab keeps the leave from the window under it.

#include "../support/card_pixels.h"
#include "material_theme.h"
#include "widgets/chat_app_bar.h"
#include "widgets/icon_button.h"
#include "widgets/material_dialog.h"
#include "widgets/message_footer.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using Role = MaterialTheme::ColorRole;

namespace {

// Xvfb on the first free display, which it reports on a pipe once it takes clients.
class XServer
{
public:
    XServer() = default;
    XServer(const XServer &) = delete;
    XServer &operator=(const XServer &) = delete;
    ~XServer()
    {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }

    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const std::string fd = std::to_string(fds[1]);
        const pid_t parent = getpid();
        _pid = fork();
        if (_pid == 0) {
            // The server goes with the test, also when the test is aborted or killed; a test
            // that ended before this took effect has its server end at once.
            if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
                _exit(127);
            close(fds[0]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                   static_cast<char *>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (_pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return false;
        _display = ":" + number;
        return true;
    }

    const std::string &display() const { return _display; }

private:
    pid_t _pid = -1;
    std::string _display;
};

QImage screenShot() { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); }

QRect onScreen(const QWidget &widget, const QRect &rect)
{
    return {widget.mapToGlobal(rect.topLeft()), rect.size()};
}

// Whether an icon button shows its round state layer on the screen: a point inside the circle,
// clear of the icon, differs from the bar just above the button.
bool showsStateLayer(IconButton &button)
{
    const QPoint origin = button.mapToGlobal(QPoint(0, 0));
    const QImage shot = screenShot();
    return shot.pixelColor(origin + QPoint(4, button.height() / 2)) != shot.pixelColor(origin + QPoint(20, -2));
}

// A window in a colour unlike any card's.
std::unique_ptr<QWidget> colouredWindow(const QSize &size)
{
    auto window = std::make_unique<QWidget>();
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, QColor(0x30, 0x60, 0x90));
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    window->resize(size);
    window->move(0, 0);
    return window;
}

} // namespace

class TestX11Overlays : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        MaterialTheme::install(*qApp);
    }

    void dialogCornersShowTheDimmedWindow()
    {
        auto window = colouredWindow({800, 600});
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *dialog = new MaterialDialog(window.get(), QStringLiteral("Rename Conversation"));
        dialog->addAction(QStringLiteral("Close"));
        dialog->present();
        QTRY_VERIFY(dialog->isVisible());
        const QRect card = onScreen(*dialog, dialog->rect());
        QString fault;
        QTRY_VERIFY2((fault = roundedCardFault(screenShot(), card, MaterialTheme::color(Role::surface))).isEmpty(),
                     qPrintable(fault));
    }

    void copyMenuCornersShowTheWindow()
    {
        auto window = colouredWindow({400, 200});
        auto *footer = new MessageFooter(window.get());
        footer->setProps({.isUser = false, .timeText = QStringLiteral("10:00 AM"), .tokenUsageText = {}, .onCopy = {}});
        footer->setGeometry(0, 80, 300, footer->sizeHint().height());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        footer->openMenu();
        CopyMenu *menu = footer->menu();
        QTRY_VERIFY(menu && menu->isVisible());
        const int shadow = CopyMenu::shadow;
        const QRect surface = onScreen(*menu, menu->rect().adjusted(shadow, shadow, -shadow, -shadow));
        // The corners show the window beyond the shadow, a little darkened by it; a black
        // square would not.
        QString fault;
        QTRY_VERIFY2((fault = roundedCardFault(screenShot(), surface, MaterialTheme::color(Role::surface), 40,
                                               shadow + 2))
                         .isEmpty(),
                     qPrintable(fault));
    }

    void moreButtonIsUnlitOnceItsMenuHasGone()
    {
        QStringList log;
        ChatAppBar::Props props;
        props.onReload = [&log] { log << QStringLiteral("reload"); };
        // The bar on top of a window whose body lies under the menu, as on the chat screen.
        auto window = colouredWindow({600, 400});
        auto *bar = new ChatAppBar(props, window.get());
        bar->setGeometry(0, 0, 600, ChatAppBar::preferredHeight);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        IconButton *more = bar->moreButton();
        QVERIFY(!showsStateLayer(*more));
        QCursor::setPos(more->mapToGlobal(more->rect().center()));
        QTRY_VERIFY(showsStateLayer(*more));

        // The menu opens over the button, under the pointer, which so leaves the button while
        // the menu is up. Once "Reload" is chosen and the menu has gone, the button on the
        // screen is not lit.
        QTest::mouseClick(more, Qt::LeftButton, {}, more->rect().center());
        QMenu *menu = bar->moreMenu();
        QTRY_VERIFY(menu->isVisible());
        QTRY_VERIFY(!more->underMouse());
        QAction *reload = menu->actions().at(1);
        QCursor::setPos(menu->mapToGlobal(menu->actionGeometry(reload).center()));
        QTRY_COMPARE(menu->activeAction(), reload);
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_VERIFY(!menu->isVisible());
        QCOMPARE(log, QStringList{QStringLiteral("reload")});
        QTRY_VERIFY(!showsStateLayer(*more));

        // Back over the button, it is lit again.
        QCursor::setPos(more->mapToGlobal(more->rect().center() + QPoint(1, 1)));
        QTRY_VERIFY(showsStateLayer(*more));
    }
};

int main(int argc, char **argv)
{
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", server.display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    TestX11Overlays test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_x11_overlays.moc"
