// Reads of closed months that summaries and bisection answer must give what
// one plain pass over every line gave (the reference readers), on the first
// visit and on later ones, and follow every change of the files.
#include "history/HistoryReadCache.h"
#include "history/HistoryChartReader.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"
#include "support/HistoryReferenceReader.h"
#include "support/SameRecords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <span>

namespace {

// 2024-03-30 00:00 UTC: two days of March, then April.
constexpr double historyStart = 1711756800.0;
// The one-minute history starts at historyStart, runs through aprilFirst and ends two days after
// it, so March and April each get a file.
constexpr double aprilFirst = 1711929600.0;
constexpr double historyEnd = aprilFirst + 2 * 86400.0;

// `cycle` is the length in seconds of the window's usage cycle; usage starts again from zero at
// each multiple of it.
struct Window
{
    ProviderBrand provider;
    const char *id;
    double cycle;
};

const Window windows[]
    = {{ProviderBrand::claude, "five_hour", 5 * 3600.0}, {ProviderBrand::codex, "primary", 7 * 3600.0}};

QUuid numberedId(int n)
{
    // Only the first field varies, so the ids are distinct for each distinct `n`. Event ids are
    // offset by 1000000 so they never collide with record ids.
    return QUuid(static_cast<uint>(n), 0x1234, 0x4abc, 0x80, 1, 2, 3, 4, 5, 6, 7);
}

// One-minute records of both windows, usage climbing through each cycle and
// dropping back at its end with a usage-drop event.
QList<UsageHistoryRecord> minuteRecords()
{
    QList<UsageHistoryRecord> records;
    int n = 0;
    // 3 days of minutes for 2 windows gives 8640 records, ordered by start and interleaved by
    // window.
    for (double t = historyStart; t < historyEnd; t += 60) {
        for (const Window &window : windows) {
            // Usage is the position inside the cycle scaled to 0 to 90, to one decimal. For
            // example, 3.5 hours into the 7-hour cycle gives 0.5 × 900 = 450, rounded and divided
            // by 10, which is 45.0. The cycles are counted from the epoch, not from historyStart.
            const double used = std::round(std::fmod(t, window.cycle) / window.cycle * 900) / 10;
            UsageHistoryRecord r;
            r.id = numberedId(++n);
            r.provider = window.provider;
            r.windowID = QString::fromUtf8(window.id);
            r.windowName = QStringLiteral("窗口");
            r.intervalStart = Date(t);
            r.intervalEnd = Date(t + 60);
            r.firstObservedAt = Date(t + 1.5);
            r.lastObservedAt = Date(t + 58);
            r.peakObservedAt = r.lastObservedAt;
            r.peakUsedPercent = r.lastUsedPercent = used;
            r.sampleCount = 1;
            r.intervalMinutes = 1;
            // The first minute of each new cycle carries a usage-drop event from 89.8; the very
            // first minute of the history gets none, because it has nothing earlier to drop from.
            if (std::fmod(t, window.cycle) < 60 && t > historyStart) {
                HistoryResetEvent event;
                event.id = numberedId(1000000 + n);
                event.observedAt = r.firstObservedAt;
                event.previousObservedAt = Date(t - 2);
                event.previousUsedPercent = 89.8;
                event.usedPercent = used;
                r.resetEvents.append(event);
            }
            records.append(r);
        }
    }
    return records;
}

using Lines = std::map<QString, QList<QByteArray>>; // file name → lines, in order

Lines linesOf(const QList<UsageHistoryRecord> &records)
{
    Lines lines;
    // Each record goes to the file of the month of its start, keeping the input order inside each
    // file.
    for (const UsageHistoryRecord &record : records)
        lines[HistoryStorage::filename(record.intervalStart)].append(record.toJson());
    return lines;
}

void writeFiles(const QString &directory, const Lines &lines)
{
    for (const auto &[name, fileLines] : lines) {
        QFile file(QDir(directory).filePath(name));
        // Truncate makes a rewrite replace the old contents. A failed ASSERT returns only from
        // this helper.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QByteArray &line : fileLines)
            file.write(line + '\n');
    }
}

using TestSupport::sameRecords;

const HistoryCalendar &berlin()
{
    // Built once on first use and shared by every read; weeks start on Monday.
    static const HistoryCalendar calendar(QTimeZone("Europe/Berlin"), Qt::Monday);
    return calendar;
}

// The files are moments old; they are closed months all the same.
HistoryReadOptions settledReads(HistoryFileReader::IsCancelled cancelled = {})
{
    HistoryReadOptions options;
    options.cancelled = std::move(cancelled);
    // Zero settling time lets files written a moment ago count as closed months, so the cache may
    // summarise them.
    options.settlingSeconds = 0;
    return options;
}

const HistoryReadOptions settled = settledReads();

// nullopt is a chart read with no width; the others are an hour, six hours and a day in seconds.
const std::optional<double> widths[] = {std::nullopt, 3600.0, 21600.0, 86400.0};

// Every read of the range as the reference readers give it.
void expectReadsAsReference(const QString &directory, Date start, Date end)
{
    // The range read is compared with the reference first, then the chart read at every width,
    // with each width named in the trace.
    EXPECT_TRUE(sameRecords(HistoryReference::read(directory, start, end),
                            HistoryFileReader::read(directory, start, end, settled)));
    for (const auto &width : widths) {
        SCOPED_TRACE(width.value_or(0));
        EXPECT_TRUE(sameRecords(HistoryReference::readForChart(directory, start, end, width, berlin()),
                                HistoryChartReader::readForChart(directory, start, end, width, berlin(), settled)));
    }
}

class HistoryReadCacheTest : public ::testing::Test
{
protected:
    // The cache is process-wide, so it is cleared on both sides of each test to keep the summaries
    // of one test out of the next.
    void SetUp() override { HistoryReadCache::clear(); }
    void TearDown() override { HistoryReadCache::clear(); }

    QTemporaryDir temp;
};

struct Layout
{
    const char *name;
    // Changes the lines as written by the recorder.
    std::function<void(Lines &)> change;
};

const QString march = QStringLiteral("usage-2024-03.jsonl");
const QString april = QStringLiteral("usage-2024-04.jsonl");

const Layout layouts[] = {
    {"in order as written", [](Lines &) {}},
    {"a block of damaged lines in mid-month",
     [](Lines &lines) {
         QList<QByteArray> &m = lines[march];
         for (int n = 0; n < 40; ++n)
             m.insert(m.size() / 2, n % 2 ? QByteArray("{\"id\":") : QByteArray(300, 'x'));
     }},
    {"one record far out of order",
     [](Lines &lines) {
         QList<QByteArray> &m = lines[march];
         // March's last record moves to a quarter of the way into the file, breaking the start
         // order of its lines.
         m.insert(m.size() / 4, m.takeLast());
     }},
    {"an early record whose interval reaches far into the month",
     [](Lines &lines) {
         UsageHistoryRecord r = UsageHistoryRecord::fromJson(lines[march].first());
         r.id = numberedId(5000000);
         // A copy of the first record under a new id whose end lies 30 hours after historyStart. A
         // line found by its start alone would miss ranges that this interval reaches.
         r.intervalEnd = Date(historyStart + 30 * 3600);
         lines[march].insert(1, r.toJson());
     }},
    {"ids of the last records of March repeated at the start of April",
     [](Lines &lines) {
         for (int n = 0; n < 6; ++n) {
             UsageHistoryRecord r = UsageHistoryRecord::fromJson(lines[april][n]);
             // The first six April records take the ids of the last six March records, so removing
             // repeats has to work across the month boundary.
             r.id = UsageHistoryRecord::fromJson(lines[march][lines[march].size() - 1 - n]).id;
             lines[april][n] = r.toJson();
         }
     }},
    {"an over-long line and a last line without its line feed",
     [](Lines &lines) {
         // 140000 spaces, longer than the line limit, a third of the way into March.
         lines[march].insert(lines[march].size() / 3, QByteArray(140000, ' '));
         lines[april].last().chop(1);
     }},
};

struct Range
{
    const char *name;
    double start;
    double end;
};

// Ranges starting (and ending) at every kind of place in the files.
const Range ranges[] = {
    {"the whole history", historyStart - 86400, historyEnd + 86400},
    {"from a record's start", historyStart + 86400 + 600, historyEnd},
    {"from a millisecond after a record's start", historyStart + 86400 + 600.001, historyStart + 86400 + 7200},
    {"from a millisecond before a record's start", historyStart + 86400 + 599.999, historyStart + 86400 + 7200},
    {"within one minute", historyStart + 86400 + 630, historyStart + 86400 + 640},
    {"one instant on a record's bounds", historyStart + 86400 + 600, historyStart + 86400 + 600},
    {"from the first instant of April", aprilFirst, historyEnd},
    {"to the first instant of April", historyStart + 3600, aprilFirst},
    {"three days across the month's end", aprilFirst - 2 * 86400 + 4000, aprilFirst + 86400 + 4000},
    {"before the first record", historyStart - 7200, historyStart - 60},
    {"after the last record", historyEnd + 60, historyEnd + 7200},
};

// Calls `check` with a folder of the history in each layout, nothing kept of it yet.
void forEachLayout(const std::function<void(const QString &)> &check, std::span<const Layout> among = layouts)
{
    // The records are generated once; each layout changes its own copy of the lines.
    const Lines written = linesOf(minuteRecords());
    for (const Layout &layout : among) {
        SCOPED_TRACE(layout.name);
        // Cleared for each layout, so every check begins with nothing of the folder kept.
        HistoryReadCache::clear();
        // A new folder for each layout, so the paths of one layout never meet what was kept of
        // another.
        QTemporaryDir folder;
        Lines lines = written;
        layout.change(lines);
        writeFiles(folder.path(), lines);
        check(folder.path());
    }
}

} // namespace

TEST_F(HistoryReadCacheTest, LaterVisitsReadWhatTheFirstRead)
{
    forEachLayout([](const QString &folder) {
        // The first visit reads every line and learns the files; the later
        // ones find their first and last lines by bisection and use the summaries.
        for (int visit = 0; visit < 2; ++visit) {
            SCOPED_TRACE(visit);
            for (const Range &range : ranges) {
                SCOPED_TRACE(range.name);
                expectReadsAsReference(folder, Date(range.start), Date(range.end));
            }
        }
    });
}

TEST_F(HistoryReadCacheTest, AFirstVisitThatSkimsEveryLineLearnsTheFilesAsWell)
{
    // A first read whose span lies after every record passes each line over
    // after its bounds: what it learns of the order must still hold the
    // disorder and damage of the layouts for the reads that follow.
    const Range after = ranges[std::size(ranges) - 1];
    forEachLayout([&](const QString &folder) {
        for (const QString &path : HistoryFileReader::historyFiles(folder)) {
            int visited = 0;
            // A span after every record must reach the visitor for no record at all, while the
            // pass still learns the file's order.
            HistoryFileReader::visitRecords(
                path, HistoryFileReader::Span {Date(after.start), Date(after.end)},
                [&](UsageHistoryRecord &) { ++visited; }, nullptr, settled);
            EXPECT_EQ(visited, 0);
        }
        // These ranges start at a record's start, lie within one minute and cross the month's end.
        for (const Range &range : {ranges[1], ranges[4], ranges[8]}) {
            SCOPED_TRACE(range.name);
            expectReadsAsReference(folder, Date(range.start), Date(range.end));
        }
    });
}

TEST_F(HistoryReadCacheTest, ClosedMonthsAreSummarisedOnceAndTheCurrentOneNever)
{
    writeFiles(temp.path(), linesOf(minuteRecords()));
    // Today's month file: read on every visit, never kept.
    const QString current = temp.filePath(HistoryStorage::filename(Date::now()));
    ASSERT_TRUE(QFile::copy(temp.filePath(april), current));
    const Date start(historyStart - 86400);
    const Date end = Date::now().addingSeconds(86400);
    HistoryChartReader::readForChart(temp.path(), start, end, 86400.0, berlin(), settled);
    // Something of the closed months is kept, and it stays under one MiB.
    const std::size_t kept = HistoryReadCache::summaryBytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, std::size_t(1) << 20);
    HistoryChartReader::readForChart(temp.path(), start, end, 86400.0, berlin(), settled);
    // A second read keeps no more: the closed months are not summarised twice, and the current
    // month is never added.
    EXPECT_EQ(HistoryReadCache::summaryBytes(), kept);

    // Without the settling time, a file changed moments ago is not kept.
    HistoryReadCache::clear();
    HistoryReadOptions unsettled;
    // Files written moments ago still lie inside an hour of settling time, so nothing of them is
    // kept.
    unsettled.settlingSeconds = 3600;
    HistoryChartReader::readForChart(temp.path(), start, end, 86400.0, berlin(), unsettled);
    EXPECT_EQ(HistoryReadCache::summaryBytes(), 0u);
}

TEST_F(HistoryReadCacheTest, SummariesStayWithinTheirLimit)
{
    writeFiles(temp.path(), linesOf(minuteRecords()));
    const std::size_t limit = HistoryReadCache::summaryLimit();
    // With a limit of one byte no summary fits, yet the chart read must still match the reference,
    // and nothing is kept.
    HistoryReadCache::setSummaryLimit(1);
    EXPECT_TRUE(sameRecords(
        HistoryReference::readForChart(temp.path(), Date(historyStart), Date(historyEnd), 86400.0, berlin()),
        HistoryChartReader::readForChart(temp.path(), Date(historyStart), Date(historyEnd), 86400.0, berlin(),
                                         settled)));
    EXPECT_EQ(HistoryReadCache::summaryBytes(), 0u);
    // The process-wide limit is put back so later tests get the usual one.
    HistoryReadCache::setSummaryLimit(limit);
}

namespace {

// Sets the file's modification time back to what it was.
void restoreTimes(const QString &path, const struct stat &before)
{
    const timespec times[2] = {before.st_atim, before.st_mtim};
    // The access and modification times are set back from `before`. Flag 0 follows a symbolic link
    // at `path`.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Replaces one digit of the last line's usage without changing the file's size.
void changeLastLineInPlace(const QString &path)
{
    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    // The last peakUsedPercent in the file belongs to its last line; the first byte of its value
    // is flipped between '1' and '2'.
    const qsizetype at = bytes.lastIndexOf("\"peakUsedPercent\":");
    ASSERT_GT(at, 0);
    const qsizetype digit = at + qsizetype(std::strlen("\"peakUsedPercent\":"));
    bytes[digit] = bytes[digit] == '1' ? '2' : '1';
    file.seek(digit);
    // Only that one byte is written at its own offset, so the file size stays the same.
    file.write(bytes.mid(digit, 1));
    file.close();
    // With the size and times as before, the change can only show through the file's contents.
    restoreTimes(path, before);
}

struct Change
{
    const char *name;
    std::function<void(const QString &directory)> apply;
};

const Change changes[] = {
    {"a line appended",
     [](const QString &directory) {
         UsageHistoryRecord r = minuteRecords().first();
         r.id = numberedId(7000000);
         // An extra March record from 30 to 50 seconds into the second day, appended at the end of
         // the file and so out of start order.
         r.intervalStart = Date(historyStart + 86400 + 30);
         r.intervalEnd = Date(historyStart + 86400 + 50);
         r.firstObservedAt = r.lastObservedAt = Date(historyStart + 86400 + 40);
         r.peakObservedAt.reset();
         // At 99 percent usage the new record changes the charts.
         r.peakUsedPercent = r.lastUsedPercent = 99;
         QFile file(QDir(directory).filePath(march));
         ASSERT_TRUE(file.open(QIODevice::Append));
         file.write(r.toJson() + '\n');
     }},
    {"a digit changed in place, the times set back",
     [](const QString &directory) { changeLastLineInPlace(QDir(directory).filePath(march)); }},
    {"replaced by a file of the same size and times",
     [](const QString &directory) {
         const QString path = QDir(directory).filePath(march);
         const QString copy = QDir(directory).filePath(QStringLiteral("copy"));
         struct stat before;
         ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
         ASSERT_TRUE(QFile::copy(path, copy));
         changeLastLineInPlace(copy);
         // The copy gets the original's times before the rename, so the file under March's name
         // now has the same name, size and times but different contents.
         restoreTimes(copy, before);
         ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(path).constData()), 0);
     }},
    {"history deleted before a date",
     [](const QString &directory) {
         UsageHistoryRecorder recorder(directory, HistorySamplingInterval::oneMinute);
         // The recorder removes the history from an hour into the second day up to now.
         recorder.remove(Date(historyStart + 86400 + 3600), Date::now());
     }},
};

} // namespace

TEST_F(HistoryReadCacheTest, AChangedOrDeletedFileIsReadAgain)
{
    const Lines written = linesOf(minuteRecords());
    const Date start(historyStart - 86400);
    const Date end(historyEnd + 86400);
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        HistoryReadCache::clear();
        QTemporaryDir folder;
        writeFiles(folder.path(), written);
        // The first full read fills the cache, and the next line checks that something was kept.
        expectReadsAsReference(folder.path(), start, end);
        ASSERT_GT(HistoryReadCache::summaryBytes(), 0u);
        const auto before = HistoryChartReader::readForChart(folder.path(), start, end, 86400.0, berlin(), settled);
        change.apply(folder.path());
        const auto after = HistoryReference::readForChart(folder.path(), start, end, 86400.0, berlin());
        // The change must alter the expected charts; otherwise the reads that follow would prove
        // nothing about rereading.
        ASSERT_FALSE(sameRecords(before, after)) << "the change must show in the charts";
        expectReadsAsReference(folder.path(), start, end);
        // A narrow range around the appended record checks the bisected reads as well as the whole
        // one.
        expectReadsAsReference(folder.path(), Date(historyStart + 86400 + 20), Date(historyStart + 86400 + 4000));
    }
}

TEST_F(HistoryReadCacheTest, DeletionForgetsWhatWasKeptOfTheFolder)
{
    writeFiles(temp.path(), linesOf(minuteRecords()));
    HistoryChartReader::readForChart(temp.path(), Date(historyStart), Date(historyEnd), 86400.0, berlin(), settled);
    ASSERT_GT(HistoryReadCache::summaryBytes(), 0u);
    UsageHistoryRecorder recorder(temp.path(), HistorySamplingInterval::oneMinute);
    // Removing everything from before the history up to now must also drop what the cache kept for
    // this folder.
    recorder.remove(Date(historyStart - 86400), Date::now());
    EXPECT_EQ(HistoryReadCache::summaryBytes(), 0u);
}

namespace {

// 2024-03-31 00:10 UTC: a damaged line lies between the records of the minute
// before and those of this one.
constexpr double damagedAt = historyStart + 86400 + 600;

// `bytes` as a line of March right before the records of `damagedAt`.
Layout damagedLine(const char *name, QByteArray bytes)
{
    return {name, [bytes = std::move(bytes)](Lines &lines) {
                QList<QByteArray> &m = lines[march];
                // The search decodes each line, which works because these layouts start from
                // undamaged lines only.
                const auto after = std::find_if(m.begin(), m.end(), [](const QByteArray &line) {
                    return UsageHistoryRecord::fromJson(line).intervalStart == Date(damagedAt);
                });
                ASSERT_NE(after, m.end());
                // The damaged line is inserted right before the first record that starts at
                // damagedAt.
                m.insert(after, bytes);
            }};
}

// Longer than the stretch at which the search stops and reading begins.
const Layout damagedLines[] = {
    damagedLine("a run of NUL bytes", QByteArray(70000, '\0')),
    damagedLine("an over-long line", QByteArray(140000, 'x')),
};

// The first line that can meet the first range, and the first line past the
// second, is the record right after the damaged line: each search ends there.
const Range aroundDamage[] = {
    {"from just after the damaged line", damagedAt + 30, damagedAt + 3 * 3600},
    {"to just before the damaged line", damagedAt - 3 * 3600, damagedAt - 30},
};

// Gives up after far more file reads than a read of these files needs, so
// that a search going round in circles fails the test instead of hanging it.
class ReadBudget final
{
public:
    // Each check uses up one of the 100000 allowed calls and reports cancellation once none are
    // left. The lambda holds `this`, so the budget must outlive the read.
    HistoryFileReader::IsCancelled check()
    {
        return [this] { return m_left.fetch_sub(1) <= 0; };
    }

private:
    std::atomic<int> m_left {100000};
};

} // namespace

TEST_F(HistoryReadCacheTest, ASearchThatEndsOnALongDamagedLineReadsAsAWholeRead)
{
    forEachLayout(
        [](const QString &folder) {
            // Read once, as the read-ahead does: later reads search the closed months.
            const Date never(std::numeric_limits<double>::max());
            for (const QString &path : HistoryFileReader::historyFiles(folder))
                HistoryFileReader::visitRecords(
                    path, HistoryFileReader::Span {never, never}, [](UsageHistoryRecord &) {}, nullptr, settled);
            const QString path = QDir(folder).filePath(march);
            // With settling time zero, March counts as closed; the cache must know its facts and
            // find its lines ordered despite the damaged line.
            const auto identity = HistoryReadCache::closedIdentity(path, Date::now(), settled.settlingSeconds);
            ASSERT_TRUE(identity && HistoryReadCache::facts(path, *identity)
                        && HistoryReadCache::facts(path, *identity)->ordered);

            for (const Range &range : aroundDamage) {
                SCOPED_TRACE(range.name);
                for (const auto &width : widths) {
                    SCOPED_TRACE(width.value_or(0));
                    // A fresh budget for each read, so one slow read cannot use up the next one's.
                    ReadBudget budget;
                    QList<UsageHistoryRecord> read;
                    try {
                        read = HistoryChartReader::readForChart(folder, Date(range.start), Date(range.end), width,
                                                                berlin(), settledReads(budget.check()));
                    } catch (const HistoryFileReader::ReadCancelled &) {
                        ADD_FAILURE() << "the read did not come to an end";
                        // A cancelled read is reported, and the loop goes on to the next width.
                        continue;
                    }
                    EXPECT_TRUE(sameRecords(
                        HistoryReference::readForChart(folder, Date(range.start), Date(range.end), width, berlin()),
                        read));
                }
            }
        },
        damagedLines);
}

TEST_F(HistoryReadCacheTest, ACancelledReadStopsAndKeepsNothingOfWhatItRead)
{
    writeFiles(temp.path(), linesOf(minuteRecords()));
    const Date start(historyStart - 86400);
    const Date end(historyEnd + 86400);
    for (const auto &width : widths) {
        SCOPED_TRACE(width.value_or(0));
        // Cancelled after a few chunks of the first file.
        std::atomic<int> reads {3};
        EXPECT_THROW(HistoryChartReader::readForChart(temp.path(), start, end, width, berlin(),
                                                      settledReads([&] { return reads.fetch_sub(1) <= 0; })),
                     HistoryFileReader::ReadCancelled);
    }
    // A cancelled read keeps no summaries.
    EXPECT_EQ(HistoryReadCache::summaryBytes(), 0u);
    const QString path = temp.filePath(march);
    // It also keeps no facts of March; closedIdentity must give a value here, because the result
    // is dereferenced.
    EXPECT_FALSE(
        HistoryReadCache::facts(path, *HistoryReadCache::closedIdentity(path, Date::now(), settled.settlingSeconds)));
    // After the cancelled reads, full and narrow reads must still match the reference.
    expectReadsAsReference(temp.path(), start, end);
    expectReadsAsReference(temp.path(), Date(historyStart + 86400 + 20), Date(historyStart + 86400 + 4000));
}
