/*
 * Data-driven Qt Test cases for MarkdownParser::parse. Each *_data slot fills an input/expected
 * table through addRows(). Every table-driven test slot calls blocks(), which parses the current
 * row's input and compares the compact tree text from markdown_dump::dump with the expected
 * string. The remaining slots check what a table cannot: that a parsed tree no longer depends on
 * the source string, that every horizontal rule is one shared instance, the text form of emphasis
 * types, the bound on quote nesting, and how very long runs of marker characters come out.
 */
#include "markdown_parser.h"
#include "markdown_tree_dump.h"

#include <QtTest>

using markdown_dump::dump;

class TestMarkdownParser : public QObject
{
    Q_OBJECT

private:
    // Turns each UTF-16 pair into a row; the row's name is the quoted input cut to 60 characters,
    // so inputs sharing a long prefix get the same name.
    static void addRows(std::initializer_list<std::pair<const char16_t *, const char16_t *>> rows)
    {
        for (const auto &[input, expected] : rows) {
            const QString text = QString::fromUtf16(input);
            // Values are streamed in column order, input first and expected second, matching the
            // two addColumn calls every *_data slot makes.
            QTest::newRow(qPrintable(markdown_dump::quoted(text).left(60))) << text << QString::fromUtf16(expected);
        }
    }

private Q_SLOTS:
    // Qt Test runs each X_data slot before the slot X and then runs X once per row it added.
    void blocks_data();
    void blocks();
    void lists_data();
    void lists();
    void quotes_data();
    void quotes();
    void lineEnds_data();
    void lineEnds();
    void emphasis_data();
    void emphasis();
    void codeSpansAndLinks_data();
    void codeSpansAndLinks();
    void wikilinks_data();
    void wikilinks();
    void bareAddresses_data();
    void bareAddresses();

    // These slots have no data table and build their own inputs.
    void treeOutlivesTheParsedText();
    void everyRuleIsTheSharedInstance();
    void emphasisTypeTextForm();
    void deepQuotesStopAtTheBound();
    void longRunsStayLiteral();
};

// Rows covering paragraphs, rules, headings and fences. A newline inside a paragraph becomes one
// space and leading spaces are kept, so "a\n  b" gives 'a   b'. Heading levels are not capped
// ("#######" gives H7), an indented "#" stays text, "===" is no underline heading, and "- - -" is
// a one-item list rather than a rule.
void TestMarkdownParser::blocks_data()
{
    // The column names must be the ones QFETCH reads in blocks().
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"", u""},
        {u"\n  \n\t\n", u""},
        {u"a\nb", u"P('a b')"},
        {u"a\n\nb", u"P('a') P('b')"},
        {u"a\n  b", u"P('a   b')"},
        {u"a\n---", u"P('a') HR"},
        {u"a\n===", u"P('a ===')"},
        {u"---", u"HR"},
        {u"***", u"HR"},
        {u"___", u"HR"},
        {u"  -----  ", u"HR"},
        {u"--", u"P('--')"},
        {u"-*-", u"P('-*-')"},
        {u"- - -", u"UL0[('- -')]"},
        {u"#tag", u"H1('tag')"},
        {u"## Title", u"H2('Title')"},
        {u"#", u"H1()"},
        {u"#  x", u"H1(' x')"},
        {u"####### x", u"H7('x')"},
        {u"## *a*", u"H2(i('a'))"},
        {u"  # x", u"P('  # x')"},
        {u"para\n#x", u"P('para') H1('x')"},
        {u"a\n- b", u"P('a') UL0[('b')]"},
        {u"a\n1. b", u"P('a') OL0@1[('b')]"},
        {u"a\n> b", u"P('a') Q[P('b')]"},
        {u"a\n```\nb", u"P('a') CODE'b'"},
        {u"a\n***\nb", u"P('a') HR P('b')"},
        {u"```js\nx\n```", u"CODE'x'"},
        {u"```\n```", u"CODE''"},
        {u"```", u"CODE''"},
        {u"```\na\n- b", u"CODE'a\\n- b'"},
        {u"```\n  a\n\n# b\n```tail\nafter", u"CODE'  a\\n\\n# b' P('after')"},
        {u"  ```\nx", u"P('  ' C'' '` x')"},
        {u"* a", u"P('* a')"},
        {u"1.a", u"P('1.a')"},
        {u"1.", u"P('1.')"},
    });
}

// Shared body for every table-driven slot: QFETCH reads the row of whichever *_data slot ran, so
// any table with "input" and "expected" columns works here.
void TestMarkdownParser::blocks()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(dump(MarkdownParser::parse(input)), expected);
}

// Nesting level comes from indentation: "   - a", "\t\t- a" and an item two spaces in all give
// level 1. OLn@k prints the start number k. Consecutive ordered items keep counting across levels
// ("1. a / 1. b / 1. c" gives @1, @2, @3), while a bullet, task or paragraph between them restarts
// from the written number. Numbers saturate at the largest 64-bit value, and so does counting past
// it. A task box after a plain bullet in the same list stays text.
void TestMarkdownParser::lists_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"- a\n\n- b", u"UL0[('a') ('b')]"},
        {u"- a\n- b\n\n\nc", u"UL0[('a') ('b')] P('c')"},
        {u"- a\nb", u"UL0[('a')] P('b')"},
        {u"- a\n  - b\n- c", u"UL0[('a')] UL1[('b')] UL0[('c')]"},
        {u"\t\t- a", u"UL1[('a')]"},
        {u"   - a", u"UL1[('a')]"},
        {u"\u0085- a", u"UL0[('a')]"},
        {u"\u00a0\u00a0- a", u"UL1[('a')]"},
        {u"-  a", u"UL0[(' a')]"},
        {u"1. ", u"OL0@1[()]"},
        {u"1.\tx", u"OL0@1[('x')]"},
        {u"3. a\n7. b", u"OL0@3[('a') ('b')]"},
        {u"0. a", u"OL0@0[('a')]"},
        {u"007. a", u"OL0@7[('a')]"},
        {u"1. a\n   1. b\n1. c", u"OL0@1[('a')] OL1@2[('b')] OL0@3[('c')]"},
        {u"1. a\n2. b\n   1. c\n3. d", u"OL0@1[('a') ('b')] OL1@3[('c')] OL0@4[('d')]"},
        {u"1. a\n- b\n1. c", u"OL0@1[('a')] UL0[('b')] OL0@1[('c')]"},
        {u"5. a\n- [ ] t\n8. c", u"OL0@5[('a')] T[ ]('t') OL0@8[('c')]"},
        {u"1. a\n\nx\n\n4. b", u"OL0@1[('a')] P('x') OL0@4[('b')]"},
        {u"1. a\n- b\n  - c\n2. d", u"OL0@1[('a')] UL0[('b')] UL1[('c')] OL0@2[('d')]"},
        // The ordered pattern's leading \s has no U+0085, unlike the bullet's indentation.
        {u"\u00851. a", u"P('\u00851. a')"},
        {u"- [ ] a", u"T[ ]('a')"},
        {u"- [X] a", u"T[x]('a')"},
        {u"    - [x] a", u"T[x]('a')"},
        {u"- [ ]", u"UL0[('[ ]')]"},
        {u"- [ ] ", u"T[ ]()"},
        {u"- [x]yz", u"T[x]('z')"},
        {u"- [y] a", u"UL0[('[y] a')]"},
        {u"- a\n- [ ] b", u"UL0[('a') ('[ ] b')]"},
        {u"- a\n\n- [x] b", u"UL0[('a') ('[x] b')]"},
        {u"- a\n  - [ ] b", u"UL0[('a')] T[ ]('b')"},
        {u"- [ ] a\n- b\n- [ ] c", u"T[ ]('a') UL0[('b') ('[ ] c')]"},
        {u"- [ ] a\n- [x] b", u"T[ ]('a') T[x]('b')"},
        {u"- a\n  - b\n  - [ ] c", u"UL0[('a')] UL1[('b') ('[ ] c')]"},
        {u"- [ ] a\n  - b\n\n- [x] c", u"T[ ]('a') UL1[('b')] T[x]('c')"},
        {u"1. a\n\n2. b\n\n- [ ] t\n   5. c\n   6. d", u"OL0@1[('a') ('b')] T[ ]('t') OL1@5[('c') ('d')]"},
        {u"```\n- [ ] a\n```", u"CODE'- [ ] a'"},
        {u"1. a\n- [ ] b", u"OL0@1[('a')] T[ ]('b')"},
        {u"* [ ] x", u"P('* [ ] x')"},
        {u"1. [ ] x", u"OL0@1[('[ ] x')]"},
        {u"-[ ] x", u"P('-[ ] x')"},
        {u"-  [ ] x", u"UL0[(' [ ] x')]"},
        {u"- a\n# h", u"UL0[('a')] H1('h')"},
        {u"- a\n---", u"UL0[('a')] HR"},
        {u"- a\n> q", u"UL0[('a')] Q[P('q')]"},
        {u"99999999999999999999. a", u"OL0@9223372036854775807[('a')]"},
        {u"9223372036854775807. a\n  1. b", u"OL0@9223372036854775807[('a')] OL1@9223372036854775807[('b')]"},
        {u"9223372036854775806. a\n1. b\n  1. c", u"OL0@9223372036854775806[('a') ('b')] OL1@9223372036854775807[('c')]"},
    });
}

void TestMarkdownParser::lists()
{
    // The lists table goes through the same parse-and-dump comparison; the quote, line-end,
    // emphasis, link, wikilink and address slots below do the same.
    blocks();
}

// One blank line keeps a quote open and two close it ("> a\n\n\n> b" gives two quotes). A marker
// needs a following space (">b" is text), and a fence opened in a quote runs on across a blank
// line into the next quoted line.
void TestMarkdownParser::quotes_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"> a", u"Q[P('a')]"},
        {u"> a\n>b", u"Q[P('a')] P('>b')"},
        {u"> a\n\n> b", u"Q[P('a') P('b')]"},
        {u"> a\n\n\n> b", u"Q[P('a')] Q[P('b')]"},
        {u"> a\n  \n> b", u"Q[P('a') P('b')]"},
        {u"> a\n\nb", u"Q[P('a')] P('b')"},
        {u">  a", u"Q[P(' a')]"},
        {u"> a\nb", u"Q[P('a')] P('b')"},
        {u"> a\n> b", u"Q[P('a b')]"},
        {u">", u"P('>')"},
        {u">x", u"P('>x')"},
        {u"  > a", u"Q[P('a')]"},
        {u"> > x", u"Q[Q[P('x')]]"},
        {u"> a > b", u"Q[P('a > b')]"},
        {u"> > a\n> b", u"Q[Q[P('a')] P('b')]"},
        {u"> # h\n> ---\n> - a\n> 1. b", u"Q[H1('h') HR UL0[('a')] OL0@1[('b')]]"},
        {u"> ```\n> code\n\n> more", u"Q[CODE'code\\n\\nmore']"},
        {u"> ```\n> x\n\n```", u"Q[CODE'x'] CODE''"},
        {u"> - [ ] a\n- [x] b", u"Q[T[ ]('a')] T[x]('b')"},
    });
}

void TestMarkdownParser::quotes()
{
    blocks();
}

// Only "\n" splits lines: a trailing "\r" stays in heading, paragraph, item and code text, and a
// lone "\r" stays inline. "---", an empty task box and an empty ordered item still match with "\r"
// after them, while ">\r" stays a paragraph.
void TestMarkdownParser::lineEnds_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"a\r\nb\r\n", u"P('a\\r b\\r')"},
        {u"\r\n\r\n", u""},
        {u"# T\r\n", u"H1('T\\r')"},
        {u"```\r\nx\r\n```\r\n", u"CODE'x\\r'"},
        {u"---\r\n", u"HR"},
        {u"- [ ]\r\n", u"T[ ]()"},
        {u"- a\r\n- b\r\n", u"UL0[('a\\r') ('b\\r')]"},
        {u"> a\r\n\r\n> b\r\n", u"Q[P('a\\r') P('b\\r')]"},
        {u">\r\n", u"P('>\\r')"},
        {u"1.\r\n", u"OL0@1[()]"},
        {u"a\rb", u"P('a\\rb')"},
    });
}

void TestMarkdownParser::lineEnds()
{
    blocks();
}

// Runs of up to three stars or underscores pick italic, bold or both, and any excess stays literal
// ("****b****" gives '*' bi('b') '*'). Underscores inside words stay literal, as in
// "snake_case_name". "*a **b** c*" expects three italic pieces rather than bold nested in italic.
void TestMarkdownParser::emphasis_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"a *b* c", u"P('a ' i('b') ' c')"},
        {u"**b**", u"P(b('b'))"},
        {u"***b***", u"P(bi('b'))"},
        {u"****b****", u"P('*' bi('b') '*')"},
        {u"*a", u"P('*a')"},
        {u"2*3*4", u"P('2' i('3') '4')"},
        {u"*a**", u"P(i('a') '*')"},
        {u"*a***", u"P(i('a') '**')"},
        {u"**a*", u"P('*' i('a'))"},
        {u"***a* b**", u"P('*' b('a* b'))"},
        {u"a ****", u"P('a ****')"},
        {u"*a **b** c*", u"P(i('a ') i('b') i(' c'))"},
        {u"**a *b* c**", u"P(b('a ' i('b') ' c'))"},
        {u"***a **b** c***", u"P(bi('a ' b('b') ' c'))"},
        {u"*`a*`*", u"P(i('`a') '`*')"},
        {u"_a_", u"P(i('a'))"},
        {u"__a__", u"P(b('a'))"},
        {u"___a___", u"P(bi('a'))"},
        {u"_ a_", u"P('_ a_')"},
        {u"a_b_", u"P('a_b_')"},
        {u"snake_case_name", u"P('snake_case_name')"},
        {u"_\u00e9_", u"P('_\u00e9_')"},
        {u"__a__b", u"P('__a__b')"},
        {u"_a_b", u"P('_a_b')"},
        {u"**a*b**", u"P(b('a*b'))"},
        {u"**a* b*", u"P('*' i('a') ' b*')"},
        {u"_a_b_", u"P(i('a_b'))"},
        {u"_a__", u"P(i('a') '_')"},
        {u"_a _b_ c_", u"P(i('a _b') ' c_')"},
        {u"(_a_)", u"P('(' i('a') ')')"},
        {u"_a_.", u"P(i('a') '.')"},
        {u"_a *b* c_", u"P(i('a ' i('b') ' c'))"},
        {u"*a _b_ c*", u"P(i('a ' i('b') ' c'))"},
        {u"__a _b_ c__", u"P(b('a ' i('b') ' c'))"},
        {u"*[a](b)*", u"P(i(L<b>('a')))"},
        {u"*a [b*](c)", u"P(i('a [b') '](c)')"},
    });
}

void TestMarkdownParser::emphasis()
{
    blocks();
}

// A link destination ends at the first ')', so "[a](f(x))" gives destination 'f(x' and a trailing
// ')'. Spaces, quotes and angle brackets stay in the destination. A bare address inside link text
// becomes its own link, and "[a [b](c)" takes 'a [b' as the text.
void TestMarkdownParser::codeSpansAndLinks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"`a*b*`", u"P(C'a*b*')"},
        {u"``", u"P(C'')"},
        {u"`", u"P('`')"},
        {u"a ` b", u"P('a ` b')"},
        {u"`a` `b` `", u"P(C'a' ' ' C'b' ' `')"},
        {u"`[x](y)`", u"P(C'[x](y)')"},
        {u"[x](y)", u"P(L<y>('x'))"},
        {u"[a](b c)", u"P(L<b c>('a'))"},
        {u"[a b](c d e)", u"P(L<c d e>('a b'))"},
        {u"[a](<b> \"t\")", u"P(L<<b> \"t\">('a'))"},
        {u"[a]((b))", u"P(L<(b>('a') ')')"},
        {u"[a](f(x))", u"P(L<f(x>('a') ')')"},
        {u"[a]( 't' )", u"P(L< 't' >('a'))"},
        {u"[x] (y)", u"P('[x] (y)')"},
        {u"[x](y", u"P('[x](y')"},
        {u"[x]", u"P('[x]')"},
        {u"[]()", u"P(L<>())"},
        {u"[*a*](u)", u"P(L<u>(i('a')))"},
        {u"[`c`](u)", u"P(L<u>(C'c'))"},
        {u"[see http://a.b](u)", u"P(L<u>('see ' L<http://a.b>('http://a.b')))"},
        {u"[a [b](c)", u"P(L<c>('a [b'))"},
        {u"[a](b) [c](d)", u"P(L<b>('a') ' ' L<d>('c'))"},
        {u"[a]x [b](c)", u"P('[a]x ' L<c>('b'))"},
        {u"[a](b [c](d)", u"P(L<b [c](d>('a'))"},
    });
}

void TestMarkdownParser::codeSpansAndLinks()
{
    blocks();
}

// The target is the text lower-cased, with spaces turned into hyphens and ".md" appended, except
// where the text already ends in ".md" in any case ("Plan.MD" gives plan.md). A tab is kept as is.
// A leading '!' uses the rest as the display text and keeps the '!' target unchanged.
void TestMarkdownParser::wikilinks_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"[[My Note]]", u"P(L<my-note.md>('My Note'))"},
        {u"[[Plan.MD]]", u"P(L<plan.md>('Plan.MD'))"},
        {u"[[a/b c]]", u"P(L<a/b-c.md>('a/b c'))"},
        {u"[[a\tb]]", u"P(L<a\tb.md>('a\\tb'))"},
        {u"[[!Missing]]", u"P(L<!Missing>('Missing'))"},
        {u"[[!]]", u"P(L<!>(''))"},
        {u"[[\u00dcber \u00c4rger]]", u"P(L<\u00fcber-\u00e4rger.md>('\u00dcber \u00c4rger'))"},
        {u"[[\u00dcber.MD]]", u"P(L<\u00fcber.md>('\u00dcber.MD'))"},
        // Default lower-casing: full mappings, and a final capital sigma only before a non-letter.
        {u"[[\u0130stanbul]]", u"P(L<i\u0307stanbul.md>('\u0130stanbul'))"},
        {u"[[\u039f\u0394\u039f\u03a3 \u039d\u0395\u0391]]",
         u"P(L<\u03bf\u03b4\u03bf\u03c2-\u03bd\u03b5\u03b1.md>('\u039f\u0394\u039f\u03a3 \u039d\u0395\u0391'))"},
        {u"[[\u039f\u0394\u039f\u03a3]]", u"P(L<\u03bf\u03b4\u03bf\u03c3.md>('\u039f\u0394\u039f\u03a3'))"},
        {u"[[\u03a3 x]]", u"P(L<\u03c3-x.md>('\u03a3 x'))"},
        {u"[[\U00010400]]", u"P(L<\U00010428.md>('\U00010400'))"},
        {u"[[*a*]]", u"P(L<*a*.md>('*a*'))"},
        {u"[[]]", u"P('[[]]')"},
        {u"[[a]", u"P('[[a]')"},
        {u"[[x]](y)", u"P(L<x.md>('x') '(y)')"},
        {u"[[a](b)", u"P('[' L<b>('a'))"},
        {u"[[[a]]]", u"P(L<[a.md>('[a') ']')"},
        {u"see [[a]] and [[b]]", u"P('see ' L<a.md>('a') ' and ' L<b.md>('b'))"},
    });
}

void TestMarkdownParser::wikilinks()
{
    blocks();
}

void TestMarkdownParser::bareAddresses_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    addRows({
        {u"https://x.y/*c*", u"P(L<https://x.y/>('https://x.y/') i('c'))"},
        {u"see https://x.y/z.", u"P('see ' L<https://x.y/z.>('https://x.y/z.'))"},
        {u"https://x.y/(b)", u"P(L<https://x.y/>('https://x.y/') '(b)')"},
        {u"xhttps://a.b", u"P('x' L<https://a.b>('https://a.b'))"},
        {u"https://", u"P('https://')"},
        {u"http://", u"P('http://')"},
        {u"http://a", u"P(L<http://a>('http://a'))"},
        {u"HTTP://a", u"P('HTTP://a')"},
        {u"http://*a*", u"P('http://' i('a'))"},
        {u"http://a`b`", u"P(L<http://a>('http://a') C'b')"},
        {u"http://a<b>", u"P(L<http://a>('http://a') '<b>')"},
        {u"http://a]b", u"P(L<http://a>('http://a') ']b')"},
        {u"http://a[b](c)", u"P(L<http://a>('http://a') L<c>('b'))"},
        {u"http://a\u3000b", u"P(L<http://a>('http://a') '\u3000b')"},
        {u"http://a\rb", u"P(L<http://a>('http://a') '\\rb')"},
        {u"http://a,b.", u"P(L<http://a,b.>('http://a,b.'))"},
        {u"http://a\u00a0b", u"P(L<http://a>('http://a') '\u00a0b')"},
        {u"http://a\u0085b", u"P(L<http://a\u0085b>('http://a\u0085b'))"},
        {u"http://a_b_c", u"P(L<http://a_b_c>('http://a_b_c'))"},
        {u"httpx://a", u"P('httpx://a')"},
    });
}

void TestMarkdownParser::bareAddresses()
{
    blocks();
}

// The tree must still dump correctly after the source string is changed and cleared.
void TestMarkdownParser::treeOutlivesTheParsedText()
{
    MarkdownBlockList kept;
    {
        QString text = QStringLiteral("> quoted *text*\n\n```\ncode\n```\n[[Some Note]]");
        const MarkdownBlockList parsed = MarkdownParser::parse(text);
        text[2] = u'X'; // the caller's string changes; the tree must not
        text.clear();
        // `parsed` ends at the closing brace, so the dump below reads only what `kept` holds.
        kept = parsed;
    }
    QCOMPARE(dump(kept), QStringLiteral("Q[P('quoted ' i('text'))] CODE'code' P(L<some-note.md>('Some Note'))"));
}

// The input gives a rule at top level and a rule inside a quote, and a second parse adds another;
// each must compare equal to HorizontalRuleElement::instance().
void TestMarkdownParser::everyRuleIsTheSharedInstance()
{
    const auto first = MarkdownParser::parse(QStringLiteral("---\n> ***"));
    const auto second = MarkdownParser::parse(QStringLiteral("___"));
    const auto quote = markdownCast<BlockquoteElement>(first.at(1));
    QVERIFY(quote);
    QCOMPARE(first.at(0), HorizontalRuleElement::instance());
    QCOMPARE(quote->children().at(0), HorizontalRuleElement::instance());
    QCOMPARE(second.at(0), HorizontalRuleElement::instance());
}

// toString gives the enum name prefixed with "EmphasisType.".
void TestMarkdownParser::emphasisTypeTextForm()
{
    QCOMPARE(toString(EmphasisType::italic), QStringLiteral("EmphasisType.italic"));
    QCOMPARE(toString(EmphasisType::bold), QStringLiteral("EmphasisType.bold"));
    QCOMPARE(toString(EmphasisType::boldItalic), QStringLiteral("EmphasisType.boldItalic"));
}

// 100000 quote markers: the parser nests exactly maxQuoteDepth quotes, and the markers left over
// stay as literal paragraph text.
void TestMarkdownParser::deepQuotesStopAtTheBound()
{
    const int markers = 100000;
    const QString text = QStringLiteral("> ").repeated(markers) + u'x';
    const auto blocks = MarkdownParser::parse(text);
    QCOMPARE(blocks.size(), 1);
    const BlockElement *block = blocks.at(0);
    int depth = 0;
    // Descends while the block is a quote; each level must have exactly one child, and the loop
    // ends at the first block that is not a quote.
    while (auto quote = markdownCast<BlockquoteElement>(block)) {
        QCOMPARE(quote->children().size(), 1);
        block = quote->children().at(0);
        ++depth;
    }
    QCOMPARE(depth, MarkdownParser::maxQuoteDepth);
    const auto paragraph = markdownCast<ParagraphElement>(block);
    QVERIFY(paragraph);
    // Expected text: the "> " markers beyond the bound, then 'x', as one literal run.
    QCOMPARE(markdown_dump::inlines(paragraph->children()),
             markdown_dump::quoted(QStringLiteral("> ").repeated(markers - depth) + u'x'));
}

// Each unit is repeated 20000 times after an 'x'. Every unit except "`a" must come back as the
// whole text in one literal run. For "`a", backticks pair in order: "x`a`a`a`a" has spans around
// the first and third 'a', so 20000 backticks give 10000 code spans.
void TestMarkdownParser::longRunsStayLiteral()
{
    for (const QString &unit : {QStringLiteral("*"), QStringLiteral("_"), QStringLiteral("["), QStringLiteral("[["),
                                QStringLiteral("]("), QStringLiteral("`a")}) {
        const QString text = u'x' + unit.repeated(20000);
        const auto blocks = MarkdownParser::parse(text);
        const auto paragraph = markdownCast<ParagraphElement>(blocks.at(0));
        // The failure message names the unit whose run produced no paragraph.
        QVERIFY2(paragraph, qPrintable(unit));
        if (unit == QStringLiteral("`a")) {
            qsizetype spans = 0;
            for (const InlineElement *e : paragraph->children())
                spans += markdownCast<CodeSpanElement>(e) ? 1 : 0;
            QCOMPARE(spans, 10000);
        } else {
            QCOMPARE(markdown_dump::inlines(paragraph->children()), markdown_dump::quoted(text));
        }
    }
}

// Generates main() without creating an application object. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_APPLESS_MAIN(TestMarkdownParser)
#include "test_markdown_parser.moc"
