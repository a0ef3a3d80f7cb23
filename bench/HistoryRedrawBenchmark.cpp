// How often the open history view redraws for one quota reading, and how many
// series rebuilds run at once while the user scrolls fast through a year of
// demo history: with the panel's own one-at-a-time runner, and, beside it,
// with a thread started for every rebuild.
//
//   redraws_in_turn      changed() in the turn that handles the reading
//   redraws_settled      changed() until the rebuild and the store's query are in
//   rebuild_threads_max  rebuild threads alive at once during the scroll
#include "history/UsageHistoryStore.h"
#include "history_panel/HistoryPanelModel.h"
#include "platform/BackgroundTask.h"
#include "support/HistoryDemoData.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>

namespace {

// 2024-03-31 12:00:00 UTC.
const Date start(1711886400.0);

struct Open
{
    explicit Open(HistoryPanelModel::SeriesRunner runner = {})
    {
        UsageHistoryStore::Options storeOptions;
        storeOptions.directory = scratch.filePath(QStringLiteral("History"));
        storeOptions.demo = true;
        storeOptions.demoRecords = HistoryDemoData::history(start, 370, 5);
        storeOptions.clock = [this] { return now; };
        storeOptions.queryDelayMilliseconds = 0;
        store = std::make_unique<UsageHistoryStore>(storeOptions);
        for (const ProviderBrand provider : allProviderBrands)
            store->updateLive(provider, HistoryDemoData::live(provider, now), now);
        HistoryPanelModel::Options options;
        options.clock = [this] { return now; };
        options.runSeries = std::move(runner);
        model = std::make_unique<HistoryPanelModel>(store.get(), options);
        QObject::connect(model.get(), &HistoryPanelModel::changed, [this] { ++changes; });
        model->show();
        settle();
    }

    // Until no rebuild runs, the store has answered and the last changed() is out.
    void settle()
    {
        const auto done = [this] {
            return BackgroundTask::Latest::threadsAlive() == 0 && !store->isLoading()
                && BackgroundTask::waitForAll(std::chrono::milliseconds(0));
        };
        QDeadlineTimer deadline(std::chrono::seconds(30));
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The last result, then the changed() it asks for.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::sendPostedEvents();
    }

    QTemporaryDir scratch;
    Date now = start;
    std::unique_ptr<UsageHistoryStore> store;
    std::unique_ptr<HistoryPanelModel> model;
    int changes = 0;
};

void BM_RedrawsPerReading(benchmark::State &state)
{
    Open open;
    double inTurn = 0;
    double settled = 0;
    double readings = 0;
    for (auto _ : state) {
        open.now = open.now.addingSeconds(60);
        ProviderState reading = HistoryDemoData::live(ProviderBrand::codex, open.now);
        for (QuotaWindow &window : reading.windows)
            window.usedPercent = window.usedPercent.value_or(0) + 0.5;
        open.changes = 0;
        // What the store does with a reading, then the rest of that turn.
        open.store->observe(ProviderBrand::codex, reading, open.now);
        QCoreApplication::sendPostedEvents(open.model.get(), QEvent::MetaCall);
        inTurn += open.changes;
        open.settle();
        settled += open.changes;
        ++readings;
    }
    state.counters["redraws_in_turn"] = inTurn / readings;
    state.counters["redraws_settled"] = settled / readings;
}
BENCHMARK(BM_RedrawsPerReading)->Unit(benchmark::kMillisecond)->Iterations(20);

// Two hundred scroll steps of ten minutes back, as fast as the main thread sends them.
template<typename Alive> double fastScroll(benchmark::State &state, Open &open, Alive alive)
{
    int most = 0;
    for (auto _ : state) {
        open.model->jumpToPresent();
        open.settle();
        for (int step = 1; step <= 200; ++step) {
            open.model->scrollTo(open.now.addingSeconds(-600.0 * step));
            most = std::max(most, alive());
        }
        open.settle();
    }
    return most;
}

void BM_FastScroll_OneRebuildAtATime(benchmark::State &state)
{
    Open open;
    state.counters["rebuild_threads_max"]
        = fastScroll(state, open, [] { return BackgroundTask::Latest::threadsAlive(); });
}
BENCHMARK(BM_FastScroll_OneRebuildAtATime)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same scroll with a thread for every rebuild, for comparison.
void BM_FastScroll_ThreadPerRebuild(benchmark::State &state)
{
    static std::atomic<int> alive {0};
    static QObject owner;
    Open open([](std::function<HistorySeries()> compute, std::function<void(HistorySeries)> apply) {
        ++alive;
        BackgroundTask::run(
            &owner,
            [compute = std::move(compute)] {
                HistorySeries series = compute();
                --alive;
                return series;
            },
            std::move(apply));
    });
    state.counters["rebuild_threads_max"] = fastScroll(state, open, [] { return alive.load(); });
}
BENCHMARK(BM_FastScroll_ThreadPerRebuild)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
