#pragma once

// Markdown whose text can be selected across all of its blocks; every change to a non-empty
// selection is reported with the selected text (link text left out).

#include "chat_message.h"
#include "markdown.h"

#include <QWidget>

#include <functional>

// The selected text and the view it was selected in.
using TextSelectedCallback = std::function<void(const QString &text, QWidget *context)>;

class SelectableMarkdownWidget : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        QString data;
        std::optional<MarkdownTheme> theme;
        TapLinkCallback onTapLink;
        CheckboxChangedCallback onCheckboxChanged;
        std::optional<QList<bool>> checkboxStates;
        TextSelectedCallback onTextSelected;
    };

    explicit SelectableMarkdownWidget(Props props, QWidget *parent = nullptr);

    void setProps(Props props);
    const Props &props() const { return _props; }
    MarkdownWidget &markdownWidget() const { return *_view; }

private:
    static MarkdownWidget::Props _viewProps(const Props &props);
    void _reportSelection();

    Props _props;
    MarkdownWidget *_view;
};

// The selectable view of a chat message's text; reports the message's position with the text.
class SelectableMarkdownWidgetForMessage : public SelectableMarkdownWidget
{
    Q_OBJECT

public:
    using TextSelectedWithContextCallback =
        std::function<void(const QString &text, int messageIndex, QWidget *context)>;

    struct Props
    {
        ChatMessage message;
        std::optional<MarkdownTheme> theme;
        int messageIndex = 0;
        TapLinkCallback onTapLink;
        TextSelectedWithContextCallback onTextSelectedWithContext;
    };

    explicit SelectableMarkdownWidgetForMessage(Props props, QWidget *parent = nullptr);

    void setProps(Props props);
    int messageIndex() const { return _messageIndex; }

private:
    static SelectableMarkdownWidget::Props _selectableProps(const Props &props,
                                                            SelectableMarkdownWidgetForMessage *self);

    int _messageIndex;
    TextSelectedWithContextCallback _onTextSelectedWithContext;
};
