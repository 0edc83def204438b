/*
 * Keeps a field's text and selection and emits changed once per call that alters either of them.
 */
#include "text_editing_controller.h"

TextEditingController::TextEditingController(QString text, QObject *parent)
    : QObject(parent), _text(std::move(text))
{
}

void TextEditingController::setText(const QString &text)
{
    setValue(text, TextSelection());
}

void TextEditingController::setSelection(TextSelection selection)
{
    setValue(_text, selection);
}

void TextEditingController::setValue(const QString &text, TextSelection selection)
{
    // Clamped to the new text: for "abc", {1, 10} becomes {1, 3}. A negative offset on either side
    // turns the whole selection into none.
    if (selection.isValid()) {
        const int length = int(text.size());
        selection.baseOffset = std::min(selection.baseOffset, length);
        selection.extentOffset = std::min(selection.extentOffset, length);
    } else {
        selection = TextSelection();
    }
    if (text == _text && selection == _selection)
        return;
    _text = text;
    _selection = selection;
    Q_EMIT changed();
}
