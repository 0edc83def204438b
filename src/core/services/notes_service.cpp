/*
 * Resolves slash-separated folder paths against a NoteTree, where "." names the root, which has no
 * node of its own. The walk helper descends one folder per path segment and reports whether the
 * path was reached and which child listing it ended on. The lookups read that result, and the
 * search for the deepest existing path climbs parents until one exists.
 */
#include "notes_service.h"

#include "../utils/posix_path.h"

#include <algorithm>

namespace {

const QString kRoot = QStringLiteral(".");

// Where a walk down a folder path ends.
struct WalkEnd {
    bool found = false;
    const NoteListing *listing = nullptr; // holds null for a folder without children
};

// The walk stops with found false at the first segment that names no folder, or on reaching a
// folder without children. For "a/b" it needs a top-level folder "a" holding a folder "b"; a note
// named "b" does not count.
WalkEnd walk(const QString &folderPath, const NoteTree &tree)
{
    const NoteListing *current = &tree.nodes();
    if (folderPath == kRoot)
        return {true, current};
    for (const QString &segment : posix_path::split(folderPath)) {
        if (!*current)
            return {};
        const NoteList &nodes = **current;
        const auto folder = std::find_if(nodes.begin(), nodes.end(),
                                         [&](const NoteNode &node) { return node.isFolder() && node.name == segment; });
        if (folder == nodes.end())
            return {};
        current = &folder->children;
    }
    return {true, current};
}

} // namespace

QString NotesService::getLocationToPush(const std::optional<QString> &selectedNotePath, const QString &currentPath)
{
    if (selectedNotePath)
        return *selectedNotePath;
    if (currentPath == kRoot)
        return QStringLiteral("./");
    // For example "a/b" gives "a/b/".
    return currentPath + QLatin1Char('/');
}

NoteListing NotesService::getChildrenForPath(const QString &folderPath, const NoteTree &tree)
{
    const NoteListing *listing = walk(folderPath, tree).listing;
    // A failed walk (null pointer) and a childless folder (null listing) both give the shared
    // empty listing.
    return listing && *listing ? *listing : NoteTree::emptyListing();
}

bool NotesService::pathExistsInTree(const QString &path, const NoteTree &tree)
{
    return path == kRoot || walk(path, tree).found;
}

const NoteNode *NotesService::findNode(const QString &path, const NoteTree &tree)
{
    // Only the parent folder's direct entries are searched, and by name alone, so "a/x" finds a
    // note or a folder called x inside a.
    const WalkEnd folder = walk(getParentPath(path), tree);
    if (!folder.found || !*folder.listing)
        return nullptr;
    const NoteList &nodes = **folder.listing;
    const QString name = posix_path::basename(path);
    const auto node = std::find_if(nodes.begin(), nodes.end(), [&](const NoteNode &entry) { return entry.name == name; });
    return node == nodes.end() ? nullptr : &*node;
}

QString NotesService::findDeepestExistingPath(const QString &path, const NoteTree &tree)
{
    QString candidate = path;
    while (true) {
        if (candidate == kRoot || pathExistsInTree(candidate, tree))
            return candidate;
        const QString parent = posix_path::dirname(candidate);
        // When dirname returns the path unchanged there is nothing left to climb, and the root is
        // the answer.
        if (parent == candidate)
            return kRoot;
        candidate = parent;
    }
}

QString NotesService::getParentPath(const QString &path)
{
    const QString parent = posix_path::dirname(path);
    return parent == path ? kRoot : parent;
}
