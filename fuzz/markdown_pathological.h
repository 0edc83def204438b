#pragma once

// Inputs in the style of the usual markdown stress sets: long runs of the characters that open
// a construct without closing it, deep quote nesting, deep list indentation and address runs.
// Each case builds a text of about `size` UTF-16 code units; parsing one must stay linear in it.

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

namespace markdown_pathological {

struct Case
{
    const char *name;
    std::function<QString(qsizetype size)> make;
};

// `unit` repeated until the text holds about `size` code units, between `head` and `tail`.
inline QString repeated(QStringView head, QStringView unit, QStringView tail, qsizetype size)
{
    const qsizetype count = std::max<qsizetype>(1, (size - head.size() - tail.size()) / unit.size());
    QString text;
    text.reserve(head.size() + unit.size() * count + tail.size());
    text += head;
    for (qsizetype k = 0; k < count; ++k)
        text += unit;
    text += tail;
    return text;
}

// `open` n times, a middle, then `close` n times (nested constructs).
inline QString nested(QStringView open, QStringView middle, QStringView close, qsizetype size)
{
    const qsizetype count = std::max<qsizetype>(1, (size - middle.size()) / (open.size() + close.size()));
    return open.toString().repeated(count) + middle.toString() + close.toString().repeated(count);
}

inline const std::vector<Case> &cases()
{
    static const std::vector<Case> all = {
        {"stars", [](qsizetype n) { return repeated(u"a", u"*", u"", n); }},
        {"underscores", [](qsizetype n) { return repeated(u"a", u"_", u"", n); }},
        {"star_openers", [](qsizetype n) { return repeated(u"", u"**a ", u"", n); }},
        {"underscore_openers", [](qsizetype n) { return repeated(u"", u"_a ", u"", n); }},
        {"underscore_closers", [](qsizetype n) { return repeated(u"", u"a_ ", u"", n); }},
        {"mixed_markers", [](qsizetype n) { return repeated(u"", u"*a_ ", u"", n); }},
        {"nested_emphasis", [](qsizetype n) { return nested(u"*a **a ", u"b", u" a** a*", n); }},
        {"brackets", [](qsizetype n) { return repeated(u"", u"[", u"", n); }},
        {"nested_brackets", [](qsizetype n) { return nested(u"[", u"a", u"]", n); }},
        {"wikilink_openers", [](qsizetype n) { return repeated(u"", u"[[", u"", n); }},
        {"link_middles", [](qsizetype n) { return repeated(u"", u"](", u"", n); }},
        {"unclosed_links", [](qsizetype n) { return repeated(u"", u"[a](b", u"", n); }},
        {"link_openers", [](qsizetype n) { return repeated(u"", u"[a", u"", n); }},
        {"backticks", [](qsizetype n) { return repeated(u"", u"`a", u"", n); }},
        {"backtick_runs",
         [](qsizetype n) {
             QString text;
             for (qsizetype run = 1; text.size() < n; ++run)
                 text += u'e' + QString(run, u'`');
             return text;
         }},
        {"quotes", [](qsizetype n) { return repeated(u"", u"> ", u"a", n); }},
        {"quote_lines", [](qsizetype n) { return repeated(u"", u"> > > > > > > > > > a\n", u"", n); }},
        {"list_indent",
         [](qsizetype n) {
             QString text;
             for (qsizetype indent = 0; text.size() < n; ++indent)
                 text += QString(indent, u' ') + QStringLiteral("- a\n");
             return text;
         }},
        {"ordered_lines", [](qsizetype n) { return repeated(u"", u"1. a\n   2. b\n- [ ] c\n", u"", n); }},
        {"address_run", [](qsizetype n) { return repeated(u"", u"http://", u"", n); }},
        {"address_stops", [](qsizetype n) { return repeated(u"", u"http://(", u"", n); }},
        {"blank_lines", [](qsizetype n) { return repeated(u"a", u"\n \n", u"", n); }},
        {"paragraph_lines", [](qsizetype n) { return repeated(u"", u"a *b\n", u"", n); }},
    };
    return all;
}

} // namespace markdown_pathological
