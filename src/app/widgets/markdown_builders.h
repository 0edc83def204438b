#pragma once

// The builders of selectable markdown that the message list hands to its bubbles: each reuses
// the view it made before (`reuse`) when it is one of its kind, else makes one.

#include "selectable_markdown_widget.h"
#include "widgets/message_view_types.h"

// Tool arguments, tool results and other markdown that is not a message's own text; a selection
// in it is reported with `onTextSelected`.
MarkdownBuilder selectableMarkdownBuilder(TextSelectedCallback onTextSelected);

// A message's own text, reporting links and selections with the message's position.
MessageMarkdownBuilder selectableMessageMarkdownBuilder(
    TapLinkCallback onTapLink,
    SelectableMarkdownWidgetForMessage::TextSelectedWithContextCallback onTextSelectedWithContext);
