/*
 * Tests selectable markdown views and the selection service by sending them synthetic mouse and
 * focus events. They check what the onTextSelected callbacks report, and how a selection interacts
 * with task boxes, context menus and focus. They also check where TextSelectionService places its
 * overlay pill and how it dismisses it. The helpers in the anonymous namespace find text offsets,
 * build press/move/release sequences, give a view its final geometry, and collect the overlays
 * visible in a window. Each test calls fit, or lays out a shown window, before it takes caret
 * points.
 */
#include "../support/text_point.h"
#include "selectable_markdown_widget.h"
#include "text_selection_overlay.h"
#include "text_selection_service.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QTextBlock>
#include <QTextDocument>
#include <QToolButton>
#include <QtTest>

namespace {

int positionOf(const MarkdownWidget &widget, const QString &text)
{
    // QTextDocument::find searches from the start of the document, so this gives the offset of the
    // first occurrence of the text.
    return widget.document().textDocument()->find(text).selectionStart();
}

void send(QWidget &widget, QEvent::Type type, const QPoint &point, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    // The global position comes from mapToGlobal, so the local and global coordinates of the event
    // agree. No keyboard modifiers are set.
    QMouseEvent event(type, point, widget.mapToGlobal(point), button, buttons, {});
    // sendEvent delivers the event synchronously, so any selection callback has already run when
    // this returns.
    QApplication::sendEvent(&widget, &event);
}

// Presses at `from`, then moves through each of `to` with the button held, then releases.
void drag(QWidget &widget, const QPoint &from, const QList<QPoint> &to)
{
    send(widget, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    for (const QPoint &p : to)
        send(widget, QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton);
    // With an empty list the release lands on the press point, so the call becomes a plain click.
    send(widget, QEvent::MouseButtonRelease, to.isEmpty() ? from : to.last(), Qt::LeftButton, Qt::NoButton);
}

// Gives the view its height for the width and lays its child out at once.
void fit(QWidget &view, int width)
{
    // activate() applies the layout now instead of waiting for a posted layout request, so the
    // child's geometry is final before points are measured.
    view.resize(width, view.heightForWidth(width));
    view.layout()->activate();
}

QList<SelectionOverlayWidget *> visiblePills(QWidget &window)
{
    QList<SelectionOverlayWidget *> pills;
    for (SelectionOverlayWidget *pill : window.findChildren<SelectionOverlayWidget *>()) {
        // isVisibleTo is used rather than isVisible because some tests check placement before the
        // window is shown.
        if (pill->isVisibleTo(&window))
            pills.append(pill);
    }
    return pills;
}

} // namespace

// Each private slot runs as one test function, in declaration order.
class TestSelectableMarkdown : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyNonEmptySelectionIsReported();
    void selectionSpansEveryBlock();
    void messageFormReportsItsIndex();
    void doubleClickOnABoxTogglesTwice();
    void noContextMenuOnASelection();
    void selectionGoesWithTheFocus();
    // Supplies the rows for chatPlacement, which runs once per row.
    void chatPlacement_data();
    void chatPlacement();
    void notesPlacement();
    void onePillAtATime();
    void quoteButtonQuotesThenDismisses();
};

void TestSelectableMarkdown::everyNonEmptySelectionIsReported()
{
    QList<std::pair<QString, QWidget *>> reports;
    SelectableMarkdownWidget::Props props;
    props.data = QStringLiteral("alpha beta gamma");
    props.onTextSelected = [&](const QString &text, QWidget *context) { reports.append({text, context}); };
    SelectableMarkdownWidget view(props);
    fit(view, 400);
    MarkdownWidget &md = view.markdownWidget();
    // Zero padding means caret points map straight onto the text layout.
    QCOMPARE(md.padding(), QMargins(0, 0, 0, 0));

    // "alpha beta gamma" puts beta at 6, so beta + 4 = 10, which is the end of "beta".
    const int beta = positionOf(md, QStringLiteral("beta"));
    // There are two moves, so two reports are expected ("alpha", then "alpha beta"). The press and
    // the release add none.
    drag(md, caretPoint(md, 0), {caretPoint(md, 5), caretPoint(md, beta + 4)});
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports[0].first, QStringLiteral("alpha"));
    QCOMPARE(reports[1].first, QStringLiteral("alpha beta"));
    // The reported context is the outer view, not the inner MarkdownWidget.
    QCOMPARE(reports[1].second, &view);

    // Clearing the selection with a click reports nothing.
    QTest::mouseClick(&md, Qt::LeftButton, {}, caretPoint(md, 2));
    QCOMPARE(md.selectedText(), QString());
    // The click empties the selection, and the empty selection is not reported.
    QCOMPARE(reports.size(), 2);
}

void TestSelectableMarkdown::selectionSpansEveryBlock()
{
    QString selected;
    SelectableMarkdownWidget::Props props;
    // This text covers a heading, an inline link, both list kinds, a quote, a code block and a
    // task with a bare URL, so one drag crosses every block type.
    props.data = QStringLiteral("# Head\n\nText with [a link](https://x.y) inside.\n\n- one\n1. two\n\n"
                                "> quoted\n\n```\ncode line\n```\n\n- [ ] task https://bare.url end");
    props.onTextSelected = [&](const QString &text, QWidget *) { selected = text; };
    SelectableMarkdownWidget view(props);
    fit(view, 500);
    MarkdownWidget &md = view.markdownWidget();
    // The drag runs from the top-left corner to the bottom-right pixel, which covers the whole
    // laid-out document.
    drag(md, QPoint(0, 0), {QPoint(499, view.height() - 1)});
    // The expected text has blocks joined by newlines and the bullet shown as "•". It keeps no
    // link text, which leaves the double spaces.
    QCOMPARE(selected, QStringLiteral("Head\nText with  inside.\n• one\n1. two\nquoted\ncode line\ntask  end"));
}

void TestSelectableMarkdown::messageFormReportsItsIndex()
{
    QList<std::tuple<QString, int, QWidget *>> reports;
    // The positional fields are the message, an empty optional, the message index 7, an empty
    // field, and the selection callback that receives that index.
    SelectableMarkdownWidgetForMessage::Props props{
        ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("hello world\n\n- [ ] box")),
        std::nullopt,
        7,
        {},
        [&](const QString &text, int index, QWidget *context) { reports.append({text, index, context}); },
    };
    SelectableMarkdownWidgetForMessage view(props);
    fit(view, 400);
    MarkdownWidget &md = view.markdownWidget();
    drag(md, caretPoint(md, 0), {caretPoint(md, 5)});
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0], std::make_tuple(QStringLiteral("hello"), 7, static_cast<QWidget *>(&view)));

    // Task boxes of a message are shown but cannot be toggled.
    const int box = positionOf(md, QStringLiteral("box")) - 1;
    QTextCursor at(md.document().textDocument());
    // QTextCursor::charFormat reports the character before the cursor, so a cursor at box + 1
    // inspects the character at box.
    at.setPosition(box + 1);
    QCOMPARE(at.charFormat().objectType(), int(MarkdownFormat::CheckboxObject));
    QVERIFY(!at.charFormat().boolProperty(MarkdownFormat::TaskEnabled));
}

void TestSelectableMarkdown::doubleClickOnABoxTogglesTwice()
{
    // A note's boxes in a selectable view: the second click of a double click is a click on the
    // box too, not a word selection next to it.
    QList<std::pair<int, bool>> ticks;
    bool shown = false;
    SelectableMarkdownWidget::Props props;
    props.data = QStringLiteral("- [ ] task");
    props.onCheckboxChanged = [&](int index, bool value, const QString &) {
        ticks.append({index, value});
        shown = value;
    };
    props.onTextSelected = [](const QString &, QWidget *) {};
    SelectableMarkdownWidget view(props);
    fit(view, 300);
    MarkdownWidget &md = view.markdownWidget();
    // This is a point 10 pixels right of the first caret position, which the test treats as lying
    // on the box.
    const QPoint box = caretPoint(md, 0) + QPoint(10, 0);
    send(md, QEvent::MouseButtonPress, box, Qt::LeftButton, Qt::LeftButton);
    send(md, QEvent::MouseButtonRelease, box, Qt::LeftButton, Qt::NoButton);
    // The owner shows the new state before the second click.
    props.checkboxStates = QList<bool>{shown};
    view.setProps(props);
    // Qt sends the second press of a double click as MouseButtonDblClick. Here that event is a
    // second toggle, not a word selection.
    send(md, QEvent::MouseButtonDblClick, box, Qt::LeftButton, Qt::LeftButton);
    send(md, QEvent::MouseButtonRelease, box, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(ticks, (QList<std::pair<int, bool>>{{0, true}, {0, false}}));
    QCOMPARE(md.selectedText(), QString());
}

void TestSelectableMarkdown::noContextMenuOnASelection()
{
    QWidget parent;
    // With CustomContextMenu, any context-menu request reaching the parent would emit
    // customContextMenuRequested, which the spy counts.
    parent.setContextMenuPolicy(Qt::CustomContextMenu);
    QSignalSpy menuRequests(&parent, &QWidget::customContextMenuRequested);
    SelectableMarkdownWidget::Props props;
    props.data = QStringLiteral("some text to select");
    props.onTextSelected = [](const QString &, QWidget *) {};
    auto *view = new SelectableMarkdownWidget(props, &parent);
    fit(*view, 300);
    parent.resize(300, 200);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    MarkdownWidget &md = view->markdownWidget();
    md.setSelection(0, 4);
    // QTest::mouseClick does not synthesize a QContextMenuEvent, so one is sent explicitly next.
    QTest::mouseClick(&md, Qt::RightButton, {}, caretPoint(md, 2));
    QContextMenuEvent event(QContextMenuEvent::Mouse, caretPoint(md, 2), md.mapToGlobal(caretPoint(md, 2)));
    QApplication::sendEvent(&md, &event);
    QCOMPARE(menuRequests.count(), 0);
    QVERIFY(!QApplication::activePopupWidget());
    // The right click and the menu event leave the existing selection intact.
    QCOMPARE(md.selectedText(), QStringLiteral("some"));
}

void TestSelectableMarkdown::selectionGoesWithTheFocus()
{
    // Selecting in a second view, or clicking into another widget, clears the first view's
    // selection without reporting it; a deactivated window keeps it.
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    QStringList reports;
    SelectableMarkdownWidget::Props props;
    props.data = QStringLiteral("first view text");
    props.onTextSelected = [&](const QString &text, QWidget *) { reports << text; };
    auto *first = new SelectableMarkdownWidget(props);
    props.data = QStringLiteral("second view text");
    auto *second = new SelectableMarkdownWidget(props);
    auto *input = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addWidget(input);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    MarkdownWidget &a = first->markdownWidget();
    MarkdownWidget &b = second->markdownWidget();

    QTest::mousePress(&a, Qt::LeftButton, {}, caretPoint(a, 0));
    QTest::mouseMove(&a, caretPoint(a, 5));
    QTest::mouseRelease(&a, Qt::LeftButton, {}, caretPoint(a, 5));
    QCOMPARE(a.selectedText(), QStringLiteral("first"));
    QTest::mousePress(&b, Qt::LeftButton, {}, caretPoint(b, 0));
    QTest::mouseMove(&b, caretPoint(b, 6));
    QTest::mouseRelease(&b, Qt::LeftButton, {}, caretPoint(b, 6));
    // Selecting in the second view clears the first view's selection, and that clearing adds no
    // report.
    QCOMPARE(a.selectedText(), QString());
    QCOMPARE(b.selectedText(), QStringLiteral("second"));
    QCOMPARE(reports, QStringList({"first", "second"}));

    // A focus-out with ActiveWindowFocusReason stands for deactivating the window, which keeps the
    // selection.
    QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(&b, &deactivated);
    QCOMPARE(b.selectedText(), QStringLiteral("second"));
    // A click into the line edit moves focus there, which clears the view's selection without
    // reporting it.
    QTest::mouseClick(input, Qt::LeftButton);
    QVERIFY(input->hasFocus());
    QCOMPARE(b.selectedText(), QString());
    QCOMPARE(reports.size(), 2);
}

void TestSelectableMarkdown::chatPlacement_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("right");
    // These are the expected gaps between the pill's right edge and the window's right edge at two
    // window widths.
    QTest::newRow("500") << 500 << 8;
    QTest::newRow("1000") << 1000 << 158;
}

void TestSelectableMarkdown::chatPlacement()
{
    QFETCH(int, width);
    QFETCH(int, right);
    QWidget window;
    window.resize(width, 600);
    auto *context = new QWidget(&window);
    TextSelectionService service;
    // The context widget sits inside the window, and the pill is looked up under that window. The
    // builder returns a pill whose quote action does nothing and which is given the service's
    // dismiss.
    service.onTextSelectedWithContext(QStringLiteral("words"), 3, context, [](const QString &, std::function<void()> dismiss) {
        return new SelectionOverlayWidget([] {}, std::move(dismiss));
    });
    const QList<SelectionOverlayWidget *> pills = visiblePills(window);
    QCOMPARE(pills.size(), 1);
    // mapTo gives the pill's origin in window coordinates, so the rectangle can be compared with
    // the window's size.
    const QRect box(pills[0]->mapTo(&window, QPoint(0, 0)), pills[0]->size());
    // QRect::right() is the last pixel column, hence the + 1 before taking the gap.
    QCOMPARE(width - (box.right() + 1), right);
    // The bottom gap is 69 at both widths.
    QCOMPARE(600 - (box.bottom() + 1), 69);
    // The pill: 20-wide icon button, 8 across and 4 down, inside a 1-wide border.
    QCOMPARE(box.size(), QSize(1 + 8 + 20 + 8 + 1, 1 + 4 + 22 + 4 + 1));

    // It follows the window's size.
    window.show();
    // The window is shown first, so the resize reaches the service and the pill is placed again.
    window.resize(width + 200, 700);
    const QRect moved(pills[0]->mapTo(&window, QPoint(0, 0)), pills[0]->size());
    // The right gap at the new width must match what chatOffsets computes for that width.
    QCOMPARE(width + 200 - (moved.right() + 1), TextSelectionService::chatOffsets(width + 200).x());
    QCOMPARE(700 - (moved.bottom() + 1), 69);
}

void TestSelectableMarkdown::notesPlacement()
{
    QWidget window;
    window.resize(800, 500);
    auto *context = new QWidget(&window);
    TextSelectionService service;
    service.onTextSelectedInNotes(QStringLiteral("note text"), context, [](const QString &, std::function<void()> dismiss) {
        return new SelectionOverlayWidget([] {}, std::move(dismiss));
    });
    const QList<SelectionOverlayWidget *> pills = visiblePills(window);
    QCOMPARE(pills.size(), 1);
    const QRect box(pills[0]->mapTo(&window, QPoint(0, 0)), pills[0]->size());
    // In notes the pill sits 10 pixels from both the right and the bottom edge.
    QCOMPARE(800 - (box.right() + 1), 10);
    QCOMPARE(500 - (box.bottom() + 1), 10);

    // A selection of white space only hides it.
    service.onTextSelectedInNotes(QStringLiteral(" \n\t"), context, {});
    QVERIFY(visiblePills(window).isEmpty());
    // Hiding also resets overlayEntry.
    QVERIFY(!service.overlayEntry);
}

void TestSelectableMarkdown::onePillAtATime()
{
    QWidget window;
    window.resize(900, 600);
    TextSelectionService service;
    QStringList built;
    const OverlayBuilder builder = [&](const QString &text, std::function<void()> dismiss) {
        built << text;
        return new SelectionOverlayWidget([] {}, std::move(dismiss));
    };
    SelectableMarkdownWidgetForMessage::Props props{
        ChatMessage(false, QStringLiteral("assistant"), QStringLiteral("one two three")),
        std::nullopt,
        0,
        {},
        [&](const QString &text, int index, QWidget *context) {
            // Each selection report from the view goes straight to the service, the way a chat
            // owner would route it.
            service.onTextSelectedWithContext(text, index, context, builder);
        },
    };
    auto *view = new SelectableMarkdownWidgetForMessage(props, &window);
    fit(*view, 400);
    MarkdownWidget &md = view->markdownWidget();
    // Caret 3 ends "one" and caret 7 ends "one two", giving two selections and so two builds.
    drag(md, caretPoint(md, 0), {caretPoint(md, 3), caretPoint(md, 7)});
    QCOMPARE(built, QStringList({"one", "one two"}));
    QCOMPARE(visiblePills(window).size(), 1);
    // Flushing deferred deletes removes any pill the second selection replaced, so one child
    // overlay remains.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window.findChildren<SelectionOverlayWidget *>().size(), 1);

    // Clearing the selection leaves the pill; a tap outside hides it; hiding again is harmless.
    QTest::mouseClick(&md, Qt::LeftButton, {}, caretPoint(md, 1));
    QCOMPARE(visiblePills(window).size(), 1);
    service.handleTapOutsideSelection();
    QVERIFY(visiblePills(window).isEmpty());
    // A second hide and a second tap-outside on an already hidden pill must leave overlayEntry
    // empty.
    service.hideSelectionOverlay();
    service.handleTapOutsideSelection();
    QVERIFY(!service.overlayEntry);
}

void TestSelectableMarkdown::quoteButtonQuotesThenDismisses()
{
    QWidget window;
    window.resize(600, 400);
    TextSelectionService service;
    QStringList events;
    service.onTextSelectedWithContext(QStringLiteral("picked"), 0, &window,
                                      [&](const QString &text, std::function<void()> dismiss) {
                                          // The pill's dismiss action records itself and then
                                          // calls the service's dismiss, so the order of events
                                          // can be checked.
                                          return new SelectionOverlayWidget(
                                              [&events, text] { events << QStringLiteral("quote ") + text; },
                                              [&events, dismiss] {
                                                  events << QStringLiteral("dismiss");
                                                  dismiss();
                                              });
                                      });
    const QList<SelectionOverlayWidget *> pills = visiblePills(window);
    QCOMPARE(pills.size(), 1);
    QToolButton *button = pills[0]->quoteButton();
    QCOMPARE(button->toolTip(), QStringLiteral("Quote in chat"));
    QCOMPARE(button->iconSize(), QSize(20, 20));
    button->click();
    // Clicking quote runs the quote action and then dismisses the pill, in that order.
    QCOMPARE(events, QStringList({"quote picked", "dismiss"}));
    QVERIFY(!service.overlayEntry);
    QVERIFY(visiblePills(window).isEmpty());
}

// QTEST_MAIN creates the QApplication and runs every slot. The moc include provides the
// meta-object for the Q_OBJECT class declared in this .cpp.
QTEST_MAIN(TestSelectableMarkdown)
#include "test_selectable_markdown.moc"
