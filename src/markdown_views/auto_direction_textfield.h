#pragma once

// A one-line or multi-line text field whose writing direction follows its text: right-to-left
// when the first character after leading white space is Hebrew or Arabic, else left-to-right.
// The direction is decided again on every change of the text or the caret and the field is
// laid out again only when it flips. Text is aligned to the start of that direction.

#include "focus_node.h"
#include "markdown_theme.h"
#include "text_editing_controller.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QStringView>
#include <QWidget>

#include <functional>
#include <optional>

class QPlainTextEdit;
class AutoDirectionEditor;

// The direction rule of plain texts (also used for chat bubbles).
namespace auto_direction_textfield {
Qt::LayoutDirection _getTextDirection(QStringView text);
}

struct InputDecoration
{
    enum class Border { underline, outline };

    QString hintText;
    bool filled = false;
    std::optional<QColor> fillColor;
    Border border = Border::underline;

    bool operator==(const InputDecoration &) const = default;
};

enum class TextInputType { text, multiline };
enum class TextInputAction { done, newline };
enum class TextCapitalization { none, words, sentences, characters };

class AutoDirectionTextField : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        TextEditingController *controller = nullptr; // required; the field listens to the first one
        FocusNode *focusNode = nullptr;               // none: the field keeps a node of its own
        std::optional<InputDecoration> decoration = {};
        std::optional<MarkdownTextStyle> style = {};
        std::function<void(const QString &text)> onSubmitted = {};
        std::function<void()> onEditingComplete = {};
        TextInputType keyboardType = TextInputType::text;
        std::optional<TextInputAction> textInputAction = {}; // none: new line for multi-line keyboards
        std::optional<bool> enabled = {};
        std::optional<int> maxLines = 1; // none: no limit, the field grows with its text
        bool autofocus = false;
        TextCapitalization textCapitalization = TextCapitalization::none;
        // The look `style` is laid over; none: the application's font and palette.
        std::optional<MarkdownAmbient> ambient = {};
    };

    explicit AutoDirectionTextField(Props props, QWidget *parent = nullptr);
    ~AutoDirectionTextField() override;

    // Takes the inputs of a new build; what did not change is left alone.
    void setProps(Props props);
    const Props &props() const { return _props; }

    Qt::LayoutDirection textDirection() const { return _textDirection; }
    QPlainTextEdit *editor() const;
    FocusNode *focusNode() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // Only when the direction flips.
    void textDirectionChanged(Qt::LayoutDirection direction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    friend class AutoDirectionEditor;

    void _updateDirection(const QString &text);
    void _handleControllerChange();
    void _handleEditorChange();
    // Enter on the field; false when the key should reach the editor (a new line).
    bool _handleEnter();
    void _applyDirection();
    void _applyProps(const Props *previous);
    void _updateHeight();
    QMargins _contentPadding() const;
    bool _isMultiline() const { return _props.maxLines != 1; }
    TextInputAction _inputAction() const;

    Props _props;
    MarkdownAmbient _ambient;
    QPointer<TextEditingController> _controller;
    FocusNode _ownFocusNode;
    QPointer<FocusNode> _attachedNode;
    AutoDirectionEditor *_editor = nullptr;
    Qt::LayoutDirection _textDirection = Qt::LeftToRight;
    bool _syncing = false;
    bool _autofocusDone = false;
    // The field was disabled while it had the focus: it takes it back when enabled again.
    bool _refocusWhenEnabled = false;
    QSize _lastSizeHint;
};
