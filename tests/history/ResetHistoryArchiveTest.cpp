/*
 * Tests the archive of usage resets, kept as JSON lines in one file per UTC month beside an index
 * file. The archive adds each reset at most once and refuses links. It rebuilds a damaged index
 * and leaves alone one of a newer version. It migrates drops found in the usage files once and
 * removes old resets in two phases. Each test uses a fresh temporary folder. Records come from
 * row, which fixes every field but the time, the window and the two percentages.
 */
#include "history/ResetHistoryArchive.h"
#include "history/HistoryStorage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace {

const double may = 1714521600.0; // 2024-05-01 00:00:00 UTC
// 31 days after may: 1714521600 + 31 × 86400 = 1717200000, which is 2024-06-01 00:00:00 UTC.
const double june = 1717200000.0;

// Builds a reset record. Its other dates are set relative to observedAt (60 s and 30 s before it,
// 18000 s after it), so records with different times have different identities. Every call gets a
// new random id.
HistoryResetRecord row(double observedAt, const QString &window = QStringLiteral("primary"), double previous = 80,
                       double used = 1)
{
    return HistoryResetRecord {QUuid::createUuid(),
                               1,
                               ProviderBrand::codex,
                               window,
                               QStringLiteral("5h"),
                               Date(observedAt),
                               Date(observedAt - 60),
                               previous,
                               used,
                               Date(observedAt - 30),
                               Date(observedAt + 18000),
                               18000.0};
}

// Yields an empty array for a missing file instead of failing, so tests can check absence and
// emptiness alike.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Lists every entry, hidden and system ones included, sorted by name, so a stray temporary or
// index file would show.
QStringList names(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Masks to the permission bits and does not follow links. The lstat result is not checked here.
mode_t permissions(const QString &path)
{
    struct stat status;
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

} // namespace

TEST(ResetHistoryArchiveTest, AppendWritesEachResetOnce)
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    ResetHistoryArchive archive(dir);
    const HistoryResetRecord first = row(may - 1); // last instant of April, UTC
    const HistoryResetRecord second = row(may + 10); // May
    HistoryResetRecord sameIdentity = second;
    sameIdentity.id = QUuid::createUuid();
    // Same percentage before and after, so it is not a drop and the archive expects to skip it.
    HistoryResetRecord notADrop = row(may + 20);
    notADrop.usedPercent = notADrop.previousUsedPercent;

    // Three records in, two written: the non-drop is left out, and the April and May records go to
    // separate files whatever their order in the list.
    EXPECT_EQ(archive.append({second, first, notADrop}), 2);
    EXPECT_EQ(names(dir),
              (QStringList {QStringLiteral("reset-history-index.json"), QStringLiteral("resets-2024-04.jsonl"),
                            QStringLiteral("resets-2024-05.jsonl")}));
    EXPECT_EQ(permissions(dir + QStringLiteral("/resets-2024-05.jsonl")), 0600u);
    EXPECT_EQ(permissions(dir + QStringLiteral("/reset-history-index.json")), 0600u);
    // Appending writes the index with migrationCompleted false.
    EXPECT_EQ(contents(dir + QStringLiteral("/reset-history-index.json")),
              QByteArray(R"({"migrationCompleted":false,"version":1})"));
    // The same record again adds nothing.
    EXPECT_EQ(archive.append({second}), 0);
    // A new id with otherwise identical fields also adds nothing, because duplicates are detected
    // by identity and not by id.
    EXPECT_EQ(archive.append({sameIdentity}), 0);
    ASSERT_EQ(archive.latest().size(), 1);
    EXPECT_EQ(archive.latest().first(), second);

    // A torn last line stays a line of its own.
    const QString may2024 = dir + QStringLiteral("/resets-2024-05.jsonl");
    QFile file(may2024);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // Leaves a half-written line with no line feed at the end of the May file.
    file.write("{\"torn\":");
    file.close();
    const HistoryResetRecord third = row(may + 100);
    // The append first closes the torn line with a line feed, so the new record starts on its own
    // line.
    EXPECT_EQ(archive.append({third}), 1);
    EXPECT_TRUE(contents(may2024).contains("{\"torn\":\n"));
    // read skips the unparsable torn line and returns the records in time order, the April one
    // first.
    EXPECT_EQ(ResetHistoryArchive::read(dir), (QList<HistoryResetRecord> {first, second, third}));

    // A new instance knows what the files hold.
    ResetHistoryArchive reopened(dir);
    // A fresh instance rebuilds its set of identities from the files, so neither an old record nor
    // its same-identity copy is written again.
    EXPECT_EQ(reopened.append({first, sameIdentity}), 0);
    EXPECT_EQ(reopened.latest().first(), third);
}

// Checks the identity string and the monthly-name check.
TEST(ResetHistoryArchiveTest, IdentityAndNames)
{
    HistoryResetRecord r = row(may + 0.0004, QStringLiteral("w"), 42, 0.00005);
    r.previousResetsAt.reset();
    // 0.0004 s past may disappears at millisecond precision, giving 1714521600000. The date 60 s
    // earlier shows as 1714521540000, and 42 prints as "42.0". The reset optional prints as "-",
    // and the last field is may + 18000 s, which is 1714539600000.
    EXPECT_EQ(ResetHistoryArchive::identity(r),
              QStringLiteral("codex|w|1714521600000|1714521540000|42.0|5e-05|-|1714539600000"));
    r.previousUsedPercent = 0.1 + 0.2;
    r.usedPercent = 0;
    // Percentages are printed to full round-trip precision: 0.1 + 0.2 keeps all its digits, and
    // zero is written as "0.0".
    EXPECT_TRUE(ResetHistoryArchive::identity(r).contains(QStringLiteral("|0.30000000000000004|0.0|")));
    EXPECT_TRUE(ResetHistoryArchive::isMonthlyFilename(ResetHistoryArchive::filename(Date(may))));
    // Refused are months 13 and 00, year 0000, a one-digit month and the .json extension.
    const char16_t *const refused[] = {u"resets-2024-13.jsonl", u"resets-2024-00.jsonl", u"resets-0000-01.jsonl",
                                       u"resets-2024-5.jsonl", u"resets-2024-05.json"};
    for (const char16_t *name : refused)
        EXPECT_FALSE(ResetHistoryArchive::isMonthlyFilename(QStringView(name)));
}

// Checks that a link in place of a monthly file or of the index is refused.
TEST(ResetHistoryArchiveTest, LinksAreRefused)
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    write(temp.filePath(QStringLiteral("target")), "");
    ASSERT_TRUE(
        QFile::link(temp.filePath(QStringLiteral("target")), temp.filePath(QStringLiteral("resets-2024-05.jsonl"))));
    // The constructor already scans the folder and throws symbolicLink on finding the link.
    try {
        ResetHistoryArchive archive(dir);
        FAIL();
    } catch (const HistoryStorageError &error) {
        EXPECT_EQ(error.errorCase(), HistoryStorageError::symbolicLink);
    }
    QFile::remove(temp.filePath(QStringLiteral("resets-2024-05.jsonl")));
    // With the link gone the archive opens. A link put in place of the index afterwards must be
    // caught when the archive writes.
    ResetHistoryArchive archive(dir);
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("target")),
                            temp.filePath(QStringLiteral("reset-history-index.json"))));
    // The append throws and leaves the link's empty target untouched.
    EXPECT_THROW(archive.append({row(may)}), HistoryStorageError);
    EXPECT_EQ(contents(temp.filePath(QStringLiteral("target"))), QByteArray());
}

// Checks that a damaged index is rebuilt and reported through the flag, and that read reports it
// as an error.
TEST(ResetHistoryArchiveTest, DamagedIndexIsRebuiltAndReported)
{
    // Damage cases: unparsable JSON, version 0, a negative cut-off, and 16384 bytes of spaces.
    const QByteArray damaged[]
        = {"{not json", R"({"migrationCompleted":true,"version":0})",
           R"({"deletedBefore":-5,"migrationCompleted":true,"version":1})", QByteArray(16384, ' ')};
    for (const QByteArray &bytes : damaged) {
        QTemporaryDir temp;
        const QString dir = temp.path();
        const QString index = temp.filePath(QStringLiteral("reset-history-index.json"));
        write(index, bytes);
        ResetHistoryArchive archive(dir);
        // The flag is taken once: reading it clears it.
        EXPECT_TRUE(archive.takeRecoveredDamagedIndex());
        EXPECT_FALSE(archive.takeRecoveredDamagedIndex());
        EXPECT_EQ(archive.append({row(may)}), 1);

        // Damaging the index again under an open archive is noticed on the next append, which
        // rebuilds the index with migrationCompleted false and raises the flag again.
        write(index, bytes);
        EXPECT_EQ(archive.append({row(may + 50)}), 1);
        EXPECT_TRUE(archive.takeRecoveredDamagedIndex());
        EXPECT_EQ(contents(index), QByteArray(R"({"migrationCompleted":false,"version":1})"));

        // A static read of the damaged index throws invalidCheckpoint instead of rebuilding
        // quietly.
        write(index, bytes);
        try {
            ResetHistoryArchive::read(dir);
            ADD_FAILURE() << "damage not reported";
        } catch (const HistoryStorageError &error) {
            EXPECT_EQ(error.errorCase(), HistoryStorageError::invalidCheckpoint);
        }
        // The read that follows succeeds and returns both appended rows.
        EXPECT_EQ(ResetHistoryArchive::read(dir).size(), 2);
    }
}

TEST(ResetHistoryArchiveTest, IndexOfANewerVersionIsReportedAndLeftAlone)
{
    // Rewritten as version 1 it would lose the cut-off, and deleted resets would come back.
    QTemporaryDir temp;
    const QString index = temp.filePath(QStringLiteral("reset-history-index.json"));
    const QByteArray newer = R"({"deletedBefore":1717200000000,"migrationCompleted":true,"version":2})";
    write(index, newer);
    write(temp.filePath(QStringLiteral("resets-2024-05.jsonl")), row(may).toJson() + '\n');
    // Returns true only when the operation throws a HistoryStorageError of case invalidCheckpoint.
    // Any other outcome is false.
    const auto reportsTheIndex = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const HistoryStorageError &error) {
            return error.errorCase() == HistoryStorageError::invalidCheckpoint;
        }
        return false;
    };
    // Both opening an archive and a static read refuse the version-2 index.
    EXPECT_TRUE(reportsTheIndex([&] { ResetHistoryArchive archive(temp.path()); }));
    EXPECT_TRUE(reportsTheIndex([&] { ResetHistoryArchive::read(temp.path()); }));
    // The index keeps its exact bytes, and no other file, such as a rebuilt index or a new monthly
    // file, appears.
    EXPECT_EQ(contents(index), newer);
    EXPECT_EQ(names(temp.path()),
              (QStringList {QStringLiteral("reset-history-index.json"), QStringLiteral("resets-2024-05.jsonl")}));
}

// Checks that read creates the folder and migrates the drops recorded in the usage files exactly
// once.
TEST(ResetHistoryArchiveTest, ReadMigratesUsageDropsOnce)
{
    QTemporaryDir temp;
    const QString dir = temp.filePath(QStringLiteral("History"));
    // Reading a folder that does not exist creates it with mode 0700 and returns nothing.
    EXPECT_TRUE(ResetHistoryArchive::read(dir).isEmpty());
    EXPECT_EQ(permissions(dir), 0700u);
    // With no usage files there is nothing to migrate, so the new index records the migration as
    // completed at once.
    EXPECT_EQ(contents(dir + QStringLiteral("/reset-history-index.json")),
              QByteArray(R"({"migrationCompleted":true,"version":1})"));

    // The fixture's April file holds one usage drop and one deadline change.
    QTemporaryDir second;
    ASSERT_TRUE(QFile::copy(TestSupport::dataDirectory() + QStringLiteral("/history/usage-2024-04.jsonl"),
                            second.filePath(QStringLiteral("usage-2024-04.jsonl"))));
    const QList<HistoryResetRecord> migrated = ResetHistoryArchive::read(second.path());
    // The deadline change is not turned into a reset record. Only the usage drop is migrated.
    ASSERT_EQ(migrated.size(), 1);
    EXPECT_EQ(migrated.first().id, QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-0000000000E1")));
    EXPECT_EQ(migrated.first().durationSeconds, 18000.0);
    EXPECT_EQ(ResetHistoryArchive::read(second.path()), migrated);
    // After two reads the April resets file holds exactly one line, so the second read migrated
    // nothing again.
    EXPECT_EQ(contents(second.filePath(QStringLiteral("resets-2024-04.jsonl"))).count('\n'), 1);
}

// Checks that prepareRemoval hides rows older than the cut-off at once, and that finishRemoval
// deletes them from disk later.
TEST(ResetHistoryArchiveTest, TwoPhaseRemoval)
{
    QTemporaryDir temp;
    const QString dir = temp.path();
    ResetHistoryArchive archive(dir);
    const Date cut(may + 1000);
    const HistoryResetRecord april = row(may - 500);
    // 1 ms before the cut, in another window, it must be removed. atCut, exactly on the cut, must
    // stay.
    const HistoryResetRecord early = row(may + 999.999, QStringLiteral("a"));
    const HistoryResetRecord atCut = row(may + 1000, QStringLiteral("b"));
    const HistoryResetRecord juneRow = row(june + 5);
    ASSERT_EQ(archive.append({april, early, atCut, juneRow}), 4);
    const QString juneFile = temp.filePath(QStringLiteral("resets-2024-06.jsonl"));
    QFile file(juneFile);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("not a row\n");
    file.close();
    const QByteArray juneBefore = contents(juneFile);
    const qint64 generation = ResetHistoryArchive::cleanupGeneration(dir);

    // The first phase only records the cut-off in the index and raises the cleanup generation by
    // one.
    archive.prepareRemoval(cut);
    EXPECT_EQ(ResetHistoryArchive::cleanupGeneration(dir), generation + 1);
    // read already filters by the recorded cut-off, although the April and May files still hold
    // the old rows.
    EXPECT_EQ(ResetHistoryArchive::read(dir), (QList<HistoryResetRecord> {atCut, juneRow}));
    EXPECT_TRUE(QFile::exists(temp.filePath(QStringLiteral("resets-2024-04.jsonl"))));
    // A record before the cut-off is refused on append, so a removed reset cannot come back.
    EXPECT_EQ(archive.append({row(may + 10, QStringLiteral("c"))}), 0);
    archive.prepareRemoval(Date(may)); // an earlier cut-off never moves the index back
    // The index still holds the first cut-off, (may + 1000) × 1000 = 1714522600000 ms.
    EXPECT_TRUE(contents(temp.filePath(QStringLiteral("reset-history-index.json"))).contains("1714522600000"));

    // The second phase deletes the April file and rewrites May with only the rows at or after the
    // cut. June is not rewritten.
    archive.finishRemoval(cut);
    // Three above the starting value after the two prepareRemoval calls and finishRemoval.
    EXPECT_EQ(ResetHistoryArchive::cleanupGeneration(dir), generation + 3);
    EXPECT_EQ(names(dir),
              (QStringList {QStringLiteral("reset-history-index.json"), QStringLiteral("resets-2024-05.jsonl"),
                            QStringLiteral("resets-2024-06.jsonl")}));
    // June is left byte for byte, its unparsable line included, because no row of it lies before
    // the cut.
    EXPECT_EQ(contents(juneFile), juneBefore);
    // The rewritten May file holds the one surviving row and keeps the private mode.
    EXPECT_EQ(contents(temp.filePath(QStringLiteral("resets-2024-05.jsonl"))), atCut.toJson() + '\n');
    EXPECT_EQ(permissions(temp.filePath(QStringLiteral("resets-2024-05.jsonl"))), 0600u);
    EXPECT_EQ(archive.latest().size(), 2);
}
