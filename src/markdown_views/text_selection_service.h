#pragma once

// Owner of the one floating selection overlay: shown at the bottom right of the chat column,
// or of the window for a selection in the notes panel.

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// Builds the overlay's content for the selected text; `dismiss` hides the overlay.
using OverlayBuilder = std::function<QWidget *(const QString &text, std::function<void()> dismiss)>;

class TextSelectionService
{
public:
    // Chat placement: the pill's right edge sits 8 inside the centred column of at most 700,
    // and 8 + 5 + 48 + 8 above the bottom insets (the input row).
    static constexpr int chatColumnMaxWidth = 700;
    static constexpr int chatRightInset = 8;
    static constexpr int chatBottomOffset = 8 + 5 + 48 + 8;
    static constexpr int notesOffset = 10;

    TextSelectionService() = default;
    TextSelectionService(const TextSelectionService &) = delete;
    TextSelectionService &operator=(const TextSelectionService &) = delete;
    ~TextSelectionService();

    void onTextSelectedWithContext(const QString &text, int messageIndex, QWidget *context,
                                   const OverlayBuilder &overlayBuilder);
    void showSelectionOverlayBottomRight(QWidget *context, const QString &text, int messageIndex,
                                         const OverlayBuilder &overlayBuilder);
    void onTextSelectedInNotes(const QString &text, QWidget *context, const OverlayBuilder &overlayBuilder);
    void showSelectionOverlayBottomRightNotes(QWidget *context, const QString &text,
                                              const OverlayBuilder &overlayBuilder);
    void hideSelectionOverlay();
    void handleTapOutsideSelection();

    // The right and bottom offsets of the chat pill in a window of this width.
    static QPoint chatOffsets(int windowWidth, int bottomInsets = 0);

    // The overlay now shown, or null.
    QPointer<QWidget> overlayEntry;

private:
    using Placement = std::function<QPoint(const QSize &window)>;
    void _show(QWidget *context, const QString &text, const OverlayBuilder &overlayBuilder, Placement placement);
};
