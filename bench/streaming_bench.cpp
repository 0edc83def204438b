// A long reply streamed into the real chat screen, as the user sees it: the screen offscreen in a
// 1100×760 window, logged in (against the local service, whose connection is then closed) and
// fed frames through the session's data entry at a fixed arrival rate. For every redraw it takes
// the UI thread's CPU time since the previous one, up to and including the window's paint, and
// reports p50, p95 and max, how many took over 16 ms, and the UI thread's busy share over the
// stream. Also: opening a 10,000-message history, one resize of the list with it, and the private
// heap after scrolling it end to end.
//
//   streaming_bench [--quick] [--runs N] [--no-stream]
//     --quick      only 1,000 deltas/s (the 100 deltas/s runs take about 100 s each)
//     --runs N     repeat each stream N times (default 1)
//     --no-stream  only the open, the resize and the heap
//
// Redraws over 16 ms are listed on stderr with their wall time, builds, frame intake and paint.
// On a shared virtual machine the thread's CPU clock also runs while the host has taken the
// processor away: a lone long redraw at no special point of the text, whose time is in neither
// the intake nor the paint, is most often that (a profiler finds the thread waiting in poll
// then); repeat the runs.

#include "chat_screen.h"
#include "local_service.h"
#include "server_url.h"
#include "services/timezone_service.h"
#include "widgets/chat_message_list.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWindowWidth = 1100;
constexpr int kWindowHeight = 760;
constexpr int kReplyBytes = 48 * 1024;
constexpr int kDeltaLength = 5;
constexpr double kFrameBudgetMs = 16.0;

// Runs the event loop until `ready` holds; says so when it never does. A real loop, not
// QTest::qWaitFor, which sleeps between its rounds and so would hold frames back.
template<typename Ready>
bool waitFor(Ready ready, int timeoutMs)
{
    if (ready())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ready())
            loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    poll.start();
    limit.start(timeoutMs);
    loop.exec();
    const bool done = ready();
    if (!done)
        std::fprintf(stderr, "gave up waiting after %d ms\n", timeoutMs);
    return done;
}

double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Takes the end of every paint of the window: the update request is handled through the filter
// itself, so the time is read after it.
class PaintClock : public QObject
{
public:
    // Widgets ask their top-level widget for the update; a platform that paces updates itself
    // asks the window.
    PaintClock(QWidget *topLevel, QWindow *window)
    {
        topLevel->installEventFilter(this);
        window->installEventFilter(this);
    }

    std::function<void()> onPainted;
    int paints = 0;
    // The last paint's own CPU time.
    double paintMs = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::UpdateRequest || _inside)
            return false;
        _inside = true;
        const double start = threadCpuMs();
        QCoreApplication::sendEvent(watched, event);
        paintMs = threadCpuMs() - start;
        _inside = false;
        ++paints;
        if (onPainted)
            onPainted();
        return true;
    }

private:
    bool _inside = false;
};

QString replyText()
{
    // Markdown of the usual shapes: paragraphs with inline markup, lists, code blocks, headings.
    const QStringList parts{
        QStringLiteral("The plan for the week starts with the **review** of the open questions, then the `build` "
                       "steps and a short note on what [the docs](https://example.com/docs) say about it.\n\n"),
        QStringLiteral("- first point, with *emphasis* and a number 42\n- second point that runs a little longer "
                       "than the first one\n- third point\n\n"),
        QStringLiteral("```cpp\nint main()\n{\n    return run(argc, argv);\n}\n```\n\n"),
        QStringLiteral("## Next steps\n\n"),
        QStringLiteral("1. Measure again\n2. Compare the figures with the last run\n3. Write it down\n\n"),
        QStringLiteral("> A quoted remark that spans a line and a bit, to see the quote bar grow with it.\n\n"),
    };
    QString text;
    for (int i = 0; text.size() < kReplyBytes; ++i)
        text += parts[i % parts.size()];
    text.truncate(kReplyBytes);
    return text;
}

QString historyFrame(qint64 conversationId, int count)
{
    Json items = Json::array();
    for (int n = 0; n < count; ++n) {
        std::string text = "Message number " + std::to_string(n) + " about the *plan* for the week";
        if (n % 4 == 0)
            text += "\n\n- first point with a [link](https://example.com)\n- second point\n\n```\nmake test\n```\n\n"
                    "Anything else?";
        Json item = Json::object();
        item["isUser"] = n % 2 == 0;
        item["type"] = "text";
        item["text"] = text;
        item["timestamp"] = "2024-03-05T14:07:00Z";
        items.push_back(std::move(item));
    }
    Json frame = Json::object();
    frame["type"] = "load_history";
    frame["conversation_id"] = conversationId;
    frame["history"] = std::move(items);
    return toQString(frame.dump());
}

QStringList replyFrames(qint64 conversationId)
{
    QStringList frames;
    Json start = Json::object();
    start["type"] = "message_start";
    start["conversation_id"] = conversationId;
    start["message_id"] = "msg_bench";
    frames << toQString(start.dump());
    const QString text = replyText();
    for (qsizetype at = 0; at < text.size(); at += kDeltaLength) {
        Json delta = Json::object();
        delta["type"] = "message_delta";
        delta["conversation_id"] = conversationId;
        delta["delta"] = toStdString(text.mid(at, kDeltaLength));
        frames << toQString(delta.dump());
    }
    Json end = Json::object();
    end["type"] = "message_end";
    end["conversation_id"] = conversationId;
    end["token_usage"] = Json::parse(R"({"new_tokens": 9830})");
    frames << toQString(end.dump());
    return frames;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

struct Redraw
{
    double cpuMs = 0;
    qsizetype shownLength = 0; // the reply's length when it was painted
    double wallMs = 0;
    int builds = 0;
    double intakeMs = 0; // of cpuMs, in the session's data entry
    double paintMs = 0;  // of cpuMs, in the paint
};

struct StreamResult
{
    std::vector<Redraw> redraws;
    double busyShare = 0;
    double wallSeconds = 0;
    int builds = 0;
};

class Bench
{
public:
    Bench()
    {
        _service.addUser(QStringLiteral("bench"), QStringLiteral("bench"));
        _service.setStepInterval(0);
        if (!_service.listen(0))
            qFatal("the local service cannot listen");
        setServerBaseUrlForTesting(_service.baseUrl().toString());
        TimezoneService::localTimezoneProvider = [] { return QStringLiteral("Europe/Berlin"); };

        auto *layout = new QVBoxLayout(&_window);
        layout->setContentsMargins(0, 0, 0, 0);
        _screen = new ChatScreen(&_window);
        layout->addWidget(_screen);
        _window.resize(kWindowWidth, kWindowHeight);
        _window.show();
        _window.winId();
        _clock = std::make_unique<PaintClock>(&_window, _window.windowHandle());
    }

    ChatScreen &screen() { return *_screen; }
    ChatSession &session() { return _screen->session(); }

    bool logIn()
    {
        session().attemptLogin(QStringLiteral("bench"), QStringLiteral("bench"));
        const bool in = waitFor(
            [&] {
                return session().isLoggedIn() && session().isConnected()
                       && !session().conversationService().isLoadingHistory && _screen->chatBody();
            },
            10000);
        if (!in)
            return false;
        _conversationId = session().conversationService().currentConversationId.value_or(1);
        // From here on only the bench's frames reach the session.
        session().connectionState().isIntentionalDisconnect = true;
        session().webSocketService()->disconnect();
        settle();
        return !session().isConnected();
    }

    // The CPU time from handing `work` over to the end of the paint that shows it.
    // With `shown`, the paint that counts is the first one after it holds.
    // The UI thread's CPU time from `work` to the first paint after `shown` holds; with `wallMs`,
    // also the wall time, which counts what other threads did meanwhile.
    double untilPainted(const std::function<void()> &work, const std::function<bool()> &shown = {},
                        double *wallMs = nullptr)
    {
        settle();
        bool painted = false;
        double end = 0;
        QElapsedTimer wall;
        _clock->onPainted = [&] {
            if (!painted && (!shown || shown())) {
                painted = true;
                end = threadCpuMs();
                if (wallMs)
                    *wallMs = double(wall.nsecsElapsed()) / 1e6;
            }
        };
        const double start = threadCpuMs();
        wall.start();
        work();
        waitFor([&] { return painted; }, 30000);
        _clock->onPainted = nullptr;
        return end - start;
    }

    struct Open
    {
        double cpuMs = 0;     // the UI thread's, from the history's frame to its paint
        double handledMs = 0; // of that, the frame's handling
        double wallMs = 0;    // from the frame to the paint, the decode on a worker included
    };
    Open loadHistory(int count)
    {
        const QString frame = historyFrame(_conversationId, count);
        const MessageService &messages = session().messageService();
        // A long history is decoded on a worker and put in place at its turn: the UI thread's
        // share of its handling ends when the store holds it.
        double start = 0;
        double handled = 0;
        const QMetaObject::Connection reset = QObject::connect(
            &messages, &MessageService::messagesReset, [&] { handled = threadCpuMs() - start; });
        double wallMs = 0;
        const double ms = untilPainted(
            [&] {
                start = threadCpuMs();
                session().onWebSocketData(frame);
            },
            [&] { return messages.messages().size() == size_t(count); }, &wallMs);
        QObject::disconnect(reset);
        settle();
        return {ms, handled, wallMs};
    }

    StreamResult stream(double deltasPerSecond)
    {
        settle();
        const QStringList frames = replyFrames(_conversationId);
        StreamResult result;
        const MessageService &messages = session().messageService();
        double last = threadCpuMs();
        QElapsedTimer sincePaint;
        sincePaint.start();
        int lastBuilds = _screen->buildCount();
        double intake = 0;
        _clock->onPainted = [&] {
            const double now = threadCpuMs();
            const bool streaming = !messages.messages().empty()
                                   && messages.messages().front().type == QLatin1String("assistant_streaming");
            result.redraws.push_back({now - last, streaming ? messages.messages().front().text().size() : -1,
                                      double(sincePaint.nsecsElapsed()) / 1e6, _screen->buildCount() - lastBuilds,
                                      intake, _clock->paintMs});
            intake = 0;
            last = now;
            lastBuilds = _screen->buildCount();
            sincePaint.restart();
        };

        qsizetype next = 0;
        QElapsedTimer wall;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(std::max(1, int(1000.0 / deltasPerSecond)));
        const int startBuilds = _screen->buildCount();
        const double startCpu = threadCpuMs();
        wall.start();
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            // Every frame due by now, as a socket hands over what has arrived.
            const qsizetype due = std::min<qsizetype>(
                frames.size(), qsizetype(double(wall.nsecsElapsed()) / 1e9 * deltasPerSecond) + 1);
            const double before = threadCpuMs();
            while (next < due)
                session().onWebSocketData(frames[next++]);
            intake += threadCpuMs() - before;
            if (next >= frames.size())
                feeder.stop();
        });
        feeder.start();
        waitFor([&] { return next >= frames.size(); }, 600000);
        // The paint of the last frame.
        const int paints = _clock->paints;
        waitFor([&] { return _clock->paints > paints; }, 1000);
        result.wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        result.busyShare = (threadCpuMs() - startCpu) / (result.wallSeconds * 1e3);
        result.builds = _screen->buildCount() - startBuilds;
        _clock->onPainted = nullptr;
        if (!qEnvironmentVariableIsEmpty("STREAMING_BENCH_PICTURE"))
            _window.grab().save(qEnvironmentVariable("STREAMING_BENCH_PICTURE"));
        return result;
    }

    double resizeTo(int width, int height)
    {
        return untilPainted([&] { _window.resize(width, height); });
    }

    // Scrolls the list from the newest message to the oldest and back, a page per step, each
    // step painted.
    void scrollEndToEnd()
    {
        ChatMessageList *list = _screen->chatBody()->messageList();
        ScrollController *scroll = list->props().scrollController;
        const auto step = [&](double pixels) {
            const int paints = _clock->paints;
            if (pixels == scroll->pixels())
                return;
            scroll->jumpTo(pixels);
            waitFor([&] { return _clock->paints > paints; }, 1000);
        };
        for (double pixels = 0; pixels < scroll->maxScrollExtent(); pixels += list->height())
            step(pixels);
        step(scroll->maxScrollExtent());
        for (double pixels = scroll->maxScrollExtent(); pixels > 0; pixels -= list->height())
            step(pixels);
        step(0);
    }

    // Lets timers and paints that are due run out.
    void settle()
    {
        QElapsedTimer waited;
        waited.start();
        waitFor([&] { return waited.elapsed() >= 100; }, 1000);
    }

private:
    LocalService _service;
    QWidget _window;
    ChatScreen *_screen = nullptr;
    std::unique_ptr<PaintClock> _clock;
    qint64 _conversationId = 1;
};

struct Memory
{
    double privateDirtyMb = 0;
    double heapInUseMb = 0;
};

Memory memory()
{
    Memory m;
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : rollup.readAll().split('\n')) {
            if (line.startsWith("Private_Dirty:"))
                m.privateDirtyMb = line.mid(14).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    const struct mallinfo2 info = mallinfo2();
    m.heapInUseMb = double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
    return m;
}

void report(const char *label, const StreamResult &result)
{
    std::vector<double> all;
    std::vector<double> first;
    std::vector<double> last;
    int over = 0;
    for (std::size_t i = 0; i < result.redraws.size(); ++i) {
        const Redraw &r = result.redraws[i];
        if (r.cpuMs > kFrameBudgetMs)
            std::fprintf(stderr,
                         "  redraw %zu of %zu took %.1f ms (%.1f ms wall, %d builds, %.1f ms intake, %.1f ms paint), "
                         "the reply %s\n",
                         i + 1, result.redraws.size(), r.cpuMs, r.wallMs, r.builds, r.intakeMs, r.paintMs,
                         r.shownLength < 0 ? "complete" : qPrintable(QString::number(r.shownLength) + QStringLiteral(" long")));
        all.push_back(r.cpuMs);
        over += r.cpuMs > kFrameBudgetMs ? 1 : 0;
        if (r.shownLength >= 0 && r.shownLength <= 8 * 1024)
            first.push_back(r.cpuMs);
        if (r.shownLength >= kReplyBytes - 8 * 1024)
            last.push_back(r.cpuMs);
    }
    const double p95First = percentile(first, 0.95);
    const double p95Last = percentile(last, 0.95);
    std::printf("%-30s %8zu %7d %8.2f %8.2f %8.2f %8.2f %6d %8.2f %8.2f %6.2f %7.1f%%\n", label, all.size(),
                result.builds, percentile(all, 0.5), percentile(all, 0.95), percentile(all, 0.99),
                all.empty() ? 0 : *std::max_element(all.begin(), all.end()),
                over, p95First, p95Last, p95First > 0 ? p95Last / p95First : 0, result.busyShare * 100);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("TAVRIN_TEST_RUNNER", "1");
    QApplication app(argc, argv);
    bool quick = false;
    bool stream = true;
    int runs = 1;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--no-stream")
            stream = false;
        else if (arg == "--runs" && i + 1 < argc)
            runs = std::max(1, QByteArray(argv[++i]).toInt());
    }

    Bench bench;
    if (!bench.logIn()) {
        std::fprintf(stderr, "login against the local service failed\n");
        return 1;
    }

    std::printf("UI thread CPU per redraw, ms (p95 first/last: redraws showing the first and last 8 KB)\n");
    std::printf("%-30s %8s %7s %8s %8s %8s %8s %6s %8s %8s %6s %8s\n", "stream", "redraws", "builds", "p50", "p95", "p99",
                "max", ">16ms", "p95 1st", "p95 last", "ratio", "busy");
    std::vector<double> rates{1000};
    if (!quick)
        rates.push_back(100);
    Bench::Open open10k;
    for (const int history : {200, 10000}) {
        const Bench::Open open = bench.loadHistory(history);
        if (history == 10000)
            open10k = open;
        for (const double rate : rates) {
            for (int run = 0; stream && run < runs; ++run) {
                // Each run streams into the same history.
                bench.loadHistory(history);
                const StreamResult result = bench.stream(rate);
                const QByteArray label = QByteArray::number(history) + " messages, " + QByteArray::number(rate)
                                         + " deltas/s";
                report(label.constData(), result);
            }
        }
    }

    std::printf("\nopen of 10,000 messages (frame to paint): %.1f ms UI thread CPU, of which %.1f ms the frame's "
                "handling; %.1f ms wall time\n",
                open10k.cpuMs, open10k.handledMs, open10k.wallMs);
    const double narrower = bench.resizeTo(640, kWindowHeight);
    const double wider = bench.resizeTo(kWindowWidth, kWindowHeight);
    std::printf("resize with 10,000 messages: %.1f ms to 640 wide, %.1f ms back to %d\n", narrower, wider,
                kWindowWidth);
    bench.scrollEndToEnd();
    malloc_trim(0);
    const Memory m = memory();
    std::printf("memory after scrolling 10,000 messages end to end: heap in use %.1f MB, private dirty %.1f MB\n",
                m.heapInUseMb, m.privateDirtyMb);
    return 0;
}
