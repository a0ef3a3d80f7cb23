// Every history read beside a plain read of the same files, with the readers
// as they were before the streaming readers (the reference kept with the
// tests) and as they are now, all in one run: each case is repeated and the
// repetitions of all cases are interleaved, so a busy machine slows them
// alike. Each case also runs once in a child process to report how far the
// read raises the resident memory (peak_rss_MiB). The run ends with the table
// of medians.
//
// The last rows read two years of five windows at 1-minute sampling (2.3 GB,
// written once into the build folder and kept there): each chart scale on a
// first visit (nothing kept from earlier reads) and on later visits (the
// closed months summarised by the first), and a three-day read on the 1st of
// a month beside the same read in mid-month, the history ending at the
// moment of the read as it does at any present; once more on the 1st after
// the store's tick has read the previous month ahead. Their plain read scans
// with memchr exactly the bytes the visit has to read.
//
//   build/bench/HistoryReadsBenchmark                    five interleaved repetitions
//   build/bench/HistoryReadsBenchmark --benchmark_repetitions=9
//   build/bench/HistoryReadsBenchmark --two-year-minutes=15    a two-year history 15 times smaller

#include "HistoryBenchData.h"
#include "history/HistoryChartReader.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryReadCache.h"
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
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

using HistoryBench::day;

int twoYearMinutes = 1;

constexpr double juneFirst = 1748736000.0; // 2025-06-01 00:00 UTC
// The moments the three-day reads look back from: the history ends there, as it does at any present.
constexpr double juneFirstNow = juneFirst + 6 * 3600;
constexpr double juneFifteenthNow = juneFirst + 14 * 86400 + 6 * 3600;

std::pair<off_t, double> lineAt(int fd, off_t offset, off_t size);

// The two-year history as it stood at `now`: May 2025 whole, June up to `now`.
QString historyAt(double now)
{
    const QString source = QStringLiteral(KAVELIN_BENCH_DATA_DIR "/history-two-years-%1min").arg(twoYearMinutes);
    const QString folder = source + QStringLiteral("-to-%1").arg(static_cast<qint64>(now));
    const QString marker = QDir(folder).filePath(QStringLiteral(".complete-v1"));
    if (QFileInfo::exists(marker))
        return folder;
    SafeFile::ensureDirectory(folder);
    const QString may = QStringLiteral("usage-2025-05.jsonl");
    const QString june = QStringLiteral("usage-2025-06.jsonl");
    QFile::remove(QDir(folder).filePath(may));
    QFile::copy(QDir(source).filePath(may), QDir(folder).filePath(may));
    QFile in(QDir(source).filePath(june));
    in.open(QIODevice::ReadOnly);
    const off_t size = static_cast<off_t>(in.size());
    off_t lo = 0;
    off_t hi = size;
    while (hi - lo > 4096) {
        const auto [at, begins] = lineAt(in.handle(), lo + (hi - lo) / 2, size);
        if (at >= hi || begins >= now)
            hi = std::min(hi, at);
        else
            lo = at + 1;
    }
    QByteArray head = in.read(hi);
    while (!head.isEmpty()) {
        const qsizetype last = head.lastIndexOf('\n', head.size() - 2);
        const QByteArray line = head.mid(last + 1);
        const qsizetype key = line.indexOf("\"intervalStart\":");
        if (key < 0 || std::strtod(line.constData() + key + 16, nullptr) / 1000.0 < now)
            break;
        head.truncate(last + 1);
    }
    QFile out(QDir(folder).filePath(june));
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    out.write(head);
    out.close();
    QFile(marker).open(QIODevice::WriteOnly);
    return folder;
}

QString twoYearFolder()
{
    static const QString folder = HistoryBench::fiveWindowYears(
        QStringLiteral(KAVELIN_BENCH_DATA_DIR "/history-two-years-%1min").arg(twoYearMinutes), twoYearMinutes);
    return folder;
}

struct Folders
{
    QTemporaryDir temp;
    QString monthOfMinutes = temp.filePath(QStringLiteral("month-1"));
    QString monthOfQuarters = temp.filePath(QStringLiteral("month-15"));
    QString years = temp.filePath(QStringLiteral("years-1"));
    QString twoYears = twoYearFolder();
    QString toJuneFirst = historyAt(juneFirstNow);
    QString toJuneFifteenth = historyAt(juneFifteenthNow);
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
// A first visit after the store's tick has read the previous month ahead.
enum class Visit { any, first, later, afterReadAhead };

struct Case
{
    const char *label;
    Kind kind;
    QString Folders::*folder;
    double span; // charts: the visible span, read three times wide as the store does
    std::optional<double> bin;
    Visit visit = Visit::any;
    double end = 0; // charts: the visible end, else a day before the data's end
};

constexpr double scaleEnd = 1767139200.0; // 2025-12-31 00:00 UTC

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
    {"two years ×5: day scale, first visit", Kind::chart, &Folders::twoYears, day, std::nullopt, Visit::first},
    {"two years ×5: day scale, later visit", Kind::chart, &Folders::twoYears, day, std::nullopt, Visit::later},
    {"two years ×5: week scale, first visit", Kind::chart, &Folders::twoYears, 7 * day, 3600.0, Visit::first},
    {"two years ×5: week scale, later visit", Kind::chart, &Folders::twoYears, 7 * day, 3600.0, Visit::later},
    {"two years ×5: month scale, first visit", Kind::chart, &Folders::twoYears, 30 * day, 21600.0, Visit::first},
    {"two years ×5: month scale, later visit", Kind::chart, &Folders::twoYears, 30 * day, 21600.0, Visit::later},
    {"two years ×5: year scale, first visit", Kind::chart, &Folders::twoYears, 365 * day, 86400.0, Visit::first},
    {"two years ×5: year scale, later visit", Kind::chart, &Folders::twoYears, 365 * day, 86400.0, Visit::later},
    {"two years ×5: three days to June 1st 06:00, first visit", Kind::chart, &Folders::toJuneFirst, day, std::nullopt,
     Visit::first, juneFirstNow},
    {"two years ×5: three days to June 15th 06:00, first visit", Kind::chart, &Folders::toJuneFifteenth, day,
     std::nullopt, Visit::first, juneFifteenthNow},
    {"two years ×5: three days to June 1st 06:00, later visit", Kind::chart, &Folders::toJuneFirst, day, std::nullopt,
     Visit::later, juneFirstNow},
    {"two years ×5: three days to June 15th 06:00, later visit", Kind::chart, &Folders::toJuneFifteenth, day,
     std::nullopt, Visit::later, juneFifteenthNow},
    {"two years ×5: three days to June 1st 06:00, first visit after the read-ahead", Kind::chart, &Folders::toJuneFirst,
     day, std::nullopt, Visit::afterReadAhead, juneFirstNow},
};
constexpr int firstTwoYearCase = 7;
constexpr int caseCount = static_cast<int>(std::size(cases));

enum Variant { before, after, plain, variantCount };
const char *const variantNames[] = {"before", "after", "plain"};

std::pair<Date, Date> rangeOf(const Case &c)
{
    if (c.kind != Kind::chart)
        return {Date(HistoryBench::monthStart), Date(HistoryBench::monthStart + HistoryBench::monthLength)};
    if (c.visit != Visit::any) {
        const double end = c.end > 0 ? c.end : scaleEnd;
        return {Date(std::max(HistoryBench::yearsStart, end - 2 * c.span)), Date(end + c.span)};
    }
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

// The start of the line at or after `offset` and its intervalStart in seconds
// (a line of the bench's own writing: the key is always there).
std::pair<off_t, double> lineAt(int fd, off_t offset, off_t size)
{
    char block[8192];
    off_t at = offset;
    if (offset > 0) {
        for (;;) {
            const ssize_t got = ::pread(fd, block, sizeof block, at - 1);
            if (got <= 0)
                return {size, 0};
            if (const auto *feed = static_cast<const char *>(std::memchr(block, '\n', static_cast<size_t>(got)))) {
                at = at - 1 + (feed - block) + 1;
                break;
            }
            at += got;
        }
    }
    if (at >= size)
        return {size, 0};
    const ssize_t got = ::pread(fd, block, sizeof block - 1, at);
    block[std::max<ssize_t>(got, 0)] = 0;
    const char *key = std::strstr(block, "\"intervalStart\":");
    return {at, key ? std::strtod(key + 16, nullptr) / 1000.0 : 0};
}

// The bytes of each file that a visit reads. A first visit does not know yet
// whether a file's lines are in order: it reads every file whole. A later one
// reads a file read whole before only from the first line that starts a
// minute (the longest interval written) before the range to the first that
// starts after it.
std::vector<std::tuple<QString, off_t, off_t>> bytesToRead(const QString &directory, Date start, Date end, bool later)
{
    std::vector<std::tuple<QString, off_t, off_t>> spans;
    for (const QString &path : HistoryFileReader::filesForRange(directory, start, end)) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        auto search = [&](double limit, bool orEqual) {
            off_t lo = 0;
            off_t hi = size;
            while (hi - lo > 4096) {
                const auto [at, begins] = lineAt(fd, lo + (hi - lo) / 2, size);
                if (at >= hi || begins > limit || (orEqual && begins == limit))
                    hi = std::min(hi, at);
                else
                    lo = at + 1;
            }
            return lineAt(fd, lo, size).first;
        };
        if (later)
            spans.emplace_back(path, search(start.secondsSince1970() - 60 * twoYearMinutes, true),
                               search(end.secondsSince1970(), false));
        else
            spans.emplace_back(path, 0, size);
        ::close(fd);
    }
    return spans;
}

// Those bytes scanned for line feeds with memchr: the floor of a reader that splits lines.
std::size_t memchrRead(const std::vector<std::tuple<QString, off_t, off_t>> &spans)
{
    std::size_t lines = 0;
    std::vector<char> chunk(HistoryFileReader::chunkSize);
    for (const auto &[path, from, to] : spans) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        off_t at = from;
        while (at < to) {
            const ssize_t got = ::pread(
                fd, chunk.data(), static_cast<size_t>(std::min<off_t>(to - at, static_cast<off_t>(chunk.size()))), at);
            if (got <= 0)
                break;
            at += got;
            const char *position = chunk.data();
            const char *const limit = position + got;
            while (const auto *feed
                   = static_cast<const char *>(std::memchr(position, '\n', static_cast<size_t>(limit - position)))) {
                ++lines;
                position = feed + 1;
            }
        }
        ::close(fd);
    }
    return lines;
}

std::size_t run(const Case &c, Variant variant)
{
    const QString directory = folders().*c.folder;
    const auto [start, end] = rangeOf(c);
    if (variant == plain && c.visit != Visit::any) {
        static std::map<const Case *, std::vector<std::tuple<QString, off_t, off_t>>> spans;
        auto found = spans.find(&c);
        if (found == spans.end())
            found = spans.emplace(&c, bytesToRead(directory, start, end, c.visit != Visit::first)).first;
        return memchrRead(found->second);
    }
    if (variant == plain)
        return plainRead(directory, start, end);
    if (c.visit == Visit::first)
        HistoryReadCache::clear();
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
    // A later visit follows a first one.
    if (c.visit == Visit::later && variant == after)
        run(c, variant);
    std::size_t count = 0;
    for (auto _ : state) {
        if (c.visit == Visit::afterReadAhead && variant == after) {
            state.PauseTiming();
            HistoryReadCache::clear();
            HistoryFileReader::learnPreviousMonth(folders().*c.folder, Date(c.end));
            state.ResumeTiming();
        }
        count = run(c, variant);
    }
    state.counters[variant == plain ? "lines" : "records"] = static_cast<double>(count);
    state.counters["peak_rss_MiB"]
        = peakMiB(static_cast<int>(state.range(0) * variantCount + state.range(1)), c, variant);
}

void arguments(benchmark::internal::Benchmark *benchmark)
{
    benchmark->ArgNames({"case", "variant"});
    for (int c = 0; c < caseCount; ++c)
        for (int v = 0; v < variantCount; ++v)
            // The reference readers take seconds over two years; the issue's own figures stand for them.
            if (!(c >= firstTwoYearCase && v == before))
                benchmark->Args({c, v});
    benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(historyRead)->Apply(arguments);

std::pair<double, double> summaryMiB();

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
            if (!(floor.milliseconds > 0) || !(now.milliseconds > 0))
                continue;
            std::printf("| %s | %.1f ms | %.1f ms | %.1f ms | %.1f× | %.1f× | %.0f / %.0f / %.0f MiB |\n",
                        cases[c].label, was.milliseconds, now.milliseconds, floor.milliseconds,
                        was.milliseconds / floor.milliseconds, now.milliseconds / floor.milliseconds, was.mebibytes,
                        now.mebibytes, floor.mebibytes);
        }
        std::printf("\nplain read: std::count over whole files for the first rows; for the two-year rows memchr "
                    "over the bytes the visit reads (a first visit: the files of the range whole; a later one: "
                    "from the range's first line to its last), and \"before\" is not run there.\n");
        const auto [counted, resident] = summaryMiB();
        std::printf("summaries kept after later visits of every scale: %.1f MiB by their own count; resident memory "
                    "they added: %.1f MiB\n",
                    counted, resident);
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

// In a child: the memory that the summaries of later visits of every scale
// keep, by their own count and as resident memory after what the reads
// themselves used is given back.
std::pair<double, double> summaryMiB()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {-1, -1};
    const pid_t pid = fork();
    if (pid == 0) {
        ::close(fds[0]);
        HistoryReadCache::clear();
        ::malloc_trim(0);
        const std::size_t before = residentKiB("VmRSS:");
        for (const Case &c : cases) {
            if (c.visit == Visit::later)
                run(c, after);
        }
        ::malloc_trim(0);
        const double kept[2] = {static_cast<double>(HistoryReadCache::summaryBytes()) / 1048576.0,
                                (static_cast<double>(residentKiB("VmRSS:")) - static_cast<double>(before)) / 1024.0};
        [[maybe_unused]] const auto written = ::write(fds[1], kept, sizeof kept);
        _exit(0);
    }
    ::close(fds[1]);
    double kept[2] = {-1, -1};
    [[maybe_unused]] const auto got = ::read(fds[0], kept, sizeof kept);
    ::close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {kept[0], kept[1]};
}

bool given(const std::vector<char *> &arguments, const char *flag)
{
    return std::any_of(arguments.begin(), arguments.end(),
                       [&](const char *argument) { return std::strncmp(argument, flag, std::strlen(flag)) == 0; });
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<char *> arguments;
    for (int n = 0; n < argc; ++n) {
        if (std::strncmp(argv[n], "--two-year-minutes=", 19) == 0)
            twoYearMinutes = std::max(1, std::atoi(argv[n] + 19));
        else
            arguments.push_back(argv[n]);
    }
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
