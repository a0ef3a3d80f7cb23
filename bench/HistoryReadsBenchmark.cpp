// Every history read beside a plain read of the same files, with the readers
// as they were before the streaming readers (the reference kept with the
// tests) and as they are now, all in one run: each case is repeated and the
// repetitions of all cases are interleaved, so a busy machine slows them
// alike. Each case also runs once in a child process to report how far the
// read raises the resident memory (peak_rss_MiB). The run ends with the table
// of medians.
//
//   build/bench/HistoryReadsBenchmark                    five interleaved repetitions
//   build/bench/HistoryReadsBenchmark --benchmark_repetitions=9

#include "HistoryBenchData.h"
#include "history/HistoryChartReader.h"
#include "history/HistoryFileReader.h"
#include "support/HistoryReferenceReader.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using HistoryBench::day;

struct Folders
{
    QTemporaryDir temp;
    QString monthOfMinutes = temp.filePath(QStringLiteral("month-1"));
    QString monthOfQuarters = temp.filePath(QStringLiteral("month-15"));
    QString years = temp.filePath(QStringLiteral("years-1"));
    Folders()
    {
        HistoryBench::generateMonth(monthOfMinutes, 1);
        HistoryBench::generateMonth(monthOfQuarters, 15);
        HistoryBench::generateYears(years, 1);
    }
};

Folders &folders()
{
    static Folders instance;
    return instance;
}

enum class Kind { rangeRead, rangeReadIntoList, chart };

struct Case
{
    const char *label;
    Kind kind;
    QString Folders::*folder;
    double span; // charts: the visible span, read three times wide as the store does
    std::optional<double> bin;
};

// The rows of the table, in its order; the first five are those the read goals are set for.
const Case cases[] = {
    {"range read, one month at 1-minute sampling", Kind::rangeRead, &Folders::monthOfMinutes, 0, std::nullopt},
    {"range read, one month at 15 minutes", Kind::rangeRead, &Folders::monthOfQuarters, 0, std::nullopt},
    {"chart, day scale, 1-minute sampling", Kind::chart, &Folders::years, day, std::nullopt},
    {"chart, month scale (6 h bins), 1-minute", Kind::chart, &Folders::years, 30 * day, 21600.0},
    {"chart, year scale (day bins), 1-minute", Kind::chart, &Folders::years, 365 * day, 86400.0},
    {"chart, week scale (1 h bins), 1-minute", Kind::chart, &Folders::years, 7 * day, 3600.0},
    {"range read into a list, one month at 1-minute", Kind::rangeReadIntoList, &Folders::monthOfMinutes, 0,
     std::nullopt},
};
constexpr int caseCount = static_cast<int>(std::size(cases));

enum Variant { before, after, plain, variantCount };
const char *const variantNames[] = {"before", "after", "plain"};

std::pair<Date, Date> rangeOf(const Case &c)
{
    if (c.kind != Kind::chart)
        return {Date(HistoryBench::monthStart), Date(HistoryBench::monthStart + HistoryBench::monthLength)};
    const double end = HistoryBench::yearsEnd - day;
    return {Date(std::max(HistoryBench::yearsStart, end - 2 * c.span)), Date(end + c.span)};
}

const HistoryCalendar &calendar()
{
    static const HistoryCalendar berlin(QTimeZone("Europe/Berlin"), Qt::Monday);
    return berlin;
}

// The same files read as bytes, lines counted: the floor any reader pays.
std::size_t plainRead(const QString &directory, Date start, Date end)
{
    std::size_t lines = 0;
    std::vector<char> chunk(HistoryFileReader::chunkSize);
    for (const QString &path : HistoryFileReader::filesForRange(directory, start, end)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ssize_t got;
        while ((got = ::read(fd, chunk.data(), chunk.size())) > 0)
            lines += static_cast<std::size_t>(std::count(chunk.data(), chunk.data() + got, '\n'));
        ::close(fd);
    }
    return lines;
}

std::size_t run(const Case &c, Variant variant)
{
    const QString directory = folders().*c.folder;
    const auto [start, end] = rangeOf(c);
    if (variant == plain)
        return plainRead(directory, start, end);
    switch (c.kind) {
    case Kind::rangeRead:
        if (variant == before)
            return static_cast<std::size_t>(HistoryReference::read(directory, start, end).size());
        {
            // The caller folds the records as they come.
            std::size_t records = 0;
            double peak = 0;
            HistoryFileReader::forEachInRange(directory, start, end, [&](UsageHistoryRecord &record) {
                ++records;
                peak = std::max(peak, record.peakUsedPercent);
            });
            benchmark::DoNotOptimize(peak);
            return records;
        }
    case Kind::rangeReadIntoList:
        if (variant == before)
            return static_cast<std::size_t>(HistoryReference::read(directory, start, end).size());
        return static_cast<std::size_t>(HistoryFileReader::read(directory, start, end).size());
    case Kind::chart:
        if (variant == before)
            return static_cast<std::size_t>(
                HistoryReference::readForChart(directory, start, end, c.bin, calendar()).size());
        return static_cast<std::size_t>(
            HistoryChartReader::readForChart(directory, start, end, c.bin, calendar()).size());
    }
    return 0;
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
        // Memory the parent freed but kept would be counted as already resident:
        // give it back, and take every large block fresh from the system.
        ::malloc_trim(0);
        ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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

// Measured once per case and variant, then reported with every repetition.
double peakMiB(int index, const Case &c, Variant variant)
{
    static std::map<int, double> measured;
    const auto found = measured.find(index);
    if (found != measured.end())
        return found->second;
    const double grown = childPeakMiB([&] { return run(c, variant); });
    measured.emplace(index, grown);
    return grown;
}

void historyRead(benchmark::State &state)
{
    const Case &c = cases[state.range(0)];
    const auto variant = static_cast<Variant>(state.range(1));
    folders();
    std::size_t count = 0;
    for (auto _ : state)
        count = run(c, variant);
    state.counters[variant == plain ? "lines" : "records"] = static_cast<double>(count);
    state.counters["peak_rss_MiB"]
        = peakMiB(static_cast<int>(state.range(0) * variantCount + state.range(1)), c, variant);
}

void arguments(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"case", "variant"});
    for (int c = 0; c < caseCount; ++c)
        for (int v = 0; v < variantCount; ++v)
            benchmark->Args({c, v});
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(historyRead)->Apply(arguments);

// The console output, then the table of medians: each read before and after,
// the plain read of the same files, the ratios to it and the memory added.
class TableReporter final : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")
                continue;
            int c = -1;
            int v = -1;
            if (std::sscanf(run.run_name.args.c_str(), "case:%d/variant:%d", &c, &v) != 2)
                continue;
            Figure &figure = m_figures[c * variantCount + v];
            figure.milliseconds = run.GetAdjustedRealTime();
            const auto memory = run.counters.find("peak_rss_MiB");
            if (memory != run.counters.end())
                figure.mebibytes = memory->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\n| read | before | after | plain read | before/plain | after/plain | memory added "
                    "before / after / plain |\n|---|---|---|---|---|---|---|\n");
        for (int c = 0; c < caseCount; ++c) {
            const Figure &was = m_figures[c * variantCount + before];
            const Figure &now = m_figures[c * variantCount + after];
            const Figure &floor = m_figures[c * variantCount + plain];
            if (!(floor.milliseconds > 0))
                continue;
            std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f× | %.1f× | %.0f / %.0f / %.0f MiB |\n",
                        cases[c].label, was.milliseconds, now.milliseconds, floor.milliseconds,
                        was.milliseconds / floor.milliseconds, now.milliseconds / floor.milliseconds, was.mebibytes,
                        now.mebibytes, floor.mebibytes);
        }
        std::fflush(stdout);
    }

private:
    struct Figure
    {
        double milliseconds = 0;
        double mebibytes = 0;
    };
    std::map<int, Figure> m_figures;
};

bool given(const std::vector<char *> &arguments, const char *flag)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const char *argument) { return std::strncmp(argument, flag, std::strlen(flag)) == 0; });
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> arguments(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!given(arguments, "--benchmark_repetitions"))
        arguments.push_back(repetitions);
    if (!given(arguments, "--benchmark_enable_random_interleaving"))
        arguments.push_back(interleaving);
    if (!given(arguments, "--benchmark_report_aggregates_only"))
        arguments.push_back(aggregates);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
