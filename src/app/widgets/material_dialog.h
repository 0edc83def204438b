#pragma once

// A dialog as a card over its dimmed window: a title, the content and a row of text-button
// actions at the end, padded 24. A press on the dimmed window or Escape closes it; it deletes
// itself once closed. The card is drawn inside the window, over the dimming, so its rounded
// corners need no translucent window of their own; keyboard focus stays in it while it is open
// and goes back where it was when it closes.

#include <QDialog>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class MaterialButton;

class MaterialDialog : public QDialog
{
    Q_OBJECT

public:
    // Material's smallest dialog width.
    static constexpr int minimumWidth = 280;

    // A dialog over the window `context` belongs to.
    MaterialDialog(QWidget *context, const QString &title);

    QLabel *titleLabel() const { return _title; }
    QWidget *content() const { return _content; }
    void setContent(QWidget *content);
    // Adds a text button after the ones before it.
    MaterialButton *addAction(const QString &text);
    // Dialogs are as wide as their title, content and actions ask, or `width` when set; always
    // within what the window leaves free (40 either side) and never below the minimum.
    void setPreferredWidth(int width);
    // Shows the dialog centred on its window, with the window dimmed behind it.
    void present();

    // The corners of the card.
    static constexpr qreal cornerRadius = 28;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _centre();

    QWidget *_window;
    QPointer<QWidget> _previousFocus;
    QVBoxLayout *_layout;
    QHBoxLayout *_actions;
    QLabel *_title;
    QWidget *_content = nullptr;
    int _preferredWidth = 0; // 0: what the parts ask for
};
