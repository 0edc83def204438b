/*
 * Declares the message value that histories share; every field is public except the text, which is
 * read through text() and replaced whole through setText().
 */
#pragma once

#include "models/token_usage.h"
#include "models/tool_approval_info.h"
#include "models/tool_info.h"

#include <QString>

#include <optional>

// One chat bubble. The text grows while a reply streams; everything else is
// set at construction or by the frame handlers.
class ChatMessage {
public:
    // Only isUser, type and text are required; for example ChatMessage(false, "info", "Reconnected
    // successfully!") leaves every optional empty.
    ChatMessage(bool isUser, QString type, QString text, std::optional<QString> id = std::nullopt,
                std::optional<ToolInfo> toolInfo = std::nullopt,
                std::optional<ToolApprovalInfo> approvalInfo = std::nullopt,
                std::optional<QString> timestamp = std::nullopt, std::optional<TokenUsage> tokenUsage = std::nullopt)
        : isUser(isUser), type(std::move(type)), id(std::move(id)), toolInfo(std::move(toolInfo)),
          approvalInfo(std::move(approvalInfo)), timestamp(std::move(timestamp)), tokenUsage(std::move(tokenUsage)),
          _text(std::move(text))
    {
    }

    bool isUser;
    QString type;
    // Tool tiles store and report their open state under this id, so a message without one keeps
    // no stored state.
    std::optional<QString> id;
    std::optional<ToolInfo> toolInfo;
    std::optional<ToolApprovalInfo> approvalInfo;
    std::optional<QString> timestamp;
    std::optional<TokenUsage> tokenUsage;

    // The reference is valid only until the next setText.
    const QString &text() const { return _text; }
    void setText(QString text) { _text = std::move(text); }

private:
    QString _text;
};
