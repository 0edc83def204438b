/*
 * Checks that NotificationService shows coloured message bars through the MessageBarHost that
 * MessageBarHost::of returns for a widget, and that it opens a logs dialog. The checks read the
 * host's state, its signals and pixels grabbed from a real, exposed window. init gives each test a
 * fresh 800 by 700 window and a reset logger. cleanup destroys the window and, when a test used a
 * temporary working directory, leaves that directory before removing it. Dialog tests run showLogs
 * to completion with QCoro::waitFor, then find the dialog and its "dialogBarrier" by object name
 * under the window.
 */
#include "../support/card_pixels.h"
#include "../support/pictures.h"
#include "logger.h"
#include "material_theme.h"
#include "services/notification_service.h"
#include "widgets/material_button.h"
#include "widgets/message_bar_host.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

using Role = MaterialTheme::ColorRole;

namespace {

// findChild searches recursively, so a dialog opened for a child widget is still found; it returns
// null when no dialog is open, which is why callers QVERIFY it first.
QDialog *logsDialog(QWidget &window) { return window.findChild<QDialog *>(QStringLiteral("logsDialog")); }

// The texts come in findChildren order, and QStringList comparison is ordered, so callers also
// check the button order.
QStringList buttonTexts(QDialog *dialog)
{
    QStringList texts;
    for (const MaterialButton *button : dialog->findChildren<MaterialButton *>())
        texts << button->text();
    return texts;
}

} // namespace

// QTEST_MAIN runs each private slot with init before it and cleanup after it; bars runs once per
// row of bars_data.
class TestNotificationService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void bars_data();
    void bars();
    void barFloatsOverTheBottomOfTheWindow();
    void barsWaitTheirTurn();
    void barsGoAwayByTheirTimer();
    void noContextShowsNothing();
    void dialogWithoutLogFile();
    void dialogWithLogFileCopiesItsPath();
    void pressOutsideClosesTheDialog();
    void noContextOpensNoDialog();

private:
    // Widgets created as its children, including any bar host, die with it in cleanup, so nothing
    // carries over between tests.
    std::unique_ptr<QWidget> _window;
    // Only the log-file test sets this, and its presence tells cleanup that the working directory
    // points into it.
    std::unique_ptr<QTemporaryDir> _dir;
};

// The window must be exposed before any test grabs pixels from it.
void TestNotificationService::init()
{
    _window = std::make_unique<QWidget>();
    _window->resize(800, 700);
    _window->show();
    QVERIFY(QTest::qWaitForWindowExposed(_window.get()));
    // Resetting the logger lets dialogWithoutLogFile see no log file left by an earlier test.
    AppLogger::resetForTesting();
}

void TestNotificationService::cleanup()
{
    _window.reset();
    AppLogger::resetForTesting();
    if (_dir) {
        // The working directory moves to the system temp path first, so the directory being
        // removed is no longer current.
        QDir::setCurrent(QDir::tempPath());
        _dir.reset();
    }
}

// kind selects the branch in bars(): 0 is showError, 1 is showSuccess, and 2 is showInfo. showInfo
// takes no text, so that row's text is the message the service shows by itself.
void TestNotificationService::bars_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<QColor>("foreground");
    QTest::newRow("error") << 0 << "Failed to save note: 500" << MaterialTheme::color(Role::errorContainer)
                           << MaterialTheme::color(Role::onErrorContainer);
    QTest::newRow("success") << 1 << "Note saved" << QColor::fromRgba(0xFF43A047) << MaterialTheme::color(Role::onPrimary);
    QTest::newRow("info") << 2 << "Log file path copied to clipboard" << QColor::fromRgba(0xFFEEEEEE)
                          << MaterialTheme::color(Role::onSecondaryContainer);
}

void TestNotificationService::bars()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QColor, background);
    QFETCH(QColor, foreground);
    // A child widget is used as the context, so the test shows that the host found from a
    // descendant becomes visible.
    QWidget *context = new QWidget(_window.get());
    if (kind == 0)
        NotificationService::showError(context, text);
    else if (kind == 1)
        NotificationService::showSuccess(context, text);
    else
        NotificationService::showInfo(context);
    MessageBarHost *host = MessageBarHost::of(context);
    QVERIFY(host->isVisible());
    QVERIFY(host->currentMessageBar());
    const MessageBar &bar = *host->currentMessageBar();
    QCOMPARE(bar.text, text);
    QCOMPARE(bar.background, background);
    QCOMPARE(bar.foreground, foreground);
    // All three kinds expect the same 4000 ms duration.
    QCOMPARE(bar.duration, std::chrono::milliseconds(4000));
    // The bar's time runs once it has faded in; a coarse timer may run up to 5 % late.
    QTRY_COMPARE(host->opacity(), 1.0);
    // The window is (3000, 4200]: 4200 is 4000 ms plus 5 %, and more than 3000 shows the countdown
    // began only after the fade-in.
    QVERIFY2(host->remainingTime() > 3000 && host->remainingTime() <= 4200, qPrintable(QString::number(host->remainingTime())));
    const QLabel *label = host->findChild<QLabel *>();
    QCOMPARE(label->text(), text);
    QCOMPARE(label->palette().color(QPalette::WindowText), foreground);

    // What is drawn: the bar's colour inside it, the window's outside.
    const QImage image = _window->grab().toImage();
    const QRect barRect = host->barGeometry();
    // A pixel 3 px inside the bar's left edge must match the bar colour exactly in RGB. A pixel 12
    // px left of the bar, which is x = 4 given the 16 px margin, must not, so the bar does not
    // fill the window.
    QCOMPARE(image.pixelColor(barRect.left() + 3, barRect.center().y()).rgb(), background.rgb());
    QVERIFY(image.pixelColor(barRect.left() - 12, barRect.center().y()).rgb() != background.rgb());
}

void TestNotificationService::barFloatsOverTheBottomOfTheWindow()
{
    NotificationService::showSuccess(_window.get(), QStringLiteral("Renamed to \"Plans\""));
    MessageBarHost *host = MessageBarHost::of(_window.get());
    QRect bar = host->barGeometry();
    // The margin is 16 px on the left, right and bottom: at 800 px wide the bar ends at x 783, and
    // 783 + 1 = 784 = 800 − 16.
    QCOMPARE(bar.left(), 16);
    QCOMPARE(_window->width() - (bar.right() + 1), 16);
    QCOMPARE(_window->height() - (bar.bottom() + 1), 16);
    QVERIFY(bar.height() >= 48);

    // Follows the window when it is resized.
    _window->resize(500, 400);
    // QTRY is used because the host adapts to the new size through the event loop; at 500 px wide
    // the right edge must reach 484.
    QTRY_COMPARE(host->barGeometry().right() + 1, 500 - 16);
    bar = host->barGeometry();
    QCOMPARE(400 - (bar.bottom() + 1), 16);

    // A view added to the window later does not cover the bar.
    auto *later = new QWidget(_window.get());
    later->setGeometry(_window->rect());
    later->show();
    // later covers the whole window, yet childAt at the bar's centre is not later, so the host
    // stays above siblings added after it.
    QVERIFY(_window->childAt(bar.center()) != later);

    // Full opacity is awaited so the grabbed colours equal the bar's colour rather than a blend.
    QTRY_COMPARE(host->opacity(), 1.0);
    const QImage image = _window->grab().toImage();
    QVERIFY(keepPicture(image, QStringLiteral("message_bar.png")));
    // Drawn over the later view, and only where the bar is.
    const QRgb background = host->currentMessageBar()->background.rgb();
    QCOMPARE(image.pixelColor(bar.left() + 3, bar.center().y()).rgb(), background);
    // Points 4 px above and 4 px left of the bar must show something else, so the bar is drawn
    // only within its geometry.
    QVERIFY(image.pixelColor(bar.left() + 3, bar.top() - 4).rgb() != background);
    QVERIFY(image.pixelColor(bar.left() - 4, bar.center().y()).rgb() != background);
}

void TestNotificationService::barsWaitTheirTurn()
{
    NotificationService::showError(_window.get(), QStringLiteral("first"));
    NotificationService::showError(_window.get(), QStringLiteral("second"));
    MessageBarHost *host = MessageBarHost::of(_window.get());
    QCOMPARE(host->currentMessageBar()->text, QStringLiteral("first"));
    // The second call does not replace the first bar; it waits in the queue.
    QCOMPARE(host->queuedCount(), 1);
    QSignalSpy hidden(host, &MessageBarHost::messageBarHidden);
    // Hiding starts a fade, which is why the next line still sees "first".
    host->hideCurrentMessageBar();
    // It fades out first; the second bar waits until the first has gone.
    QCOMPARE(host->currentMessageBar()->text, QStringLiteral("first"));
    QTRY_COMPARE(hidden.count(), 1);
    // The signal's first argument is the hidden bar's text.
    QCOMPARE(hidden.at(0).at(0).toString(), QStringLiteral("first"));
    QCOMPARE(host->currentMessageBar()->text, QStringLiteral("second"));
    QCOMPARE(host->queuedCount(), 0);
    // The second bar starts with its own full duration rather than what was left of the first.
    QVERIFY(host->remainingTime() > 3000);
    host->hideCurrentMessageBar();
    QTRY_VERIFY(!host->currentMessageBar());
    // Once the queue is empty and the last bar has gone, the host hides itself.
    QVERIFY(!host->isVisible());
    QCOMPARE(hidden.count(), 2);
}

void TestNotificationService::barsGoAwayByTheirTimer()
{
    MessageBarHost *host = MessageBarHost::of(_window.get());
    QSignalSpy shown(host, &MessageBarHost::messageBarShown);
    QSignalSpy hidden(host, &MessageBarHost::messageBarHidden);
    // 40 ms durations let both bars expire well inside QTRY's default five-second wait, with no
    // call to hideCurrentMessageBar.
    host->showMessageBar({QStringLiteral("one"), Qt::red, Qt::white, std::chrono::milliseconds(40)});
    host->showMessageBar({QStringLiteral("two"), Qt::red, Qt::white, std::chrono::milliseconds(40)});
    QTRY_COMPARE(hidden.count(), 2);
    QCOMPARE(shown.count(), 2);
    // The second shown signal carries "two", so the timer alone advanced the queue.
    QCOMPARE(shown.at(1).at(0).toString(), QStringLiteral("two"));
    QVERIFY(!host->currentMessageBar());
    QVERIFY(!host->isVisible());
}

void TestNotificationService::noContextShowsNothing()
{
    NotificationService::showError(nullptr, QStringLiteral("gone"));
    NotificationService::showSuccess(nullptr, QStringLiteral("gone"));
    NotificationService::showInfo(nullptr);
    // No host appears under the window after all three calls with a null context.
    QVERIFY(!_window->findChild<MessageBarHost *>());
}

void TestNotificationService::dialogWithoutLogFile()
{
    QWidget *context = new QWidget(_window.get());
    // waitFor spins an event loop until the coroutine ends, so the dialog exists when the call
    // returns.
    QCoro::waitFor(NotificationService::showLogs(context));
    QDialog *dialog = logsDialog(*_window);
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("logsTitle"))->text(), QStringLiteral("Application Logs"));
    const QLabel *location = dialog->findChild<QLabel *>(QStringLiteral("logsLocation"));
    QCOMPARE(location->text(), QStringLiteral("macOS: Logs stored in ~/Library/Logs/"));
    QVERIFY(location->font().italic());
    const QPlainTextEdit *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("logText"));
    // With the logger reset in init, the text area shows this placeholder and the dialog offers
    // only Close.
    QCOMPARE(text->toPlainText(), QStringLiteral("Log file not available"));
    QVERIFY(text->isReadOnly());
    QVERIFY(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QCOMPARE(text->font().family(), MaterialTheme::monospaceFamily());
    QCOMPARE(buttonTexts(dialog), QStringList{QStringLiteral("Close")});

    // The QPointer becomes null only when the dialog is deleted, so the checks below prove that
    // Close destroys the dialog and removes the barrier as well.
    QPointer<QDialog> guard(dialog);
    QTest::mouseClick(dialog->findChild<MaterialButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
    QTRY_VERIFY(!guard);
    QTRY_VERIFY(!_window->findChild<QWidget *>(QStringLiteral("dialogBarrier")));
}

void TestNotificationService::dialogWithLogFileCopiesItsPath()
{
    _dir = std::make_unique<QTemporaryDir>();
    // The working directory switches before initialize, so anything the logger creates relative to
    // it lands in the directory that cleanup removes.
    QVERIFY(QDir::setCurrent(_dir->path()));
    QCoro::waitFor(AppLogger::initialize());
    for (int i = 0; i < 300; ++i)
        AppLogger::info(QStringLiteral("line %1").arg(i));
    const QString path = *AppLogger::getLogFilePath();

    QCoro::waitFor(NotificationService::showLogs(_window.get()));
    QDialog *dialog = logsDialog(*_window);
    QVERIFY(dialog);
    const QPlainTextEdit *text = dialog->findChild<QPlainTextEdit *>(QStringLiteral("logText"));
    const QString shown = text->toPlainText();
    // The test never logs "User requested logs view" itself, so the text comes from showLogs.
    // Together with the next two checks, it shows the dialog holds a recent tail of the 300 lines
    // rather than the whole file.
    QVERIFY2(shown.contains(QStringLiteral("User requested logs view")), qPrintable(shown.right(200)));
    QVERIFY(!shown.contains(QStringLiteral("line 50\n")));
    QVERIFY(shown.contains(QStringLiteral("line 299")));
    // The extra parentheses stop the braced list's comma from splitting the macro's arguments.
    QCOMPARE(buttonTexts(dialog), (QStringList{QStringLiteral("Copy Path"), QStringLiteral("Close")}));

    // The log scrolls inside its 400 high box; the dialog keeps its size.
    QTRY_VERIFY(text->verticalScrollBar()->maximum() > 0);
    QCOMPARE(text->parentWidget()->height(), 400);
    // With the 800 px window, the dialog is 720 px wide.
    QVERIFY(dialog->width() == _window->width() - 80);

    // Lines logged while the dialog is open are not added to it.
    AppLogger::info(QStringLiteral("after opening"));
    // The dialog shows a snapshot taken when it opened, so a later log line leaves it unchanged.
    QCOMPARE(text->toPlainText(), shown);

    // Enter presses no button of its own accord.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The clipboard is preset to "before": if Return triggered Copy Path the clipboard would
    // change, and if it triggered Close the dialog would hide.
    QTest::keyClick(dialog, Qt::Key_Return);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    QVERIFY(dialog->isVisible());

    QTest::mouseClick(dialog->findChild<MaterialButton *>(QStringLiteral("copyPathButton")), Qt::LeftButton);
    // Copying puts the logger's own path on the clipboard, shows the info bar on the window's host
    // and leaves the dialog open.
    QCOMPARE(QGuiApplication::clipboard()->text(), path);
    MessageBarHost *host = MessageBarHost::of(_window.get());
    QVERIFY(host->currentMessageBar());
    QCOMPARE(host->currentMessageBar()->text, QStringLiteral("Log file path copied to clipboard"));
    QVERIFY(dialog->isVisible());

    const QImage image = dialog->grab().toImage();
    QVERIFY(keepPicture(image, QStringLiteral("logs_dialog.png")));
    // The log's lines are drawn inside its box, and the buttons stand below it.
    const QWidget *viewport = text->viewport();
    const QRect lines(viewport->mapTo(dialog, QPoint(0, 0)), viewport->size());
    // The background colour is sampled 2 px inside the viewport's bottom-right corner; the ink
    // must span over half the viewport's height.
    const QRect ink = inkBounds(image, lines, image.pixelColor(lines.bottomRight() - QPoint(2, 2)));
    QVERIFY(!ink.isEmpty());
    QVERIFY(ink.height() > lines.height() / 2);
    const QRect box(text->parentWidget()->mapTo(dialog, QPoint(0, 0)), text->parentWidget()->size());
    for (const char *name : {"copyPathButton", "closeButton"}) {
        const QWidget *button = dialog->findChild<MaterialButton *>(QLatin1String(name));
        const QRect buttonRect(button->mapTo(dialog, QPoint(0, 0)), button->size());
        // Each button must sit wholly below the text box and wholly inside the dialog.
        QVERIFY(buttonRect.top() > box.bottom());
        QVERIFY(dialog->rect().contains(buttonRect));
    }
    // The card is drawn in the window over the dimmed window: its rounded corners show what is
    // under them with or without a compositor.
    const QRect card(_window->mapFromGlobal(dialog->mapToGlobal(QPoint(0, 0))), dialog->size());
    const QString fault = roundedCardFault(_window->grab().toImage(), card, MaterialTheme::color(Role::surface));
    // roundedCardFault returns an empty string when the card passes and otherwise a message, which
    // is printed on failure.
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestNotificationService::pressOutsideClosesTheDialog()
{
    QCoro::waitFor(NotificationService::showLogs(_window.get()));
    QPointer<QDialog> dialog = logsDialog(*_window);
    QVERIFY(dialog);
    QWidget *barrier = _window->findChild<QWidget *>(QStringLiteral("dialogBarrier"));
    QVERIFY(barrier);
    // The barrier covers the whole window, so a press at (5, 5) near its corner lands outside the
    // card and must destroy the dialog.
    QCOMPARE(barrier->geometry(), _window->rect());
    QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
    QTRY_VERIFY(!dialog);
}

void TestNotificationService::noContextOpensNoDialog()
{
    QPointer<QWidget> context = new QWidget(_window.get());
    // The context is deleted first, so showLogs receives a null pointer through the QPointer.
    delete context.data();
    QCoro::waitFor(NotificationService::showLogs(context));
    // A dialog with no parent would be top-level, so every top-level widget is checked as well as
    // the window's children.
    for (QWidget *widget : QApplication::topLevelWidgets())
        QVERIFY(widget->objectName() != QStringLiteral("logsDialog"));
    QVERIFY(!_window->findChild<QWidget *>(QStringLiteral("dialogBarrier")));
}

QTEST_MAIN(TestNotificationService)
#include "test_notification_service.moc"
