#pragma once

// The desktop under the core services: what needs the GUI module, installed by the application.

#include "services/url_opener.h"

// Opens URLs with the desktop's default handler for their scheme.
class DesktopUrlOpener : public UrlOpener {
public:
    QCoro::Task<bool> canOpen(QUrl url) override;
    QCoro::Task<bool> open(QUrl url) override;
};

// Makes DesktopUrlOpener the default opener and feeds the application's state (active,
// inactive, hidden, suspended) to the lifecycle observers. Once per application; needs a
// QGuiApplication.
void installPlatformHooks();
