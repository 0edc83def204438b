#pragma once

#include <QString>

#include <optional>

// True when the text begins with "http://" or "https://" (exact case).
bool isUrl(const QString &text);

// True when a link target names a note of the notes tree rather than
// something for the system to open.
bool isLocalNoteLink(const QString &target);

// The notes-tree path of a linked note, resolved against the open note's
// folder when a note is open, else against the current folder ("." for the root).
QString resolveNotePath(const QString &link, const QString &currentPath, const std::optional<QString> &selectedNotePath);
