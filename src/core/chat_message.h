#pragma once

#include "utils/json_text.h"

#include <QString>

#include <optional>

// One chat bubble. The text grows while a reply streams; everything else is
// set at construction or by the frame handlers.
class ChatMessage {
public:
    ChatMessage(bool isUser, QString type, QString text, std::optional<QString> id = std::nullopt,
                std::optional<Json> toolInfo = std::nullopt, std::optional<Json> approvalInfo = std::nullopt,
                std::optional<QString> timestamp = std::nullopt, std::optional<Json> tokenUsage = std::nullopt)
        : isUser(isUser), type(std::move(type)), id(std::move(id)), toolInfo(std::move(toolInfo)),
          approvalInfo(std::move(approvalInfo)), timestamp(std::move(timestamp)),
          tokenUsage(std::move(tokenUsage)), _text(std::move(text))
    {
    }

    bool isUser;
    QString type;
    std::optional<QString> id;
    std::optional<Json> toolInfo;
    std::optional<Json> approvalInfo;
    std::optional<QString> timestamp;
    std::optional<Json> tokenUsage;

    const QString &text() const { return _text; }
    void setText(QString text) { _text = std::move(text); }

private:
    QString _text;
};
