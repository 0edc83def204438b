#include "selectable_markdown_widget.h"

#include <QVBoxLayout>

SelectableMarkdownWidget::SelectableMarkdownWidget(Props props, QWidget *parent)
    : QWidget(parent), m_props(std::move(props)), m_view(new MarkdownWidget(viewProps(m_props), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    m_view->setSelectionEnabled(true);
    // A selection offers no menu of its own (quoting goes through the overlay).
    m_view->setContextMenuPolicy(Qt::PreventContextMenu);
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(m_view, &MarkdownWidget::selectionChanged, this, &SelectableMarkdownWidget::reportSelection);
}

MarkdownWidget::Props SelectableMarkdownWidget::viewProps(const Props &props)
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
    m_props = std::move(props);
    m_view->setProps(viewProps(m_props));
}

void SelectableMarkdownWidget::reportSelection()
{
    const QString text = m_view->selectedText();
    if (text.isEmpty() || !m_props.onTextSelected)
        return;
    const TextSelectedCallback callback = m_props.onTextSelected;
    callback(text, this);
}

SelectableMarkdownWidgetForMessage::SelectableMarkdownWidgetForMessage(Props props, QWidget *parent)
    : SelectableMarkdownWidget(selectableProps(props, this), parent), m_messageIndex(props.messageIndex),
      m_onTextSelectedWithContext(std::move(props.onTextSelectedWithContext))
{
}

SelectableMarkdownWidget::Props SelectableMarkdownWidgetForMessage::selectableProps(
    const Props &props, SelectableMarkdownWidgetForMessage *self)
{
    SelectableMarkdownWidget::Props selectable;
    selectable.data = props.message.text();
    selectable.theme = props.theme;
    selectable.onTapLink = props.onTapLink;
    // Task boxes in a message are shown with their written state and cannot be toggled.
    selectable.onTextSelected = [self](const QString &text, QWidget *context) {
        if (self->m_onTextSelectedWithContext) {
            const TextSelectedWithContextCallback callback = self->m_onTextSelectedWithContext;
            callback(text, self->m_messageIndex, context);
        }
    };
    return selectable;
}

void SelectableMarkdownWidgetForMessage::setProps(Props props)
{
    m_messageIndex = props.messageIndex;
    m_onTextSelectedWithContext = props.onTextSelectedWithContext;
    SelectableMarkdownWidget::setProps(selectableProps(props, this));
}
