#pragma once

// The model behind an editable text field: its text and its selection, with one notification
// for every change of either. The owner keeps it for the field's life; the field shows it and
// writes the user's edits back into it. Offsets are UTF-16 code units.

#include <QObject>
#include <QString>

#include <algorithm>

struct TextSelection
{
    // Where the selection started and where it ends now (the caret); both -1 when the field has
    // no selection.
    int baseOffset = -1;
    int extentOffset = -1;

    static TextSelection collapsed(int offset) { return {offset, offset}; }

    int start() const { return std::min(baseOffset, extentOffset); }
    int end() const { return std::max(baseOffset, extentOffset); }
    bool isValid() const { return baseOffset >= 0 && extentOffset >= 0; }
    bool isCollapsed() const { return baseOffset == extentOffset; }
    bool operator==(const TextSelection &) const = default;
};

class TextEditingController : public QObject
{
    Q_OBJECT

public:
    explicit TextEditingController(QString text = {}, QObject *parent = nullptr);

    QString text() const { return _text; }
    TextSelection selection() const { return _selection; }

    // A new text leaves the field without a selection.
    void setText(const QString &text);
    // Offsets beyond the text are clamped to its end.
    void setSelection(TextSelection selection);
    // Both at once, with one notification.
    void setValue(const QString &text, TextSelection selection);
    void clear() { setText(QString()); }

Q_SIGNALS:
    // After every change of the text or the selection.
    void changed();

private:
    QString _text;
    TextSelection _selection;
};
