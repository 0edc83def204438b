/*
 * Keeps at most one floating overlay. Each show first hides the current overlay, then creates an
 * entry as a child of the selecting widget's top-level window and fills it with the caller's
 * overlay widget. The entry listens for the window's resizes and places itself using a function
 * that returns its right and bottom offsets: chatOffsets for chat selections, and 10 from each
 * edge for notes. The QPointer member clears itself once the entry is destroyed.
 */
#include "text_selection_service.h"

#include <QEvent>
#include <QVBoxLayout>

namespace {

bool isBlank(const QString &text)
{
    // A whitespace-only selection counts as no selection and hides the overlay.
    return text.trimmed().isEmpty();
}

// Holds the built overlay on top of the window and keeps it at its offsets from the window's
// right and bottom edges as the window changes size.
class OverlayEntry final : public QWidget
{
public:
    OverlayEntry(QWidget *window, std::function<QPoint(const QSize &)> placement)
        : QWidget(window), _placement(std::move(placement))
    {
        // Room around the content for its shadow.
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(shadowRoom, shadowRoom, shadowRoom, shadowRoom);
        setAttribute(Qt::WA_TranslucentBackground);
        // The filter lets the entry follow the window's resizes. It returns false, so every event
        // still reaches the window.
        window->installEventFilter(this);
    }

    void setContent(QWidget *content)
    {
        layout()->addWidget(content);
        place();
    }

    void place()
    {
        const QWidget *window = parentWidget();
        const QPoint offsets = _placement(window->size());
        const QSize size = sizeHint();
        // Puts the content's right edge offsets.x from the window's right edge. In a 1000-wide
        // window with a chat offset of 158 and a 60-wide entry, x = 1000 - 158 - 60 + 6 = 788, and
        // the content ends at 788 + 60 - 6 = 842. Adding shadowRoom lets the shadow margin hang
        // past that edge.
        setGeometry(window->width() - offsets.x() - size.width() + shadowRoom,
                    window->height() - offsets.y() - size.height() + shadowRoom, size.width(), size.height());
        // Raised on every placement, so sibling widgets in the window do not cover it.
        raise();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return false;
    }

private:
    static constexpr int shadowRoom = 6;
    std::function<QPoint(const QSize &)> _placement;
};

} // namespace

TextSelectionService::~TextSelectionService()
{
    hideSelectionOverlay();
}

QPoint TextSelectionService::chatOffsets(int windowWidth, int bottomInsets)
{
    // A 1000-wide window gives a column of 700 and a right offset of (1000 - 700) / 2 + 8 = 158. A
    // 500-wide window gives a right offset of 8. The bottom offset is the insets plus 69.
    const int column = std::min(windowWidth, chatColumnMaxWidth);
    return {(windowWidth - column) / 2 + chatRightInset, bottomInsets + chatBottomOffset};
}

void TextSelectionService::onTextSelectedWithContext(const QString &text, int messageIndex, QWidget *context,
                                                     const OverlayBuilder &overlayBuilder)
{
    if (isBlank(text))
        hideSelectionOverlay();
    else
        showSelectionOverlayBottomRight(context, text, messageIndex, overlayBuilder);
}

void TextSelectionService::showSelectionOverlayBottomRight(QWidget *context, const QString &text, int messageIndex,
                                                           const OverlayBuilder &overlayBuilder)
{
    Q_UNUSED(messageIndex); // the placement does not depend on the message
    _show(context, text, overlayBuilder, [](const QSize &window) { return chatOffsets(window.width()); });
}

void TextSelectionService::onTextSelectedInNotes(const QString &text, QWidget *context,
                                                 const OverlayBuilder &overlayBuilder)
{
    if (isBlank(text))
        hideSelectionOverlay();
    else
        showSelectionOverlayBottomRightNotes(context, text, overlayBuilder);
}

void TextSelectionService::showSelectionOverlayBottomRightNotes(QWidget *context, const QString &text,
                                                                const OverlayBuilder &overlayBuilder)
{
    _show(context, text, overlayBuilder, [](const QSize &) { return QPoint(notesOffset, notesOffset); });
}

void TextSelectionService::_show(QWidget *context, const QString &text, const OverlayBuilder &overlayBuilder,
                                 Placement placement)
{
    // Hiding first keeps a single overlay, even when no new one is built because the context or
    // builder is missing.
    hideSelectionOverlay();
    if (!context || !overlayBuilder)
        return;
    auto *entry = new OverlayEntry(context->window(), std::move(placement));
    overlayEntry = entry;
    // The dismiss handed to the content hides the overlay through this service, so the service has
    // to outlive the content.
    entry->setContent(overlayBuilder(text, [this] { hideSelectionOverlay(); }));
    entry->show();
}

void TextSelectionService::hideSelectionOverlay()
{
    if (QWidget *entry = overlayEntry.data()) {
        entry->hide();
        // The pill may be inside its own click handler.
        entry->deleteLater();
    }
    // Also covers an entry that was already deleted elsewhere, which the QPointer has set to null.
    overlayEntry = nullptr;
}

void TextSelectionService::handleTapOutsideSelection()
{
    if (overlayEntry)
        hideSelectionOverlay();
}
