#pragma once

#include <utility>

// Calls a view's callback through a copy: the callback may hand the view new props, and so
// destroy the original, before it returns. Arguments must not point into the view's props.
template <typename Callback, typename... Args>
void callSafely(const Callback &callback, Args &&...args)
{
    if (!callback)
        return;
    const Callback copy = callback;
    copy(std::forward<Args>(args)...);
}
