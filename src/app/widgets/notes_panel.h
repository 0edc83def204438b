#pragma once

// The notes panel: the end-side drawer holding the notes view. Narrow, it is the standard
// drawer's width; widened, 95 % of its window's width. A host that slides it in reads that
// width from the size hint and hears of changes through a layout request.

#include <QPointer>
#include <QWidget>

class NotesPanel : public QWidget
{
    Q_OBJECT

public:
    struct Props
    {
        bool isNotesPanelExpanded = false;
        // The panel's content; the panel takes it over. The same widget again changes nothing.
        QWidget *child = nullptr;
    };

    static constexpr int defaultWidth = 360;
    static constexpr qreal expandedWidthFactor = 0.95;

    explicit NotesPanel(Props props, QWidget *parent = nullptr);
    ~NotesPanel() override;

    void setProps(Props props);
    const Props &props() const { return _props; }

    // The width the panel wants in its window now.
    int panelWidth() const;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void _watchWindow();
    void _widthMayHaveChanged();

    Props _props;
    QPointer<QWidget> _window;
    int _lastWidth = -1;
};
