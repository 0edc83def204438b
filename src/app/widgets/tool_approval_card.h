#pragma once

// The card that asks the user to approve or reject a tool call: the tool's name, its arguments
// in a framed box, and "Reject" and "Approve" buttons that report the call's id (both disabled
// without one). The card does not change itself on a press.

#include "widgets/message_view_types.h"

#include <optional>

class MarkdownWidget;
class MaterialButton;
class PlainTextView;

class ToolApprovalCard : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        std::optional<ToolApprovalInfo> approvalInfo;
        MessageFormattingPtr formatting;
        TapLinkCallback onTapLink;
        ToolCallIdCallback onApproveTool;
        ToolCallIdCallback onRejectTool;
    };

    // What the card shows of "approvalInfo"; an entry left out falls back ("Unknown Tool", no
    // arguments, no call id).
    struct Request
    {
        QString toolName;
        // An object.
        JsonValue arguments;
        std::optional<QString> toolCallId;
    };
    static Request requestOf(const std::optional<ToolApprovalInfo> &approvalInfo);
    // "<name> needs approval to execute."
    static QString needsApprovalText(const QString &toolName);

    explicit ToolApprovalCard(Props props, QWidget *parent = nullptr);

    void setProps(Props props);
    const Props &props() const { return _props; }

    PlainTextView *titleView() const { return _title; }
    PlainTextView *nameView() const { return _name; }
    PlainTextView *argumentsLabel() const { return _argumentsLabel; }
    MarkdownWidget *argumentsView() const { return _arguments; }
    MaterialButton *rejectButton() const { return _reject; }
    MaterialButton *approveButton() const { return _approve; }

private:
    void _press(bool approve);

    Props _props;
    std::optional<QString> _toolCallId;
    std::optional<JsonValue> _shownArguments;
    PlainTextView *_title;
    PlainTextView *_name;
    PlainTextView *_argumentsLabel;
    MarkdownWidget *_arguments;
    MaterialButton *_reject;
    MaterialButton *_approve;
};
