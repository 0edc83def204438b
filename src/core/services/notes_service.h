#pragma once

#include "../models/note_tree.h"

#include <QString>
#include <QStringList>

#include <optional>

// Walks the notes tree (NoteTree). The root folder has no node and is written ".".
class NotesService {
public:
    NotesService() = delete;

    // The panel's place as one string: the open note's path, else the folder
    // followed by "/" ("./" for the root).
    static QString getLocationToPush(const std::optional<QString> &selectedNotePath, const QString &currentPath);

    // The entries of the folder, in display order: the list held in the tree, shared with it.
    // A folder that is not in the tree gives an empty listing that belongs to no tree.
    static NoteListing getChildrenForPath(const QString &folderPath, const NoteTree &tree);

    // True for "." and for a path whose every segment is a folder of the tree.
    static bool pathExistsInTree(const QString &path, const NoteTree &tree);

    // The node at the path (a note or a folder), or null when the tree holds none there.
    static const NoteNode *findNode(const QString &path, const NoteTree &tree);

    // The path itself or its nearest ancestor that is a folder of the tree, else ".".
    static QString findDeepestExistingPath(const QString &path, const NoteTree &tree);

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
