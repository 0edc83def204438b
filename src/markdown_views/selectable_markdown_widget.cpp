/*
 * Wraps a MarkdownWidget with selection turned on and passes each non-empty selection to the
 * onTextSelected callback in its props. The outer props are kept whole and turned into the inner
 * view's props, with zero padding, at construction and on every setProps. The message variant
 * builds those props from a chat message, leaves its task boxes untouchable, and sends the
 * selected text on together with the message index it holds.
 */
#include "selectable_markdown_widget.h"

#include <QVBoxLayout>

// _props must be declared before _view, because the view is built from _props in this initializer
// list.
SelectableMarkdownWidget::SelectableMarkdownWidget(Props props, QWidget *parent)
    : QWidget(parent), _props(std::move(props)), _view(new MarkdownWidget(_viewProps(_props), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_view);
    _view->setSelectionEnabled(true);
    // A selection offers no menu of its own (quoting goes through the overlay).
    _view->setContextMenuPolicy(Qt::PreventContextMenu);
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(_view, &MarkdownWidget::selectionChanged, this, &SelectableMarkdownWidget::_reportSelection);
}

MarkdownWidget::Props SelectableMarkdownWidget::_viewProps(const Props &props)
{
    MarkdownWidget::Props view;
    view.data = props.data;
    view.theme = props.theme;
    view.padding = QMargins(0, 0, 0, 0);
    view.onTapLink = props.onTapLink;
    view.onCheckboxChanged = props.onCheckboxChanged;
    view.checkboxStates = props.checkboxStates;
    return view;
}

void SelectableMarkdownWidget::setProps(Props props)
{
    _props = std::move(props);
    _view->setProps(_viewProps(_props));
}

void SelectableMarkdownWidget::_reportSelection()
{
    const QString text = _view->selectedText();
    // Clearing the selection yields empty text, which is not reported, so no callback fires when
    // the selection goes away.
    if (text.isEmpty() || !_props.onTextSelected)
        return;
    // The callback runs from a copy, so a callback that calls setProps and replaces _props does
    // not destroy the function while it is running.
    const TextSelectedCallback callback = _props.onTextSelected;
    callback(text, this);
}

SelectableMarkdownWidgetForMessage::SelectableMarkdownWidgetForMessage(Props props, QWidget *parent)
    : SelectableMarkdownWidget(_selectableProps(props, this), parent), _messageIndex(props.messageIndex),
      _onTextSelectedWithContext(std::move(props.onTextSelectedWithContext))
{
}

SelectableMarkdownWidget::Props SelectableMarkdownWidgetForMessage::_selectableProps(
    const Props &props, SelectableMarkdownWidgetForMessage *self)
{
    SelectableMarkdownWidget::Props selectable;
    selectable.data = props.message.text();
    selectable.theme = props.theme;
    selectable.onTapLink = props.onTapLink;
    // Task boxes in a message are shown with their written state and cannot be toggled.
    selectable.onTextSelected = [self](const QString &text, QWidget *context) {
        if (self->_onTextSelectedWithContext) {
            const TextSelectedWithContextCallback callback = self->_onTextSelectedWithContext;
            callback(text, self->_messageIndex, context);
        }
    };
    return selectable;
}

void SelectableMarkdownWidgetForMessage::setProps(Props props)
{
    // Stored first, so the closure built below reports the new index and callback when it is next
    // called.
    _messageIndex = props.messageIndex;
    _onTextSelectedWithContext = props.onTextSelectedWithContext;
    SelectableMarkdownWidget::setProps(_selectableProps(props, this));
}
