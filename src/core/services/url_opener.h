#pragma once

#include <QCoroTask>
#include <QUrl>

#include <memory>

// Hands URLs to the system. Replaceable so tests can watch what would open.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    virtual QCoro::Task<bool> canOpen(QUrl url) = 0;
    // The result tells whether the system took the URL.
    virtual QCoro::Task<bool> open(QUrl url) = 0;

    // The opener in use: the one set by setCurrent, else the default.
    static std::shared_ptr<UrlOpener> current();
    // Replaces the opener in use; null goes back to the default.
    static void setCurrent(std::shared_ptr<UrlOpener> opener);
    // The system's opener, which the application installs at start-up (handing URLs to the
    // desktop needs the GUI). Until then, and for null, no URL can be opened.
    static void setDefault(std::shared_ptr<UrlOpener> opener);
};
