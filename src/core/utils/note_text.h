#pragma once

#include <QString>

// A note's text as the service holds it: an optional front matter block between "---" lines,
// then the text the user reads and edits.

// The text after the front matter; the whole text when it has none.
QString stripYamlFrontmatter(const QString &text);
// The line break a note's text uses: "\r\n" when it has one, else "\n".
QString noteLineBreak(const QString &text);
// `text` put back behind the front matter it was cut from. Front matter that ended the note
// without a line break gets one before a non-empty text, so the two do not run together.
QString joinFrontMatter(const QString &frontMatter, const QString &text);
