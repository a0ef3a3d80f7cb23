// One realistic month of history (five windows of two providers, sampled
// every 15 minutes and every minute): the range read beside a plain read of
// the same bytes, the recorder's observation latency (p50 and p99) for the
// three kinds of reading, and its start-up with and without a checkpoint.

#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"
#include "platform/SafeFile.h"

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

constexpr double monthStart = 1714521600.0; // 2024-05-01 00:00:00 UTC
constexpr double monthLength = 31 * 86400.0;

struct WindowShape
{
    HistoryProvider provider;
    const char *id;
    const char *name;
    double duration;
};

// In the order the recorder writes one slot: "claude" before "codex", then by window id.
const WindowShape windows[] = {
    {HistoryProvider::claude, "five_hour", "5 小时", 18000},
    {HistoryProvider::claude, "seven_day", "每周", 604800},
    {HistoryProvider::claude, "seven_day_opus", "每周 Opus", 604800},
    {HistoryProvider::codex, "primary", "5 小时", 18000},
    {HistoryProvider::codex, "secondary", "每周", 604800},
};

// Usage climbs through each window cycle and falls back at its reset.
double usageAt(const WindowShape &window, double t)
{
    const double phase = std::fmod(t, window.duration) / window.duration;
    return std::min(100.0, std::round(phase * 97.0 * 10.0) / 10.0);
}

void generate(const QString &directory, int minutes)
{
    SafeFile::ensureDirectory(directory);
    const double step = minutes * 60.0;
    QFile file(QDir(directory).filePath(HistoryStorage::filename(Date(monthStart))));
    file.open(QIODevice::WriteOnly);
    QByteArray buffer;
    for (double slot = monthStart; slot < monthStart + monthLength; slot += step) {
        for (const WindowShape &window : windows) {
            UsageHistoryRecord r;
            r.id = QUuid::createUuid();
            r.provider = window.provider;
            r.windowID = QString::fromUtf8(window.id);
            r.windowName = QString::fromUtf8(window.name);
            r.intervalStart = Date(slot);
            r.intervalEnd = Date(slot + step);
            r.firstObservedAt = representableHistoryDate(Date(slot + 3.217));
            r.lastObservedAt = representableHistoryDate(Date(slot + step - 11.733));
            r.peakObservedAt = r.lastObservedAt;
            r.peakUsedPercent = r.lastUsedPercent = usageAt(window, slot);
            r.resetsAt = representableHistoryDate(Date(slot - std::fmod(slot, window.duration) + window.duration));
            r.durationSeconds = window.duration;
            r.sampleCount = std::max(1, minutes / 1);
            r.intervalMinutes = minutes;
            buffer += r.toJson() + '\n';
        }
        if (buffer.size() > (1 << 20)) {
            file.write(buffer);
            buffer.clear();
        }
    }
    file.write(buffer);
}

struct Months
{
    QTemporaryDir temp;
    QString fifteen = temp.filePath(QStringLiteral("fifteen"));
    QString one = temp.filePath(QStringLiteral("one"));
    Months()
    {
        generate(fifteen, 15);
        generate(one, 1);
    }
};

Months &months()
{
    static Months instance;
    return instance;
}

QString folderFor(int minutes)
{
    return minutes == 1 ? months().one : months().fifteen;
}

qint64 folderBytes(const QString &directory)
{
    qint64 total = 0;
    for (const QString &path : HistoryFileReader::historyFiles(directory))
        total += QFileInfo(path).size();
    return total;
}

void BM_RangeRead(benchmark::State &state)
{
    const QString dir = folderFor(static_cast<int>(state.range(0)));
    qsizetype count = 0;
    for (auto _ : state) {
        const auto records = HistoryFileReader::read(dir, Date(monthStart), Date(monthStart + monthLength));
        count = records.size();
        benchmark::DoNotOptimize(records.data());
    }
    state.counters["records"] = static_cast<double>(count);
    state.SetBytesProcessed(state.iterations() * folderBytes(dir));
}

void BM_PlainRead(benchmark::State &state)
{
    const QString dir = folderFor(static_cast<int>(state.range(0)));
    std::vector<char> chunk(HistoryFileReader::chunkSize);
    for (auto _ : state) {
        qint64 lines = 0;
        for (const QString &path : HistoryFileReader::historyFiles(dir)) {
            const SafeFile::Descriptor fd = SafeFile::openForReading(path);
            while (const qsizetype n = SafeFile::readSome(fd, chunk.data(), chunk.size(), path))
                lines += std::count(chunk.data(), chunk.data() + n, '\n');
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(state.iterations() * folderBytes(dir));
}

BENCHMARK(BM_RangeRead)->Arg(15)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRead)->Arg(15)->Arg(1)->Unit(benchmark::kMillisecond);

QList<HistoryObservation> reading(double t, bool dropped)
{
    QList<HistoryObservation> list;
    for (const WindowShape &window : windows) {
        if (window.provider != HistoryProvider::claude)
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
        recorder.observe(HistoryProvider::claude, observations, Date(t), Date(t));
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
        seed.observe(HistoryProvider::claude, reading(t, false), Date(t), Date(t));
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
