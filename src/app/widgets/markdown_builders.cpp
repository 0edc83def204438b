/*
 * Makes the two builder closures the message list calls for each bubble. Each closure takes
 * ownership of its callbacks by move, builds fresh Props from the call's arguments, and then
 * either pushes them into the widget passed as reuse with setProps or makes a new view. It returns
 * whichever widget it used.
 */
#include "markdown_builders.h"

MarkdownBuilder selectableMarkdownBuilder(TextSelectedCallback onTextSelected)
{
    // The callback is moved into the closure once, and each call copies it into the props it
    // builds.
    return [onTextSelected = std::move(onTextSelected)](QWidget *reuse, const QString &data, const MarkdownTheme &theme,
                                                        const TapLinkCallback &onTapLink) -> QWidget * {
        SelectableMarkdownWidget::Props props{.data = data,
                                              .theme = theme,
                                              .onTapLink = onTapLink,
                                              .onCheckboxChanged = {},
                                              .checkboxStates = {},
                                              .onTextSelected = onTextSelected};
        // A view for a message's own text is a selectable view too, but reports differently.
        auto *view = qobject_cast<SelectableMarkdownWidget *>(reuse);
        // qobject_cast gives null for a null or unrelated reuse widget. A message view passes the
        // first cast as a subclass, so it is excluded here and a plain view is made instead of
        // re-propping it.
        if (view && !qobject_cast<SelectableMarkdownWidgetForMessage *>(reuse)) {
            view->setProps(std::move(props));
            return view;
        }
        return new SelectableMarkdownWidget(std::move(props));
    };
}

MessageMarkdownBuilder selectableMessageMarkdownBuilder(
    TapLinkCallback onTapLink,
    SelectableMarkdownWidgetForMessage::TextSelectedWithContextCallback onTextSelectedWithContext)
{
    return [onTapLink = std::move(onTapLink), onTextSelectedWithContext = std::move(onTextSelectedWithContext)](
               QWidget *reuse, const ChatMessage &message, const MarkdownTheme &theme, int messageIndex) -> QWidget * {
        SelectableMarkdownWidgetForMessage::Props props{.message = message,
                                                        .theme = theme,
                                                        .messageIndex = messageIndex,
                                                        .onTapLink = onTapLink,
                                                        .onTextSelectedWithContext = onTextSelectedWithContext};
        // Only a message view is reused; any other widget, including a plain selectable view,
        // leads to a new message view.
        if (auto *view = qobject_cast<SelectableMarkdownWidgetForMessage *>(reuse)) {
            view->setProps(std::move(props));
            return view;
        }
        return new SelectableMarkdownWidgetForMessage(std::move(props));
    };
}
