// What one redraw of the status line costs: handing an existing bar the props of the next tick
// (nothing changed, or only the countdowns moved) against building the bar afresh each time.

#include "widgets/chat_status_bar.h"

#include <QLayout>

#include <benchmark/benchmark.h>

namespace {

const QDateTime kNow(QDate(2026, 3, 1), QTime(12, 0, 0));

ChatStatusBar::Props busyProps()
{
    ChatStatusBar::Props props;
    props.isReconnecting = true;
    props.nextReconnectTime = kNow.addSecs(30);
    props.onReconnectNow = [] {};
    props.isRateLimited = true;
    props.rateLimitRetryTime = kNow.addSecs(75);
    props.rateLimitAttempt = 2;
    props.rateLimitMaxAttempts = 5;
    props.rateLimitMessage = QStringLiteral("Rate limit exceeded");
    props.hasServerError = true;
    props.serverErrorMessage = QStringLiteral("Upstream model overloaded (HTTP 529)");
    props.onRetryAfterServerError = [] {};
    props.showBottomProgress = true;
    props.ellipsis = QStringLiteral("..");
    return props;
}

void settle(QWidget &bar)
{
    // Let the layout place what changed, as the next paint would.
    bar.layout()->activate();
    benchmark::DoNotOptimize(bar.heightForWidth(720));
}

void BM_StatusBar_TickUnchanged(benchmark::State &state)
{
    const ChatStatusBar::Props props = busyProps();
    ChatStatusBar bar(props, nullptr, kNow);
    bar.resize(720, 200);
    bar.show();
    settle(bar);
    for (auto _ : state) {
        bar.setProps(props, kNow);
        settle(bar);
    }
}

void BM_StatusBar_TickCountdown(benchmark::State &state)
{
    const ChatStatusBar::Props props = busyProps();
    ChatStatusBar bar(props, nullptr, kNow);
    bar.resize(720, 200);
    bar.show();
    settle(bar);
    qint64 second = 0;
    for (auto _ : state) {
        // Each step is a new second: both countdown texts change.
        bar.setProps(props, kNow.addSecs(++second % 30));
        settle(bar);
    }
}

void BM_StatusBar_Rebuild(benchmark::State &state)
{
    const ChatStatusBar::Props props = busyProps();
    for (auto _ : state) {
        ChatStatusBar bar(props, nullptr, kNow);
        bar.resize(720, 200);
        bar.show();
        settle(bar);
    }
}

} // namespace

BENCHMARK(BM_StatusBar_TickUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusBar_TickCountdown)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StatusBar_Rebuild)->Unit(benchmark::kMicrosecond);
