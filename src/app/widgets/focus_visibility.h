#pragma once

#include <Qt>

// Whether a control shows its focus: only when the keyboard brought it there, and again when its
// window comes back after that. A click or a window's first focus on show shows nothing.
inline bool showsFocus(Qt::FocusReason reason, bool shownBefore)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
        || (reason == Qt::ActiveWindowFocusReason && shownBefore);
}
