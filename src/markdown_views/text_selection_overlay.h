#pragma once

// The floating "Quote in chat" pill shown for a selection.

#include "markdown_theme.h"

#include <QIcon>
#include <QWidget>

#include <functional>

class QToolButton;

class SelectionOverlayWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cornerRadius = 8;
    static constexpr int iconSize = 20;

    // Drawn in the application's palette, without an icon.
    SelectionOverlayWidget(std::function<void()> onAddToChat, std::function<void()> onDismiss,
                           QWidget *parent = nullptr);
    // Drawn in the colours of `ambient`, with the quote icon the application hands in.
    SelectionOverlayWidget(std::function<void()> onAddToChat, std::function<void()> onDismiss,
                           const MarkdownAmbient &ambient, const QIcon &quoteIcon, QWidget *parent = nullptr);

    QToolButton *quoteButton() const { return _button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> _onAddToChat;
    std::function<void()> _onDismiss;
    QColor _fill;
    QColor _border;
    QToolButton *_button;
};
