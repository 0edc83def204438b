// What a tapped link means: the note-link test, note path resolution, and
// the handler that opens notes or hands links to the system.
#include "../support/log_capture.h"
#include "services/link_handler_service.h"
#include "services/url_opener.h"
#include "utils/url_utils.h"

#include <QCoroTask>
#include <QTest>

namespace {

// Records what would be opened instead of opening it.
class RecordingOpener : public UrlOpener {
public:
    // The URL is recorded before the throw, so a test can tell whether the handler asked at all,
    // even when asking fails.
    QCoro::Task<bool> canOpen(QUrl url) override
    {
        asked.push_back(url);
        // Thrown inside the coroutine, so it reaches the handler when the task is awaited, as a
        // failure of the platform would.
        if (throwOnAsk)
            throw std::runtime_error("platform channel closed");
        co_return openable;
    }
    QCoro::Task<bool> open(QUrl url) override
    {
        opened.push_back(url);
        co_return true;
    }

    // Set by each test before calling the handler; canOpen reports it as its answer.
    bool openable = true;
    bool throwOnAsk = false;
    QList<QUrl> asked;
    QList<QUrl> opened;
};

} // namespace

class TestLinkHandler : public QObject {
    Q_OBJECT

    std::shared_ptr<RecordingOpener> opener;
    QStringList errors;
    // Gathers the messages the handler would show, so tests can compare them with what they
    // expect.
    LinkHandlerService::ShowError showError = [this](const QString &message) { errors.push_back(message); };

private Q_SLOTS:
    // Each test gets a fresh opener installed as the current one, so URLs and settings do not
    // carry over between tests.
    void init()
    {
        opener = std::make_shared<RecordingOpener>();
        UrlOpener::setCurrent(opener);
        errors.clear();
    }
    // Removes the opener again so that no test runs against one left over from another.
    void cleanup() { UrlOpener::setCurrent(nullptr); }

    void isUrlTest_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("url");
        QTest::newRow("https") << "https://example.com" << true;
        QTest::newRow("http") << "http://example.com/a.md" << true;
        QTest::newRow("capitals") << "HTTPS://example.com" << false;
        QTest::newRow("ftp") << "ftp://example.com" << false;
        QTest::newRow("note") << "notes.md" << false;
    }
    void isUrlTest()
    {
        QFETCH(QString, text);
        QFETCH(bool, url);
        QCOMPARE(isUrl(text), url);
    }

    void noteLinkTest_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("note");
        // The rows pin the current answers, including those that depend on letter case ("tel"
        // against "Mailto", ".txt" against ".TXT") or on a folder ("page.html" against
        // "docs/page.html").
        QTest::newRow("md") << "plan.md" << true;
        QTest::newRow("MD in capitals") << "Plan.MD" << true;
        QTest::newRow("md in a folder") << "docs/plan.md" << true;
        QTest::newRow("web address ending in .md") << "https://example.com/readme.md" << true;
        QTest::newRow("web address") << "https://example.com/page" << false;
        QTest::newRow("any scheme") << "ftp://host/file.txt" << false;
        QTest::newRow("mailto") << "mailto:ann@example.com" << false;
        QTest::newRow("tel") << "tel:+123" << false;
        QTest::newRow("Mailto in capitals has no dot rule left") << "Mailto:ann" << true;
        QTest::newRow("no dot") << "plan" << true;
        QTest::newRow("anchor") << "#top" << true;
        QTest::newRow("txt") << "notes.txt" << true;
        QTest::newRow("TXT in capitals") << "notes.TXT" << false;
        QTest::newRow("html") << "page.html" << false;
        QTest::newRow("html in a folder") << "docs/page.html" << true;
    }
    void noteLinkTest()
    {
        QFETCH(QString, target);
        QFETCH(bool, note);
        QCOMPARE(isLocalNoteLink(target), note);
    }

    // A present openNote sets the base folder to the note's own folder and the folder column is
    // ignored; without it, the folder column is used, with "." standing for the root.
    void resolution_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<std::optional<QString>>("openNote");
        QTest::addColumn<QString>("resolved");
        const std::optional<QString> none;
        QTest::newRow("root: bare") << "plan.md" << "." << none << "plan.md";
        QTest::newRow("root: ./") << "./plan.md" << "." << none << "plan.md";
        // At the root a single "../" is dropped, while "../../" leaves one "../" in the result.
        QTest::newRow("root: ../") << "../plan.md" << "." << none << "plan.md";
        QTest::newRow("root: ../../ loses one") << "../../plan.md" << "." << none << "../plan.md";
        QTest::newRow("root: sub") << "sub/plan.md" << "." << none << "sub/plan.md";
        // At the root the path is only stripped of "./", but under a folder "sub/../plan.md" is
        // collapsed to "projects/plan.md".
        QTest::newRow("root: not normalised") << "./a/../b.md" << "." << none << "a/../b.md";
        QTest::newRow("root: absolute") << "/plan.md" << "." << none << "/plan.md";
        QTest::newRow("folder: bare") << "plan.md" << "projects" << none << "projects/plan.md";
        QTest::newRow("folder: ./") << "./plan.md" << "projects" << none << "projects/plan.md";
        QTest::newRow("folder: ../") << "../plan.md" << "projects" << none << "plan.md";
        QTest::newRow("folder: ../../") << "../../plan.md" << "projects" << none << "../plan.md";
        QTest::newRow("folder: normalised") << "sub/../plan.md" << "projects" << none << "projects/plan.md";
        QTest::newRow("folder: absolute") << "/plan.md" << "projects" << none << "/plan.md";
        const std::optional<QString> nested(QStringLiteral("projects/2024/ideas.md"));
        QTest::newRow("note: bare") << "plan.md" << "archive" << nested << "projects/2024/plan.md";
        // From "projects/2024/ideas.md", "../plan.md" climbs out of "2024" and gives
        // "projects/plan.md".
        QTest::newRow("note: ../") << "../plan.md" << "archive" << nested << "projects/plan.md";
        QTest::newRow("note: folder ignored") << "./x.md" << "elsewhere" << nested << "projects/2024/x.md";
        const std::optional<QString> top(QStringLiteral("ideas.md"));
        QTest::newRow("note at root: bare") << "plan.md" << "projects" << top << "plan.md";
        QTest::newRow("note at root: ../") << "../plan.md" << "projects" << top << "plan.md";
    }
    void resolution()
    {
        QFETCH(QString, link);
        QFETCH(QString, folder);
        QFETCH(std::optional<QString>, openNote);
        QFETCH(QString, resolved);
        QCOMPARE(resolveNotePath(link, folder, openNote), resolved);
    }

    void linkTap_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("called");  // "note", "external" or ""
        QTest::addColumn<QStringList>("log");
        QTest::newRow("empty") << "" << "" << QStringList{};
        // A target that starts with "!" is logged as broken and goes to neither handler.
        QTest::newRow("broken") << "!missing" << "" << QStringList{"INFO Skipping broken link: !missing"};
        QTest::newRow("note") << "plan" << "note" << QStringList{"INFO Link tapped: plan"};
        QTest::newRow("external") << "https://example.com" << "external" << QStringList{"INFO Link tapped: https://example.com"};
    }
    void linkTap()
    {
        QFETCH(QString, url);
        QFETCH(QString, called);
        QFETCH(QStringList, log);
        LogCapture capture;
        QStringList calls;
        // The note test decides which of the two recording handlers runs; an empty url runs
        // neither and logs nothing.
        QCoro::waitFor(LinkHandlerService::handleLinkTap(
            url, [](const QString &target) { return isLocalNoteLink(target); },
            [&](QString target) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("note ") + target);
                co_return;
            },
            [&](QString target) -> QCoro::Task<void> {
                calls.push_back(QStringLiteral("external ") + target);
                co_return;
            }));
        // The chosen handler gets the url unchanged, e.g. "note plan".
        QCOMPARE(calls, called.isEmpty() ? QStringList{} : QStringList{called + QLatin1Char(' ') + url});
        QCOMPARE(capture.lines(), log);
    }

    void noteLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("opened");
        // ".md" is appended unless the link already ends in it, in any case, so "notes.txt"
        // becomes "notes.txt.md".
        QTest::newRow("gets .md") << "plan" << "projects/plan.md";
        QTest::newRow("txt gets .md too") << "notes.txt" << "projects/notes.txt.md";
        QTest::newRow("MD kept") << "Plan.MD" << "projects/Plan.MD";
    }
    void noteLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, opened);
        LogCapture capture;
        QStringList steps;
        // The resolver puts each link under "projects"; the other arguments are the panel step,
        // the opening step and the error sink.
        QCoro::waitFor(LinkHandlerService::handleNoteLink(
            link, [](const QString &target) { return resolveNotePath(target, QStringLiteral("projects"), std::nullopt); },
            [&] { steps.push_back(QStringLiteral("panel")); },
            [&](QString path, bool pushToHistory) -> QCoro::Task<void> {
                steps.push_back(QStringLiteral("open %1 %2").arg(path).arg(pushToHistory));
                co_return;
            },
            showError));
        // The panel step comes before opening, and pushToHistory is true, formatted as 1.
        QCOMPARE(steps, (QStringList{"panel", "open " + opened + " 1"}));
        QCOMPARE(capture.lines(), (QStringList{"INFO Resolving note link: '" + link + "' -> '" + opened + "'",
                                               "INFO Opened note: " + opened}));
        QVERIFY(errors.isEmpty());
    }

    // Opening throws, so the handler must show an error that names the link and log it as SEVERE.
    void noteLinkFailure()
    {
        LogCapture capture;
        QCoro::waitFor(LinkHandlerService::handleNoteLink(
            QStringLiteral("plan"), [](const QString &target) { return target; }, [] {},
            [](QString, bool) -> QCoro::Task<void> {
                throw std::runtime_error("panel gone");
                co_return;
            },
            showError));
        QCOMPARE(errors, QStringList{QStringLiteral("Could not open note: plan")});
        QCOMPARE(capture.lines().back(), QStringLiteral("SEVERE Error opening note link"));
        // The exception's message travels with the log record instead of appearing in the logged
        // line.
        QCOMPARE(LogCapture::errorText(capture.records.back()), QStringLiteral("panel gone"));
    }

    void externalLink_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("openable");
        QTest::addColumn<bool>("mounted");
        // "mounted" false keeps the user from seeing an error, though the warning is still logged.
        QTest::addColumn<bool>("opened");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<QString>("error");
        QTest::newRow("https") << "https://example.com/a?b=c" << true << true << true
                               << "INFO Launched external URL: https://example.com/a?b=c" << QString();
        QTest::newRow("mailto") << "mailto:ann@example.com" << true << true << true
                                << "INFO Launched external URL: mailto:ann@example.com" << QString();
        QTest::newRow("tel") << "tel:+4930123" << true << true << true << "INFO Launched external URL: tel:+4930123"
                             << QString();
        QTest::newRow("system cannot open") << "http://example.com" << false << true << false
                                            << "WARNING Could not launch URL: http://example.com"
                                            << "Could not open link: http://example.com";
        QTest::newRow("cannot open, unmounted") << "http://example.com" << false << false << false
                                                << "WARNING Could not launch URL: http://example.com" << QString();
        // The file, smb and schemeless rows are refused even though the opener would accept them,
        // so only the schemes of the first three rows are opened.
        QTest::newRow("file scheme refused") << "file:///etc/passwd" << true << true << false
                                             << "WARNING Could not launch URL: file:///etc/passwd"
                                             << "Could not open link: file:///etc/passwd";
        QTest::newRow("custom scheme refused") << "smb://host/share" << true << true << false
                                               << "WARNING Could not launch URL: smb://host/share"
                                               << "Could not open link: smb://host/share";
        QTest::newRow("no scheme refused") << "page.html" << true << true << false
                                           << "WARNING Could not launch URL: page.html"
                                           << "Could not open link: page.html";
    }
    void externalLink()
    {
        QFETCH(QString, url);
        QFETCH(bool, openable);
        QFETCH(bool, mounted);
        QFETCH(bool, opened);
        QFETCH(QString, logLine);
        QFETCH(QString, error);
        // Decides what canOpen answers for this row.
        opener->openable = openable;
        LogCapture capture;
        QCoro::waitFor(LinkHandlerService::handleExternalLink(url, showError, mounted));
        // A refused or unopenable URL never reaches open().
        QCOMPARE(opener->opened, opened ? QList<QUrl>{QUrl(url)} : QList<QUrl>{});
        QCOMPARE(capture.lines(), QStringList{logLine});
        QCOMPARE(errors, error.isEmpty() ? QStringList{} : QStringList{error});
    }

    // Until the application installs the system's opener, no link leaves the client.
    void withoutASystemOpenerNothingOpens()
    {
        // Without any opener, https is refused and the error is shown just as when the system
        // cannot open it.
        UrlOpener::setCurrent(nullptr);
        LogCapture capture;
        QCoro::waitFor(LinkHandlerService::handleExternalLink(QStringLiteral("https://example.com/a"), showError, true));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("WARNING Could not launch URL: https://example.com/a")});
        QCOMPARE(errors, QStringList{QStringLiteral("Could not open link: https://example.com/a")});
    }

    void externalLinkError_data()
    {
        QTest::addColumn<bool>("mounted");
        QTest::newRow("mounted") << true;
        QTest::newRow("unmounted") << false;
    }
    void externalLinkError()
    {
        QFETCH(bool, mounted);
        // canOpen throws, so the handler logs SEVERE and shows the exception's message only when
        // mounted; nothing is opened either way.
        opener->throwOnAsk = true;
        LogCapture capture;
        QCoro::waitFor(LinkHandlerService::handleExternalLink(QStringLiteral("https://example.com"), showError, mounted));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("SEVERE Error launching external link")});
        QCOMPARE(errors, mounted ? QStringList{QStringLiteral("Error opening link: platform channel closed")} : QStringList{});
        QVERIFY(opener->opened.isEmpty());
    }

    // An address that does not parse is refused in our words, not the URL parser's.
    void invalidExternalAddress()
    {
        LogCapture capture;
        // The bracket is never closed, so the address cannot be parsed.
        QCoro::waitFor(LinkHandlerService::handleExternalLink(QStringLiteral("https://[oops/a"), showError, true));
        QCOMPARE(capture.lines(), QStringList{QStringLiteral("SEVERE Error launching external link")});
        QCOMPARE(errors, QStringList{QStringLiteral("Error opening link: the address is not valid")});
        // The address is refused before the opener is asked, so canOpen never sees it.
        QVERIFY(opener->asked.isEmpty());
        QVERIFY(opener->opened.isEmpty());
    }
};

QTEST_MAIN(TestLinkHandler)
#include "test_link_handler.moc"
