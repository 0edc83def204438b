#pragma once

// The look of the markdown views and the fields built on them, taken from the application theme.

#include "markdown_theme.h"

// Body medium in `onSurface` over the theme's colour roles, fonts and text scale.
MarkdownAmbient materialMarkdownAmbient();
// What a view given no theme shows: the ambient body text, nothing else.
MarkdownTheme materialMarkdownTheme();
