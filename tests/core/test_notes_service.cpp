// Walking, listing and testing paths of the notes tree, the panel history,
// and the path functions they stand on.
#include "services/notes_service.h"
#include "utils/json_fields.h"
#include "utils/posix_path.h"

#include <QTest>

namespace {

// Builds a tree node as a JSON object with name, type and path. Callers add children or
// last_modified on top of it.
Json node(const char *name, const char *type, const char *path)
{
    Json n = Json::object();
    n["name"] = name;
    n["type"] = type;
    n["path"] = path;
    return n;
}

// The children array is moved into the node, so an empty array gives a folder whose children
// member is present but has no items.
Json folder(const char *name, const char *path, Json children)
{
    Json n = node(name, "folder", path);
    n["children"] = std::move(children);
    return n;
}

// Every file gets the same last_modified text, which the tree test reads back from notes.md.
Json file(const char *name, const char *path)
{
    Json n = node(name, "file", path);
    n["last_modified"] = "2026-01-01T12:00:00";
    return n;
}

// Root: notes.md, projects/ (ideas.md, 2024/ (plan.md)), empty/ (no children member),
// nulled/ (children null), archive/.
Json sampleTree()
{
    Json y2024 = folder("2024", "projects/2024", Json::array({file("plan.md", "projects/2024/plan.md")}));
    Json projects = folder("projects", "projects", Json::array({file("ideas.md", "projects/ideas.md"), y2024}));
    // Built with node() rather than folder(), then given a null children member. This differs from
    // "empty", which has no children member at all. The walk rows check that both still count as
    // folders.
    Json nulled = node("nulled", "folder", "nulled");
    nulled["children"] = nullptr;
    // The JSON order here is not the display order. Tests expect folders first, by lower-cased
    // name, then files.
    return Json::array({file("notes.md", "notes.md"), projects, node("empty", "folder", "empty"), nulled,
                        folder("archive", "archive", Json::array())});
}

// A node without a string name shows as "(none)". This lets rows list nodes whose name is missing
// or of another JSON kind.
QStringList namesOf(const NoteList &listing)
{
    QStringList names;
    for (const NoteNode &entry : listing)
        names.push_back(entry.name.value_or(QStringLiteral("(none)")));
    return names;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data supplies the rows that the slot
// of the same name fetches with QFETCH.
class TestNotesService : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pathFunctions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("split");
        QTest::addColumn<QString>("dirname");
        QTest::addColumn<QString>("basename");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("nested") << "a/b/c.md" << QStringList{"a", "b", "c.md"} << "a/b" << "c.md" << "a/b/c.md";
        QTest::newRow("single") << "a.md" << QStringList{"a.md"} << "." << "a.md" << "a.md";
        // "." is a single segment and is its own dirname, basename and normal form.
        QTest::newRow("dot") << "." << QStringList{"."} << "." << "." << ".";
        // The root splits to the single element "/" and is its own dirname.
        QTest::newRow("root") << "/" << QStringList{"/"} << "/" << "/" << "/";
        // A leading slash becomes its own first segment, so "/a/b" splits to "/", "a", "b".
        QTest::newRow("absolute") << "/a/b" << QStringList{"/", "a", "b"} << "/a" << "b" << "/a/b";
        QTest::newRow("trailing and doubled") << "a//b/" << QStringList{"a", "b"} << "a" << "b" << "a/b";
        // An empty path splits to nothing and has an empty basename. Its dirname and normal form
        // are both ".".
        QTest::newRow("empty") << "" << QStringList{} << "." << "" << ".";
        // Dirname works on the text without resolving dots. Normalizing resolves them: "b/.."
        // cancels and "." drops, so "a/./b/../c" becomes "a/c".
        QTest::newRow("dots") << "a/./b/../c" << QStringList{"a", ".", "b", "..", "c"} << "a/./b/.." << "c" << "a/c";
        QTest::newRow("leading dot-dots stay") << "../../x" << QStringList{"..", "..", "x"} << "../.." << "x" << "../../x";
        // "a/.." cancels to nothing. The second ".." has nothing left to cancel in a relative
        // path, so it stays: "../x".
        QTest::newRow("dot-dots past the start") << "a/../../x" << QStringList{"a", "..", "..", "x"} << "a/../.." << "x"
                                                 << "../x";
        // At the root there is no parent, so ".." is dropped: "/../x" becomes "/x".
        QTest::newRow("dot-dots at the root vanish") << "/../x" << QStringList{"/", "..", "x"} << "/.." << "x" << "/x";
    }
    void pathFunctions()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, split);
        QFETCH(QString, dirname);
        QFETCH(QString, basename);
        QFETCH(QString, normalized);
        QCOMPARE(posix_path::split(path), split);
        QCOMPARE(posix_path::dirname(path), dirname);
        QCOMPARE(posix_path::basename(path), basename);
        QCOMPARE(posix_path::normalize(path), normalized);
    }

    void join_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<QString>("joined");
        QTest::newRow("plain") << "a" << "b.md" << "a/b.md";
        // A trailing separator on the first part is not doubled.
        QTest::newRow("separator kept once") << "a/" << "b" << "a/b";
        // An absolute second part discards the first entirely.
        QTest::newRow("absolute replaces") << "a" << "/b" << "/b";
        QTest::newRow("empty first") << "" << "b" << "b";
        QTest::newRow("empty second") << "a" << "" << "a";
    }
    void join()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(QString, joined);
        QCOMPARE(posix_path::join(a, b), joined);
    }

    void locationToPush_data()
    {
        QTest::addColumn<std::optional<QString>>("note");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("location");
        // With no open note the folder is pushed with a trailing slash, so "." becomes "./". An
        // open note is pushed as it is and overrides the folder.
        QTest::newRow("root") << std::optional<QString>() << "." << "./";
        QTest::newRow("folder") << std::optional<QString>() << "projects/2024" << "projects/2024/";
        QTest::newRow("open note wins") << std::optional<QString>("projects/ideas.md") << "archive" << "projects/ideas.md";
    }
    void locationToPush()
    {
        QFETCH(std::optional<QString>, note);
        QFETCH(QString, folder);
        QFETCH(QString, location);
        QCOMPARE(NotesService::getLocationToPush(note, folder), location);
    }

    void listingHandsOutTheTreesOwnList()
    {
        const NoteTree tree = NoteTree::fromJson(
            Json::array({file("b.md", "b.md"), file("A.md", "A.md"), folder("Zeta", "Zeta", Json::array()),
                         file("a.md", "a.md"), folder("alpha", "alpha", Json::array())}));
        const NoteListing listing = NotesService::getChildrenForPath(QStringLiteral("."), tree);
        // The root listing is the tree's own top-level list, as the test name says.
        QCOMPARE(listing, tree.nodes());
        const QStringList names = namesOf(*listing);
        // Folders come first, ordered case-insensitively, so "alpha" precedes "Zeta".
        QCOMPARE(names.mid(0, 2), (QStringList{"alpha", "Zeta"}));
        // "A.md" and "a.md" tie once lower-cased, so their relative order is not fixed. They are
        // compared as a set.
        QCOMPARE(QSet<QString>(names.begin() + 2, names.begin() + 4), (QSet<QString>{"A.md", "a.md"}));
        QCOMPARE(names.back(), QStringLiteral("b.md"));
        // A second call hands out the same list again.
        QCOMPARE(NotesService::getChildrenForPath(QStringLiteral("."), tree), listing);
    }

    void sortKeys_data()
    {
        QTest::addColumn<QString>("treeJson");
        QTest::addColumn<QStringList>("order");
        // A node with no name sorts as if its name were empty, ahead of "a".
        QTest::newRow("missing name sorts first among files")
            << R"([{"name":"b","type":"file"},{"type":"file"},{"name":"a","type":"file"}])"
            << QStringList{"(none)", "a", "b"};
        // The number 5 is ordered by its text "5", which falls between "4" and "b". It is still
        // shown as "(none)" because namesOf sees no string name.
        QTest::newRow("non-string name by its text form, shown as none")
            << R"([{"name":"b","type":"file"},{"name":5,"type":"file"},{"name":"4","type":"file"}])"
            << QStringList{"4", "(none)", "b"};
        // Only "folder" is treated as a folder. "link" is sorted among the files, after the folder
        // "c".
        QTest::newRow("unknown type behaves as a file")
            << R"([{"name":"b","type":"link"},{"name":"c","type":"folder"},{"name":"a","type":"file"}])"
            << QStringList{"c", "a", "b"};
        // Lower-casing turns "É" into "é", whose code unit is above "e". "_" is below "e", so the
        // order is "_x", "eb", "Éa".
        QTest::newRow("code units after lower-casing")
            << R"([{"name":"Éa","type":"file"},{"name":"eb","type":"file"},{"name":"_x","type":"file"}])"
            << QStringList{"_x", "eb", "Éa"};
    }
    void sortKeys()
    {
        QFETCH(QString, treeJson);
        QFETCH(QStringList, order);
        const NoteTree tree = NoteTree::fromJson(Json::parse(treeJson.toStdString()));
        QCOMPARE(namesOf(*NotesService::getChildrenForPath(QStringLiteral("."), tree)), order);
    }

    void walk_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QStringList>("listing");
        // At the root, the four folders come alphabetically, then notes.md.
        QTest::newRow("root") << "." << true << QStringList{"archive", "empty", "nulled", "projects", "notes.md"};
        // An empty path lists the top level just as "." does.
        QTest::newRow("empty string is the top level") << "" << true
                                                       << QStringList{"archive", "empty", "nulled", "projects", "notes.md"};
        QTest::newRow("folder") << "projects" << true << QStringList{"2024", "ideas.md"};
        QTest::newRow("nested folder") << "projects/2024" << true << QStringList{"plan.md"};
        // A trailing slash names the same folder.
        QTest::newRow("trailing slash") << "projects/" << true << QStringList{"2024", "ideas.md"};
        // A file is not a walkable folder. It does not exist as a path and lists nothing.
        QTest::newRow("file") << "projects/ideas.md" << false << QStringList{};
        QTest::newRow("missing folder") << "projects/old" << false << QStringList{};
        // Name matching is case-sensitive.
        QTest::newRow("case differs") << "Projects" << false << QStringList{};
        // Tree paths are relative, so a leading slash matches nothing.
        QTest::newRow("leading slash") << "/projects" << false << QStringList{};
        // A folder with no children member, or with null children, exists and lists nothing.
        QTest::newRow("no children member") << "empty" << true << QStringList{};
        QTest::newRow("null children") << "nulled" << true << QStringList{};
    }
    void walk()
    {
        QFETCH(QString, path);
        QFETCH(bool, exists);
        QFETCH(QStringList, listing);
        const NoteTree tree = NoteTree::fromJson(sampleTree());
        // "." is expected to exist whatever the row says.
        QCOMPARE(NotesService::pathExistsInTree(path, tree), exists || path == QLatin1String("."));
        const NoteListing children = NotesService::getChildrenForPath(path, tree);
        // A listing is handed out for every path, including missing ones and files.
        QVERIFY(children);
        QCOMPARE(namesOf(*children), listing);
        // A listing of nothing belongs to no folder of the tree.
        if (listing.isEmpty())
            QCOMPARE(children, NoteTree::emptyListing());
    }

    void treeHoldsEveryFolderInDisplayOrder()
    {
        const NoteTree tree = NoteTree::fromJson(sampleTree());
        const NoteList &top = *tree.nodes();
        QCOMPARE(namesOf(top), (QStringList{"archive", "empty", "nulled", "projects", "notes.md"}));
        // After sorting, index 3 is "projects": the three other folders sort before it.
        const NoteNode &projects = top[3];
        QCOMPARE(namesOf(*projects.children), (QStringList{"2024", "ideas.md"}));
        // A listing is the folder's list in the tree, not a copy.
        QCOMPARE(NotesService::getChildrenForPath(QStringLiteral("projects"), tree), projects.children);
        // Members are read as the service sends them; those of other kinds count as absent.
        QCOMPARE(projects.path, std::optional<QString>("projects"));
        // The only file sorts last, at index 4.
        QCOMPARE(top[4].lastModified, std::optional<QString>("2026-01-01T12:00:00"));
        // Members of the wrong JSON kind (a numeric name, a null type, an array path, a string
        // children) are all read as absent.
        const NoteNode odd = NoteNode::fromJson(Json::parse(R"({"name":1,"type":null,"path":["x"],"children":"y"})"));
        QVERIFY(!odd.name && !odd.type && !odd.path && !odd.lastModified && !odd.children);
        // A JSON value that is not an object yields a default node.
        QCOMPARE(NoteNode::fromJson(Json(5)), NoteNode());
    }

    void firstOfTwoSameNamedFoldersIsEntered()
    {
        const NoteTree tree =
            NoteTree::fromJson(Json::array({folder("dup", "dup", Json::array({file("first.md", "dup/first.md")})),
                                            folder("dup", "dup", Json::array({file("second.md", "dup/second.md")}))}));
        // Of two folders with the same name, the walk enters the first in tree order.
        QCOMPARE(namesOf(*NotesService::getChildrenForPath(QStringLiteral("dup"), tree)), QStringList{"first.md"});
    }

    void deepestExistingPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("deepest");
        QTest::newRow("exists") << "projects/2024" << "projects/2024";
        // The walk stops at the last folder that exists: "old" is missing under "projects", so the
        // result is "projects".
        QTest::newRow("ancestor") << "projects/old/deeper" << "projects";
        // When not even the first segment exists, the result is the root ".".
        QTest::newRow("nothing") << "gone/deeper" << ".";
        QTest::newRow("absolute naming nothing") << "/gone" << ".";
        // A file is not an existing path, so its folder is returned.
        QTest::newRow("file gives its folder") << "projects/ideas.md" << "projects";
        QTest::newRow("root") << "." << ".";
    }
    void deepestExistingPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, deepest);
        QCOMPARE(NotesService::findDeepestExistingPath(path, NoteTree::fromJson(sampleTree())), deepest);
    }

    void parentPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("parent");
        QTest::newRow("note") << "projects/ideas.md" << "projects";
        QTest::newRow("nested") << "a/b/c.md" << "a/b";
        QTest::newRow("single segment") << "ideas.md" << ".";
        QTest::newRow("dot") << "." << ".";
        // Unlike dirname, which gives "/" for the root, the parent of "/" is ".".
        QTest::newRow("root slash") << "/" << ".";
    }
    void parentPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, parent);
        QCOMPARE(NotesService::getParentPath(path), parent);
    }

    void history()
    {
        NotesNavigationStack stack;
        QVERIFY(!stack.isNotEmpty());
        // Popping an empty stack gives nullopt and leaves entries empty.
        QCOMPARE(stack.pop(), std::nullopt);
        QVERIFY(stack.entries.isEmpty());

        for (const char *location : {"./", "projects/", "projects/ideas.md", "projects/ideas.md"})
            stack.push(QString::fromLatin1(location));
        QCOMPARE(stack.entries.size(), 4);  // duplicates are kept
        QVERIFY(stack.isNotEmpty());
        // Pops return entries newest first.
        QCOMPARE(stack.pop(), std::optional<QString>("projects/ideas.md"));
        QCOMPARE(stack.pop(), std::optional<QString>("projects/ideas.md"));
        QCOMPARE(stack.pop(), std::optional<QString>("projects/"));
        QCOMPARE(stack.pop(), std::optional<QString>("./"));
        QCOMPARE(stack.pop(), std::nullopt);
        QVERIFY(!stack.isNotEmpty());
    }
};

// Runs the tests without a GUI application. The moc include is needed because the Q_OBJECT class
// is declared in this .cpp.
QTEST_GUILESS_MAIN(TestNotesService)
#include "test_notes_service.moc"
