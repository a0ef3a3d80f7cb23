// The recorder's observation latency (p50 and p99) for the three kinds of
// reading, and its start-up with and without a checkpoint over one realistic
// month of one-minute history. The reads are in HistoryReadsBenchmark.

#include "HistoryBenchData.h"
#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using HistoryBench::monthLength;
using HistoryBench::monthStart;
using HistoryBench::monthWindows;
using HistoryBench::usageAt;
using HistoryBench::WindowShape;

struct Months
{
    QTemporaryDir temp;
    QString one = temp.filePath(QStringLiteral("one"));
    Months() { HistoryBench::generateMonth(one, 1); }
};

Months &months()
{
    static Months instance;
    return instance;
}

QList<HistoryObservation> reading(double t, bool dropped)
{
    QList<HistoryObservation> list;
    for (const WindowShape &window : monthWindows) {
        if (window.provider != ProviderBrand::claude)
            continue;
        const double used = dropped ? 0.5 : usageAt(window, t);
        list.append({QString::fromUtf8(window.id), QString::fromUtf8(window.name), used,
                     Date(t - std::fmod(t, window.duration) + window.duration), window.duration});
    }
    return list;
}

void reportPercentiles(benchmark::State &state, std::vector<double> &samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters["p50_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
}

// kind 0: the reading only updates open buckets; 1: every reading closes the
// buckets of the previous slot (write, fsync, checkpoint); 2: every reading
// carries a reset of three windows.
void BM_Observe(benchmark::State &state)
{
    const int kind = static_cast<int>(state.range(0));
    QTemporaryDir temp;
    UsageHistoryRecorder recorder(temp.filePath(QStringLiteral("History")), HistorySamplingInterval::oneMinute);
    std::vector<double> samples;
    double t = monthStart + 7;
    int i = 0;
    for (auto _ : state) {
        // Updates stay inside one slot; closing readings step into the next one.
        t += kind == 1 ? 60.0 : (kind == 0 ? 0.001 : 0.5);
        const bool dropped = kind == 2 && i++ % 2 == 1;
        const auto observations = reading(t, dropped);
        const auto start = std::chrono::steady_clock::now();
        recorder.observe(ProviderBrand::claude, observations, Date(t), Date(t));
        const auto end = std::chrono::steady_clock::now();
        samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    reportPercentiles(state, samples);
}

BENCHMARK(BM_Observe)->Arg(0)->Arg(1)->Arg(2)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// With a usable checkpoint no monthly file is opened; without one the newest
// month (here one of one-minute sampling) is streamed.
void BM_Construct(benchmark::State &state)
{
    const bool withCheckpoint = state.range(0) == 1;
    QTemporaryDir temp;
    const QString dir = temp.filePath(QStringLiteral("History"));
    QDir().mkpath(dir);
    QFile::copy(QDir(months().one).filePath(HistoryStorage::filename(Date(monthStart))),
                QDir(dir).filePath(HistoryStorage::filename(Date(monthStart))));
    if (withCheckpoint) {
        UsageHistoryRecorder seed(dir, HistorySamplingInterval::oneMinute);
        // A reading after the month's last record: it reaches June's file and the checkpoint.
        const double t = monthStart + monthLength + 30;
        seed.observe(ProviderBrand::claude, reading(t, false), Date(t), Date(t));
        seed.flush(Date(t + 60), true);
    }
    for (auto _ : state) {
        UsageHistoryRecorder recorder(dir, HistorySamplingInterval::oneMinute);
        benchmark::DoNotOptimize(recorder.firstRecordedAt());
    }
}

BENCHMARK(BM_Construct)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
