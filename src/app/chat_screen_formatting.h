#pragma once

// The chat screen's formatting delegates as the one object the message views are handed; each
// call goes to the ChatScreen delegate of the same name.

#include "widgets/message_view_types.h"

class ChatScreenFormatting : public MessageFormatting
{
public:
    // The instance the screen hands to its views.
    static const MessageFormattingPtr &shared();

    QString formatToolName(const QString &name) const override;
    QString formatArgumentsAsMarkdown(const Json &arguments) const override;
    void formatObjectAsMarkdown(const Json &value, QString &buffer, int depth) const override;
    Qt::LayoutDirection getTextDirection(const QString &text) const override;
    QString formatTimestampForDisplay(const QString &timestamp) const override;
    QString formatTokenUsageForDisplay(const TokenUsage &usage) const override;
};
