/*
 * Tests the usage recorder: which readings it accepts, and how it groups them into buckets aligned
 * to UTC slots and writes closed buckets to monthly files. It also covers reset detection and
 * archiving, recovery through the checkpoint or the monthly files after a restart, and the
 * handling of links, FIFOs and unreadable folders. observe takes a provider, its windows, the
 * capture time and the current time. flush(now, force) writes buckets that have ended, or every
 * open one when forced. pendingRecords shows the open buckets. Each test builds a Fixture, which
 * opens a recorder on a fresh History folder.
 */
#include "history/UsageHistoryRecorder.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const double may = 1714521600.0; // 2024-05-01 00:00:00 UTC

// An instant on 2024-05-01 UTC, counted from midnight.
Date at(int hour, int minute, double second = 0)
{
    return Date(may + hour * 3600.0 + minute * 60.0 + second);
}

// Builds one window observation named after its id. By default it has no deadline and a duration
// of 18000 s.
HistoryObservation window(const QString &id, std::optional<double> used, std::optional<Date> resetsAt = std::nullopt,
                          std::optional<double> duration = 18000.0)
{
    return HistoryObservation {id, id + QStringLiteral(" name"), used, resetsAt, duration};
}

// Collects every record the reader finds in the folder's monthly usage files, in the order it
// returns them.
QList<UsageHistoryRecord> stored(const QString &dir)
{
    QList<UsageHistoryRecord> records;
    HistoryFileReader::forEachArchivedRecord(dir, [&](const UsageHistoryRecord &r) { records.append(r); });
    return records;
}

QStringList windowIDs(const QList<UsageHistoryRecord> &records)
{
    QStringList ids;
    for (const UsageHistoryRecord &r : records)
        ids.append(r.windowID);
    return ids;
}

// Owns the temporary folder and a recorder on its History subfolder. Tests reassign recorder to
// restart it, or reset it to write files before a start.
struct Fixture
{
    QTemporaryDir temp;
    QString dir = temp.filePath(QStringLiteral("History"));
    // dir is declared before recorder, so it is set by the time open runs during construction.
    std::unique_ptr<UsageHistoryRecorder> recorder = open();

    std::unique_ptr<UsageHistoryRecorder> open(HistorySamplingInterval interval
                                               = HistorySamplingInterval::fifteenMinutes)
    {
        return std::make_unique<UsageHistoryRecorder>(dir, interval);
    }
};

} // namespace

// Checks the accepted range of capture times, with current time fixed at 10:07.
TEST(UsageHistoryRecorderTest, ScreeningOfReadings)
{
    struct Case
    {
        const char *what;
        double capturedOffset;
        bool recorded;
    } cases[] = {
        {"300 s old", -300.0, true}, {"300.001 s old", -300.001, false},
        {"30 s ahead", 30.0, true},  {"30.001 s ahead", 30.001, false},
        {"now", 0.0, true},
    };
    // A reading up to 300 s old or 30 s ahead is kept. One millisecond beyond either limit is not.
    for (const Case &c : cases) {
        Fixture f;
        const Date now = at(10, 7);
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, now.addingSeconds(c.capturedOffset), now);
        EXPECT_EQ(f.recorder->pendingRecords().size(), c.recorded ? 1 : 0) << c.what;
    }

    Fixture f;
    // A NaN capture time is refused.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, Date(std::nan("")), at(10, 0));
    // A capture before the epoch is refused as well. Neither reading counts as the first recorded
    // one.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, Date(-1), Date(0));
    EXPECT_TRUE(f.recorder->pendingRecords().isEmpty());
    EXPECT_FALSE(f.recorder->firstRecordedAt());

    // A second reading with the same capture time changes nothing at all.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 1), at(10, 1));
    // The second call's higher percentage and its extra window are both ignored, because its
    // capture time equals the accepted one.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 50), window(u"v"_qs, 5)}, at(10, 1), at(10, 1));
    ASSERT_EQ(f.recorder->pendingRecords().size(), 1);
    EXPECT_EQ(f.recorder->pendingRecords().first().peakUsedPercent, 10);
    // The other provider is screened on its own.
    f.recorder->observe(ProviderBrand::claude, {window(u"w"_qs, 5)}, at(10, 1), at(10, 1));
    EXPECT_EQ(f.recorder->pendingRecords().size(), 2);
}

// Checks the per-window validity rules: percentage from 0 to 100, id up to 128 bytes and
// non-empty, name up to 256 bytes, and a deadline strictly after now.
TEST(UsageHistoryRecorderTest, ObservationRules)
{
    const Date now = at(10, 0);
    struct Case
    {
        const char *what;
        HistoryObservation observation;
        bool recorded;
    } cases[] = {
        {"100 percent", window(u"w"_qs, 100), true},
        {"100.5 percent", window(u"w"_qs, 100.5), false},
        {"negative", window(u"w"_qs, -0.1), false},
        {"NaN", window(u"w"_qs, std::nan("")), false},
        {"no percent", window(u"w"_qs, std::nullopt), false},
        {"id 128 bytes", window(QString(128, u'i'), 1), true},
        {"id 129 bytes", window(QString(129, u'i'), 1), false},
        {"empty id", window(QString(), 1), false},
        {"name 256 bytes", HistoryObservation {u"w"_qs, QString(256, u'n'), 1, {}, {}}, true},
        {"name 257 bytes", HistoryObservation {u"w"_qs, QString(257, u'n'), 1, {}, {}}, false},
        {"resetsAt now", window(u"w"_qs, 1, now), false},
        {"resetsAt past", window(u"w"_qs, 1, now.addingSeconds(-1)), false},
        {"resetsAt ahead", window(u"w"_qs, 1, now.addingSeconds(0.001)), true},
    };
    // Each case runs on its own recorder, so results cannot carry over.
    for (const Case &c : cases) {
        Fixture f;
        f.recorder->observe(ProviderBrand::codex, {c.observation}, now, now);
        EXPECT_EQ(f.recorder->pendingRecords().size(), c.recorded ? 1 : 0) << c.what;
        // A rejected observation still moves the provider's accepted time.
        f.recorder->observe(ProviderBrand::codex, {window(u"x"_qs, 1)}, now, now);
        EXPECT_EQ(f.recorder->pendingRecords().size(), c.recorded ? 1 : 0) << c.what;
    }

    // An invalid duration (zero, negative or infinite) is dropped from the record, but the record
    // is still kept.
    const double durations[] = {0.0, -1.0, std::numeric_limits<double>::infinity()};
    for (const double duration : durations) {
        Fixture f;
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 1, std::nullopt, duration)}, now, now);
        EXPECT_FALSE(f.recorder->pendingRecords().first().durationSeconds) << duration;
    }

    // Duplicate ids: the first occurrence wins even when it is rejected; the 129th window is ignored.
    Fixture f;
    // The first "dup" has no percentage and is rejected, and its second occurrence is ignored, so
    // "dup" never appears.
    QList<HistoryObservation> many {window(u"dup"_qs, std::nullopt), window(u"dup"_qs, 5)};
    for (int i = 0; i < 130; ++i)
        many.append(window(QStringLiteral("w%1").arg(i, 3, 10, QLatin1Char('0')), 1));
    f.recorder->observe(ProviderBrand::codex, many, now, now);
    const QStringList ids = windowIDs(f.recorder->pendingRecords());
    EXPECT_FALSE(ids.contains(u"dup"_qs));
    // Only the first 128 windows are examined: the two "dup" entries and w000 to w125, so 126
    // records with w125 last.
    EXPECT_EQ(ids.size(), 126); // 128 examined, two of them the duplicate
    EXPECT_EQ(ids.last(), u"w125"_qs);
}

// Checks that buckets follow fixed 15-minute UTC slots, how peaks and last values are kept, and
// when a flush closes a bucket.
TEST(UsageHistoryRecorderTest, BucketsFollowUtcSlots)
{
    Fixture f;
    // The second capture lies 0.5 s ahead of now in the next slot: the first bucket is written at once.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 14, 59), at(10, 14, 59));
    // 10:15 is only 0.5 s ahead of now, within the 30 s allowed, and it falls in the next slot, so
    // the 10:00–10:15 bucket is written at once.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 12)}, at(10, 15), at(10, 14, 59.5));
    const QList<UsageHistoryRecord> written = stored(f.dir);
    ASSERT_EQ(written.size(), 1);
    // The written bucket spans the whole slot, starting at 10:00 although its first reading was at
    // 10:14:59.
    EXPECT_EQ(written.first().intervalStart, at(10, 0));
    EXPECT_EQ(written.first().intervalEnd, at(10, 15));
    EXPECT_EQ(f.recorder->pendingRecords().first().intervalStart, at(10, 15));

    // Peak ties keep the earlier time; the record carries the last values.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 20)}, at(10, 16), at(10, 16));
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 20)}, at(10, 17), at(10, 17));
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 19)}, at(10, 18), at(10, 18));
    const UsageHistoryRecord open = f.recorder->pendingRecords().first();
    EXPECT_EQ(open.peakObservedAt, at(10, 16));
    EXPECT_EQ(open.lastUsedPercent, 19);
    // Four samples: 12 at 10:15, 20 at 10:16, 20 at 10:17 and 19 at 10:18. The peak 20 keeps
    // 10:16, and the last value is 19.
    EXPECT_EQ(open.sampleCount, 4);

    // Without force a bucket ending after now stays; one ending exactly now closes.
    f.recorder->flush(at(10, 29, 59), false);
    EXPECT_EQ(f.recorder->pendingRecords().size(), 1);
    // The 10:15–10:30 bucket ends exactly at now, so an unforced flush writes it, and two records
    // are now stored.
    f.recorder->flush(at(10, 30), false);
    EXPECT_TRUE(f.recorder->pendingRecords().isEmpty());
    EXPECT_EQ(stored(f.dir).size(), 2);
    f.recorder->flush(Date(253402300800.0), true); // invalid: nothing happens
}

// Checks forced flushes and changes of the sampling interval.
TEST(UsageHistoryRecorderTest, ForcedFlushAndIntervalChange)
{
    Fixture f;
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 2), at(10, 2));
    // A forced flush closes the bucket at the flush time, 10:05, instead of the slot end at 10:15.
    f.recorder->flush(at(10, 5), true);
    EXPECT_EQ(stored(f.dir).last().intervalEnd, at(10, 5));
    // A capture ahead of the forced flush: the record ends at its last observation.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 6, 20), at(10, 6));
    // The forced flush at 10:06 is earlier than the 10:06:20 capture, so the record ends at that
    // capture and not before it.
    f.recorder->flush(at(10, 6), true);
    EXPECT_EQ(stored(f.dir).last().intervalEnd, at(10, 6, 20));

    // Changing to five minutes and back to fifteen closes the bucket at each change. The last
    // change at 10:07 sets the start of the next bucket.
    f.recorder->setInterval(HistorySamplingInterval::fiveMinutes, at(10, 6, 30));
    f.recorder->setInterval(HistorySamplingInterval::fifteenMinutes, at(10, 7));
    f.recorder->setInterval(HistorySamplingInterval::fifteenMinutes, at(10, 7, 30)); // same: nothing
    // The 10:08 reading opens a bucket from 10:07, when the interval changed, up to the end of the
    // 15-minute slot at 10:15.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 8), at(10, 8));
    const UsageHistoryRecord open = f.recorder->pendingRecords().first();
    EXPECT_EQ(open.intervalStart, at(10, 7));
    EXPECT_EQ(open.intervalEnd, at(10, 15));
    EXPECT_EQ(open.intervalMinutes, 15);

    // A floor after the capture time: the bucket starts at the capture.
    f.recorder->flush(at(10, 9), true);
    // The Claude window has no bucket yet. Its capture at 10:08:30 lies before the 10:09 floor, so
    // the bucket starts at the capture.
    f.recorder->observe(ProviderBrand::claude, {window(u"w"_qs, 10)}, at(10, 8, 30), at(10, 9));
    EXPECT_EQ(f.recorder->pendingRecords().first().intervalStart, at(10, 8, 30));
}

// Checks that a failed write keeps the open bucket and its id, so the later write records the same
// id.
TEST(UsageHistoryRecorderTest, FailedWritesKeepTheBucketsAndTheirIds)
{
    Fixture f;
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 2), at(10, 2));
    const QUuid id = f.recorder->pendingRecords().first().id;
    const QString blocked = f.dir + QStringLiteral("/usage-2024-05.jsonl");
    // A folder with the monthly file's name makes the append fail.
    ASSERT_TRUE(QDir().mkdir(blocked));
    // At 10:20 the 10:00–10:15 bucket has ended, so the flush tries to write it and throws.
    EXPECT_ANY_THROW(f.recorder->flush(at(10, 20), false));
    EXPECT_EQ(f.recorder->pendingRecords().first().id, id);
    ASSERT_TRUE(QDir().rmdir(blocked));
    // The retry writes the bucket with its original id, and the checkpoint is written along with
    // it.
    f.recorder->flush(at(10, 20), false);
    ASSERT_EQ(stored(f.dir).size(), 1);
    EXPECT_EQ(stored(f.dir).first().id, id);
    EXPECT_TRUE(QFile::exists(f.dir + QStringLiteral("/latest.json")));
}

// Checks that a drop in usage under the same deadline is recorded as a reset, archived, and
// remembered across a restart.
TEST(UsageHistoryRecorderTest, ResetsAreDetectedArchivedAndSurviveRestarts)
{
    Fixture f;
    const Date deadline = at(15, 0);
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 80, deadline)}, at(10, 0), at(10, 0));
    EXPECT_EQ(f.recorder->resetRevision(), 0);
    // 80 then 10 with an unchanged deadline is a usage drop. It goes into the bucket and the
    // archive, and the revision goes up to 1.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10, deadline)}, at(10, 1), at(10, 1));
    EXPECT_EQ(f.recorder->resetRevision(), 1);
    const UsageHistoryRecord open = f.recorder->pendingRecords().first();
    ASSERT_EQ(open.resetEvents.size(), 1);
    EXPECT_EQ(open.resetEvents.first().kind, HistoryResetEvent::Kind::usageDrop);
    // The archived reset and the bucket's event share one id.
    const QList<HistoryResetRecord> archived = ResetHistoryArchive::read(f.dir);
    ASSERT_EQ(archived.size(), 1);
    EXPECT_EQ(archived.first().id, open.resetEvents.first().id);
    f.recorder->flush(at(10, 15), false);

    // Restart with a usable checkpoint: the baseline and the accepted time carry over.
    f.recorder = f.open();
    EXPECT_EQ(f.recorder->firstRecordedAt(), at(10, 0));
    // The capture at 10:01 is 19 minutes before now and no later than the capture accepted before
    // the restart, so it is refused.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 90, deadline)}, at(10, 1), at(10, 20));
    EXPECT_TRUE(f.recorder->pendingRecords().isEmpty());
    // 2 after the restored value of 10 is another drop. The new instance's revision counter reads
    // 1 after it.
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 2, deadline)}, at(10, 20), at(10, 20));
    EXPECT_EQ(f.recorder->pendingRecords().first().resetEvents.size(), 1);
    EXPECT_EQ(f.recorder->resetRevision(), 1);
}

// Checks that with an unusable checkpoint the recorder takes its state from the monthly files.
TEST(UsageHistoryRecorderTest, LostCheckpointFallsBackToTheMonthlyFiles)
{
    // Damage cases: unparsable JSON, an unknown version 2, and an empty file.
    const QByteArray damaged[] = {"{", R"({"observations":[],"version":2})", ""};
    for (const QByteArray &bytes : damaged) {
        Fixture f;
        // April first, then May: the first recorded date must stay in April.
        const Date april = Date(may - 86400 * 3);
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 30)}, april, april);
        f.recorder->flush(april.addingSeconds(3600), true);
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 40)}, at(10, 0), at(10, 0));
        f.recorder->flush(at(11, 0), true);
        QFile file(f.dir + QStringLiteral("/latest.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();

        f.recorder = f.open();
        EXPECT_EQ(f.recorder->firstRecordedAt(), april);
        // The newest month gives the baseline: the old capture is refused, a drop from 40 is found.
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 1)}, at(10, 0), at(10, 4));
        // Within 300 s of now, yet refused: 10:00 is no later than the last capture found in the
        // May file.
        EXPECT_TRUE(f.recorder->pendingRecords().isEmpty());
        // 40 from the May file down to 1 is detected as a drop and archived.
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 1)}, at(10, 5), at(10, 5));
        ASSERT_EQ(f.recorder->pendingRecords().size(), 1);
        EXPECT_EQ(f.recorder->pendingRecords().first().resetEvents.size(), 1);
        EXPECT_EQ(ResetHistoryArchive::read(f.dir).size(), 1);
    }
}

// Checks the limit on observations in the checkpoint.
TEST(UsageHistoryRecorderTest, CheckpointLimits)
{
    // 256 observations are read; 257 make the checkpoint unusable (no monthly
    // file then: the state starts empty and an old capture is accepted).
    for (const int count : {256, 257}) {
        Fixture f;
        f.recorder.reset();
        // Writes a checkpoint by hand, with no monthly files, after resetting the recorder so that
        // the running one cannot overwrite it.
        QByteArray json = "{\"firstRecordedAt\":1714521600000,\"observations\":[";
        for (int i = 0; i < count; ++i) {
            UsageHistoryRecorder::LastObservation o {
                ProviderBrand::codex, QStringLiteral("w%1").arg(i), u"n"_qs, at(10, 0), 5.0, std::nullopt,
                std::nullopt};
            json += (i ? "," : "") + o.toJson();
        }
        json += "],\"version\":1}";
        QFile file(f.dir + u"/latest.json"_qs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
        file.close();
        f.recorder = f.open();
        // The first recorded date comes only from the checkpoint here, so it is present only when
        // the checkpoint is read.
        EXPECT_EQ(f.recorder->firstRecordedAt().has_value(), count == 256);
        // With the checkpoint read, w0 was accepted at 10:00 and the 9:59 capture is refused. With
        // 257 entries the state is empty, and 9:59, only 60 s old, is accepted.
        f.recorder->observe(ProviderBrand::codex, {window(u"w0"_qs, 1)}, at(9, 59), at(10, 0));
        EXPECT_EQ(f.recorder->pendingRecords().size(), count == 256 ? 0 : 1) << count;
    }
}

// Checks that a failed reset archive write still records the readings and keeps the reset for a
// later try.
TEST(UsageHistoryRecorderTest, ArchiveFailureDoesNotStopRecording)
{
    Fixture f;
    f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 80), window(u"b"_qs, 50)}, at(10, 0), at(10, 0));
    const QString blocked = f.dir + QStringLiteral("/resets-2024-05.jsonl");
    // A folder with the May resets file's name makes the archive write fail.
    ASSERT_TRUE(QDir().mkdir(blocked));
    // Window a drops from 80 to 5, and the call throws while archiving that reset.
    EXPECT_ANY_THROW(
        f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 5), window(u"b"_qs, 60)}, at(10, 1), at(10, 1)));
    const QList<UsageHistoryRecord> open = f.recorder->pendingRecords();
    ASSERT_EQ(open.size(), 2);
    // Both windows are still recorded despite the throw: a has its second sample and its reset
    // event, and b has 60.
    EXPECT_EQ(open.at(0).sampleCount, 2);
    EXPECT_EQ(open.at(0).resetEvents.size(), 1);
    EXPECT_EQ(open.at(1).lastUsedPercent, 60);
    // The revision counts archived resets only, so it stays 0 while the write fails.
    EXPECT_EQ(f.recorder->resetRevision(), 0);

    ASSERT_TRUE(QDir().rmdir(blocked));
    // With the folder gone, the next observation archives the pending reset, once: the event
    // count, the revision and the archive all show one.
    f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 5), window(u"b"_qs, 61)}, at(10, 2), at(10, 2));
    EXPECT_EQ(f.recorder->pendingRecords().at(0).resetEvents.size(), 1);
    EXPECT_EQ(f.recorder->resetRevision(), 1);
    EXPECT_EQ(ResetHistoryArchive::read(f.dir).size(), 1);
}

// Checks that a damaged reset index found at start is reported once through the flag and does not
// stop recording.
TEST(UsageHistoryRecorderTest, DamagedIndexIsReportedOnceAndRecordingGoesOn)
{
    Fixture f;
    f.recorder.reset();
    QFile index(f.dir + QStringLiteral("/reset-history-index.json"));
    ASSERT_TRUE(index.open(QIODevice::WriteOnly));
    // Version 0 counts as damaged, as in the archive's own tests.
    index.write(R"({"version":0,"migrationCompleted":true})");
    index.close();
    f.recorder = f.open();
    // The rebuilt index is no failure of the reading: it is kept and nothing is thrown.
    EXPECT_NO_THROW(f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 80)}, at(10, 0), at(10, 0)));
    // The flag is read once. Taking it clears it.
    EXPECT_TRUE(f.recorder->takeRecoveredDamagedIndex());
    EXPECT_FALSE(f.recorder->takeRecoveredDamagedIndex());
    EXPECT_EQ(f.recorder->pendingRecords().size(), 1);
    f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 1)}, at(10, 1), at(10, 1));
    // 80 to 1 is a drop, archived under the rebuilt index.
    EXPECT_EQ(f.recorder->resetRevision(), 1);
}

// Checks that a bucket holds at most maximumResetEventsPerBucket reset events and still fits the
// reader's line limit.
TEST(UsageHistoryRecorderTest, ResetEventsPerBucketAreCapped)
{
    Fixture f;
    f.recorder = f.open(HistorySamplingInterval::oneHour);
    // '名' takes 3 bytes in UTF-8, so the 85 characters taken below are 255 bytes, just under the
    // 256-byte name limit.
    const QString longName(256, u'名');
    for (int i = 0; i < 300; ++i) {
        // 300 readings, 2.5 s apart, span 747.5 s, all inside one one-hour bucket.
        const Date t = at(10, 0, i * 2.5);
        // The percentage alternates between 100 and 0 with a new deadline each time, so every
        // other reading is a drop, far more than the cap allows.
        const HistoryObservation o {QString(128, u'w'), longName.left(85), i % 2 ? 0.0 : 100.0,
                                    t.addingSeconds(i * 120), 1.0};
        f.recorder->observe(ProviderBrand::codex, {o}, t, t);
    }
    const UsageHistoryRecord open = f.recorder->pendingRecords().first();
    // Even with the longest id and name, the capped record serializes to fewer bytes than the line
    // limit, so the reader will not skip it.
    EXPECT_EQ(open.resetEvents.size(), UsageHistoryRecorder::maximumResetEventsPerBucket);
    EXPECT_LT(open.toJson().size(), HistoryFileReader::usageLineLimit);
    f.recorder->flush(at(11, 0), false);
    EXPECT_EQ(stored(f.dir).size(), 1);
}

// Checks that storageBytes counts only valid monthly files, the checkpoint and the index.
TEST(UsageHistoryRecorderTest, StorageBytesCountsOnlyHistoryFiles)
{
    Fixture f;
    const auto write = [&](const QString &name, qsizetype size) {
        QFile file(f.dir + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
    };
    // The counted files add up to 10 + 20 + 3 + 4 = 37 bytes.
    write(u"usage-2024-05.jsonl"_qs, 10);
    write(u"resets-2024-05.jsonl"_qs, 20);
    write(u"latest.json"_qs, 3);
    write(u"reset-history-index.json"_qs, 4);
    // Not counted: month 13, the .json extension, a rewrite temporary and the cut-off marker.
    write(u"usage-2024-13.jsonl"_qs, 100);
    write(u"resets-2024-05.json"_qs, 100);
    write(u".usage-2024-05.jsonl.A.rewrite"_qs, 100);
    write(QString::fromLatin1(HistoryDeletion::cutOffMarkerName), 100);
    ASSERT_TRUE(QDir(f.dir).mkdir(u"usage-2024-06.jsonl"_qs));
    ASSERT_TRUE(QFile::link(f.dir + u"/usage-2024-13.jsonl"_qs, f.dir + u"/usage-2024-07.jsonl"_qs));
    // A folder and a link named like monthly files are not counted either, so the total is 37.
    EXPECT_EQ(f.recorder->storageBytes(), 37);
    // A folder that does not exist counts as zero bytes rather than an error.
    EXPECT_EQ(UsageHistoryRecorder::storageBytes(f.temp.filePath(u"missing"_qs)), 0);
}

// Checks that a link at the history folder, or at a file in it, is refused.
TEST(UsageHistoryRecorderTest, FolderLinkIsRefused)
{
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkdir(u"real"_qs));
    ASSERT_TRUE(QFile::link(temp.filePath(u"real"_qs), temp.filePath(u"History"_qs)));
    // Opening the recorder on a link to a real folder throws at construction.
    EXPECT_THROW(UsageHistoryRecorder(temp.filePath(u"History"_qs), HistorySamplingInterval::oneMinute),
                 HistoryStorageError);
    // A link in place of a monthly file or of the checkpoint is refused on writing.
    QFile target(temp.filePath(u"target"_qs));
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.close();
    // One case links the checkpoint, the other the May usage file, each to the shared empty
    // target.
    const QString links[] = {u"/latest.json"_qs, u"/usage-2024-05.jsonl"_qs};
    for (const QString &name : links) {
        Fixture f;
        ASSERT_TRUE(QFile::link(temp.filePath(u"target"_qs), f.dir + name));
        f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 1)}, at(10, 0), at(10, 0));
        try {
            f.recorder->flush(at(10, 15), false);
            ADD_FAILURE() << "wrote through a link";
        } catch (const HistoryStorageError &error) {
            EXPECT_EQ(error.errorCase(), HistoryStorageError::symbolicLink);
        }
        // The target stays empty, so nothing was written through the link.
        EXPECT_EQ(QFileInfo(temp.filePath(u"target"_qs)).size(), 0);
    }
}

// Checks that killing the process abruptly loses at most the open buckets and a torn last line,
// and that a restart does not write a bucket twice.
TEST(UsageHistoryRecorderTest, KilledWhileRecordingLosesOnlyOpenBuckets)
{
    Fixture f;
    f.recorder.reset();
    // The child records forever and leaves only by being killed. If an observation throws, it
    // exits with status 3, which the parent's WIFSIGNALED check would then fail.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        UsageHistoryRecorder recorder(f.dir, HistorySamplingInterval::oneMinute);
        for (int i = 0;; ++i) {
            // Readings 7 s apart in one-minute buckets close a bucket about every minute of
            // capture time, with two windows per bucket.
            const Date t = at(0, 0, i * 7.0);
            try {
                recorder.observe(ProviderBrand::codex, {window(u"a"_qs, (i * 3) % 100), window(u"b"_qs, i % 7)}, t, t);
            } catch (...) {
                ::_exit(3);
            }
        }
    }
    // Let it write a good number of buckets, then kill it without warning.
    for (int waited = 0; waited < 600; ++waited) {
        // Waits at most 600 × 50 ms = 30 s for more than 60000 bytes in the May file.
        if (QFile(f.dir + u"/usage-2024-05.jsonl"_qs).size() > 60000)
            break;
        ::usleep(50000);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died by the signal and not by exiting, so the kill really came in the
    // middle of recording.
    ASSERT_TRUE(WIFSIGNALED(status));

    const QList<UsageHistoryRecord> before = stored(f.dir);
    ASSERT_GT(before.size(), 10);
    QFile file(f.dir + u"/usage-2024-05.jsonl"_qs);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Splitting on '\n' gives one element per line plus the part after the last line feed. That
    // part is empty, or a torn line. So at most two elements are not records.
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Every complete line is a valid record; at most the torn last one is not.
    EXPECT_GE(before.size(), lines.size() - 2);

    // Reopens on what the killed process left and goes on after its newest reading.
    f.recorder = f.open(HistorySamplingInterval::oneMinute);
    Date last = before.first().lastObservedAt;
    for (const UsageHistoryRecord &r : before)
        last = std::max(last, r.lastObservedAt);
    for (int i = 1; i <= 30; ++i) {
        const Date t = last.addingSeconds(i * 7.0);
        f.recorder->observe(ProviderBrand::codex, {window(u"a"_qs, 50), window(u"b"_qs, 1)}, t, t);
    }
    // A forced flush an hour later writes every open bucket.
    f.recorder->flush(last.addingSeconds(3600), true);
    QSet<QUuid> ids;
    QSet<QString> seenSlots;
    // No id may repeat, and no window may have two records for the same slot start.
    for (const UsageHistoryRecord &r : stored(f.dir)) {
        EXPECT_FALSE(ids.contains(r.id));
        ids.insert(r.id);
        // The slot start is printed with three decimals so that instants apart by milliseconds
        // still make different keys.
        const QString slot = r.windowID + QString::number(r.intervalStart.secondsSince1970(), 'f', 3);
        EXPECT_FALSE(seenSlots.contains(slot)) << slot.toStdString();
        seenSlots.insert(slot);
    }
}

// Checks that starting a recorder deletes a leftover rewrite temporary.
TEST(UsageHistoryRecorderTest, StartRemovesLeftoverRewriteFiles)
{
    QTemporaryDir temp;
    const QString dir = temp.filePath(u"History"_qs);
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString leftover = dir + u"/.usage-2024-05.jsonl.6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F.rewrite"_qs;
    QFile file(leftover);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("history the user deleted\n");
    file.close();
    // The leftover is gone once the constructor returns.
    UsageHistoryRecorder recorder(dir, HistorySamplingInterval::fifteenMinutes);
    EXPECT_FALSE(QFile::exists(leftover));
}

// Checks that a checkpoint that cannot be written does not lose readings, and does not make the
// recorder append the same closed bucket twice.
TEST(UsageHistoryRecorderTest, AnUnwritableCheckpointNeitherRepeatsLinesNorLosesReadings)
{
    Fixture f;
    // A folder in place of the checkpoint: every replace of it fails.
    const QString checkpoint = f.dir + u"/latest.json"_qs;
    ASSERT_TRUE(QDir().mkdir(checkpoint));
    // Counts only system errors, the kind a failed replace of the checkpoint throws. Any other
    // exception would end the test.
    int failures = 0;
    const auto observe = [&](Date t, double used) {
        try {
            f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, used)}, t, t);
        } catch (const std::system_error &) {
            ++failures;
        }
    };
    // Three of these four calls are expected to throw.
    observe(at(10, 0), 10);
    observe(at(10, 20), 20); // closes the 10:00 bucket
    observe(at(10, 25), 25);
    observe(at(10, 40), 40); // closes the 10:15 bucket
    EXPECT_EQ(failures, 3);
    QList<UsageHistoryRecord> lines = stored(f.dir);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_NE(lines[0].id, lines[1].id);
    // The 10:15 bucket holds the readings of 10:20 and 10:25, the last being 25, and each stored
    // line has its own id.
    EXPECT_EQ(lines[1].sampleCount, 2);
    EXPECT_EQ(lines[1].lastUsedPercent, 25);
    ASSERT_EQ(f.recorder->pendingRecords().size(), 1);
    EXPECT_EQ(f.recorder->pendingRecords().first().lastUsedPercent, 40);

    // Once it can be written, the checkpoint catches up and no line is added twice.
    ASSERT_TRUE(QDir().rmdir(checkpoint));
    // No bucket has ended at 10:44, yet the flush writes the checkpoint, and no line is appended
    // again.
    f.recorder->flush(at(10, 44), false);
    EXPECT_EQ(stored(f.dir).size(), 2);
    QFile written(checkpoint);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The checkpoint contains the 10:25 capture in milliseconds, (1714521600 + 37500) × 1000 =
    // 1714559100000.
    EXPECT_TRUE(written.readAll().contains(QByteArray::number(qint64(at(10, 25).secondsSince1970()) * 1000)));
}

// Checks that a link above the history folder is followed.
TEST(UsageHistoryRecorderTest, ALinkAboveTheFolderIsFollowed)
{
    // The data folder may well be a link; only a link at the history folder itself is refused.
    QTemporaryDir temp;
    ASSERT_TRUE(QDir(temp.path()).mkdir(u"real"_qs));
    ASSERT_TRUE(QFile::link(temp.filePath(u"real"_qs), temp.filePath(u"data"_qs)));
    // data is a link to real, and History below it is created through the link.
    UsageHistoryRecorder recorder(temp.filePath(u"data/History"_qs), HistorySamplingInterval::fifteenMinutes);
    recorder.observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 0), at(10, 0));
    recorder.flush(at(10, 15), false);
    // The bucket is found under real/History, where the link leads.
    EXPECT_EQ(stored(temp.filePath(u"real/History"_qs)).size(), 1);
}

// Checks that a FIFO where the checkpoint or the index should be is refused at once instead of
// blocking the open.
TEST(UsageHistoryRecorderTest, AFifoInPlaceOfAFileIsRefusedNotWaitedOn)
{
    const struct
    {
        const char *name;
        bool opens; // an unreadable checkpoint falls back to the monthly files; an unreadable index is an error
    } cases[] = {{"latest.json", true}, {"reset-history-index.json", false}};
    for (const auto &c : cases) {
        Fixture f;
        f.recorder.reset();
        const QByteArray fifo = QFile::encodeName(f.dir + u'/' + QLatin1String(c.name));
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        // Opens on another thread so a blocking open can be timed out instead of hanging the test.
        auto opening = std::async(std::launch::async, [&f] {
            try {
                f.open();
                return true;
            } catch (const std::exception &) {
                return false;
            }
        });
        // A minute is far beyond any normal start, so not finishing means the open waited on the
        // FIFO.
        if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << c.name << " was waited on";
            // A writer lets the waiting open go.
            ::close(::open(fifo.constData(), O_WRONLY | O_NONBLOCK));
        }
        // get also joins the thread, which the writer opened above has let go.
        EXPECT_EQ(opening.get(), c.opens) << c.name;
    }
}

// Checks that a folder that cannot be listed gives EACCES from each entry point instead of an
// empty result.
TEST(UsageHistoryRecorderTest, AnUnreadableFolderIsAnErrorNotAnEmptyHistory)
{
    Fixture f;
    f.recorder->observe(ProviderBrand::codex, {window(u"w"_qs, 10)}, at(10, 0), at(10, 0));
    f.recorder->flush(at(10, 15), false);
    f.recorder.reset();
    // Anyone may reach the folder, nobody but its owner may list it.
    ASSERT_EQ(::chmod(QFile::encodeName(f.temp.path()).constData(), 0755), 0);
    // Mode 0 takes listing and reading away, and an unprivileged process gets no override.
    ASSERT_EQ(::chmod(QFile::encodeName(f.dir).constData(), 0), 0);
    // The check runs without privileges, because a privileged process could bypass the mode. Each
    // operation that does not fail with EACCES is printed and counted.
    const int failures = TestSupport::runUnprivileged([&f] {
        int count = 0;
        const auto reports = [&count](const char *what, const std::function<void()> &operation) {
            try {
                operation();
            } catch (const std::system_error &error) {
                // Only EACCES counts as a report. Any other error or exception falls through and
                // is counted as a failure.
                if (error.code().value() == EACCES)
                    return;
            } catch (...) {
            }
            std::fprintf(stderr, "%s did not report the unreadable folder\n", what);
            ++count;
        };
        reports("start", [&f] { f.open(); });
        reports("range read", [&f] { HistoryFileReader::read(f.dir, at(0, 0), at(23, 0)); });
        reports("storage size", [&f] { UsageHistoryRecorder::storageBytes(f.dir); });
        reports("reset list", [&f] { ResetHistoryArchive::read(f.dir); });
        return count;
    });
    // The mode goes back to 0700 first, so the temporary folder can be removed afterwards even if
    // the check fails.
    ASSERT_EQ(::chmod(QFile::encodeName(f.dir).constData(), 0700), 0);
    EXPECT_EQ(failures, 0);
}
