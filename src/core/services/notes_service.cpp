#include "notes_service.h"

#include "../utils/posix_path.h"

#include <algorithm>

namespace {

const QString kRoot = QStringLiteral(".");

const Json &emptyListing()
{
    static const Json empty = Json::array();
    return empty;
}

bool isFolder(const Json &node)
{
    if (!node.is_object())
        return false;
    const auto type = node.find("type");
    return type != node.end() && type->is_string() && type->get_ref<const std::string &>() == "folder";
}

bool hasName(const Json &node, const std::string &name)
{
    const auto it = node.find("name");
    return it != node.end() && it->is_string() && it->get_ref<const std::string &>() == name;
}

QString sortKey(const Json &node)
{
    if (!node.is_object())
        return {};
    const auto it = node.find("name");
    return it == node.end() ? QString() : jsonTextForm(*it).toLower();
}

// Where a walk down a folder path ends.
template<typename JsonRef>
struct WalkEnd {
    bool found = false;
    JsonRef *listing = nullptr;  // null for a folder without children
};

template<typename JsonRef>
WalkEnd<JsonRef> walk(const QString &folderPath, JsonRef &tree)
{
    if (folderPath == kRoot)
        return {true, &tree};
    JsonRef *current = &tree;
    for (const QString &segment : posix_path::split(folderPath)) {
        if (!current || !current->is_array())
            return {};
        const std::string name = toStdString(segment);
        const auto folder = std::find_if(current->begin(), current->end(),
                                         [&](const Json &node) { return isFolder(node) && hasName(node, name); });
        if (folder == current->end())
            return {};
        const auto children = folder->find("children");
        current = children == folder->end() || !children->is_array() ? nullptr : &*children;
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
    return currentPath + QLatin1Char('/');
}

const Json &NotesService::getChildrenForPath(const QString &folderPath, Json &tree)
{
    Json *listing = walk(folderPath, tree).listing;
    if (!listing || !listing->is_array())
        return emptyListing();
    std::sort(listing->begin(), listing->end(), [](const Json &a, const Json &b) {
        const bool aFolder = isFolder(a);
        if (aFolder != isFolder(b))
            return aFolder;
        return sortKey(a) < sortKey(b);
    });
    return *listing;
}

bool NotesService::pathExistsInTree(const QString &path, const Json &tree)
{
    return path == kRoot || walk(path, tree).found;
}

QString NotesService::findDeepestExistingPath(const QString &path, const Json &tree)
{
    QString candidate = path;
    while (true) {
        if (candidate == kRoot || pathExistsInTree(candidate, tree))
            return candidate;
        const QString parent = posix_path::dirname(candidate);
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
