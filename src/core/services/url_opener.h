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

    // The opener in use; the desktop's default handlers unless replaced.
    static std::shared_ptr<UrlOpener> current();
    // Replaces the opener in use; null restores the desktop one.
    static void setCurrent(std::shared_ptr<UrlOpener> opener);
};

// Opens URLs with the desktop's default handler for their scheme.
class DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl url) override;
    QCoro::Task<bool> open(QUrl url) override;
};
