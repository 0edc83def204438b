// What one redraw of the notes panel costs: handing the kept views the props of the next tick
// (built afresh from the owner's fields, as the chat screen does) against building the panel
// anew, for a listed folder and for an open note.

#include "utils/formatting_utils.h"
#include "utils/json_fields.h"
#include "widgets/notes_panel_content.h"

#include <QApplication>
#include <QLayout>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A tree of 20 folders of 25 notes each; the first folder is listed.
Json sampleTree()
{
    // Each of the 20 folders holds 25 file nodes whose paths join the folder name and note name
    // with a slash. For example, note 1 of folder 0 becomes "folder 0/note 1.md", the path props()
    // selects when a note is open.
    Json tree = Json::array();
    for (int f = 0; f < 20; ++f) {
        const std::string folder = "folder " + std::to_string(f);
        Json children = Json::array();
        // The day in last_modified cycles as 10 + n % 18, so n = 20 gives day 12. Dates therefore
        // repeat across notes and range from day 10 to day 27.
        for (int n = 0; n < 25; ++n)
            children.push_back({{"name", "note " + std::to_string(n) + ".md"},
                                {"type", "file"},
                                {"path", folder + "/note " + std::to_string(n) + ".md"},
                                {"last_modified", "2026-11-" + std::to_string(10 + n % 18) + "T09:30:00"}});
        tree.push_back({{"name", folder}, {"type", "folder"}, {"path", folder}, {"children", children}});
    }
    return tree;
}

QString sampleNote()
{
    QString note = QStringLiteral("# Plan\n\n");
    // The checkbox mark is 'x' only when i % 3 is zero (i = 0, 3, 6, …), so 14 of the 40 task
    // lines are ticked and the rest hold a blank.
    for (int i = 0; i < 40; ++i)
        note += QStringLiteral("- [%1] step %2 with **bold** words and a [link](n.md)\n").arg(i % 3 ? u' ' : u'x').arg(i);
    for (int i = 0; i < 20; ++i)
        note += QStringLiteral("\nA paragraph of ordinary text that wraps over a couple of lines in the panel, number %1.\n").arg(i);
    return note;
}

// Holds the fields the props are built from. The note view builder captures this object, so it
// must outlive any panel given its props.
struct Owner
{
    NoteTree tree = NoteTree::fromJson(sampleTree());
    TextEditingController controller;
    QString note = sampleNote();
    bool noteOpen = false;

    // Builds new Props on every call, with fresh copies of the tree and the listed items and fresh
    // closures. A kept panel therefore cannot tell an unchanged tick by identity.
    NotesPanelContent::Props props()
    {
        NotesPanelContent::Props p;
        p.currentPath = QStringLiteral("folder 0");
        if (noteOpen)
            p.selectedNotePath = QStringLiteral("folder 0/note 1.md");
        p.notesTree = tree;
        // Lists the first folder's children; sampleTree always has 20 folders, so front() has one.
        p.currentItems = tree.nodes()->front().children;
        p.onBack = [] {};
        p.onItemTap = [](const NoteNode &) {};
        p.formatRelativeTime = [](const QString &text) { return formatRelativeTime(text); };
        p.noteViewBuilder = [this] {
            return SelectedNoteView::Props{
                .rawNoteController = &controller,
                .selectedNoteContent = note,
                .onTapLink = [](const QString &) {},
                .onCheckboxToggle = [](int, bool) {},
                .getCheckboxStates = [](const QString &) { return QList<bool>(40, false); },
                .onTextSelected = [](const QString &, QWidget *) {},
            };
        };
        return p;
    }
};

// Activates the layout and then runs pending events, so layout and paint work queued by the step
// counts inside the timed iteration.
void settle(QWidget &panel)
{
    panel.layout()->activate();
    QApplication::processEvents();
}

void redrawKept(benchmark::State &state, bool noteOpen)
{
    Owner owner;
    owner.noteOpen = noteOpen;
    // The panel is built, sized and settled before the loop, so only setProps and the settle after
    // it are timed.
    NotesPanelContent panel(owner.props());
    panel.resize(360, 800);
    panel.show();
    settle(panel);
    for (auto _ : state) {
        panel.setProps(owner.props());
        settle(panel);
    }
}

void buildAfresh(benchmark::State &state, bool noteOpen)
{
    Owner owner;
    owner.noteOpen = noteOpen;
    for (auto _ : state) {
        // Construction, show and settle are all timed. The panel is also destroyed at the end of
        // each iteration, inside the timed loop.
        auto panel = std::make_unique<NotesPanelContent>(owner.props());
        panel->resize(360, 800);
        panel->show();
        settle(*panel);
    }
}

// The listing runs leave noteOpen false, so no selectedNotePath is set; the note runs select
// "folder 0/note 1.md".
void BM_NotesPanel_ListingTick(benchmark::State &state) { redrawKept(state, false); }
void BM_NotesPanel_ListingRebuild(benchmark::State &state) { buildAfresh(state, false); }
void BM_NotesPanel_NoteTick(benchmark::State &state) { redrawKept(state, true); }
void BM_NotesPanel_NoteRebuild(benchmark::State &state) { buildAfresh(state, true); }

BENCHMARK(BM_NotesPanel_ListingTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotesPanel_ListingRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotesPanel_NoteTick)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NotesPanel_NoteRebuild)->Unit(benchmark::kMicrosecond);

} // namespace
