/*
 * Keeps two process-wide openers in function-local statics. One is the current opener, set through
 * setCurrent. The other is a default that starts as NoUrlOpener, which refuses every URL.
 * current() returns the first while it is non-null, and the second otherwise.
 */
#include "url_opener.h"

namespace {

// Stands in while the application has installed no opener of the system.
class NoUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl) override { co_return false; }
    QCoro::Task<bool> open(QUrl) override { co_return false; }
};

std::shared_ptr<UrlOpener> &defaultSlot()
{
    static std::shared_ptr<UrlOpener> opener = std::make_shared<NoUrlOpener>();
    return opener;
}

std::shared_ptr<UrlOpener> &currentSlot()
{
    static std::shared_ptr<UrlOpener> opener;
    return opener;
}

} // namespace

std::shared_ptr<UrlOpener> UrlOpener::current() { return currentSlot() ? currentSlot() : defaultSlot(); }

void UrlOpener::setCurrent(std::shared_ptr<UrlOpener> opener) { currentSlot() = std::move(opener); }

void UrlOpener::setDefault(std::shared_ptr<UrlOpener> opener)
{
    defaultSlot() = opener ? std::move(opener) : std::make_shared<NoUrlOpener>();
}
