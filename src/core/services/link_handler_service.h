#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>

// Decides what a tapped link means and carries it out: a note of the notes
// tree opens in the notes panel, anything else goes to the system. Knows no
// screen; the caller binds the callbacks to its own operations.
class LinkHandlerService {
public:
    LinkHandlerService() = delete;

    using LinkCallback = std::function<QCoro::Task<void>(QString)>;
    using OpenNote = std::function<QCoro::Task<void>(QString notePath, bool pushToHistory)>;
    using ShowError = std::function<void(const QString &)>;

    static QCoro::Task<void> handleLinkTap(QString url, std::function<bool(const QString &)> isLocalNoteLink,
                                           LinkCallback onNoteLink, LinkCallback onExternalLink);

    static QCoro::Task<void> handleNoteLink(QString link, std::function<QString(const QString &)> resolve,
                                            std::function<void()> ensurePanelOpen, OpenNote openNote,
                                            ShowError showError);

    // Only http, https, mailto and tel links are handed to the system.
    // mounted is the screen's state when the call is made.
    static QCoro::Task<void> handleExternalLink(QString url, ShowError showError, bool mounted);
};
