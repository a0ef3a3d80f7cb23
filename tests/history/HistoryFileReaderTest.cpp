/*
 * Tests the reader of the monthly JSONL history files in four areas: which files a folder listing
 * picks up, how each file streams line by line past damaged lines, how range reads merge months,
 * and how records sort. A range read keeps the first record of each id in file order and sorts the
 * result, while streaming and the archive walk pass repeats through. Further tests pin the
 * line-length limit, refuse a symbolic link and check that a repeated interval member decides
 * where a line lies. Records are shown as the last two hex digits of their id, a slash and the
 * window, so the expectations stay short.
 */
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// The shared test data directory joined with the history subfolder; the fixture month files are
// read from there.
QString fixture()
{
    return TestSupport::dataDirectory() + QStringLiteral("/history");
}

QString idText(const UsageHistoryRecord &record)
{
    // Only the last two upper-case hex digits of the id are kept, so ids in one test must differ
    // there. For example, id …000B with window "a" gives "0B/a".
    return record.id.toString(QUuid::WithoutBraces).toUpper().right(2) + u'/' + record.windowID;
}

QStringList ids(const QList<UsageHistoryRecord> &records)
{
    QStringList result;
    for (const UsageHistoryRecord &record : records)
        result.append(idText(record));
    return result;
}

// Builds a minimal record of 900 seconds, matching its 15 interval minutes, observed one second
// after it starts, at 1 percent from one sample. For example, a start of 60 gives an interval from
// 60 to 960.
UsageHistoryRecord record(const QString &id, double startSeconds, ProviderBrand provider, const QString &window)
{
    UsageHistoryRecord r;
    r.id = QUuid::fromString(id);
    r.provider = provider;
    r.windowID = window;
    r.intervalStart = Date(startSeconds);
    r.intervalEnd = Date(startSeconds + 900);
    r.firstObservedAt = r.lastObservedAt = Date(startSeconds + 1);
    r.peakUsedPercent = r.lastUsedPercent = 1;
    r.sampleCount = 1;
    r.intervalMinutes = 15;
    return r;
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A failed ASSERT here returns only from this helper, not from the calling test; the file
    // closes and flushes when `file` goes out of scope.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(HistoryFileReaderTest, ListingTakesOnlyRegularMonthlyFilesInMonthOrder)
{
    QTemporaryDir temp;
    write(temp.filePath(QStringLiteral("usage-2025-01.jsonl")), "");
    write(temp.filePath(QStringLiteral("usage-2024-11.jsonl")), "");
    write(temp.filePath(QStringLiteral("usage-2024-12.jsonl")), "");
    // A hidden rewrite file for a listed month must not be listed.
    write(temp.filePath(QStringLiteral(".usage-2024-12.jsonl.X.rewrite")), "");
    // A directory under a monthly name is not a regular file and must be left out.
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("usage-2024-10.jsonl")));
    // A link named for an earlier month must be left out as well, even though its target is a
    // listed file.
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("usage-2024-11.jsonl")),
                            temp.filePath(QStringLiteral("usage-2024-09.jsonl"))));
    QStringList names;
    for (const QString &path : HistoryFileReader::historyFiles(temp.path()))
        names.append(QFileInfo(path).fileName());
    // The files come back in month order, not in the order they were created.
    EXPECT_EQ(names,
              (QStringList {QStringLiteral("usage-2024-11.jsonl"), QStringLiteral("usage-2024-12.jsonl"),
                            QStringLiteral("usage-2025-01.jsonl")}));
    // A folder that does not exist lists as empty rather than throwing.
    EXPECT_TRUE(HistoryFileReader::historyFiles(temp.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(HistoryFileReaderTest, DamagedLinesAreSkippedAndTheFirstOfEachIdWins)
{
    // The fixture's May file holds blank lines, a truncated object, an
    // invalid record, a repeated id and a last line without its line feed.
    QList<UsageHistoryRecord> streamed;
    HistoryFileReader::streamRecords(fixture() + QStringLiteral("/usage-2024-05.jsonl"),
                                     [&](const UsageHistoryRecord &r) { streamed.append(r); });
    // Streaming one file does not drop repeats: id 01 comes back twice, in file order.
    EXPECT_EQ(ids(streamed),
              (QStringList {u"01/primary"_qs, u"02/primary"_qs, u"03/a"_qs, u"01/primary"_qs, u"05/b"_qs}));

    // fileMonth gives the first instant of the month named in the file name, so the range runs
    // from the start of April to the start of June.
    const Date start = HistoryStorage::fileMonth(u"usage-2024-04.jsonl").value();
    const Date end = HistoryStorage::fileMonth(u"usage-2024-06.jsonl").value();
    const QList<UsageHistoryRecord> range = HistoryFileReader::read(fixture(), start, end);
    // April's record with id 01 comes first in file order and wins over May's two;
    // at equal starts "dup" sorts before "primary".
    EXPECT_EQ(ids(range), (QStringList {u"01/dup"_qs, u"07/primary"_qs, u"02/primary"_qs, u"03/a"_qs, u"05/b"_qs}));

    int walked = 0;
    HistoryFileReader::forEachArchivedRecord(fixture(), [&](const UsageHistoryRecord &) { ++walked; });
    // The archive walk also keeps repeated ids, so its count includes both May records with id 01.
    EXPECT_EQ(walked, 7);

    // Closed bounds: a record ending exactly at the start is read.
    const Date mayRecordEnd = Date(1714521600.0 + 900.0);
    // A range of a single instant still meets the records whose end lies on that instant.
    EXPECT_EQ(ids(HistoryFileReader::read(fixture(), mayRecordEnd, mayRecordEnd)).size(), 3);
    // Neither of these bounds yields any record; the read returns an empty list rather than
    // throwing.
    EXPECT_TRUE(HistoryFileReader::read(fixture(), Date(-1), end).isEmpty());
    EXPECT_TRUE(HistoryFileReader::read(fixture(), start, Date(253402300800.0)).isEmpty());
}

TEST(HistoryFileReaderTest, LineLimitAcrossChunks)
{
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("usage-2024-05.jsonl"));
    const UsageHistoryRecord base
        = record(u"00000000-0000-4000-8000-000000000001"_qs, 1714521600, ProviderBrand::codex, u"w"_qs);
    // Pad a valid record with spaces inside the object up to an exact length.
    const auto padded = [&](qsizetype length, const QString &id) {
        UsageHistoryRecord r = base;
        r.id = QUuid::fromString(id);
        QByteArray json = r.toJson();
        // The padding goes in right after the opening brace, so the JSON stays valid. This needs
        // `length` to be at least the size of the unpadded record.
        json.insert(1, QByteArray(length - json.size(), ' '));
        return json;
    };
    QByteArray bytes = QByteArray(70000, 'x') + '\n'; // not JSON, spans two chunks
    // A line of exactly 131072 bytes, not counting its line feed, is still read.
    bytes += padded(131072, u"00000000-0000-4000-8000-000000000002"_qs) + '\n';
    // One byte more and the line is skipped whole; reading picks up at the next line.
    bytes += padded(131073, u"00000000-0000-4000-8000-000000000003"_qs) + '\n';
    bytes += base.toJson() + '\n';
    write(path, bytes);
    QStringList seen;
    HistoryFileReader::streamRecords(path, [&](const UsageHistoryRecord &r) { seen.append(idText(r)); });
    // Only the 131072-byte record and the plain one remain; the non-JSON line and the over-long
    // line give nothing.
    EXPECT_EQ(seen, (QStringList {u"02/w"_qs, u"01/w"_qs}));
}

TEST(HistoryFileReaderTest, RecordOrder)
{
    QList<UsageHistoryRecord> records {
        record(u"00000000-0000-4000-8000-00000000000B"_qs, 60, ProviderBrand::codex, u"a"_qs),
        record(u"00000000-0000-4000-8000-00000000000A"_qs, 60, ProviderBrand::codex, u"a"_qs),
        record(u"00000000-0000-4000-8000-000000000001"_qs, 60, ProviderBrand::claude, u"z"_qs),
        record(u"00000000-0000-4000-8000-000000000002"_qs, 0, ProviderBrand::codex, u"z"_qs),
        record(u"00000000-0000-4000-8000-000000000003"_qs, 60, ProviderBrand::codex, u"0"_qs),
    };
    std::stable_sort(records.begin(), records.end(), HistoryFileReader::recordOrder);
    // The order is by start, then provider, then window id, then id: 02 starts at 0 and comes
    // first, claude's 01 comes before the codex window "0" even though its window "z" sorts later,
    // and 0A comes before 0B although the input had them the other way round.
    EXPECT_EQ(ids(records), (QStringList {u"02/z"_qs, u"01/z"_qs, u"03/0"_qs, u"0A/a"_qs, u"0B/a"_qs}));
}

TEST(HistoryFileReaderTest, LinkInPlaceOfAFileIsRefused)
{
    QTemporaryDir temp;
    write(temp.filePath(QStringLiteral("real")), "");
    const QString link = temp.filePath(QStringLiteral("usage-2024-05.jsonl"));
    ASSERT_TRUE(QFile::link(temp.filePath(QStringLiteral("real")), link));
    try {
        // The link's target is an empty regular file, so only the link check can make this call
        // fail. Errors of any other type propagate and fail the test.
        HistoryFileReader::streamRecords(link, [](const UsageHistoryRecord &) {});
        FAIL() << "a link was read";
    } catch (const HistoryStorageError &error) {
        EXPECT_EQ(error.errorCase(), HistoryStorageError::symbolicLink);
    }
}

TEST(HistoryFileReaderTest, ALineIsPlacedByItsLastIntervalHoweverItIsSpelled)
{
    // The range read passes over lines outside the range before decoding
    // them whole; a member repeated later in the line, under its plain or
    // escaped name, still decides where the record lies.
    QTemporaryDir temp;
    const double may = 1714521600.0;
    // A record of 01:00 to 01:15 whose line gives a false value first and the true one last, under `name`.
    const auto line = [&](int n, const QByteArray &member, const QByteArray &falseValue, const QByteArray &name) {
        // Each record runs from 3600 to 4500 seconds after `may`; `n` sets the last digit of its
        // id.
        const UsageHistoryRecord r = record(QStringLiteral("00000000-0000-4000-8000-00000000000%1").arg(n), may + 3600,
                                            ProviderBrand::codex, u"w"_qs);
        const Date trueValue = member == "intervalEnd" ? r.intervalEnd : r.intervalStart;
        // The true value in milliseconds, written the way toJson writes it; the replace on the
        // next line finds the member only if the text matches.
        const QByteArray text = QByteArray::number(trueValue.millisecondsSince1970(), 'f', 0);
        QByteArray json = r.toJson();
        json.replace("\"" + member + "\":" + text, "\"" + member + "\":" + falseValue);
        // The true value goes in just before the closing brace, under `name`, so it is the last
        // occurrence in the line.
        return json.insert(json.size() - 1, ",\"" + name + "\":" + text) + '\n';
    };
    const QByteArray later = QByteArray::number((may + 40 * 86400) * 1000, 'f', 0);
    // A false start 40 days later comes first, and the true start follows under an escaped
    // spelling of the same member.
    QByteArray bytes = line(1, "intervalStart", later, "interval\\u0053tart");
    bytes += line(2, "intervalEnd", "1", "intervalEnd");
    bytes += line(3, "intervalEnd", "1", "interval\\u0045nd");
    // Here the true value goes under a different member, so the end stays at 1 millisecond and the
    // record lies before the range.
    bytes += line(4, "intervalEnd", "1", "intervalMinutes"); // truly outside
    write(temp.filePath(QStringLiteral("usage-2024-05.jsonl")), bytes);
    // The range runs from 3000 to 7200 seconds after `may` and overlaps the 3600 to 4500 interval
    // of each record whose true bounds are read.
    const auto range = HistoryFileReader::read(temp.path(), Date(may + 3000), Date(may + 7200));
    EXPECT_EQ(ids(range), (QStringList {u"01/w"_qs, u"02/w"_qs, u"03/w"_qs}));
}
