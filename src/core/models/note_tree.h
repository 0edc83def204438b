#pragma once

#include "../utils/json_text.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct NoteNode;
using NoteList = std::vector<NoteNode>;
// A folder's entries. A listing hands out the list the tree holds, shared, never a copy.
using NoteListing = std::shared_ptr<const NoteList>;

// One node of the notes tree: a folder or a file. Members that are not text read as not given.
struct NoteNode
{
    std::optional<QString> name = {};
    // "folder" or "file"; any other value behaves as a file.
    std::optional<QString> type = {};
    // The full path from the root, without a leading "/" or "./".
    std::optional<QString> path = {};
    // A file's time of last change, ISO 8601.
    std::optional<QString> lastModified = {};
    // A folder's content in display order; null when it has none.
    NoteListing children = {};

    bool isFolder() const { return type == QLatin1String("folder"); }

    // Reads one node as the service sends it; a node that is not an object has no members, and
    // a "children" member that is not a list counts as none.
    static NoteNode fromJson(const Json &node);

    friend bool operator==(const NoteNode &a, const NoteNode &b);
};

// The notes tree, read once when it arrives: the nodes at the top level (the root folder's
// content), every folder's list in display order: folders first, then by lower-cased name
// (the text form of a name that is not text), entries with equal names in the order they came.
// A tree never changes after it is read, and copies share it.
class NoteTree
{
public:
    // The empty tree.
    NoteTree();

    // Reads the service's array of top-level nodes; a value that is no array gives the empty tree.
    static NoteTree fromJson(const Json &nodes);
    // A listing of no entries, for a folder that is not in the tree.
    static const NoteListing &emptyListing();

    // The same tree with every node's path mapped by `follow` (a rename seen before the tree is
    // read again); a node whose last segment changed is named by it. Lists keep their order, and
    // those with nothing changed are shared.
    NoteTree withPaths(const std::function<QString(const QString &)> &follow) const;

    // The top-level nodes; never null.
    const NoteListing &nodes() const { return _nodes; }
    bool isEmpty() const { return _nodes->empty(); }

    // The same tree, not merely equal content.
    friend bool operator==(const NoteTree &a, const NoteTree &b) { return a._nodes == b._nodes; }

private:
    explicit NoteTree(NoteListing nodes) : _nodes(std::move(nodes)) {}

    NoteListing _nodes;
};
