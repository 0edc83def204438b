#pragma once

#include "models/token_usage.h"
#include "utils/json_text.h"
#include "utils/note_text.h"

#include <QString>

#include <functional>

using UrlPredicate = std::function<bool(const QString &)>;

QString formatToolName(const QString &name);
QString formatTokenUsageForDisplay(const TokenUsage &usage);
QString formatTimestampForDisplay(const QString &text);
QString formatRelativeTime(const QString &text);
// JSON values as markdown. The walk goes one call deeper per level and nests no deeper than
// kMaxJsonDepth, counting the texts it decodes inside the value (a text that would go beyond is
// shown as text). It throws JsonDepthError for a value that itself nests deeper, which no decoded
// value does.
QString formatArgumentsAsMarkdown(const Json &arguments, const UrlPredicate &isUrl);
void formatObjectAsMarkdown(const Json &value, QString &buffer, int depth, const UrlPredicate &isUrl);
