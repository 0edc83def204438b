/*
 * Checks a text field whose layout direction follows the first non-blank character of its text and
 * whose QPlainTextEdit stays in step with a TextEditingController. One data-driven test classifies
 * strings through auto_direction_textfield::_getTextDirection. The rest build the field, often
 * inside a shown, active window, move focus through its focus node and send key events to the
 * editor. They then read back the controller's text and selection, the textDirectionChanged
 * signal, where the caret is drawn and the size hint. Enter handling, the focus node's key hook,
 * pasting, decoration and disabling each get a test.
 */
#include "auto_direction_textfield.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTextBlock>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// One Hebrew and one Arabic word, written as code points; tests slice hebrew.left(1) to type a
// single letter.
const QString hebrew = QStringLiteral(u"\u05e9\u05dc\u05d5\u05dd");
const QString arabic = QStringLiteral(u"\u0645\u0631\u062d\u0628\u0627");

// Where the caret stands at the start of the text: the left edge for left-to-right text,
// the right edge for right-to-left text aligned to its start.
enum class Edge { left, right };
// Judges the side by comparing the centre of the caret rectangle at position with half the
// viewport width. A short text in the 400-pixel windows here keeps the caret well away from the
// middle. Position picks which line is judged when the first line is empty.
Edge startEdge(const QPlainTextEdit *editor, int position = 0)
{
    QTextCursor cursor(editor->document());
    cursor.setPosition(position);
    const int x = editor->cursorRect(cursor).center().x();
    return x < editor->viewport()->width() / 2 ? Edge::left : Edge::right;
}

// Types the text key by key, any script (QTest::keyClicks takes Latin-1 only).
void typeText(QWidget *widget, const QString &text)
{
    // Sends a press and a release for each UTF-16 unit, with the character as the event text and
    // no key code, so the editor inserts it as typed input.
    for (QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace

class TestAutoDirectionTextField : public QObject
{
    Q_OBJECT

private:
    // A shown, active window holding one field.
    struct Window
    {
        // Owns the layout and, through it, the field, so both are destroyed with the struct.
        QWidget window;
        AutoDirectionTextField *field = nullptr;

        // Shows and activates the window so tests can wait for it to become active before asking
        // for focus; the props are moved into the field.
        explicit Window(AutoDirectionTextField::Props props)
        {
            auto *layout = new QVBoxLayout(&window);
            field = new AutoDirectionTextField(std::move(props));
            layout->addWidget(field);
            layout->addStretch();
            window.resize(400, 300);
            window.show();
            window.activateWindow();
        }
        QPlainTextEdit *editor() const { return field->editor(); }
    };

private Q_SLOTS:
    void directionRule_data();
    void directionRule();
    void typingFlipsTheDirectionAndDeletingFlipsItBack();
    void fieldOpenedOnRightToLeftTextStartsRightToLeft();
    void onlyTheFirstCharacterDecides();
    void movingTheCaretChangesNothing();
    void ownerAndFieldShareTextAndSelection();
    void enterOnOneLineSubmits();
    void enterOnManyLinesBreaksTheLine();
    void focusNodeSeesKeysFirst();
    void oneLinePasteDropsLineBreaks();
    void heightFollowsTheLines();
    void decorationAndDisabledField();
    void disabledWhileFocusedKeepsTheFocusForLater();
};

// Pins the rule at its edges: only a first non-blank character from U+0590 to U+06FF gives right
// to left. U+0700, Syriac, the presentation forms and an astral right-to-left letter therefore
// stay left to right. Whitespace such as \r, \v, NEL and the Unicode spaces is skipped, while a
// zero width space, a digit or a bracket becomes the deciding character.
void TestAutoDirectionTextField::directionRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("rightToLeft");
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("spaces") << QStringLiteral("   ") << false;
    QTest::newRow("latin") << QStringLiteral("hello") << false;
    QTest::newRow("hebrew") << hebrew << true;
    QTest::newRow("arabic") << arabic << true;
    QTest::newRow("first of the hebrew block") << QStringLiteral(u"\u0590") << true;
    QTest::newRow("last of the arabic block") << QStringLiteral(u"\u06ff") << true;
    QTest::newRow("just above the arabic block") << QStringLiteral(u"\u0700") << false;
    QTest::newRow("syriac") << QStringLiteral(u"\u0710\u0712") << false;
    QTest::newRow("presentation forms") << QStringLiteral(u"\ufb50") << false;
    QTest::newRow("new lines and tabs before arabic") << QStringLiteral("\n \t") + arabic << true;
    QTest::newRow("every blank before hebrew")
        << QStringLiteral(u"\u0085\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeff\r\v\f") + hebrew << true;
    QTest::newRow("zero width space is no blank") << QStringLiteral(u"\u200b") + hebrew << false;
    QTest::newRow("digit before hebrew") << QStringLiteral("1 ") + hebrew << false;
    QTest::newRow("bracket before hebrew") << QStringLiteral("(") + hebrew << false;
    QTest::newRow("astral right-to-left script") << QStringLiteral(u"\U00010900") << false;
}

void TestAutoDirectionTextField::directionRule()
{
    QFETCH(QString, text);
    QFETCH(bool, rightToLeft);
    QCOMPARE(auto_direction_textfield::_getTextDirection(text), rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
}

// maxLines nullopt gives a field of unlimited lines. The spy is made before any typing, so it
// counts every flip from the start.
void TestAutoDirectionTextField::typingFlipsTheDirectionAndDeletingFlipsItBack()
{
    TextEditingController controller;
    Window w({.controller = &controller, .maxLines = std::nullopt});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QSignalSpy flips(w.field, &AutoDirectionTextField::textDirectionChanged);
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());

    typeText(w.editor(), hebrew.left(1));
    QCOMPARE(controller.text(), hebrew.left(1));
    QCOMPARE(w.field->textDirection(), Qt::RightToLeft);
    QCOMPARE(flips.count(), 1);
    QCOMPARE(startEdge(w.editor()), Edge::right);

    typeText(w.editor(), hebrew.mid(1) + QStringLiteral(" abc"));
    QCOMPARE(flips.count(), 1); // no flip, no new layout for the rest of the word

    // Selecting all and deleting empties the text, which counts as left to right, so a second flip
    // follows.
    w.editor()->selectAll();
    QTest::keyClick(w.editor(), Qt::Key_Backspace);
    QCOMPARE(controller.text(), QString());
    QCOMPARE(w.field->textDirection(), Qt::LeftToRight);
    QCOMPARE(flips.count(), 2);
    QCOMPARE(startEdge(w.editor()), Edge::left);
}

// No window is shown until after the first checks, so the direction and the document's default
// text option are already set from the controller's text at construction.
void TestAutoDirectionTextField::fieldOpenedOnRightToLeftTextStartsRightToLeft()
{
    TextEditingController controller(arabic);
    AutoDirectionTextField field({.controller = &controller});
    // Before it is ever shown.
    QCOMPARE(field.textDirection(), Qt::RightToLeft);
    QCOMPARE(field.editor()->document()->defaultTextOption().textDirection(), Qt::RightToLeft);
    QCOMPARE(field.editor()->toPlainText(), arabic);
    field.resize(300, 60);
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));
    QCOMPARE(startEdge(field.editor()), Edge::right);
}

// Qt on its own would lay out "1 שלום" right to left from its first strong letter.
void TestAutoDirectionTextField::onlyTheFirstCharacterDecides()
{
    TextEditingController controller;
    AutoDirectionTextField field({.controller = &controller, .maxLines = std::nullopt});
    field.resize(300, 100);
    field.show();
    QVERIFY(QTest::qWaitForWindowExposed(&field));

    controller.setText(QStringLiteral("1 ") + hebrew);
    QCOMPARE(field.textDirection(), Qt::LeftToRight);
    QCOMPARE(startEdge(field.editor()), Edge::left);

    // A new line and spaces come before the Arabic word, so the first line holds no letters and
    // position 1 is the start of the line where the caret is judged.
    controller.setText(QStringLiteral("\n  ") + arabic + QStringLiteral(" abc"));
    QCOMPARE(field.textDirection(), Qt::RightToLeft);
    QCOMPARE(startEdge(field.editor(), 1), Edge::right); // the line of the Arabic text

    // Syriac letters fall outside the right-to-left range, so the direction goes back to left to
    // right.
    controller.setText(QStringLiteral(u"\u0710\u0712"));
    QCOMPARE(field.textDirection(), Qt::LeftToRight);
}

// The spies are made after focus is given, so only the caret moves below are counted. These moves
// change the selection, which notifies the controller, but must neither flip the direction nor ask
// the document layout to update.
void TestAutoDirectionTextField::movingTheCaretChangesNothing()
{
    TextEditingController controller(hebrew + QStringLiteral(" abc"));
    Window w({.controller = &controller});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());
    QSignalSpy flips(w.field, &AutoDirectionTextField::textDirectionChanged);
    QSignalSpy notifications(&controller, &TextEditingController::changed);
    QSignalSpy relayouts(w.editor()->document()->documentLayout(), &QAbstractTextDocumentLayout::update);

    QTest::keyClick(w.editor(), Qt::Key_Home);
    QTest::keyClick(w.editor(), Qt::Key_End);
    QTest::keyClick(w.editor(), Qt::Key_Home, Qt::ShiftModifier);

    QVERIFY(notifications.count() >= 2);
    QVERIFY(controller.selection().isValid());
    QCOMPARE(flips.count(), 0);
    QCOMPARE(relayouts.count(), 0);
    QCOMPARE(w.field->textDirection(), Qt::RightToLeft);
}

void TestAutoDirectionTextField::ownerAndFieldShareTextAndSelection()
{
    TextEditingController controller;
    Window w({.controller = &controller, .maxLines = std::nullopt});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));

    // Selection 1 to 3 spans the emoji, which takes two UTF-16 units after the a.
    controller.setValue(QStringLiteral(u"a\U0001F600b\nc"), TextSelection{1, 3});
    QCOMPARE(w.editor()->toPlainText(), QStringLiteral(u"a\U0001F600b\nc"));
    QCOMPARE(w.editor()->textCursor().anchor(), 1);
    QCOMPARE(w.editor()->textCursor().position(), 3);

    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());
    // Ctrl+End puts the caret after c, so the typed d lands at the end: 1 + 2 + 1 + 1 + 1 + 1
    // gives offset 7.
    QTest::keyClick(w.editor(), Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(w.editor(), QStringLiteral("d"));
    QCOMPARE(controller.text(), QStringLiteral(u"a\U0001F600b\ncd"));
    QCOMPARE(controller.selection(), TextSelection::collapsed(7)); // UTF-16 units, the emoji counts 2

    controller.setText(QStringLiteral("new"));
    QCOMPARE(w.editor()->toPlainText(), QStringLiteral("new"));
    QCOMPARE(controller.selection(), TextSelection()); // a new text has no selection of its own
}

// Default props make a one-line field: Return submits the text instead of inserting a line break,
// and without onEditingComplete the focus is dropped.
void TestAutoDirectionTextField::enterOnOneLineSubmits()
{
    TextEditingController controller(QStringLiteral("name"));
    QStringList submitted;
    int completed = 0;
    Window w({.controller = &controller, .onSubmitted = [&](const QString &text) { submitted << text; }});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());

    QTest::keyClick(w.editor(), Qt::Key_Return);
    QCOMPARE(submitted, QStringList{QStringLiteral("name")});
    QCOMPARE(controller.text(), QStringLiteral("name"));
    QVERIFY(!w.field->focusNode()->hasFocus()); // done, without an editing-complete callback

    // The props are copied, changed and set back. Key_Enter from the keypad then submits as Return
    // does, the callback runs, and the field keeps the focus.
    auto props = w.field->props();
    props.onEditingComplete = [&] { ++completed; };
    w.field->setProps(props);
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());
    QTest::keyClick(w.editor(), Qt::Key_Enter);
    QCOMPARE(completed, 1);
    QCOMPARE(submitted.size(), 2);
    QVERIFY(w.field->focusNode()->hasFocus()); // the callback decides about the focus
}

// With a multiline keyboard and the newline action, Return and Shift+Return both insert a line
// break and onSubmitted is never called.
void TestAutoDirectionTextField::enterOnManyLinesBreaksTheLine()
{
    TextEditingController controller;
    int submitted = 0;
    Window w({.controller = &controller,
              .onSubmitted = [&](const QString &) { ++submitted; },
              .keyboardType = TextInputType::multiline,
              .textInputAction = TextInputAction::newline,
              .maxLines = std::nullopt});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());

    QTest::keyClicks(w.editor(), QStringLiteral("a"));
    QTest::keyClick(w.editor(), Qt::Key_Return);
    QTest::keyClicks(w.editor(), QStringLiteral("b"));
    QTest::keyClick(w.editor(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(w.editor(), QStringLiteral("c"));
    QCOMPARE(controller.text(), QStringLiteral("a\nb\nc"));
    QCOMPARE(submitted, 0);
}

void TestAutoDirectionTextField::focusNodeSeesKeysFirst()
{
    TextEditingController controller;
    FocusNode node;
    int sends = 0;
    // Handles plain Return for both press and release, but counts only a first press, so the
    // editor never sees the key. Every other key, Shift+Return included, is ignored and reaches
    // the editor.
    node.setOnKeyEvent([&](FocusNode &, QKeyEvent *event) {
        const bool enter = event->key() == Qt::Key_Return && !(event->modifiers() & Qt::ShiftModifier);
        if (!enter)
            return FocusNode::KeyEventResult::ignored;
        if (event->type() == QEvent::KeyPress && !event->isAutoRepeat())
            ++sends;
        return FocusNode::KeyEventResult::handled;
    });
    node.requestFocus(); // before any field shows the node
    Window w({.controller = &controller,
              .focusNode = &node,
              .keyboardType = TextInputType::multiline,
              .maxLines = std::nullopt});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QTRY_VERIFY(node.hasFocus());

    QTest::keyClicks(w.editor(), QStringLiteral("hi"));
    QTest::keyClick(w.editor(), Qt::Key_Return);
    QCOMPARE(sends, 1);
    QCOMPARE(controller.text(), QStringLiteral("hi"));
    QTest::keyClick(w.editor(), Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(controller.text(), QStringLiteral("hi\n"));
    QCOMPARE(sends, 1);
}

// The field is never focused; paste() is called on the editor directly. In one-line mode both \r\n
// and \n are dropped, so a\r\nb\nc becomes abc; with unlimited lines the break is kept.
void TestAutoDirectionTextField::oneLinePasteDropsLineBreaks()
{
    TextEditingController controller;
    Window w({.controller = &controller});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QApplication::clipboard()->setText(QStringLiteral("a\r\nb\nc"));
    w.editor()->paste();
    QCOMPARE(controller.text(), QStringLiteral("abc"));

    controller.clear();
    auto props = w.field->props();
    props.maxLines = std::nullopt;
    w.field->setProps(props);
    QApplication::clipboard()->setText(QStringLiteral("a\nb"));
    w.editor()->paste();
    QCOMPARE(controller.text(), QStringLiteral("a\nb"));
}

// Three fields of one line each start at the same height. With four lines of text, the one-line
// field stays put, the unlimited one grows by three line spacings and the one capped at 2 grows by
// one.
void TestAutoDirectionTextField::heightFollowsTheLines()
{
    TextEditingController oneLine(QStringLiteral("a"));
    TextEditingController growing(QStringLiteral("a"));
    TextEditingController capped(QStringLiteral("a"));
    Window a({.controller = &oneLine});
    Window b({.controller = &growing, .maxLines = std::nullopt});
    Window c({.controller = &capped, .maxLines = 2});
    QVERIFY(QTest::qWaitForWindowExposed(&c.window));
    const int single = a.field->sizeHint().height();
    QCOMPARE(b.field->sizeHint().height(), single);

    const QString fourLines = QStringLiteral("a\nb\nc\nd");
    oneLine.setText(fourLines);
    growing.setText(fourLines);
    capped.setText(fourLines);
    const int line = QFontMetrics(b.editor()->font()).lineSpacing();
    QCOMPARE(a.field->sizeHint().height(), single);
    QCOMPARE(b.field->sizeHint().height(), single + 3 * line);
    QCOMPARE(c.field->sizeHint().height(), single + line);
    // sizeHint changes at once, but the widget's height changes only after the layout runs, so
    // this check is polled.
    QTRY_COMPARE(b.field->height(), single + 3 * line); // the layout follows
}

// The hint text becomes the editor's placeholder, and the outline border adds more than 30 pixels
// of height over one line.
void TestAutoDirectionTextField::decorationAndDisabledField()
{
    TextEditingController controller;
    InputDecoration decoration;
    decoration.hintText = QStringLiteral("Enter filename (without .md)");
    decoration.border = InputDecoration::Border::outline;
    Window w({.controller = &controller, .decoration = decoration});
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    QCOMPARE(w.editor()->placeholderText(), decoration.hintText);
    QVERIFY(w.field->sizeHint().height() > w.editor()->fontMetrics().lineSpacing() + 30); // outline padding
    // Wide enough to show the whole hint inside the outline's padding.
    QVERIFY(w.field->sizeHint().width() >= w.editor()->fontMetrics().horizontalAdvance(decoration.hintText) + 24);

    auto props = w.field->props();
    // Once the field is disabled, a focus request and typing leave the text empty and the editor
    // disabled.
    props.enabled = false;
    w.field->setProps(props);
    w.field->focusNode()->requestFocus();
    QTest::keyClicks(w.editor(), QStringLiteral("x"));
    QCOMPARE(controller.text(), QString());
    QVERIFY(!w.editor()->isEnabled());
}

// Disabled while it has the focus, the field does not hand it to the next widget (a button
// would show a focus ring); enabled again, it takes the focus back.
void TestAutoDirectionTextField::disabledWhileFocusedKeepsTheFocusForLater()
{
    TextEditingController controller;
    Window w({.controller = &controller});
    auto *next = new QPushButton(QStringLiteral("Next"), &w.window);
    w.window.layout()->addWidget(next);
    QVERIFY(QTest::qWaitForWindowActive(&w.window));
    w.field->focusNode()->requestFocus();
    QTRY_VERIFY(w.editor()->hasFocus());

    // setProps with only a controller and enabled resets every other prop to its default.
    w.field->setProps({.controller = &controller, .enabled = false});
    QVERIFY(!w.editor()->isEnabled());
    QVERIFY(!next->hasFocus());
    w.field->setProps({.controller = &controller, .enabled = true});
    // Re-enabling gives the focus back to the editor, since nothing else took it meanwhile.
    QVERIFY(w.editor()->hasFocus());

    // Focus the user gave another widget meanwhile stays there.
    w.field->setProps({.controller = &controller, .enabled = false});
    next->setFocus(Qt::MouseFocusReason);
    w.field->setProps({.controller = &controller, .enabled = true});
    QVERIFY(next->hasFocus());
}

QTEST_MAIN(TestAutoDirectionTextField)
#include "test_auto_direction_textfield.moc"
