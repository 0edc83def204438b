#include "url_opener.h"

#include <QDesktopServices>

namespace {

std::shared_ptr<UrlOpener> &slot()
{
    static std::shared_ptr<UrlOpener> opener = std::make_shared<DesktopUrlOpener>();
    return opener;
}

} // namespace

std::shared_ptr<UrlOpener> UrlOpener::current() { return slot(); }

void UrlOpener::setCurrent(std::shared_ptr<UrlOpener> opener)
{
    slot() = opener ? std::move(opener) : std::make_shared<DesktopUrlOpener>();
}

// The desktop cannot be asked in advance; any URL with a scheme is offered to it.
QCoro::Task<bool> DesktopUrlOpener::canOpen(QUrl url) { co_return url.isValid() && !url.scheme().isEmpty(); }

QCoro::Task<bool> DesktopUrlOpener::open(QUrl url) { co_return QDesktopServices::openUrl(url); }
