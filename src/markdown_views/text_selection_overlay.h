#pragma once

// The floating "Quote in chat" pill shown for a selection.

#include <QWidget>

#include <functional>

class QToolButton;

class SelectionOverlayWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int cornerRadius = 8;
    static constexpr int iconSize = 20;

    SelectionOverlayWidget(std::function<void()> onAddToChat, std::function<void()> onDismiss,
                           QWidget *parent = nullptr);

    QToolButton *quoteButton() const { return m_button; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onAddToChat;
    std::function<void()> m_onDismiss;
    QToolButton *m_button;
};
