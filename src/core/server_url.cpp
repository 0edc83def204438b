/*
 * Keeps the service address in one static that tests may overwrite for every later request.
 */
#include "server_url.h"

#include "build_config.h"

namespace {

QString &baseUrl()
{
    static QString url = QStringLiteral(TAVRIN_SERVER_URL);
    return url;
}

} // namespace

QString serverBaseUrl() { return baseUrl(); }

void setServerBaseUrlForTesting(const QString &url) { baseUrl() = url; }
