// The note write queue against the local service over loopback, its time limits on a clock that
// moves only when the test moves it: order per path, renames that move queued writes along,
// creates that read first, writes and renames settled by reading after their answer was lost or
// late, refused credentials, and the ends told when the queue goes.
#include "../support/manual_clock.h"
#include "../support/rest_replies.h"
#include "local_service.h"
#include "server_url.h"
#include "services/note_writes.h"
#include "utils/json_fields.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(RestOverride)

namespace {

const QString kAnn = QStringLiteral("ann");
const QString kBob = QStringLiteral("bob");
const QString kPassword = QStringLiteral("secret");
const QString kTooLate = QStringLiteral("Error saving note: no complete answer within 30 seconds");
const QString kExists = QStringLiteral("! A note with this name already exists");

using SaveEnd = NoteWriteQueue::SaveEnd;
using RenameEnd = ApiResponse<QString>;

// What a write's maker got once it resumed; empty until then.
template<typename T>
using Kept = std::shared_ptr<std::optional<T>>;

template<typename T>
QCoro::Task<void> keepInto(NoteWriteQueue::End<T> end, Kept<T> into)
{
    *into = co_await std::move(end);
}

// Awaits the end as a maker does, from a coroutine of its own.
template<typename T>
Kept<T> awaited(NoteWriteQueue::End<T> end)
{
    auto into = std::make_shared<std::optional<T>>();
    keepInto(std::move(end), into);
    return into;
}

// One write as the test made it.
struct Made
{
    Kept<SaveEnd> save;
    Kept<RenameEnd> rename;
    // Its request (or the read before it) left at once, not held up by an earlier write.
    bool wentOut = false;

    bool ended() const { return save ? save->has_value() : rename->has_value(); }
};

QString failureText(const std::optional<QString> &error, bool unauthorized)
{
    return QStringLiteral("! ") + error.value_or(QStringLiteral("?"))
        + (unauthorized ? QStringLiteral(" (unauthorized)") : QString());
}

// A write's end in one line: "a.md=one" (the path it went to, the text held there), "b.md" (a
// rename's new path), "! error (held: A)", with "(unknown)" and "(taken in)" for a save not known
// to have arrived and one taken into an earlier write.
QString described(const Made &made)
{
    if (!made.ended())
        return QStringLiteral("(waiting)");
    if (made.rename) {
        const RenameEnd &end = **made.rename;
        return end.success ? end.data.value_or(QStringLiteral("?")) : failureText(end.error, end.isUnauthorized);
    }
    const SaveEnd &end = **made.save;
    QString text = end.answer.success ? end.path : failureText(end.answer.error, end.answer.isUnauthorized);
    if (end.held)
        text += end.answer.success ? QLatin1Char('=') + *end.held : QStringLiteral(" (held: ") + *end.held + u')';
    if (!end.known)
        text += QStringLiteral(" (unknown)");
    if (!end.primary)
        text += QStringLiteral(" (taken in)");
    return text;
}

QStringList described(const std::vector<Made> &made)
{
    QStringList lines;
    for (const Made &write : made)
        lines << described(write);
    return lines;
}

QList<bool> wentOut(const std::vector<Made> &made)
{
    QList<bool> out;
    for (const Made &write : made)
        out << write.wentOut;
    return out;
}

qsizetype endedCount(const std::vector<Made> &made)
{
    return std::count_if(made.begin(), made.end(), [](const Made &write) { return write.ended(); });
}

bool allEnded(const std::vector<Made> &made) { return endedCount(made) == qsizetype(made.size()); }

// A route as the rows name it: "PUT a.md", "POST rename", "GET tree".
std::pair<QByteArray, QString> routeOf(const QString &named)
{
    const qsizetype blank = named.indexOf(u' ');
    const QString path = named.mid(blank + 1);
    return {named.left(blank).toLatin1(),
            QStringLiteral("/notes/") + (path == QLatin1String("tree") ? QString() : path)};
}

} // namespace

class TestNoteWrites : public QObject
{
    Q_OBJECT

    std::unique_ptr<LocalService> service;
    std::unique_ptr<ManualClock> clock;
    std::unique_ptr<NoteWriteQueue> queue;
    HttpHeaders headers;
    HttpHeaders refused; // ann's name with a wrong password

    LocalUser &ann() { return *service->user(kAnn); }

    void hold(const QString &route, RestOverride override)
    {
        const auto [method, path] = routeOf(route);
        service->setRestOverride(method, path, std::move(override));
    }
    void answerWithStatus(const QString &route, int status) { hold(route, {.answer = RestAnswer{status, "{}"}}); }

    // Steps as the rows write them: "save a.md one", "tick t.md x- 0" (the mark at 0 went from
    // '-' to 'x'), "create n.md new", "rename a.md b.md", "folder projects work"; "bad:" sends
    // with refused credentials.
    Made make(const QString &step)
    {
        const QStringList words = step.split(u' ');
        QString kind = words.at(0);
        const bool bad = kind.startsWith(QLatin1String("bad:"));
        if (bad)
            kind = kind.mid(4);
        const HttpHeaders &with = bad ? refused : headers;
        const std::size_t before = RestReplies::open().size();
        Made made;
        if (kind == QLatin1String("save"))
            made.save = awaited(queue->save(kAnn, words.at(1), words.at(2), with));
        else if (kind == QLatin1String("create"))
            made.save = awaited(queue->create(kAnn, words.at(1), words.at(2), with));
        else if (kind == QLatin1String("tick"))
            made.save = awaited(queue->tick(kAnn, words.at(1), words.at(2),
                                            NoteWriteQueue::Mark{words.at(3).toInt(), u'-', u'x'}, with));
        else
            made.rename = awaited(queue->rename(kAnn, words.at(1), words.at(2), kind == QLatin1String("folder"), with));
        // A write that nothing holds up sends at once, before the event loop runs again.
        made.wentOut = RestReplies::open().size() > before;
        return made;
    }

    // Makes the first step with its request held by the service at `route` (none: nothing held)
    // and, once it is held there, the others. Empty when the first was not held.
    std::vector<Made> makeBehindHeld(const QString &route, const QStringList &steps,
                                     RestOverride override = {.stall = true, .once = true})
    {
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        if (!route.isEmpty())
            hold(route, std::move(override));
        std::vector<Made> made{make(steps.at(0))};
        if (!route.isEmpty() && held.isEmpty() && !held.wait())
            return {};
        for (qsizetype i = 1; i < steps.size(); ++i)
            made.push_back(make(steps.at(i)));
        return made;
    }

    // A step made on its own: its end once it came (past the limit of its held request with
    // `pastTheLimit`), and the requests it made.
    struct Alone
    {
        QString end;
        QStringList requests;
    };
    Alone alone(const QString &step, bool pastTheLimit = false)
    {
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        const std::size_t from = service->restRequests().size();
        const Made made = make(step);
        if (pastTheLimit) {
            if (held.isEmpty() && !held.wait())
                return {QStringLiteral("(not held)"), received(from)};
            clock->advance(standardRequestLimit);
        }
        // Not ended by then, it is told as "(waiting)".
        (void)QTest::qWaitFor([&] { return made.ended(); });
        return {described(made), received(from)};
    }

    // What the service received since request `from`, one line each: "PUT a.md one",
    // "GET a.md", "GET tree", "POST a.md>b.md"; "bad:" before those with refused credentials.
    QStringList received(std::size_t from = 0) const
    {
        QStringList lines;
        const std::vector<RestRequest> &requests = service->restRequests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            const RestRequest &request = requests[i];
            QString line = request.header("Authorization") == headers.front().second.toLatin1()
                ? QString()
                : QStringLiteral("bad:");
            line += QString::fromLatin1(request.method) + u' ';
            const QString path = QUrl::fromPercentEncoding(request.rawPath).mid(QStringLiteral("/notes/").size());
            const Json body = request.body.isEmpty() ? Json::object() : parseJson(request.body.toStdString());
            if (request.method == "POST")
                line += JsonFields::text(body, "old_path").value_or(QString()) + u'>'
                    + JsonFields::text(body, "new_name").value_or(QString());
            else if (request.method == "PUT")
                line += path + u' ' + JsonFields::text(body, "content").value_or(QString());
            else
                line += path.isEmpty() ? QStringLiteral("tree") : path;
            lines << line;
        }
        return lines;
    }

    // The notes the rows name, as the service holds them: "a.md=one", or "!a.md" when it has none.
    QStringList stored(const QStringList &named)
    {
        QStringList lines;
        for (const QString &entry : named) {
            const QString path = entry.startsWith(u'!') ? entry.mid(1) : entry.section(u'=', 0, 0);
            const auto note = ann().notes.find(path);
            lines << (note == ann().notes.end() ? u'!' + path : path + u'=' + note->second.content);
        }
        return lines;
    }

private Q_SLOTS:
    void init()
    {
        service = std::make_unique<LocalService>();
        service->addUser(kAnn, kPassword);
        service->addUser(kBob, kPassword);
        QVERIFY(service->listen(0));
        setServerBaseUrlForTesting(service->baseUrl().toString());
        headers = ApiService::buildAuthHeaders(kAnn, kPassword);
        refused = ApiService::buildAuthHeaders(kAnn, QStringLiteral("wrong"));
        const QString seeded = QStringLiteral("2026-01-01T12:00:00");
        ann().notes[QStringLiteral("a.md")] = LocalNote{QStringLiteral("A"), seeded};
        ann().notes[QStringLiteral("t.md")] = LocalNote{QStringLiteral("--"), seeded};
        ann().notes[QStringLiteral("projects/p.md")] = LocalNote{QStringLiteral("P"), seeded};
        clock = std::make_unique<ManualClock>();
        queue = std::make_unique<NoteWriteQueue>(clock.get());
    }
    void cleanup()
    {
        queue.reset();
        service.reset();
        // The requests still out end with the service, and every maker resumes.
        QVERIFY(RestReplies::waitUntilFinished());
        QCoreApplication::sendPostedEvents();
        clock.reset();
    }

    // Writes of one path go out one after another in the order made, renames with every path
    // they move or move onto; writes of other paths go at once. `endedBeforeRelease`: the writes
    // that end while the first is still held.
    void writesInOrder_data()
    {
        QTest::addColumn<QString>("held"); // the first step's route, held until released
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("wentOutAtOnce");
        QTest::addColumn<QList<int>>("endedBeforeRelease");
        QTest::addColumn<QStringList>("ends");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("failed");
        const QString exists409 =
            QStringLiteral(R"(! Failed to rename note: 409 {"detail":"A note or folder of that name exists"})");

        QTest::newRow("a note's second save waits for the first, the newest stays")
            << "PUT a.md" << QStringList{"save a.md one", "save a.md two"} << QList<bool>{true, false} << QList<int>{}
            << QStringList{"a.md=one", "a.md=two"} << QStringList{"PUT a.md one", "PUT a.md two"}
            << QStringList{"a.md=two"} << QStringList{};
        QTest::newRow("another note's save is not held up")
            << "PUT a.md" << QStringList{"save a.md one", "save b.md two"} << QList<bool>{true, true} << QList<int>{1}
            << QStringList{"a.md=one", "b.md=two"} << QStringList{"PUT a.md one", "PUT b.md two"}
            << QStringList{"a.md=one", "b.md=two"} << QStringList{};
        QTest::newRow("a waiting tick takes in the next tick")
            << "PUT t.md" << QStringList{"save t.md --", "tick t.md x- 0", "tick t.md xx 1"}
            << QList<bool>{true, false, false} << QList<int>{}
            << QStringList{"t.md=--", "t.md=xx", "t.md=xx (taken in)"} << QStringList{"PUT t.md --", "PUT t.md xx"}
            << QStringList{"t.md=xx"} << QStringList{};
        QTest::newRow("a save takes the place of a waiting tick")
            << "PUT t.md" << QStringList{"save t.md --", "tick t.md x- 0", "save t.md saved"}
            << QList<bool>{true, false, false} << QList<int>{}
            << QStringList{"t.md=--", "t.md=saved (taken in)", "t.md=saved"}
            << QStringList{"PUT t.md --", "PUT t.md saved"} << QStringList{"t.md=saved"} << QStringList{};
        QTest::newRow("a tick after that save goes on its own")
            << "PUT t.md" << QStringList{"save t.md --", "tick t.md x- 0", "save t.md -x", "tick t.md xx 0"}
            << QList<bool>{true, false, false, false} << QList<int>{}
            << QStringList{"t.md=--", "t.md=-x (taken in)", "t.md=-x", "t.md=xx"}
            << QStringList{"PUT t.md --", "PUT t.md -x", "PUT t.md xx"} << QStringList{"t.md=xx"} << QStringList{};

        QTest::newRow("a rename waits for a save of its old path")
            << "PUT a.md" << QStringList{"save a.md one", "rename a.md b.md"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"a.md=one", "b.md"} << QStringList{"PUT a.md one", "POST a.md>b.md"}
            << QStringList{"!a.md", "b.md=one"} << QStringList{};
        QTest::newRow("a rename waits for a save of its new path")
            << "PUT b.md" << QStringList{"save b.md one", "rename a.md b.md"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"b.md=one", exists409} << QStringList{"PUT b.md one", "POST a.md>b.md"}
            << QStringList{"a.md=A", "b.md=one"} << QStringList{"a.md"};
        QTest::newRow("a rename waits for a rename onto its old path")
            << "POST rename" << QStringList{"rename a.md b.md", "rename b.md c.md"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"b.md", "c.md"} << QStringList{"POST a.md>b.md", "POST b.md>c.md"}
            << QStringList{"!a.md", "!b.md", "c.md=A"} << QStringList{};
        QTest::newRow("a save made behind a rename follows it")
            << "POST rename" << QStringList{"rename a.md b.md", "save a.md two"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"b.md", "b.md=two"} << QStringList{"POST a.md>b.md", "PUT b.md two"}
            << QStringList{"!a.md", "b.md=two"} << QStringList{};
        QTest::newRow("ticks behind a rename follow it, not taken into those before")
            << "PUT t.md" << QStringList{"save t.md --", "tick t.md x- 0", "rename t.md u.md", "tick t.md xx 1"}
            << QList<bool>{true, false, false, false} << QList<int>{}
            << QStringList{"t.md=--", "t.md=x-", "u.md", "u.md=xx"}
            << QStringList{"PUT t.md --", "PUT t.md x-", "POST t.md>u.md", "PUT u.md xx"}
            << QStringList{"!t.md", "u.md=xx"} << QStringList{};
        QTest::newRow("a note under a renamed folder follows it")
            << "POST rename" << QStringList{"folder projects work", "save projects/2024/roadmap.md two"}
            << QList<bool>{true, false} << QList<int>{} << QStringList{"work", "work/2024/roadmap.md=two"}
            << QStringList{"POST projects>work", "PUT work/2024/roadmap.md two"}
            << QStringList{"!projects/2024/roadmap.md", "work/2024/roadmap.md=two"} << QStringList{};
        QTest::newRow("a note beside the renamed folder stays")
            << "POST rename" << QStringList{"folder projects work", "save projects.md two"} << QList<bool>{true, true}
            << QList<int>{1} << QStringList{"work", "projects.md=two"}
            << QStringList{"POST projects>work", "PUT projects.md two"} << QStringList{"projects.md=two", "work/p.md=P"}
            << QStringList{};
        QTest::newRow("a create where a rename moves a note comes after it, and finds the note")
            << "POST rename" << QStringList{"rename a.md n.md", "create n.md new"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"n.md", kExists + " (held: A)"} << QStringList{"POST a.md>n.md", "GET n.md"}
            << QStringList{"!a.md", "n.md=A"} << QStringList{"n.md"};
        QTest::newRow("a create where a folder rename moves a note comes after it, and finds the note")
            << "POST rename" << QStringList{"folder projects work", "create work/p.md new"} << QList<bool>{true, false}
            << QList<int>{} << QStringList{"work", kExists + " (held: P)"}
            << QStringList{"POST projects>work", "GET work/p.md"} << QStringList{"work/p.md=P"}
            << QStringList{"work/p.md"};
    }
    void writesInOrder()
    {
        QFETCH(QString, held);
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, wentOutAtOnce);
        QFETCH(QList<int>, endedBeforeRelease);
        QFETCH(QStringList, ends);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, failed);
        QSignalSpy settled(queue.get(), &NoteWriteQueue::settled);
        QSignalSpy failures(queue.get(), &NoteWriteQueue::failed);
        QObject listening;
        std::optional<bool> underWayWhenSettled;
        connect(queue.get(), &NoteWriteQueue::settled, &listening, [&] { underWayWhenSettled = queue->isUnderWay(); });

        const std::vector<Made> made = makeBehindHeld(held, steps);
        QCOMPARE(made.size(), std::size_t(steps.size()));
        QCOMPARE(wentOut(made), wentOutAtOnce);
        for (const int index : endedBeforeRelease)
            QTRY_VERIFY(made[std::size_t(index)].ended());
        QCOMPARE(endedCount(made), endedBeforeRelease.size());
        QCOMPARE(settled.count(), 0);

        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(allEnded(made));
        QCOMPARE(described(made), ends);
        QCOMPARE(received(), requests);
        QCOMPARE(stored(notes), notes);
        QCOMPARE(settled.count(), 1);
        QCOMPARE(underWayWhenSettled, std::optional<bool>(false));
        QStringList failedPaths;
        for (const QList<QVariant> &failure : failures) {
            QCOMPARE(failure.at(0).toString(), kAnn);
            failedPaths << failure.at(1).toString();
        }
        QCOMPARE(failedPaths, failed);
    }

    // When a tick fails, its mark goes back in the ticks waiting behind it, up to the first
    // write that replaces the text or moves the note.
    void aFailedTickIsTakenBackBehindIt_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("ends");
        QTest::addColumn<QStringList>("notes");
        const QString failure = QStringLiteral("! Failed to save note: 500 no");
        QTest::newRow("in the tick behind") << QStringList{"tick t.md x- 0", "tick t.md xx 1"}
                                            << QStringList{failure, "t.md=-x"} << QStringList{"t.md=-x"};
        QTest::newRow("in ticks taken into one")
            << QStringList{"tick t.md x- 0", "tick t.md xx 1", "tick t.md xxx 2"}
            << QStringList{failure, "t.md=-xx", "t.md=-xx (taken in)"} << QStringList{"t.md=-xx"};
        QTest::newRow("not in a save behind") << QStringList{"tick t.md x- 0", "save t.md xx"}
                                              << QStringList{failure, "t.md=xx"} << QStringList{"t.md=xx"};
        QTest::newRow("not past a rename")
            << QStringList{"tick t.md x- 0", "rename t.md u.md", "tick t.md xx 1"}
            << QStringList{failure, "u.md", "u.md=xx"} << QStringList{"!t.md", "u.md=xx"};
    }
    void aFailedTickIsTakenBackBehindIt()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, ends);
        QFETCH(QStringList, notes);
        const std::vector<Made> made =
            makeBehindHeld(QStringLiteral("PUT t.md"), steps,
                           {.answer = RestAnswer{500, "no", "text/plain"}, .stall = true, .once = true});
        QCOMPARE(made.size(), std::size_t(steps.size()));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(allEnded(made));
        QCOMPARE(described(made), ends);
        QCOMPARE(stored(notes), notes);
    }

    // Renames that took effect are told and counted; where a path is after them follows.
    void renamesAreFollowed_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("moved"); // "from>to", "(folder)" after folders
        QTest::addColumn<QStringList>("follows"); // "path>where it is now"
        QTest::newRow("a note") << QStringList{"rename a.md b.md"} << QStringList{"a.md>b.md"}
                                << QStringList{"a.md>b.md", "a.md.bak>a.md.bak", "b.md>b.md"};
        QTest::newRow("a folder") << QStringList{"folder projects work"} << QStringList{"projects>work (folder)"}
                                  << QStringList{"projects>work", "projects/2024/roadmap.md>work/2024/roadmap.md",
                                                 "projects.md>projects.md", "a.md>a.md"};
        QTest::newRow("two in turn") << QStringList{"rename a.md b.md", "rename b.md c.md"}
                                     << QStringList{"a.md>b.md", "b.md>c.md"}
                                     << QStringList{"a.md>c.md", "b.md>c.md", "c.md>c.md"};
        QTest::newRow("refused") << QStringList{"rename a.md t.md"} << QStringList{}
                                 << QStringList{"a.md>a.md", "t.md>t.md"};
    }
    void renamesAreFollowed()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, moved);
        QFETCH(QStringList, follows);
        QSignalSpy moves(queue.get(), &NoteWriteQueue::moved);
        const quint64 before = queue->moveCount();
        const std::vector<Made> made = makeBehindHeld(QString(), steps);
        QTRY_VERIFY(allEnded(made));
        QStringList told;
        for (const QList<QVariant> &move : moves) {
            QCOMPARE(move.at(0).toString(), kAnn);
            told << move.at(1).toString() + u'>' + move.at(2).toString()
                    + (move.at(3).toBool() ? QStringLiteral(" (folder)") : QString());
        }
        QCOMPARE(told, moved);
        QCOMPARE(queue->moveCount(), before + quint64(moved.size()));
        for (const QString &follow : follows) {
            const QString path = follow.section(u'>', 0, 0);
            QCOMPARE(queue->followMoves(kAnn, path, before), follow.section(u'>', 1));
            // Another account's paths, and moves before `since`, are not followed.
            QCOMPARE(queue->followMoves(kBob, path, before), path);
            QCOMPARE(queue->followMoves(kAnn, path, queue->moveCount()), path);
        }
    }

    // A write under way puts a note at its path: a save's, a create's, a rename's new one.
    void whatIsTaken_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("taken");
        QTest::newRow("a save's note") << "PUT a.md" << "save a.md one" << kAnn << "a.md" << true;
        QTest::newRow("another account's") << "PUT a.md" << "save a.md one" << kBob << "a.md" << false;
        QTest::newRow("another note") << "PUT a.md" << "save a.md one" << kAnn << "b.md" << false;
        QTest::newRow("a create's note") << "GET n.md" << "create n.md one" << kAnn << "n.md" << true;
        QTest::newRow("a rename's new path") << "POST rename" << "rename a.md n.md" << kAnn << "n.md" << true;
        QTest::newRow("a rename's old path") << "POST rename" << "rename a.md n.md" << kAnn << "a.md" << false;
        QTest::newRow("a folder rename's new path") << "POST rename" << "folder projects work" << kAnn << "work"
                                                    << true;
    }
    void whatIsTaken()
    {
        QFETCH(QString, held);
        QFETCH(QString, step);
        QFETCH(QString, account);
        QFETCH(QString, path);
        QFETCH(bool, taken);
        const std::vector<Made> made = makeBehindHeld(held, {step});
        QCOMPARE(made.size(), std::size_t(1));
        QCOMPARE(queue->isTaken(account, path), taken);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(allEnded(made));
        QVERIFY(!queue->isTaken(account, path));
    }

    // A create writes only after a read of its path said "not found".
    void aCreateReadsFirst_data()
    {
        QTest::addColumn<QString>("existing"); // null: no note there
        QTest::addColumn<std::optional<RestOverride>>("read");
        QTest::addColumn<bool>("pastTheLimit");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("requests"); // repeats of one read in a row counted once
        QTest::addColumn<QString>("note");
        const std::optional<RestOverride> asUsual;
        QTest::newRow("nothing there") << QString() << asUsual << false << "n.md=new"
                                       << QStringList{"GET n.md", "PUT n.md new"} << "n.md=new";
        QTest::newRow("a note there") << "old" << asUsual << false << kExists + " (held: old)"
                                      << QStringList{"GET n.md"} << "n.md=old";
        QTest::newRow("read refused") << QString()
                                      << std::optional(RestOverride{.answer = RestAnswer{500, "disk", "text/plain"}})
                                      << false << "! Failed to load note n.md: 500 disk" << QStringList{"GET n.md"}
                                      << "!n.md";
        QTest::newRow("read lost")
            << QString() << std::optional(RestOverride{.dropAnswer = true}) << false
            << "! Error fetching note content: the service closed the connection before answering"
            << QStringList{"GET n.md"} << "!n.md";
        QTest::newRow("read out of time") << QString() << std::optional(RestOverride::held()) << true
                                          << "! Error fetching note content: no complete answer within 30 seconds"
                                          << QStringList{"GET n.md"} << "!n.md";
    }
    void aCreateReadsFirst()
    {
        QFETCH(QString, existing);
        QFETCH(std::optional<RestOverride>, read);
        QFETCH(bool, pastTheLimit);
        QFETCH(QString, end);
        QFETCH(QStringList, requests);
        QFETCH(QString, note);
        if (!existing.isNull())
            ann().notes[QStringLiteral("n.md")] = LocalNote{existing, QString()};
        if (read)
            hold(QStringLiteral("GET n.md"), *read);
        const Alone create = alone(QStringLiteral("create n.md new"), pastTheLimit);
        QCOMPARE(create.end, end);
        QStringList lines = create.requests;
        lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
        QCOMPARE(lines, requests);
        QCOMPARE(stored({note}), QStringList{note});
    }

    // The limit of a write is counted from when it goes out, not from when it was made: a write
    // queued behind a slow one gets all of it. At the limit its request is aborted.
    void theLimitCountsFromSending_data()
    {
        QTest::addColumn<int>("afterSentMs");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("requests");
        QTest::newRow("within the limit") << 25000 << "a.md=two" << QStringList{"PUT a.md one", "PUT a.md two"};
        QTest::newRow("at the limit") << 30000 << "! " + kTooLate + " (held: one)"
                                      << QStringList{"PUT a.md one", "PUT a.md two", "GET a.md"};
    }
    void theLimitCountsFromSending()
    {
        QFETCH(int, afterSentMs);
        QFETCH(QString, end);
        QFETCH(QStringList, requests);
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        hold(QStringLiteral("PUT a.md"), RestOverride::held());
        const std::vector<Made> made{make(QStringLiteral("save a.md one")), make(QStringLiteral("save a.md two"))};
        QVERIFY(held.wait());
        // One request out, timed on the queue's clock.
        QCOMPARE(clock->pendingCount(), std::size_t(1));
        clock->advance(25s);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_COMPARE(held.count(), 2);
        QTRY_COMPARE(described(made.front()), QStringLiteral("a.md=one"));

        clock->advance(std::chrono::milliseconds(afterSentMs));
        // Within the limit the client still waits, and the held answer reaches it on release;
        // at the limit it has hung up (the read after it tells), and releasing changes nothing.
        const bool aborted = end.startsWith(u'!');
        if (aborted)
            QTRY_VERIFY(made.back().ended());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(made.back().ended());
        QCOMPARE(described(made.back()), end);
        QCOMPARE(received(), requests);
        QCOMPARE(stored({QStringLiteral("a.md")}), QStringList{aborted ? "a.md=one" : "a.md=two"});
    }

    // A save without an answer within its limit is settled by reading the note. When the read
    // cannot tell either, the next write of the note reads it first, and fails unsent while
    // that read fails too.
    void aSaveOutOfTimeIsSettledByReading_data()
    {
        QTest::addColumn<RestOverride>("put");
        QTest::addColumn<int>("readStatus"); // 0: the note reads as usual
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("afterRelease");
        const QString tooLate = "! " + kTooLate;
        QTest::newRow("taken, answer held") << RestOverride{.stall = true, .takeEffect = true} << 0 << "a.md=new"
                                            << "a.md=new";
        QTest::newRow("not taken") << RestOverride::held() << 0 << tooLate + " (held: A)"
                                   << "a.md=A";
        QTest::newRow("not taken yet, carried out late") << RestOverride::late() << 0 << tooLate + " (held: A)"
                                                         << "a.md=new";
        QTest::newRow("note unreadable")
            << RestOverride::held() << 500 << "! Error saving note: it is not known whether the change arrived (unknown)"
            << "a.md=A";
    }
    void aSaveOutOfTimeIsSettledByReading()
    {
        QFETCH(RestOverride, put);
        QFETCH(int, readStatus);
        QFETCH(QString, end);
        QFETCH(QString, afterRelease);
        QSignalSpy failures(queue.get(), &NoteWriteQueue::failed);
        hold(QStringLiteral("PUT a.md"), put);
        if (readStatus)
            answerWithStatus(QStringLiteral("GET a.md"), readStatus);
        const Alone saved = alone(QStringLiteral("save a.md new"), true);
        QCOMPARE(saved.end, end);
        QCOMPARE(saved.requests, (QStringList{"PUT a.md new", "GET a.md"}));
        QCOMPARE(failures.count(), end.startsWith(u'!') ? 1 : 0);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QCOMPARE(stored({QStringLiteral("a.md")}), QStringList{afterRelease});

        service->clearRestOverrides();
        if (readStatus) {
            answerWithStatus(QStringLiteral("GET a.md"), readStatus);
            const Alone unsent = alone(QStringLiteral("save a.md next"));
            QCOMPARE(unsent.end,
                     QStringLiteral("! Error saving note: it is not known whether the last change arrived"));
            QCOMPARE(unsent.requests, QStringList{"GET a.md"});
            service->clearRestOverrides();
        }
        // Once a read told, writes go without one.
        for (const QString &content : {QStringLiteral("later"), QStringLiteral("last")}) {
            const Alone next = alone(QStringLiteral("save a.md ") + content);
            QCOMPARE(next.end, "a.md=" + content);
            const QStringList put{"PUT a.md " + content};
            QCOMPARE(next.requests,
                     readStatus && content == QLatin1String("later") ? QStringList{"GET a.md"} + put : put);
        }
    }

    // A rename without a usable answer is settled by reading the tree. One that got no answer
    // may still be carried out later: until a tree read shows it, every later write to its old
    // path reads the tree first, and follows the rename once it happened.
    void aRenameWithoutAnAnswerIsSettledByTheTree_data()
    {
        QTest::addColumn<RestOverride>("post");
        QTest::addColumn<int>("treeStatus"); // of the read that settles it; 0: as usual
        QTest::addColumn<bool>("pastTheLimit"); // held answers are released after it
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("nextTreeStatus"); // while the next save of the old path is made
        QTest::addColumn<QString>("nextEnd");
        QTest::addColumn<QStringList>("nextRequests");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<int>("moves");
        const QString lost =
            QStringLiteral("! Error renaming note: the service closed the connection before answering");
        const QString tooLate = QStringLiteral("! Error renaming note: no complete answer within 30 seconds");
        const QString unknown = QStringLiteral("! Error renaming note: it is not known whether the rename arrived");
        const RestOverride noUsablePath{.answer = RestAnswer{200, R"({"new_path": 5})"}};
        const RestOverride climbingPath{.answer = RestAnswer{200, R"({"new_path": "../b.md"})"}, .takeEffect = true};
        RestOverride noUsablePathTaken = noUsablePath;
        noUsablePathTaken.takeEffect = true;
        // As a repeat of a rename that took effect would be answered.
        const RestOverride notFound{.answer = RestAnswer{404, R"({"detail":"Not found"})"}};
        RestOverride notFoundTaken = notFound;
        notFoundTaken.takeEffect = true;
        const QStringList atOld{"PUT a.md next"};
        const QStringList treeThenOld{"GET tree", "PUT a.md next"};
        const QStringList treeThenNew{"GET tree", "PUT b.md next"};
        const QStringList renamed{"!a.md", "b.md=next"};
        const QStringList savedAnew{"a.md=next", "b.md=A"};
        const QStringList notRenamed{"a.md=next", "!b.md"};

        QTest::newRow("answer lost, carried out")
            << RestOverride::dropped() << 0 << false << "b.md" << 0 << "a.md=next" << atOld << savedAnew << 1;
        QTest::newRow("answer lost, not carried out") << RestOverride{.dropAnswer = true} << 0 << false << lost << 0
                                                      << "a.md=next" << treeThenOld << notRenamed << 0;
        QTest::newRow("new path not text, carried out")
            << noUsablePathTaken << 0 << false << "b.md" << 0 << "a.md=next" << atOld << savedAnew << 1;
        QTest::newRow("new path climbing out, carried out")
            << climbingPath << 0 << false << "b.md" << 0 << "a.md=next" << atOld << savedAnew << 1;
        QTest::newRow("new path not text, not carried out")
            << noUsablePath << 0 << false << "! Error renaming note: the answer named no new path" << 0 << "a.md=next"
            << atOld << notRenamed << 0;
        QTest::newRow("answered not found, carried out")
            << notFoundTaken << 0 << false << "b.md" << 0 << "a.md=next" << atOld << savedAnew << 1;
        QTest::newRow("answered not found, not carried out")
            << notFound << 0 << false << R"(! Failed to rename note: 404 {"detail":"Not found"})" << 0 << "a.md=next"
            << atOld << notRenamed << 0;
        QTest::newRow("answer lost, tree unreadable, carried out")
            << RestOverride::dropped() << 500 << false << unknown << 0 << "b.md=next" << treeThenNew << renamed << 1;
        QTest::newRow("answer lost, tree unreadable, still unreadable")
            << RestOverride{.dropAnswer = true} << 500 << false << unknown << 500
            << "! Error saving note: the note may have been renamed" << QStringList{"GET tree"}
            << QStringList{"a.md=A", "!b.md"} << 0;
        QTest::newRow("out of time, carried out later")
            << RestOverride::late() << 0 << true << tooLate << 0 << "b.md=next" << treeThenNew << renamed << 1;
        QTest::newRow("out of time, never carried out")
            << RestOverride::held() << 0 << true << tooLate << 0 << "a.md=next" << treeThenOld << notRenamed << 0;
    }
    void aRenameWithoutAnAnswerIsSettledByTheTree()
    {
        QFETCH(RestOverride, post);
        QFETCH(int, treeStatus);
        QFETCH(bool, pastTheLimit);
        QFETCH(QString, end);
        QFETCH(int, nextTreeStatus);
        QFETCH(QString, nextEnd);
        QFETCH(QStringList, nextRequests);
        QFETCH(QStringList, notes);
        QFETCH(int, moves);
        QSignalSpy moved(queue.get(), &NoteWriteQueue::moved);
        hold(QStringLiteral("POST rename"), post);
        if (treeStatus)
            answerWithStatus(QStringLiteral("GET tree"), treeStatus);
        const Alone renamed = alone(QStringLiteral("rename a.md b.md"), pastTheLimit);
        QCOMPARE(renamed.end, end);
        QCOMPARE(renamed.requests, (QStringList{"POST a.md>b.md", "GET tree"}));
        if (pastTheLimit)
            QCOMPARE(service->releaseHeldAnswers(), 1);

        service->clearRestOverrides();
        if (nextTreeStatus)
            answerWithStatus(QStringLiteral("GET tree"), nextTreeStatus);
        const Alone next = alone(QStringLiteral("save a.md next"));
        QCOMPARE(next.end, nextEnd);
        QCOMPARE(next.requests, nextRequests);
        QCOMPARE(stored(notes), notes);
        QCOMPARE(moved.count(), moves);
        QCOMPARE(queue->moveCount(), quint64(moves));
    }

    // A write whose answer and the read after it were both lost stays unknown until a read tells:
    // `settleUnknowns` reads the note, or the tree for a rename, once per unknown however often it
    // is asked while its read is out, and tells what it found; a read that fails leaves it for
    // the next time. Only a save's or tick's text stands for the note meanwhile, not a create's.
    void unknownsAreSettledOnceTheServiceAnswers_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("taken"); // the service carried the write out
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("unsettled"); // a.md's unsettled text; empty: none
        QTest::addColumn<int>("firstSettleStatus"); // of the first settling read; 0: as usual
        QTest::addColumn<QStringList>("settled"); // what the queue told once a read told it
        QTest::addColumn<QStringList>("notes");
        const QString save = QStringLiteral("! Error saving note: it is not known whether the change arrived (unknown)");
        const QString create =
            QStringLiteral("! Error creating note: it is not known whether the change arrived (unknown)");
        const QString rename = QStringLiteral("! Error renaming note: it is not known whether the rename arrived");
        QTest::newRow("save that had arrived") << "save a.md new" << true << save << "new" << 0
                                               << QStringList{"a.md holds new", "save a.md new arrived"}
                                               << QStringList{"a.md=new"};
        QTest::newRow("save that had not arrived") << "save a.md new" << false << save << "new" << 0
                                                   << QStringList{"a.md holds A", "save a.md new lost"}
                                                   << QStringList{"a.md=A"};
        QTest::newRow("save, the first settling read fails")
            << "save a.md new" << false << save << "new" << 500 << QStringList{"a.md holds A", "save a.md new lost"}
            << QStringList{"a.md=A"};
        QTest::newRow("create that had arrived") << "create a.md new" << true << create << "" << 0
                                                 << QStringList{"a.md holds new", "create a.md new arrived"}
                                                 << QStringList{"a.md=new"};
        QTest::newRow("create that had not arrived") << "create a.md new" << false << create << "" << 0
                                                     << QStringList{"a.md holds nothing", "create a.md new lost"}
                                                     << QStringList{"!a.md"};
        QTest::newRow("rename that had arrived")
            << "rename a.md b.md" << true << rename << "" << 0 << QStringList{"moved a.md>b.md", "rename a.md arrived"}
            << QStringList{"!a.md", "b.md=A"};
        QTest::newRow("rename that had not arrived")
            << "rename a.md b.md" << false << rename << "" << 0 << QStringList{"rename a.md lost"}
            << QStringList{"a.md=A", "!b.md"};
    }
    void unknownsAreSettledOnceTheServiceAnswers()
    {
        QFETCH(QString, step);
        QFETCH(bool, taken);
        QFETCH(QString, end);
        QFETCH(QString, unsettled);
        QFETCH(int, firstSettleStatus);
        QFETCH(QStringList, settled);
        QFETCH(QStringList, notes);
        const bool isRename = step.startsWith(QLatin1String("rename"));
        if (step.startsWith(QLatin1String("create")))
            ann().notes.erase(QStringLiteral("a.md"));
        QStringList told;
        connect(queue.get(), &NoteWriteQueue::moved, this,
                [&](const QString &, const QString &from, const QString &to) { told << "moved " + from + '>' + to; });
        connect(queue.get(), &NoteWriteQueue::noteLearned, this,
                [&](const QString &, const QString &path, const ApiResponse<QString> &found) {
                    told << path + " holds " + found.data.value_or(QStringLiteral("nothing"));
                });
        connect(queue.get(), &NoteWriteQueue::unknownWriteSettled, this,
                [&](const QString &account, const QString &path, NoteWriteQueue::Kind kind, const QString &content,
                    bool arrived) {
                    QCOMPARE(account, kAnn);
                    told << QString::fromLatin1(QMetaEnum::fromType<NoteWriteQueue::Kind>().valueToKey(int(kind)))
                                + u' ' + path + u' ' + content + (arrived ? " arrived" : " lost");
                });
        connect(queue.get(), &NoteWriteQueue::unknownRenameSettled, this,
                [&](const QString &account, const QString &from, bool arrived) {
                    QCOMPARE(account, kAnn);
                    told << "rename " + from + (arrived ? " arrived" : " lost");
                });
        // The write's answer does not come in time, and the read that would settle it fails.
        const QString settlingRoute = isRename ? QStringLiteral("GET tree") : QStringLiteral("GET a.md");
        const std::vector<Made> made = makeBehindHeld(isRename ? QStringLiteral("POST rename") : "PUT a.md", {step},
                                                      {.stall = true, .takeEffect = taken, .once = true});
        QCOMPARE(made.size(), std::size_t(1));
        answerWithStatus(settlingRoute, 503);
        clock->advance(standardRequestLimit);
        QTRY_VERIFY(made.front().ended());
        QCOMPARE(described(made.front()), end);
        // The client had hung up: the held answer goes nowhere, and nothing else takes effect.
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(queue->hasUnknowns(kAnn));
        QVERIFY(!queue->hasUnknowns(kBob));
        QCOMPARE(queue->unsettledText(kAnn, QStringLiteral("a.md")).value_or(QString()), unsettled);
        service->clearRestOverrides();

        if (firstSettleStatus) {
            answerWithStatus(settlingRoute, firstSettleStatus);
            const std::size_t from = service->restRequests().size();
            queue->settleUnknowns(kAnn, headers);
            QTRY_COMPARE(received(from), QStringList{settlingRoute});
            QVERIFY(RestReplies::waitUntilFinished());
            QVERIFY(queue->hasUnknowns(kAnn));
            QCOMPARE(told, QStringList());
            service->clearRestOverrides();
        }
        // Asked again while its read is out, the read is not made twice.
        QSignalSpy held(service.get(), &LocalService::restAnswerHeld);
        hold(settlingRoute, {.stall = true, .once = true});
        const std::size_t from = service->restRequests().size();
        queue->settleUnknowns(kAnn, headers);
        QVERIFY(held.wait());
        queue->settleUnknowns(kAnn, headers);
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(!queue->hasUnknowns(kAnn));
        QCOMPARE(received(from), QStringList{settlingRoute});
        QCOMPARE(told, settled);
        QVERIFY(!queue->unsettledText(kAnn, QStringLiteral("a.md")));
        QCOMPARE(stored(notes), notes);
        // Nothing unknown is left to read.
        queue->settleUnknowns(kAnn, headers);
        QVERIFY(RestReplies::waitUntilFinished());
        QCOMPARE(received(from).size(), 1);
    }

    // While a write stays unknown, `settleUnknowns` reads it again on its own, 5, 15 and 30 s
    // apart and then every 60 s, on the queue's clock; a read that tells ends it, and so does
    // `stopSettling` (the login ended) until the next call.
    void unknownsAreReadAgainOnABackoff()
    {
        const std::vector<Made> made =
            makeBehindHeld(QStringLiteral("PUT a.md"), {"save a.md new"}, {.stall = true, .once = true});
        answerWithStatus(QStringLiteral("GET a.md"), 503);
        clock->advance(standardRequestLimit);
        QTRY_VERIFY(made.front().ended());
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(queue->hasUnknowns(kAnn));

        const std::size_t from = service->restRequests().size();
        const auto reads = [&] {
            return received(from).count(QStringLiteral("GET a.md"));
        };
        queue->settleUnknowns(kAnn, headers);
        QTRY_COMPARE(reads(), 1);
        QVERIFY(RestReplies::waitUntilFinished());
        for (const auto &[wait, after] : {std::pair{5s, 2}, {15s, 3}, {30s, 4}, {60s, 5}, {60s, 6}}) {
            clock->advance(wait - 1s);
            QVERIFY(RestReplies::open().empty());
            clock->advance(1s);
            QTRY_COMPARE(reads(), after);
            QVERIFY(RestReplies::waitUntilFinished());
        }
        QVERIFY(queue->hasUnknowns(kAnn));

        // The login ended: nothing is read until the next call, which starts over.
        queue->stopSettling();
        clock->advance(120s);
        QVERIFY(RestReplies::open().empty());
        QCOMPARE(reads(), 6);
        service->clearRestOverrides();
        queue->settleUnknowns(kAnn, headers);
        QTRY_VERIFY(!queue->hasUnknowns(kAnn));
        QCOMPARE(reads(), 7);
        clock->advance(120s);
        QVERIFY(RestReplies::open().empty());
        QCOMPARE(reads(), 7);
    }

    // A create's text is not the note's while it waits: the service may hold another note there.
    // The path is taken all the same, so no second create goes there.
    void aWaitingCreateTakesThePathWithoutStandingForTheNote()
    {
        ann().notes.erase(QStringLiteral("a.md"));
        const std::vector<Made> made = makeBehindHeld(QStringLiteral("GET a.md"), {"create a.md new"});
        QCOMPARE(made.size(), std::size_t(1));
        QVERIFY(queue->isTaken(kAnn, QStringLiteral("a.md")));
        QVERIFY(!queue->newestText(kAnn, QStringLiteral("a.md")));
        const Made save = make(QStringLiteral("save a.md later"));
        QCOMPARE(queue->newestText(kAnn, QStringLiteral("a.md")), QStringLiteral("later"));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(made.front().ended() && save.ended());
        QCOMPARE(stored({QStringLiteral("a.md")}), QStringList{"a.md=later"});
    }

    // A refusal of the credentials ends the writes waiting with them, unsent; writes with other
    // credentials go on.
    void refusedCredentialsEndTheWritesWaitingWithThem_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QString>("refusedStep");
        QTest::addColumn<QString>("refusedRequest");
        QTest::newRow("a save") << "PUT a.md" << "bad:save a.md one" << "bad:PUT a.md one";
        QTest::newRow("a rename") << "POST rename" << "bad:rename a.md z.md" << "bad:POST a.md>z.md";
        QTest::newRow("a create's read") << "GET a.md" << "bad:create a.md one" << "bad:GET a.md";
    }
    void refusedCredentialsEndTheWritesWaitingWithThem()
    {
        QFETCH(QString, held);
        QFETCH(QString, refusedStep);
        QFETCH(QString, refusedRequest);
        // Another note's write with good credentials stays out meanwhile, holding up a write
        // there with the refused ones.
        hold(QStringLiteral("PUT c.md"), {.delayMs = 600000});
        const std::vector<Made> made =
            makeBehindHeld(held,
                           {refusedStep, "save c.md cee", "bad:save c.md two", "bad:save a.md three",
                            "bad:rename a.md z.md", "save a.md four"});
        QCOMPARE(made.size(), std::size_t(6));
        QCOMPARE(wentOut(made), (QList<bool>{true, true, false, false, false, false}));
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QTRY_VERIFY(made.back().ended());
        const QString unauthorized = QStringLiteral("! Unauthorized (unauthorized)");
        QCOMPARE(described(made),
                 (QStringList{unauthorized, "(waiting)", unauthorized, unauthorized, unauthorized, "a.md=four"}));
        QCOMPARE(received(), (QStringList{refusedRequest, "PUT c.md cee", "PUT a.md four"}));
        QCOMPARE(stored({"a.md", "z.md"}), (QStringList{"a.md=four", "!z.md"}));
    }

    // When the queue goes, every write waiting or under way ends as failed; the makers resume
    // from the event loop afterwards, not inside the destructor. Nothing waiting goes out.
    void writesEndWhenTheQueueGoes_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("ends");
        const QString closing = QStringLiteral("! The notes are closing");
        const QString saveClosing = closing + QStringLiteral(" (unknown) (taken in)");
        QTest::newRow("a save under way, writes waiting")
            << "PUT a.md" << QStringList{"save a.md one", "save a.md two", "tick a.md x 0", "rename a.md b.md"}
            << QStringList{saveClosing, saveClosing, saveClosing, closing};
        QTest::newRow("a rename under way, a save following it")
            << "POST rename" << QStringList{"rename a.md b.md", "save a.md two"} << QStringList{closing, saveClosing};
        QTest::newRow("a create reading")
            << "GET n.md" << QStringList{"create n.md one", "save n.md two"} << QStringList{saveClosing, saveClosing};
    }
    void writesEndWhenTheQueueGoes()
    {
        QFETCH(QString, held);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, ends);
        const std::vector<Made> made = makeBehindHeld(held, steps);
        QCOMPARE(made.size(), std::size_t(steps.size()));
        QCOMPARE(endedCount(made), 0);
        const QStringList first = received();
        QCOMPARE(first.size(), 1);
        queue.reset();
        QCOMPARE(endedCount(made), 0);
        QTRY_VERIFY(allEnded(made));
        QCOMPARE(described(made), ends);
        // The request still out is answered to no one, and nothing waiting follows it.
        QCOMPARE(service->releaseHeldAnswers(), 1);
        QVERIFY(RestReplies::waitUntilFinished());
        QCOMPARE(received(), first);
    }
};

QTEST_GUILESS_MAIN(TestNoteWrites)
#include "test_note_writes.moc"
