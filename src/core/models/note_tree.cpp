/*
 * Builds an immutable tree of notes from JSON, held in shared lists. Each level is sorted with
 * folders first, then by lowercased name. withPaths maps every path through a function and reuses
 * each unchanged list, so an unchanged subtree keeps the very same shared pointer.
 */
#include "note_tree.h"

#include "../utils/json_fields.h"

#include <algorithm>
#include <utility>

namespace {

// The nodes of a list in display order. The keys come from the JSON, as a name that is not text
// still sorts by its text form.
NoteListing listFromJson(const Json &nodes)
{
    std::vector<std::pair<QString, NoteNode>> keyed;
    keyed.reserve(nodes.size());
    for (const Json &node : nodes) {
        QString key;
        // A non-object or nameless node keeps an empty key, so it sorts first among its kind.
        if (node.is_object()) {
            if (const auto name = node.find("name"); name != node.end())
                key = jsonTextForm(*name).toLower();
        }
        keyed.emplace_back(std::move(key), NoteNode::fromJson(node));
    }
    // stable_sort keeps the JSON order among nodes with equal keys. Keys compare by UTF-16 code
    // units after lowercasing.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) {
        const bool aFolder = a.second.isFolder();
        if (aFolder != b.second.isFolder())
            return aFolder;
        return a.first < b.first;
    });
    auto list = std::make_shared<NoteList>();
    list->reserve(keyed.size());
    for (auto &[key, node] : keyed)
        list->push_back(std::move(node));
    return list;
}

// The list with every path mapped; the same list when nothing in it changed.
NoteListing listWithPaths(const NoteListing &list, const std::function<QString(const QString &)> &follow)
{
    if (!list)
        return list;
    NoteList mapped;
    mapped.reserve(list->size());
    bool changed = false;
    for (const NoteNode &node : *list) {
        NoteNode copy = node;
        if (node.path) {
            copy.path = follow(*node.path);
            const QString name = copy.path->section(u'/', -1);
            // The name follows only a change in the last segment. a/x.md mapped to b/x.md keeps
            // its name; mapped to a/y.md, its name becomes y.md.
            if (copy.path != node.path && name != node.path->section(u'/', -1))
                copy.name = name;
        }
        copy.children = listWithPaths(node.children, follow);
        // Comparing children by pointer is enough, because listWithPaths returns the same list
        // when nothing under it changed.
        changed = changed || copy.path != node.path || copy.children != node.children;
        mapped.push_back(std::move(copy));
    }
    return changed ? std::make_shared<const NoteList>(std::move(mapped)) : list;
}

} // namespace

NoteNode NoteNode::fromJson(const Json &node)
{
    NoteNode read;
    // A non-object node reads as an empty node rather than throwing. A "children" that is not an
    // array leaves children null.
    if (!node.is_object())
        return read;
    read.name = JsonFields::textIfText(node, "name");
    read.type = JsonFields::textIfText(node, "type");
    read.path = JsonFields::textIfText(node, "path");
    read.lastModified = JsonFields::textIfText(node, "last_modified");
    if (const auto children = node.find("children"); children != node.end() && children->is_array())
        read.children = listFromJson(*children);
    return read;
}

bool operator==(const NoteNode &a, const NoteNode &b)
{
    const auto children = [](const NoteNode &node) -> const NoteList & {
        return node.children ? *node.children : *NoteTree::emptyListing();
    };
    // The pointer check is a shortcut. Otherwise a null list counts as empty, so null and empty
    // children compare equal.
    const bool sameChildren = a.children == b.children || children(a) == children(b);
    return a.name == b.name && a.type == b.type && a.path == b.path && a.lastModified == b.lastModified && sameChildren;
}

// A default tree starts on the shared empty listing, so it holds a list, not null.
NoteTree::NoteTree() : _nodes(emptyListing()) {}

NoteTree NoteTree::fromJson(const Json &nodes) { return nodes.is_array() ? NoteTree(listFromJson(nodes)) : NoteTree(); }

NoteTree NoteTree::withPaths(const std::function<QString(const QString &)> &follow) const
{
    return NoteTree(listWithPaths(_nodes, follow));
}

const NoteListing &NoteTree::emptyListing()
{
    static const NoteListing empty = std::make_shared<const NoteList>();
    return empty;
}
