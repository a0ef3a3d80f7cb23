/*
 * Tests UsageHistoryRecorder::remove, which deletes usage history whose intervals end at or before
 * a cut-off. Monthly files are deleted or rewritten whole, and a cut-off marker lets a later
 * opening of the history finish a deletion that was interrupted. The interruption test forks a
 * child that exits at a chosen step. It then compares the folder with Snapshots of the untouched
 * history and of the fully deleted one. The other tests cover which records survive, the refusal
 * of bad dates and of links under history file names, and which marker contents are honoured when
 * the history is opened.
 */
#include "history/HistoryDeletion.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "history/UsageHistoryRecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 2024-01-30 00:00:00 UTC: the readings run across three monthly files.
constexpr double base = 1706572800.0;

// Maps each top-level file, hidden ones included, to its lines so two folders compare with ==.
// Splitting on '\n' leaves an empty last entry after a trailing newline, so a dropped newline also
// counts as a change.
struct Snapshot
{
    // File name to its lines, in order.
    QMap<QString, QList<QByteArray>> files;

    static Snapshot of(const QString &directory)
    {
        Snapshot snapshot;
        for (const QString &name : QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            QFile file(directory + QLatin1Char('/') + name);
            // Unreadable entries are left out instead of failing the snapshot.
            if (!file.open(QIODevice::ReadOnly))
                continue;
            snapshot.files.insert(name, file.readAll().split('\n'));
        }
        return snapshot;
    }
    bool operator==(const Snapshot &) const = default;
};

// Readings of two windows every three hours for 40 days, with a drop every day.
void record(const QString &directory)
{
    // Goes through the recorder so the seed has the layout it writes. Steps are six hours apart,
    // four a day for 40 days, and usage cycles 0, 24, 48, 72, falling back once a day. The weekly
    // window reports half of that with no reset time or duration.
    UsageHistoryRecorder recorder(directory, HistorySamplingInterval::fifteenMinutes);
    for (int step = 0; step < 40 * 4; ++step) {
        const Date at(base + step * 6 * 3600.0 + 7);
        const double used = (step % 4) * 24.0;
        QList<HistoryObservation> observations = {
            {QStringLiteral("five_hour"), QStringLiteral("5 小时"), used, at.addingSeconds(3600), 18000.0},
            {QStringLiteral("weekly"), QStringLiteral("每周额度"), used / 2, std::nullopt, std::nullopt},
        };
        recorder.observe(ProviderBrand::codex, observations, at, at);
        // Each step is flushed 900 s after its reading, well before the next reading six hours on.
        recorder.flush(at.addingSeconds(900), false);
    }
}

// Copies only top-level files, so every case starts from an identical copy of the seed.
QString copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Hidden))
        QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    return to;
}

// A 15-minute record observed from 5 s to 800 s into its interval; one starting at s ends at s +
// 900, the value the cut-off is compared with.
UsageHistoryRecord usage(Date start, double peak, const QString &window = QStringLiteral("five_hour"))
{
    UsageHistoryRecord r;
    r.id = QUuid::createUuid();
    r.windowID = window;
    r.windowName = QStringLiteral("5 小时");
    r.intervalStart = start;
    r.intervalEnd = start.addingSeconds(900);
    r.firstObservedAt = start.addingSeconds(5);
    r.lastObservedAt = start.addingSeconds(800);
    r.peakUsedPercent = r.lastUsedPercent = peak;
    r.peakObservedAt = r.firstObservedAt;
    r.sampleCount = 2;
    r.intervalMinutes = 15;
    return r;
}

void write(const QString &path, const QList<QByteArray> &lines)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    for (const auto &line : lines)
        file.write(line + '\n');
}

// Yields an empty array when the file cannot be opened, so a missing file compares as empty.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(HistoryDeletionTest, AnInterruptedDeletionLeavesWholeFilesAndCanBeResumed)
{
    QTemporaryDir root;
    const QString seed = root.filePath(QStringLiteral("seed"));
    record(seed);
    const Snapshot original = Snapshot::of(seed);
    // The cut-off is 12 days and 30 minutes after base. The deletion is dated 41 days after base,
    // after the last reading at about 39.75 days.
    const Date cut(base + 12 * 86400.0 + 1800);
    const Date at(base + 41 * 86400.0);

    // An uninterrupted run gives the end state every crash case must reach.
    const QString clean = copyFolder(seed, root.filePath(QStringLiteral("clean")));
    {
        UsageHistoryRecorder recorder(clean, HistorySamplingInterval::fifteenMinutes);
        recorder.remove(cut, at);
    }
    const Snapshot expected = Snapshot::of(clean);
    // If the deletion changed nothing, the before-or-after checks below could not tell the states
    // apart.
    ASSERT_NE(expected, original);

    // Each point between the steps, the monthly rewrites one by one included.
    QList<std::pair<HistoryDeletion::Step, int>> points
        = {{HistoryDeletion::Step::checked, 1},           {HistoryDeletion::Step::cutOffRecorded, 1},
           {HistoryDeletion::Step::archivePrepared, 1},   {HistoryDeletion::Step::monthRewritten, 1},
           {HistoryDeletion::Step::monthRewritten, 2},    {HistoryDeletion::Step::usageFilesDone, 1},
           {HistoryDeletion::Step::checkpointWritten, 1}, {HistoryDeletion::Step::archiveFinished, 1}};
    // Present on disk exactly while a confirmed deletion is unfinished.
    const QString marker = QString::fromLatin1(HistoryDeletion::cutOffMarkerName);
    int index = 0;
    for (const auto &[step, occurrence] : points) {
        const QString folder = copyFolder(seed, root.filePath(QStringLiteral("crash-%1").arg(index++)));
        // The crash is a real one: a child process ends on the spot at that point.
        const pid_t child = fork();
        if (child == 0) {
            int seen = 0;
            // Exits with 7 the occurrence-th time the step is reached; counting lets the second
            // monthly rewrite be hit after the first one completed.
            const auto crash = [&, step = step, occurrence = occurrence](HistoryDeletion::Step reached) {
                if (reached == step && ++seen == occurrence)
                    _exit(7);
            };
            // Exit codes tell the parent what happened: 3 for an exception, 0 if the step was
            // never reached, 7 for the planned crash. _exit skips destructors and exit handlers,
            // so nothing gets tidied up.
            try {
                UsageHistoryRecorder recorder(folder, HistorySamplingInterval::fifteenMinutes);
                recorder.remove(cut, at, crash);
            } catch (...) {
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        // Any code but 7 means the crash point was never reached and the case would test nothing.
        ASSERT_EQ(WEXITSTATUS(status), 7) << static_cast<int>(step) << " " << occurrence;

        // Every history file is either as it was or as it ends up; the
        // cut-off is on disk from before the first file changed.
        const Snapshot interrupted = Snapshot::of(folder);
        for (auto it = interrupted.files.cbegin(); it != interrupted.files.cend(); ++it) {
            // .rewrite files and the marker may exist mid-deletion, so they are not held to the
            // before-or-after rule.
            if (it.key().endsWith(QLatin1String(".rewrite")) || it.key() == marker)
                continue;
            const bool asBefore = original.files.value(it.key()) == it.value();
            const bool asAfter = expected.files.value(it.key()) == it.value();
            EXPECT_TRUE(asBefore || asAfter) << qPrintable(it.key()) << " at step " << static_cast<int>(step);
        }
        // Only a crash at checked comes before the marker is written; from cutOffRecorded through
        // archiveFinished it is on disk.
        const bool confirmed = step != HistoryDeletion::Step::checked;
        EXPECT_EQ(interrupted.files.contains(marker), confirmed) << static_cast<int>(step);

        // Opening the history finishes a deletion that was confirmed; one that
        // was not yet on disk has changed nothing.
        {
            // Opening alone, with no remove call, settles the interruption. Neither reference
            // snapshot holds the marker or .rewrite files, so equality also shows they were
            // cleared.
            UsageHistoryRecorder recorder(folder, HistorySamplingInterval::fifteenMinutes);
        }
        EXPECT_EQ(Snapshot::of(folder), confirmed ? expected : original) << static_cast<int>(step) << " " << occurrence;

        // After a restart the same deletion completes it.
        {
            UsageHistoryRecorder recorder(folder, HistorySamplingInterval::fifteenMinutes);
            // The same cut-off on an already settled folder must still end exactly at expected.
            recorder.remove(cut, at);
        }
        EXPECT_EQ(Snapshot::of(folder), expected) << static_cast<int>(step) << " " << occurrence;
    }
}

TEST(HistoryDeletionTest, RemovesWhatEndsAtOrBeforeTheCutOff)
{
    QTemporaryDir dir;
    const Date march(1709251200.0); // 2024-03-01 00:00 UTC
    const auto january = usage(march.addingSeconds(-40 * 86400.0), 10);
    // It ends 300 s after the month change, so it survives.
    auto across = usage(march.addingSeconds(-600), 20); // a February bucket that ends in March
    const auto atCut = usage(march.addingSeconds(-900), 30); // ends exactly at the cut-off
    const auto later = usage(march.addingSeconds(3600), 40);
    write(dir.filePath(QStringLiteral("usage-2024-01.jsonl")), {january.toJson()});
    write(dir.filePath(QStringLiteral("usage-2024-02.jsonl")), {atCut.toJson(), "{broken", across.toJson()});
    write(dir.filePath(QStringLiteral("usage-2024-03.jsonl")), {later.toJson(), "not json"});
    const QByteArray marchBytes = readAll(dir.filePath(QStringLiteral("usage-2024-03.jsonl")));

    UsageHistoryRecorder recorder(dir.path(), HistorySamplingInterval::fifteenMinutes);
    recorder.remove(march, march.addingSeconds(7200));

    // January keeps no record, so the file goes rather than being rewritten empty.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("usage-2024-01.jsonl"))));
    // The rewritten month keeps the bucket across the month change and loses the damaged line.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("usage-2024-02.jsonl"))), across.toJson() + '\n');
    // A later month is not touched, damaged lines included.
    EXPECT_EQ(readAll(dir.filePath(QStringLiteral("usage-2024-03.jsonl"))), marchBytes);
    // The earliest survivor is across, first observed 600 − 5 = 595 s before the month change.
    EXPECT_EQ(recorder.firstRecordedAt(), across.firstObservedAt);
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("*.rewrite")}, QDir::Files | QDir::Hidden).isEmpty());
    // 0x0077 masks the group and other bits of QFileDevice permissions; the rewritten file may
    // have none.
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("usage-2024-02.jsonl"))).permissions() & 0x0077, 0);

    // Once more with the same date: nothing changes.
    const Snapshot done = Snapshot::of(dir.path());
    // Only the deletion time differs, 7300 s instead of 7200.
    recorder.remove(march, march.addingSeconds(7300));
    EXPECT_EQ(Snapshot::of(dir.path()), done);

    // A cut-off after everything empties the history.
    recorder.remove(march.addingSeconds(86400), march.addingSeconds(86400));
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral("usage-*")}, QDir::Files).isEmpty());
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("latest.json"))));
    EXPECT_FALSE(recorder.firstRecordedAt());
}

TEST(HistoryDeletionTest, RefusesBadDatesAndLinkedFilesBeforeChangingAnything)
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    const Date march(1709251200.0);
    write(dir.filePath(QStringLiteral("usage-2024-02.jsonl")), {usage(march.addingSeconds(-86400), 10).toJson()});
    UsageHistoryRecorder recorder(dir.path(), HistorySamplingInterval::fifteenMinutes);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each pair must throw invalidDate: a NaN cut-off, one before the epoch, the large third
    // value, and an infinite deletion time.
    const std::pair<Date, Date> invalid[] = {{Date(nan), march},
                                             {Date(-1), march},
                                             {Date(253402300800.0), march},
                                             {march, Date(std::numeric_limits<double>::infinity())}};
    for (const auto &[cut, at] : invalid) {
        try {
            recorder.remove(cut, at);
            // Reaching here means remove returned instead of throwing.
            ADD_FAILURE() << "accepted " << cut.secondsSince1970();
        } catch (const HistoryStorageError &error) {
            EXPECT_EQ(error.errorCase(), HistoryStorageError::invalidDate);
        }
    }

    // A link under a history file's name is refused; under any other name it is ignored.
    write(outside.filePath(QStringLiteral("target")), {"x"});
    // notes.txt is not a history file name, so this link must not block deletion.
    ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("notes.txt"))));
    // Taken before the refused link exists, this is the state that must come back once that link
    // is removed.
    const Snapshot withForeignLink = Snapshot::of(dir.path());
    ASSERT_TRUE(
        QFile::link(outside.filePath(QStringLiteral("target")), dir.filePath(QStringLiteral("resets-2024-01.jsonl"))));
    try {
        recorder.remove(march, march);
        ADD_FAILURE() << "a linked reset file was accepted";
    } catch (const HistoryStorageError &error) {
        EXPECT_EQ(error.errorCase(), HistoryStorageError::symbolicLink);
    }
    // QFile::remove deletes the link, not its target. Equality then shows that the refused call
    // touched no file.
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("resets-2024-01.jsonl"))));
    EXPECT_EQ(Snapshot::of(dir.path()), withForeignLink);
    // With only the foreign link left, the call goes through and February goes, its one record
    // ending 85 500 s before the cut-off.
    recorder.remove(march, march);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("usage-2024-02.jsonl"))));
}

TEST(HistoryDeletionTest, OpeningTheHistoryFinishesOnlyAWholeCutOffMarker)
{
    const Date march(1709251200.0); // 2024-03-01 00:00 UTC
    // before is the cut-off in milliseconds, 1709251200000 being march × 1000, and at lies 86 400
    // s later.
    const QByteArray whole = R"({"at":1709337600000,"before":1709251200000,"version":1})";
    enum class Kind { none, file, link, folder };
    struct Case
    {
        const char *name;
        Kind kind;
        QByteArray content;
        bool finished;
        const char *logged;
    };
    const Case cases[] = {
        {"absent", Kind::none, {}, false, nullptr},
        {"whole", Kind::file, whole, true, "已完成上次中断的历史清理"},
        {"truncated", Kind::file, whole.left(24), false, "无法读取，已忽略"},
        {"empty", Kind::file, {}, false, "无法读取，已忽略"},
        {"another version", Kind::file, R"({"at":1709337600000,"before":1709251200000,"version":2})", false,
         "无法读取，已忽略"},
        {"a cut-off before 1970", Kind::file, R"({"at":1709337600000,"before":-5000,"version":1})", false,
         "无法读取，已忽略"},
        {"no moment of asking", Kind::file, R"({"before":1709251200000,"version":1})", false, "无法读取，已忽略"},
        {"far larger than a marker", Kind::file, whole + QByteArray(8192, ' '), false, "无法读取，已忽略"},
        {"a link to a whole marker", Kind::link, whole, false, "无法读取，已忽略"},
        {"a folder", Kind::folder, {}, false, "无法读取，已忽略"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QTemporaryDir outside;
        // February holds a record ending a day before the cut-off, one ending exactly at it and
        // one ending 300 s after; March holds one an hour on. So two of four records end by the
        // cut-off.
        write(dir.filePath(QStringLiteral("usage-2024-02.jsonl")),
              {usage(march.addingSeconds(-86400), 10).toJson(), usage(march.addingSeconds(-900), 20).toJson(),
               usage(march.addingSeconds(-600), 30).toJson()});
        write(dir.filePath(QStringLiteral("usage-2024-03.jsonl")), {usage(march.addingSeconds(3600), 40).toJson()});
        const QString marker = dir.filePath(QString::fromLatin1(HistoryDeletion::cutOffMarkerName));
        if (c.kind == Kind::file) {
            QFile file(marker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        } else if (c.kind == Kind::link) {
            // The target holds the whole marker text plus the newline write appends.
            write(outside.filePath(QStringLiteral("marker")), {c.content});
            ASSERT_TRUE(QFile::link(outside.filePath(QStringLiteral("marker")), marker));
        } else if (c.kind == Kind::folder) {
            ASSERT_TRUE(QDir().mkdir(marker));
        }
        const Snapshot before = Snapshot::of(dir.path());

        // What reads hide until the history is opened.
        EXPECT_EQ(HistoryDeletion::unfinishedCutOff(dir.path()), c.finished ? std::optional(march) : std::nullopt);

        // With no marker, nothing may reach standard error.
        testing::internal::CaptureStderr();
        {
            UsageHistoryRecorder recorder(dir.path(), HistorySamplingInterval::fifteenMinutes);
            // A damaged marker is only logged, never reported as a failed deletion.
            EXPECT_FALSE(recorder.interruptedDeletionFailure());
        }
        const std::string log = testing::internal::GetCapturedStderr();
        if (c.logged)
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");

        qsizetype endingByTheCutOff = 0;
        qsizetype left = 0;
        // Counts every archived record and those ending by the cut-off: 2 of 4 when the marker was
        // ignored, 0 of 2 when it was applied.
        HistoryFileReader::forEachArchivedRecord(dir.path(), [&](const UsageHistoryRecord &record) {
            ++left;
            endingByTheCutOff += record.intervalEnd <= march ? 1 : 0;
        });
        EXPECT_EQ(endingByTheCutOff, c.finished ? 0 : 2);
        EXPECT_EQ(left, c.finished ? 2 : 4);
        if (c.finished) {
            EXPECT_FALSE(QFileInfo::exists(marker));
            EXPECT_FALSE(HistoryDeletion::unfinishedCutOff(dir.path()));
        } else {
            // Nothing is guessed and nothing deleted, the damaged marker included.
            EXPECT_EQ(Snapshot::of(dir.path()), before);
            // exists follows links and isSymLink catches the link itself, so the marker counts as
            // present whether it is a file, a folder or a link.
            EXPECT_EQ(QFileInfo(marker).exists() || QFileInfo(marker).isSymLink(), c.kind != Kind::none);
        }
    }
}
