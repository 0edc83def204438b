/*
 * Checks the chat status bar and its banner widgets against a fixed clock: the countdown texts of
 * the reconnect and rate-limit banners, which items show for each mix of props and in what order,
 * and that setProps keeps the same child widgets while recomputing countdowns. It also covers
 * theme colours and fonts, cutting and scrolling of long messages, and the button callbacks. Every
 * widget takes its props and a current time at construction and again in setProps, so the tests
 * pass kNow or an offset from it instead of the wall clock. renderAll draws bars into images kept
 * with keepPicture and then measures pixels and geometry.
 */
#include "../support/pictures.h"
#include "logger.h"
#include "material_theme.h"
#include "widgets/chat_status_bar.h"
#include "widgets/circular_progress_indicator.h"
#include "widgets/material_button.h"
#include "widgets/max_lines_label.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLayout>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

// Registers the optional type so it can be used as a QTest data column.
Q_DECLARE_METATYPE(std::optional<QDateTime>)

using Role = MaterialTheme::ColorRole;

namespace {

// The fixed clock; every target time in the tests is an offset from it.
const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0, 0));

// For example, inMs(5500) is 5.5 seconds after kNow; a negative value gives a time in the past.
std::optional<QDateTime> inMs(qint64 ms) { return kNow.addMSecs(ms); }

// Visible items of the bar, top to bottom, by name.
QStringList shownItems(ChatStatusBar &bar)
{
    // Uses heightForWidth when it is positive, else the size hint's height, and then activates the
    // layout so the y positions are current.
    bar.resize(600, bar.heightForWidth(600) > 0 ? bar.heightForWidth(600) : bar.sizeHint().height());
    bar.layout()->activate();
    QList<std::pair<int, QString>> items;
    auto add = [&](QWidget *item, const char *name) {
        // isVisibleTo works while the bar itself is not shown; null items are skipped.
        if (item && item->isVisibleTo(&bar))
            items.append({item->y(), QString::fromLatin1(name)});
    };
    add(bar.historySpinner(), "spinner");
    add(bar.reconnectBanner(), "reconnect");
    add(bar.rateLimitBanner(), "rateLimit");
    add(bar.serverErrorBanner(), "serverError");
    add(bar.ellipsisLine(), "ellipsis");
    // Pairs sort by y first, which gives the top-to-bottom order.
    std::sort(items.begin(), items.end());
    QStringList names;
    for (const auto &item : items)
        names << item.second;
    return names;
}

// Every item on, with both callbacks set: reconnect due in 5.5s, rate limit due in 75s at attempt
// 2 of 5.
ChatStatusBar::Props allBanners()
{
    ChatStatusBar::Props props;
    props.isLoadingHistory = true;
    props.isReconnecting = true;
    props.nextReconnectTime = inMs(5500);
    props.onReconnectNow = [] {};
    props.isRateLimited = true;
    props.rateLimitRetryTime = inMs(75000);
    props.rateLimitAttempt = 2;
    props.rateLimitMaxAttempts = 5;
    props.rateLimitMessage = QStringLiteral("Rate limit exceeded");
    props.hasServerError = true;
    props.serverErrorMessage = QStringLiteral("Upstream model overloaded (HTTP 529)");
    props.onRetryAfterServerError = [] {};
    props.showBottomProgress = true;
    props.ellipsis = QStringLiteral("..");
    return props;
}

QImage render(QWidget &widget, int width)
{
    // Shown first: polishing may change fonts and with them the height.
    widget.show();
    // Activated before the resize and again after it, so the height is taken from the polished
    // fonts and the children are then placed at the final size.
    widget.layout()->activate();
    widget.resize(width, widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    widget.layout()->activate();
    QImage image(widget.size(), QImage::Format_ARGB32);
    // Filled with the surface colour so that transparent parts show the theme background.
    image.fill(MaterialTheme::color(Role::surface));
    // Only DrawChildren is given, so the widget's own window background is not painted over the
    // fill.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

} // namespace

class TestChatStatusBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconnectText_data();
    void reconnectText();
    void rateLimitHeadline_data();
    void rateLimitHeadline();
    void itemsShown_data();
    void itemsShown();
    void nothingToShowTakesNoHeight();
    void spinnerAnimatesOnlyWhileShown();
    void viewsAreKeptAndCountdownsFollowTheClock();
    void colours();
    void rateLimitMessageLine();
    void serverErrorMessageBox();
    void reconnectNowLogsThenCalls();
    void retryCallsTheLatestCallback();
    void renderAll();
};

void TestChatStatusBar::reconnectText_data()
{
    QTest::addColumn<std::optional<QDateTime>>("target");
    QTest::addColumn<QString>("text");
    // Whole seconds are truncated: 5.5s shows 5 and 1.2s shows "1 seconds". Under a second, or
    // already past, reads "now", and with no target time the countdown part is left out.
    QTest::newRow("5.5 s") << inMs(5500) << "Connection lost. Retrying in 5 seconds...";
    QTest::newRow("1.2 s") << inMs(1200) << "Connection lost. Retrying in 1 seconds...";
    QTest::newRow("0.4 s") << inMs(400) << "Connection lost. Retrying now...";
    QTest::newRow("past") << inMs(-2500) << "Connection lost. Retrying now...";
    QTest::newRow("none") << std::optional<QDateTime>() << "Connection lost.";
}

void TestChatStatusBar::reconnectText()
{
    QFETCH(std::optional<QDateTime>, target);
    QFETCH(QString, text);
    // The third argument is the current time the countdown is measured against.
    ReconnectStatusWidget banner({target, [] {}}, nullptr, kNow);
    QCOMPARE(banner.text(), text);
}

void TestChatStatusBar::rateLimitHeadline_data()
{
    QTest::addColumn<std::optional<QDateTime>>("target");
    QTest::addColumn<int>("attempt");
    QTest::addColumn<int>("maxAttempts");
    QTest::addColumn<QString>("text");
    // 75s shows 1m 15s and 60s shows 1m 0s, while 59.9s is truncated to 59s. The attempt part
    // appears even as 0/0; "now" and a missing target drop it.
    QTest::newRow("75 s") << inMs(75000) << 2 << 5 << "Rate limit exceeded. Retrying in 1m 15s... (Attempt 2/5)";
    QTest::newRow("60 s") << inMs(60000) << 1 << 3 << "Rate limit exceeded. Retrying in 1m 0s... (Attempt 1/3)";
    QTest::newRow("59.9 s") << inMs(59900) << 1 << 3 << "Rate limit exceeded. Retrying in 59s... (Attempt 1/3)";
    QTest::newRow("45 s, no numbers") << inMs(45000) << 0 << 0 << "Rate limit exceeded. Retrying in 45s... (Attempt 0/0)";
    QTest::newRow("0.9 s") << inMs(900) << 1 << 3 << "Rate limit exceeded. Retrying now...";
    QTest::newRow("passed") << inMs(-1000) << 4 << 5 << "Rate limit exceeded. Retrying now...";
    QTest::newRow("none") << std::optional<QDateTime>() << 1 << 3 << "Rate limit exceeded.";
}

void TestChatStatusBar::rateLimitHeadline()
{
    QFETCH(std::optional<QDateTime>, target);
    QFETCH(int, attempt);
    QFETCH(int, maxAttempts);
    QFETCH(QString, text);
    // The last field is the message text, empty here because only the headline is checked.
    RateLimitStatusWidget banner({target, attempt, maxAttempts, QString()}, nullptr, kNow);
    QCOMPARE(banner.headline(), text);
}

void TestChatStatusBar::itemsShown_data()
{
    QTest::addColumn<bool>("loading");
    QTest::addColumn<bool>("reconnecting");
    QTest::addColumn<bool>("withReconnectCallback");
    QTest::addColumn<bool>("rateLimited");
    QTest::addColumn<bool>("serverError");
    QTest::addColumn<bool>("withRetryCallback");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<QStringList>("shown");
    // The spinner hides while the reconnect banner shows. The reconnect banner needs its callback
    // and the server-error banner needs its retry callback, while the ellipsis line follows
    // showBottomProgress.
    QTest::newRow("loading") << true << false << false << false << false << false << false << QStringList{"spinner"};
    QTest::newRow("loading while reconnecting hides the spinner")
        << true << true << true << false << false << false << false << QStringList{"reconnect"};
    QTest::newRow("reconnecting without a callback")
        << false << true << false << false << false << false << false << QStringList{};
    QTest::newRow("reconnecting and rate-limited")
        << false << true << true << true << false << false << false << QStringList{"reconnect", "rateLimit"};
    QTest::newRow("server error without a callback")
        << false << false << false << false << true << false << true << QStringList{"ellipsis"};
    QTest::newRow("everything") << true << true << true << true << true << true << true
                                << QStringList{"reconnect", "rateLimit", "serverError", "ellipsis"};
    QTest::newRow("all but reconnecting") << true << false << false << true << true << true << true
                                          << QStringList{"spinner", "rateLimit", "serverError", "ellipsis"};
}

void TestChatStatusBar::itemsShown()
{
    QFETCH(bool, loading);
    QFETCH(bool, reconnecting);
    QFETCH(bool, withReconnectCallback);
    QFETCH(bool, rateLimited);
    QFETCH(bool, serverError);
    QFETCH(bool, withRetryCallback);
    QFETCH(bool, progress);
    QFETCH(QStringList, shown);
    ChatStatusBar::Props props;
    props.isLoadingHistory = loading;
    props.isReconnecting = reconnecting;
    if (withReconnectCallback)
        props.onReconnectNow = [] {};
    props.isRateLimited = rateLimited;
    props.hasServerError = serverError;
    if (withRetryCallback)
        props.onRetryAfterServerError = [] {};
    props.showBottomProgress = progress;
    props.ellipsis = QStringLiteral(".");

    // Built at once, and reached from an earlier build that showed everything else.
    ChatStatusBar direct(props, nullptr, kNow);
    QCOMPARE(shownItems(direct), shown);
    ChatStatusBar::Props opposite = allBanners();
    // Reaches the same props through three setProps calls: first only the spinner and ellipsis,
    // then every banner, then the row's props. The items must hide and show correctly after both
    // earlier states.
    ChatStatusBar rebuilt({}, nullptr, kNow);
    ChatStatusBar::Props first;
    first.isLoadingHistory = true;
    first.showBottomProgress = true;
    rebuilt.setProps(first, kNow);
    rebuilt.setProps(opposite, kNow);
    rebuilt.setProps(props, kNow);
    QCOMPARE(shownItems(rebuilt), shown);
}

void TestChatStatusBar::nothingToShowTakesNoHeight()
{
    ChatStatusBar bar({}, nullptr, kNow);
    // Empty props give a height of 0, and hiding every item later brings it back to 0.
    QCOMPARE(bar.sizeHint().height(), 0);
    bar.setProps(allBanners(), kNow);
    QVERIFY(bar.sizeHint().height() > 0);
    bar.setProps({}, kNow);
    QCOMPARE(bar.sizeHint().height(), 0);
}

void TestChatStatusBar::spinnerAnimatesOnlyWhileShown()
{
    ChatStatusBar::Props loading;
    loading.isLoadingHistory = true;
    ChatStatusBar bar(loading, nullptr, kNow);
    bar.show();
    // The indicator sits inside the history spinner item.
    auto *spinner = bar.historySpinner()->findChild<CircularProgressIndicator *>();
    QVERIFY(spinner);
    QVERIFY(spinner->isAnimating());
    bar.setProps({}, kNow);
    QVERIFY(!spinner->isAnimating());
    bar.setProps(loading, kNow);
    // The same indicator instance is reused when loading starts again.
    QCOMPARE(bar.historySpinner()->findChild<CircularProgressIndicator *>(), spinner);
    QVERIFY(spinner->isAnimating());
    // Hiding the bar stops the animation even though the props still ask for loading.
    bar.hide();
    QVERIFY(!spinner->isAnimating());
}

void TestChatStatusBar::viewsAreKeptAndCountdownsFollowTheClock()
{
    ChatStatusBar bar(allBanners(), nullptr, kNow);
    ReconnectStatusWidget *reconnect = bar.reconnectBanner();
    RateLimitStatusWidget *rateLimit = bar.rateLimitBanner();
    QLabel *ellipsis = bar.ellipsisLine();
    QCOMPARE(reconnect->text(), QStringLiteral("Connection lost. Retrying in 5 seconds..."));

    ChatStatusBar::Props later = allBanners();
    later.ellipsis = QStringLiteral("...");
    // One second later, 5.5s becomes 4.5s, which shows 4, and 75s becomes 74s, which shows 1m 14s,
    // all without new widgets.
    bar.setProps(later, kNow.addMSecs(1000));
    QCOMPARE(bar.reconnectBanner(), reconnect);
    QCOMPARE(bar.rateLimitBanner(), rateLimit);
    QCOMPARE(bar.ellipsisLine(), ellipsis);
    QCOMPARE(reconnect->text(), QStringLiteral("Connection lost. Retrying in 4 seconds..."));
    QCOMPARE(rateLimit->headline(), QStringLiteral("Rate limit exceeded. Retrying in 1m 14s... (Attempt 2/5)"));
    QCOMPARE(ellipsis->text(), QStringLiteral("..."));
    QCOMPARE(ellipsis->font().family(), MaterialTheme::monospaceFamily());

    // Six seconds later the reconnect target has passed, so the text reads "now".
    bar.setProps(later, kNow.addMSecs(6000));
    QCOMPARE(reconnect->text(), QStringLiteral("Connection lost. Retrying now..."));
}

void TestChatStatusBar::colours()
{
    ChatStatusBar bar(allBanners(), nullptr, kNow);
    QCOMPARE(bar.reconnectBanner()->backgroundColor(), MaterialTheme::color(Role::tertiaryContainer));
    QCOMPARE(bar.rateLimitBanner()->backgroundColor(), MaterialTheme::color(Role::errorContainer));
    QCOMPARE(bar.serverErrorBanner()->backgroundColor(), MaterialTheme::color(Role::errorContainer));

    const QLabel *reconnectLabel = bar.reconnectBanner()->findChild<QLabel *>();
    QCOMPARE(reconnectLabel->palette().color(QPalette::WindowText), MaterialTheme::color(Role::onTertiaryContainer));
    QCOMPARE(reconnectLabel->font(), MaterialTheme::font(MaterialTheme::TextRole::labelLarge));

    const MaxLinesLabel *message = bar.rateLimitBanner()->messageLabel();
    // The second argument gives the same colour at 0.8 opacity.
    QCOMPARE(message->color(), MaterialTheme::color(Role::onErrorContainer, 0.8));
    QVERIFY(message->font().italic());
    // Only the pixel size is compared, since the message font is italic and so differs from the
    // theme font.
    QCOMPARE(MaterialTheme::pixelSize(message->font()), MaterialTheme::pixelSize(MaterialTheme::font(MaterialTheme::TextRole::labelSmall)));

    const QTextEdit *errorText = bar.serverErrorBanner()->messageView();
    QCOMPARE(errorText->palette().color(QPalette::Text), MaterialTheme::color(Role::onErrorContainer, 0.8));
    QVERIFY(errorText->font().italic());
}

void TestChatStatusBar::rateLimitMessageLine()
{
    RateLimitStatusWidget banner({inMs(30000), 1, 3, QStringLiteral("Rate limit exceeded")}, nullptr, kNow);
    banner.resize(500, 100);
    QVERIFY(banner.messageLabel()->isVisibleTo(&banner));
    // visibleLines(width) returns the lines as they would be drawn at that width.
    QCOMPARE(banner.messageLabel()->visibleLines(400), QStringList{QStringLiteral("Rate limit exceeded")});

    // A long text keeps two lines, the second cut with an ellipsis.
    QString longText;
    // Forty words make the text wrap to more than two lines at a width of 300.
    for (int i = 0; i < 40; ++i)
        longText += QStringLiteral("word%1 ").arg(i);
    banner.setProps({inMs(30000), 1, 3, longText}, kNow);
    const QStringList lines = banner.messageLabel()->visibleLines(300);
    QCOMPARE(lines.size(), 2);
    // U+2026 is the horizontal ellipsis character.
    QVERIFY2(lines.last().endsWith(QChar(0x2026)), qPrintable(lines.last()));
    QVERIFY(lines.first().startsWith(QStringLiteral("word0 word1")));

    // An empty message hides the label.
    banner.setProps({inMs(30000), 1, 3, QString()}, kNow);
    QVERIFY(!banner.messageLabel()->isVisibleTo(&banner));
}

void TestChatStatusBar::serverErrorMessageBox()
{
    // An empty message shows only the title, with the message view hidden.
    ServerErrorStatusWidget banner({QString(), [] {}});
    QCOMPARE(banner.title(), QStringLiteral("Server error occurred."));
    QVERIFY(!banner.messageView()->isVisibleTo(&banner));
    QCOMPARE(banner.retryButton()->text(), QStringLiteral("Retry"));

    banner.setProps({QStringLiteral("short"), [] {}});
    banner.resize(600, banner.heightForWidth(600) > 0 ? banner.heightForWidth(600) : banner.sizeHint().height());
    banner.show();
    QVERIFY(banner.messageView()->isVisibleTo(&banner));
    // A short message stays below the maximum height of the view.
    QVERIFY(banner.messageView()->height() < ServerErrorStatusWidget::messageMaxHeight);
    QVERIFY(banner.messageView()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(banner.messageView()->isReadOnly());

    QString longText;
    // Two hundred lines exceed the maximum, so the view is capped and scrolls.
    for (int i = 0; i < 200; ++i)
        longText += QStringLiteral("line %1 of a long stack trace\n").arg(i);
    banner.setProps({longText, [] {}});
    banner.resize(600, 400);
    banner.layout()->activate();
    // Polled because the view's height can settle only after pending layout events are handled.
    QTRY_COMPARE(banner.messageView()->height(), ServerErrorStatusWidget::messageMaxHeight);
    QVERIFY(banner.messageView()->verticalScrollBar()->maximum() > 0);
    // The view holds the full text, uncut, and it can be copied through the clipboard.
    QCOMPARE(banner.messageView()->toPlainText(), longText);
    banner.messageView()->selectAll();
    banner.messageView()->copy();
    QVERIFY(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("line 0 of a long stack trace\nline 1")));
}

void TestChatStatusBar::reconnectNowLogsThenCalls()
{
    // Making the temporary folder current lets the logger create its file there; the test moves
    // out of it at the end.
    QTemporaryDir dir;
    QVERIFY(QDir::setCurrent(dir.path()));
    AppLogger::resetForTesting();
    // Runs the logger's initialization coroutine to completion before going on.
    QCoro::waitFor(AppLogger::initialize());
    QVERIFY(AppLogger::getLogFilePath());

    int calls = 0;
    QString logAtCall;
    // The callback reads the log file while it runs, which proves the log line was written before
    // the callback was called.
    ReconnectStatusWidget banner({inMs(3000), [&] {
                                      ++calls;
                                      QFile file(*AppLogger::getLogFilePath());
                                      QVERIFY(file.open(QIODevice::ReadOnly));
                                      logAtCall = QString::fromUtf8(file.readAll());
                                  }},
                                 nullptr, kNow);
    QCOMPARE(banner.reconnectButton()->text(), QStringLiteral("Reconnect Now"));
    QCOMPARE(banner.reconnectButton()->kind(), MaterialButton::Kind::elevated);
    QTest::mouseClick(banner.reconnectButton(), Qt::LeftButton);
    QCOMPARE(calls, 1);
    QVERIFY2(logAtCall.contains(QStringLiteral("[WS] User pressed 'Reconnect Now' button")), qPrintable(logAtCall));
    AppLogger::resetForTesting();
    // Leaves the folder before QTemporaryDir removes it.
    QDir::setCurrent(QDir::tempPath());
}

void TestChatStatusBar::retryCallsTheLatestCallback()
{
    QStringList calls;
    ChatStatusBar::Props props = allBanners();
    // This callback is given at construction and then replaced through setProps.
    props.onRetryAfterServerError = [&] { calls << QStringLiteral("first"); };
    ChatStatusBar bar(props, nullptr, kNow);
    props.onRetryAfterServerError = [&] { calls << QStringLiteral("second"); };
    props.onReconnectNow = [&] { calls << QStringLiteral("reconnect"); };
    bar.setProps(props, kNow);
    QTest::mouseClick(bar.serverErrorBanner()->retryButton(), Qt::LeftButton);
    QTest::mouseClick(bar.reconnectBanner()->reconnectButton(), Qt::LeftButton);
    // Only the replacement is called, so the banners use the latest props.
    QCOMPARE(calls, (QStringList{"second", "reconnect"}));
}

void TestChatStatusBar::renderAll()
{
    ChatStatusBar bar(allBanners(), nullptr, kNow);
    const QImage image = render(bar, 720);
    // With every item stacked, the bar is taller than 150 pixels.
    QVERIFY(image.height() > 150);
    QVERIFY(keepPicture(image, QStringLiteral("chat_status_bar.png")));

    // The banner colours fill the banners edge to edge.
    const QPoint reconnectCorner = bar.reconnectBanner()->geometry().topLeft() + QPoint(1, 1);
    QCOMPARE(image.pixelColor(reconnectCorner).rgb(), MaterialTheme::color(Role::tertiaryContainer).rgb());
    const QPoint errorCorner = bar.serverErrorBanner()->geometry().bottomRight() - QPoint(1, 1);
    QCOMPARE(image.pixelColor(errorCorner).rgb(), MaterialTheme::color(Role::errorContainer).rgb());

    ChatStatusBar::Props loading;
    loading.isLoadingHistory = true;
    loading.showBottomProgress = true;
    loading.ellipsis = QStringLiteral("...");
    ChatStatusBar spinnerBar(loading, nullptr, kNow);
    const QImage spinnerImage = render(spinnerBar, 720);
    // A 36-pixel spinner plus 16 pixels of padding gives a 52-pixel line.
    QCOMPARE(spinnerBar.historySpinner()->height(), 36 + 16);
    // Banner frames: 8 above and below a 40 high button.
    QCOMPARE(bar.reconnectBanner()->height(), 56);
    // geometry().right() is inclusive, so a 16-pixel right margin in a 720-wide bar puts it at
    // 703.
    QCOMPARE(bar.reconnectBanner()->reconnectButton()->geometry().right(), 720 - 16 - 1);
    QVERIFY(keepPicture(spinnerImage, QStringLiteral("chat_status_bar_loading.png")));
    // The history spinner is drawn in the middle of its line.
    const QRect spinnerLine = spinnerBar.historySpinner()->geometry();
    // The line's top-left pixel serves as the background colour when the drawn spinner is
    // measured.
    const QRect spinnerInk =
        inkBounds(spinnerImage, spinnerLine, spinnerImage.pixelColor(spinnerLine.left(), spinnerLine.top()));
    QVERIFY(!spinnerInk.isEmpty());
    // A 38 by 38 box centred on the line leaves one pixel of slack on each side of the 36-pixel
    // spinner.
    QRect middle(0, 0, 36 + 2, 36 + 2);
    middle.moveCenter(spinnerLine.center());
    QVERIFY(middle.contains(spinnerInk));

    // Long texts in a narrow column: the rate-limit text cut after two lines, the error text in
    // its 140 high scrolling box.
    ChatStatusBar::Props longTexts = allBanners();
    longTexts.rateLimitMessage = QStringLiteral("Too many requests were sent in a short time; the service waits before "
                                                "it tries again and will retry the request by itself several times");
    QString trace;
    for (int i = 0; i < 30; ++i)
        trace += QStringLiteral("at frame %1 of the failing request handler\n").arg(i);
    longTexts.serverErrorMessage = trace;
    ChatStatusBar narrow(longTexts, nullptr, kNow);
    const QImage narrowImage = render(narrow, 420);
    QCOMPARE(narrow.serverErrorBanner()->messageView()->height(), ServerErrorStatusWidget::messageMaxHeight);
    // Wrapped texts get all the height they need and the banners follow each other without gaps.
    const QList<QWidget *> stack{narrow.reconnectBanner(), narrow.rateLimitBanner(), narrow.serverErrorBanner(),
                                 narrow.ellipsisLine()};
    // Each item must start right under the one before it, with no gap, and must be at least as
    // tall as its heightForWidth asks.
    for (qsizetype i = 0; i < stack.size(); ++i) {
        if (i > 0)
            QCOMPARE(stack[i]->y(), stack[i - 1]->geometry().bottom() + 1);
        if (stack[i]->hasHeightForWidth())
            QVERIFY(stack[i]->height() >= stack[i]->heightForWidth(stack[i]->width()));
    }
    QLabel *headline = narrow.rateLimitBanner()->findChild<QLabel *>();
    QVERIFY(headline->height() >= headline->heightForWidth(headline->width()));
    // The bar ends exactly at the bottom of the ellipsis line.
    QCOMPARE(narrow.height(), narrow.ellipsisLine()->geometry().bottom() + 1);
    QCOMPARE(narrow.rateLimitBanner()->messageLabel()->visibleLines(narrow.rateLimitBanner()->messageLabel()->width()).size(), 2);
    QVERIFY(keepPicture(narrowImage, QStringLiteral("chat_status_bar_long.png")));
}

// Generates the test program's main function for this class.
QTEST_MAIN(TestChatStatusBar)
#include "test_chat_status_bar.moc"
