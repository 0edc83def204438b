#pragma once

#include "../utils/json_text.h"

#include <QString>
#include <QStringList>

#include <optional>

// Walks the notes tree as the service sends it: a JSON array of nodes with
// "name", "type" ("folder" or "file"), "path", "children" and "last_modified".
// The root folder has no node and is written ".".
class NotesService {
public:
    NotesService() = delete;

    // The panel's place as one string: the open note's path, else the folder
    // followed by "/" ("./" for the root).
    static QString getLocationToPush(const std::optional<QString> &selectedNotePath, const QString &currentPath);

    // The entries of the folder: the array held in the tree, sorted in place
    // (folders first, then by lower-cased name), so the tree keeps every listed
    // folder in display order. A folder that is not in the tree gives an empty
    // array that belongs to no tree. Listings must not be changed by callers.
    static const Json &getChildrenForPath(const QString &folderPath, Json &tree);

    // True for "." and for a path whose every segment is a folder of the tree.
    static bool pathExistsInTree(const QString &path, const Json &tree);

    // The path itself or its nearest ancestor that is a folder of the tree, else ".".
    static QString findDeepestExistingPath(const QString &path, const Json &tree);

    // The folder that contains the path; "." at the top.
    static QString getParentPath(const QString &path);
};

// The notes panel's history of places, oldest first.
class NotesNavigationStack {
public:
    QStringList entries;

    void push(const QString &location) { entries.push_back(location); }
    std::optional<QString> pop()
    {
        if (entries.isEmpty())
            return std::nullopt;
        return entries.takeLast();
    }
    bool isNotEmpty() const { return !entries.isEmpty(); }
};
