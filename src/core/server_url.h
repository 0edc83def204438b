#pragma once

#include <QString>

// The service this client talks to. It is fixed when the program is built;
// tests point it at a local service on a port of their own.
QString serverBaseUrl();
void setServerBaseUrlForTesting(const QString &url);
