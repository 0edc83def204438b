/*
 * Holds one child widget in a margin-free layout and reports its own width: a fixed default, or a
 * fraction of its window's width when expanded. Because the expanded width follows the window, the
 * panel filters its top-level window's resize events and re-watches after a parent change; each
 * possible width change goes through _widthMayHaveChanged, which notifies only on a real change.
 */
#include "notes_panel.h"

#include "material_theme.h"
#include "slide_over_drawer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

NotesPanel::NotesPanel(Props props, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setProps(std::move(props));
    _watchWindow();
}

NotesPanel::~NotesPanel() = default;

void NotesPanel::setProps(Props props)
{
    // Taken before _props is replaced, for comparison with the old value.
    const bool expandedChanged = props.isNotesPanelExpanded != _props.isNotesPanelExpanded;
    if (props.child != _props.child) {
        // The previous child is hidden and deleted later; the new one is reparented into the
        // layout.
        if (_props.child) {
            _props.child->hide();
            _props.child->deleteLater();
        }
        if (props.child) {
            props.child->setParent(this);
            layout()->addWidget(props.child);
            props.child->show();
        }
    }
    _props = std::move(props);
    if (expandedChanged)
        _widthMayHaveChanged();
}

int NotesPanel::panelWidth() const
{
    if (!_props.isNotesPanelExpanded)
        return defaultWidth;
    const QWidget *w = window();
    // The expanded width is the window's width times expandedWidthFactor, rounded to the nearest
    // pixel.
    return qRound(w->width() * expandedWidthFactor);
}

QSize NotesPanel::sizeHint() const
{
    return {panelWidth(), QWidget::sizeHint().height()};
}

void NotesPanel::_watchWindow()
{
    QWidget *w = window();
    if (w == _window)
        return;
    if (_window)
        _window->removeEventFilter(this);
    _window = w;
    // A panel that is itself the window installs no filter on itself.
    if (_window != this)
        _window->installEventFilter(this);
}

void NotesPanel::_widthMayHaveChanged()
{
    const int width = panelWidth();
    // _lastWidth keeps repeated resizes of the same outcome from relaying out the host.
    if (width == _lastWidth)
        return;
    _lastWidth = width;
    updateGeometry();
    // A host without a layout listens for this on its content.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

bool NotesPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        _widthMayHaveChanged();
    return QWidget::eventFilter(watched, event);
}

void NotesPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent may put the panel in another window, whose width then decides the expanded
    // width.
    if (event->type() == QEvent::ParentChange) {
        _watchWindow();
        _widthMayHaveChanged();
    }
}

void NotesPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The surface is shaped as the drawer's end side, following the layout direction.
    painter.fillPath(SlideOverDrawer::surfacePath(rect(), SlideOverDrawer::Side::end, layoutDirection()),
                     MaterialTheme::color(MaterialTheme::ColorRole::surface));
}
