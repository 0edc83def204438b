#pragma once

// The client's REST replies still under way, so a test can wait until the client has acted on
// every answer it was sent (a reply's awaiting operation resumes when the reply finishes).
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTest>

#include <vector>

namespace RestReplies {

// The replies under way; with a path, only those of requests to that path.
inline std::vector<QPointer<QNetworkReply>> open(const QString &path = QString())
{
    std::vector<QPointer<QNetworkReply>> replies;
    for (QNetworkAccessManager *manager : QCoreApplication::instance()->findChildren<QNetworkAccessManager *>())
        for (QNetworkReply *reply : manager->findChildren<QNetworkReply *>())
            if (!reply->isFinished() && (path.isNull() || reply->url().path() == path))
                replies.emplace_back(reply);
    return replies;
}

// Waits until every reply open now has finished (or gone).
inline bool waitUntilFinished(int timeoutMs = 5000)
{
    const std::vector<QPointer<QNetworkReply>> replies = open();
    return QTest::qWaitFor(
        [&] {
            for (const QPointer<QNetworkReply> &reply : replies)
                if (reply && !reply->isFinished())
                    return false;
            return true;
        },
        timeoutMs);
}

} // namespace RestReplies
