// Chart reads over two years of history at 15- and 1-minute sampling, per
// chart scale, beside a plain read of the same files. Each case also runs
// once in a child process to report its own peak memory (peak_rss_MiB).

#include "history/HistoryChartReader.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace {

// 2024-01-01 00:00:00 UTC; the history runs for 24 months from there.
constexpr double historyStart = 1704067200.0;
constexpr double historyEnd = 1767225600.0; // 2026-01-01
constexpr double day = 86400.0;

QString monthFileName(double seconds)
{
    const QDate date = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(seconds), QTimeZone::utc()).date();
    return QStringLiteral("usage-%1-%2.jsonl")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'));
}

// Two Codex windows sampled every `minutes`, climbing through each five-hour
// and weekly cycle and dropping back at each reset, as a busy user's would.
void generate(const QString &directory, int minutes)
{
    const double step = minutes * 60.0;
    QString currentName;
    QFile file;
    QByteArray buffer;
    auto flush = [&] {
        file.write(buffer);
        buffer.clear();
    };
    struct Window
    {
        const char *id;
        const char *name;
        double cycle;
    };
    const Window windows[] = {{"primary.five_hour", "5 小时", 5 * 3600.0}, {"primary.weekly", "每周额度", 7 * day}};
    double previous[2] = {0, 0};
    for (double t = historyStart; t < historyEnd; t += step) {
        const QString name = monthFileName(t);
        if (name != currentName) {
            if (file.isOpen()) {
                flush();
                file.close();
            }
            file.setFileName(directory + QLatin1Char('/') + name);
            file.open(QIODevice::WriteOnly | QIODevice::Truncate);
            currentName = name;
        }
        for (int w = 0; w < 2; ++w) {
            const double phase = std::fmod(t - historyStart, windows[w].cycle) / windows[w].cycle;
            const double used = std::round(phase * 95.0 * 10.0) / 10.0;
            UsageHistoryRecord record;
            record.id = QUuid::createUuid();
            record.provider = HistoryProvider::codex;
            record.windowID = QString::fromUtf8(windows[w].id);
            record.windowName = QString::fromUtf8(windows[w].name);
            record.intervalStart = Date(t);
            record.intervalEnd = Date(t + step);
            record.firstObservedAt = Date(t + 1.25);
            record.lastObservedAt = Date(t + step - 2.5);
            record.peakUsedPercent = used;
            record.lastUsedPercent = used;
            record.peakObservedAt = record.lastObservedAt;
            record.resetsAt = Date(t - std::fmod(t - historyStart, windows[w].cycle) + windows[w].cycle);
            record.durationSeconds = windows[w].cycle;
            record.sampleCount = minutes;
            record.intervalMinutes = minutes;
            if (used < previous[w]) {
                HistoryResetEvent event;
                event.id = QUuid::createUuid();
                event.observedAt = record.firstObservedAt;
                event.previousObservedAt = Date(t - 2.5);
                event.previousUsedPercent = previous[w];
                event.usedPercent = used;
                record.resetEvents.append(event);
            }
            previous[w] = used;
            buffer += record.toJson();
            buffer += '\n';
        }
        if (buffer.size() > (1 << 20))
            flush();
    }
    flush();
}

struct Folder
{
    QTemporaryDir dir;
};

QString folder(int minutes)
{
    static std::map<int, std::unique_ptr<Folder>> folders;
    auto &slot = folders[minutes];
    if (!slot) {
        slot = std::make_unique<Folder>();
        generate(slot->dir.path(), minutes);
    }
    return slot->dir.path();
}

// The chart scales of the history view: the visible span and its bin width,
// read three times wide as the store does.
struct Scale
{
    double span;
    std::optional<double> bin;
};
const Scale scales[] = {{day, std::nullopt}, {7 * day, 3600}, {30 * day, 21600}, {365 * day, 86400}};

std::pair<Date, Date> readRange(const Scale &scale)
{
    const double end = historyEnd - day;
    return {Date(std::max(historyStart, end - 2 * scale.span)), Date(end + scale.span)};
}

std::size_t readForChart(const QString &directory, const Scale &scale)
{
    const auto [start, end] = readRange(scale);
    return HistoryChartReader::readForChart(directory, start, end, scale.bin,
                                            HistoryCalendar(QTimeZone("Europe/Berlin"), Qt::Monday))
        .size();
}

// The same files read as bytes, lines counted: the floor any reader pays.
std::size_t plainRead(const QString &directory, const Scale &scale)
{
    const auto [start, end] = readRange(scale);
    std::size_t lines = 0;
    QByteArray chunk(65536, Qt::Uninitialized);
    for (const QString &name : QDir(directory).entryList({QStringLiteral("usage-*.jsonl")}, QDir::Files, QDir::Name)) {
        const QString first = monthFileName(start.secondsSince1970());
        const QString last = monthFileName(end.secondsSince1970());
        if (name < first || name > last)
            continue;
        const int fd = ::open(QFile::encodeName(directory + QLatin1Char('/') + name).constData(), O_RDONLY);
        ssize_t got;
        while ((got = ::read(fd, chunk.data(), chunk.size())) > 0)
            lines += std::count(chunk.constData(), chunk.constData() + got, '\n');
        ::close(fd);
    }
    return lines;
}

std::size_t residentKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field))).trimmed().split(' ').value(0).toULongLong();
    }
    return 0;
}

// Runs `work` once in a child process and returns how far its resident memory
// rose above what it started with, in MiB: the memory the read itself needs.
template<typename Work> double childPeakMiB(Work work)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Reset the high-water mark to what the child holds now.
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5");
        clear.close();
        const std::size_t before = residentKiB("VmRSS:");
        benchmark::DoNotOptimize(work());
        const double grown = (static_cast<double>(residentKiB("VmHWM:")) - static_cast<double>(before)) / 1024.0;
        [[maybe_unused]] const auto written = ::write(fds[1], &grown, sizeof grown);
        _exit(0);
    }
    ::close(fds[1]);
    double grown = -1;
    [[maybe_unused]] const auto got = ::read(fds[0], &grown, sizeof grown);
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return grown;
}

// Decoding alone, every record of the same files handed to a consumer that does nothing.
std::size_t decodeOnly(const QString &directory, const Scale &scale)
{
    const auto [start, end] = readRange(scale);
    const Date first = HistoryStorage::monthStart(start);
    const Date last = HistoryStorage::monthStart(end);
    std::size_t records = 0;
    for (const QString &path : HistoryFileReader::historyFiles(directory)) {
        const auto month = HistoryStorage::fileMonth(QFileInfo(path).fileName());
        if (!month || *month < first || *month > last)
            continue;
        HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &) { ++records; });
    }
    return records;
}

void chartRead(benchmark::State &state)
{
    const int minutes = static_cast<int>(state.range(0));
    const Scale &scale = scales[state.range(1)];
    const QString directory = folder(minutes);
    std::size_t records = 0;
    for (auto _ : state)
        records = readForChart(directory, scale);
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MiB"] = childPeakMiB([&] { return readForChart(directory, scale); });
}

void plainBytes(benchmark::State &state)
{
    const int minutes = static_cast<int>(state.range(0));
    const Scale &scale = scales[state.range(1)];
    const QString directory = folder(minutes);
    std::size_t lines = 0;
    for (auto _ : state)
        lines = plainRead(directory, scale);
    state.counters["lines"] = static_cast<double>(lines);
    state.counters["peak_rss_MiB"] = childPeakMiB([&] { return plainRead(directory, scale); });
}

void decoding(benchmark::State &state)
{
    const int minutes = static_cast<int>(state.range(0));
    const Scale &scale = scales[state.range(1)];
    const QString directory = folder(minutes);
    std::size_t records = 0;
    for (auto _ : state)
        records = decodeOnly(directory, scale);
    state.counters["records"] = static_cast<double>(records);
    state.counters["peak_rss_MiB"] = childPeakMiB([&] { return decodeOnly(directory, scale); });
}

void arguments(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"sampling_min", "scale"});
    for (int minutes : {15, 1})
        for (int scale = 0; scale < 4; ++scale)
            benchmark->Args({minutes, scale});
    benchmark->Unit(benchmark::kMillisecond);
}

} // namespace

// scale 0: one day, plain records; 1: a week in 3,600 s bins; 2: a month in
// 21,600 s bins; 3: a year in day bins (each read three spans wide).
BENCHMARK(chartRead)->Apply(arguments);
BENCHMARK(decoding)->Apply(arguments);
BENCHMARK(plainBytes)->Apply(arguments);
BENCHMARK_MAIN();
