/*
 * Sends a tapped link to note handling or to the system, logging each step through AppLogger.
 * handleLinkTap only chooses between the caller's two callbacks. handleNoteLink and
 * handleExternalLink catch any exception inside their try blocks, log it as severe and report it
 * through the caller's ShowError callback instead of letting it reach the awaiting caller.
 */
#include "link_handler_service.h"

#include "../logger.h"
#include "url_opener.h"

#include <QUrl>

#include <stdexcept>

namespace {

// Other schemes could start programs or reach local files from a link in a reply.
bool isOpenableScheme(const QUrl &url)
{
    // Lower-cased first, so "HTTPS" or "MailTo" pass the check as well.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")
        || scheme == QLatin1String("tel");
}

} // namespace

QCoro::Task<void> LinkHandlerService::handleLinkTap(QString url, std::function<bool(const QString &)> isLocalNoteLink,
                                                    LinkCallback onNoteLink, LinkCallback onExternalLink)
{
    if (url.isEmpty())
        co_return;
    // A link starting with '!' is only logged; neither callback runs.
    if (url.startsWith(QLatin1Char('!'))) {
        AppLogger::info(QStringLiteral("Skipping broken link: ") + url);
        co_return;
    }
    AppLogger::info(QStringLiteral("Link tapped: ") + url);
    // Exactly one of the two callbacks is awaited, chosen by the caller's own test.
    if (isLocalNoteLink(url))
        co_await onNoteLink(url);
    else
        co_await onExternalLink(url);
}

QCoro::Task<void> LinkHandlerService::handleNoteLink(QString link, std::function<QString(const QString &)> resolve,
                                                     std::function<void()> ensurePanelOpen, OpenNote openNote,
                                                     ShowError showError)
{
    QString description;
    try {
        QString target = link;
        // The check ignores case: "Plan" becomes "Plan.md", while "Plan.MD" stays as it is.
        if (!target.toLower().endsWith(QLatin1String(".md")))
            target += QStringLiteral(".md");
        const QString resolved = resolve(target);
        AppLogger::info(QStringLiteral("Resolving note link: '%1' -> '%2'").arg(link, resolved));
        // The panel is opened before the note is awaited; the true asks openNote to push the note
        // onto its history.
        ensurePanelOpen();
        co_await openNote(resolved, true);
        AppLogger::info(QStringLiteral("Opened note: ") + resolved);
        // Returning inside the try means the failure report below runs only after one of the
        // catches.
        co_return;
    } catch (const std::exception &e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("Unknown error");
    }
    AppLogger::severe(QStringLiteral("Error opening note link"), description);
    // The user sees the link as tapped, not the resolved path; the exception text goes only to the
    // log.
    showError(QStringLiteral("Could not open note: ") + link);
}

QCoro::Task<void> LinkHandlerService::handleExternalLink(QString url, ShowError showError, bool mounted)
{
    QString description;
    try {
        const QUrl target(url, QUrl::TolerantMode);
        // An unparsable address becomes an exception, so it is reported as an error rather than as
        // a warning.
        if (!target.isValid())
            throw std::runtime_error("the address is not valid");
        const std::shared_ptr<UrlOpener> opener = UrlOpener::current();
        // The opener's canOpen is asked only for the four listed schemes.
        if (isOpenableScheme(target) && co_await opener->canOpen(target)) {
            co_await opener->open(target);
            AppLogger::info(QStringLiteral("Launched external URL: ") + url);
        } else {
            AppLogger::warning(QStringLiteral("Could not launch URL: ") + url);
            // mounted is the value passed in at the call and is not checked again after the
            // awaits; when it is false, the failure is only logged.
            if (mounted)
                showError(QStringLiteral("Could not open link: ") + url);
        }
        co_return;
    } catch (const std::exception &e) {
        description = QString::fromUtf8(e.what());
    } catch (...) {
        description = QStringLiteral("Unknown error");
    }
    AppLogger::severe(QStringLiteral("Error launching external link"), description);
    if (mounted)
        showError(QStringLiteral("Error opening link: ") + description);
}
