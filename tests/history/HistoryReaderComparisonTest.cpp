// The streaming readers against the readers they replaced (kept in
// tests/support as the reference): generated months of usage history, a
// third of their lines damaged in every way a line can be, must read exactly
// the same through every read, line by line and record by record.

#include "history/HistoryChartReader.h"
#include "history/HistoryFileReader.h"
#include "history/HistoryStorage.h"
#include "support/HistoryReferenceReader.h"
#include "support/SameRecords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <random>

namespace {

struct Window
{
    ProviderBrand provider;
    const char *id;
    const char *name;
};

const Window windows[] = {
    {ProviderBrand::claude, "five_hour", "5 小时"},
    {ProviderBrand::codex, "primary", "5 h\\/窗口"},
    {ProviderBrand::codex, "secondary", "每周"},
};

// Bytes that damage JSON in interesting ways when dropped into a line.
const char damageBytes[] = "{}[]\":,0123456789.eE-+ nultrfas\t\\/\xff";

class Generator
{
public:
    explicit Generator(unsigned seed) : m_random(seed) { }

    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }

    UsageHistoryRecord record(const Window &window, double start, double minutes, double used)
    {
        UsageHistoryRecord r;
        r.id = nextId();
        r.provider = window.provider;
        r.windowID = QString::fromUtf8(window.id);
        r.windowName = QString::fromUtf8(window.name);
        r.intervalStart = Date(start);
        r.intervalEnd = Date(start + minutes * 60);
        r.firstObservedAt = representableHistoryDate(Date(start + uniform(0, 20) + 0.125));
        r.lastObservedAt = representableHistoryDate(Date(start + minutes * 60 - uniform(0, 20)));
        r.peakUsedPercent = used;
        r.lastUsedPercent = std::max(0.0, used - uniform(0, 3));
        if (chance(0.9))
            r.peakObservedAt = r.lastObservedAt;
        if (chance(0.9))
            r.resetsAt = Date(start + 18000);
        if (chance(0.9))
            r.durationSeconds = 18000;
        r.sampleCount = static_cast<qint64>(minutes);
        r.intervalMinutes = static_cast<qint64>(minutes);
        if (chance(0.05)) {
            HistoryResetEvent event;
            event.id = nextId();
            event.kind = static_cast<HistoryResetEvent::Kind>(uniform(0, 2));
            event.observedAt = r.lastObservedAt;
            event.previousObservedAt = r.firstObservedAt.addingSeconds(-30);
            event.previousUsedPercent = 90;
            event.usedPercent = used;
            if (chance(0.5))
                event.resetsAt = Date(start + 36000);
            r.resetEvents.append(event);
        }
        return r;
    }

    // One line, damaged or not; some damage leaves a line that still decodes.
    QByteArray line(const UsageHistoryRecord &record)
    {
        QByteArray json = record.toJson();
        if (!chance(0.35))
            return json;
        switch (uniform(0, 14)) {
        case 0: // truncated
            return json.left(uniform(0, static_cast<int>(json.size()) - 1));
        case 1: // a byte dropped
            return json.remove(uniform(0, static_cast<int>(json.size()) - 1), 1);
        case 2: // a byte put in
            return json.insert(uniform(0, static_cast<int>(json.size())),
                               damageBytes[uniform(0, static_cast<int>(sizeof damageBytes) - 2)]);
        case 3: // a byte replaced
            json[uniform(0, static_cast<int>(json.size()) - 1)]
                = damageBytes[uniform(0, static_cast<int>(sizeof damageBytes) - 2)];
            return json;
        case 4: { // a member again further on, with another value (the last one counts)
            static const char *const keys[] = {"intervalStart",   "intervalEnd", "windowID", "resetEvents",
                                               "peakUsedPercent", "sampleCount", "provider", "id"};
            static const char *const values[] = {"0",
                                                 "1",
                                                 "-1",
                                                 "null",
                                                 "\"x\"",
                                                 "[]",
                                                 "{}",
                                                 "true",
                                                 "99.5",
                                                 "\"codex\"",
                                                 "\"0A0B0C0D-0E0F-4011-8213-141516171819\""};
            const QByteArray member = QByteArray(",\"") + keys[uniform(0, 7)] + "\":" + values[uniform(0, 10)];
            return json.insert(json.size() - 1, member);
        }
        case 5: { // a false interval early in the line, the true one repeated at its end
            const bool end = chance(0.5);
            const char *const key = end ? "\"intervalEnd\":" : "\"intervalStart\":";
            const Date value = end ? record.intervalEnd : record.intervalStart;
            const QByteArray text = QByteArray::number(value.millisecondsSince1970(), 'f', 0);
            const double shift = uniform(-40, 40) * 86400000.0;
            json.replace(key + text, key + QByteArray::number(value.millisecondsSince1970() + shift, 'f', 0));
            return json.insert(json.size() - 1, "," + (key + text));
        }
        case 6: // spaces between the tokens
            json.replace(",\"", ", \"");
            return chance(0.5) ? json.replace("\":", "\" : ") : json;
        case 7: { // a value of another kind, an edge of the number grammar or any decimal text
            static const char *const values[] = {"null",  "-0",
                                                 "1e400", "1e-400",
                                                 "3.0",   "1.5",
                                                 "03",    "3.",
                                                 ".5",    "1E+1",
                                                 "-1",    "true",
                                                 "\"1\"", "[1]",
                                                 "9e15",  "8.64e15",
                                                 "1e19",  "12345678901234567890123",
                                                 "0.1e1", "100.0000000000000001"};
            static const char *const keys[] = {"\"sampleCount\":",     "\"peakUsedPercent\":", "\"lastUsedPercent\":",
                                               "\"intervalMinutes\":", "\"firstObservedAt\":", "\"schemaVersion\":",
                                               "\"durationSeconds\":", "\"resetsAt\":",        "\"peakObservedAt\":"};
            const QByteArray key = keys[uniform(0, 8)];
            const qsizetype at = json.indexOf(key);
            if (at < 0)
                return json;
            const qsizetype from = at + key.size();
            qsizetype to = from;
            while (to < json.size() && json[to] != ',' && json[to] != '}')
                ++to;
            return json.replace(from, to - from, chance(0.5) ? QByteArray(values[uniform(0, 19)]) : decimal());
        }
        case 8: // escapes in a text value
            return json.replace("\"primary\"", chance(0.5) ? "\"pri\\u006dary\"" : "\"pri\\u0000mary\\t\"");
        case 9: // text that is not UTF-8, or a lone surrogate
            return json.replace("\"five_hour\"", chance(0.5) ? "\"five\xc3_hour\"" : "\"five\\ud800_hour\"");
        case 10: // an unknown member with nested values
            return json.insert(1, "\"extra\":{\"a\":[1,{\"b\\u0041\":null},\"\\/\"],\"c\":-2.5e-3},");
        case 11: // members in another order
            return json.replace("{\"durationSeconds\":", "{\"zz\":0,\"durationSeconds\":");
        case 12: // an event of an unknown kind, or one missing a member
            return json.replace("\"resetEvents\":[]",
                                chance(0.5) ? "\"resetEvents\":[{\"id\":\"0A0B0C0D-0E0F-4011-8213-141516171819\","
                                              "\"kind\":\"Reset\",\"observedAt\":1,\"previousObservedAt\":0,"
                                              "\"previousUsedPercent\":1,\"usedPercent\":0}]"
                                            : "\"resetEvents\":[ ]");
        case 13: // a record the validity rule drops
            return json.replace("\"schemaVersion\":1", "\"schemaVersion\":2");
        default: // a line of something else
            return chance(0.5) ? QByteArray("   ") : QByteArray("[1,2]");
        }
    }

    // Decimal text of any length, fraction and exponent.
    QByteArray decimal()
    {
        QByteArray text = chance(0.2) ? "-" : "";
        const int whole = uniform(0, 20);
        text += whole == 0 ? '0' : static_cast<char>('1' + uniform(0, 8));
        for (int i = 1; i < whole; ++i)
            text += static_cast<char>('0' + uniform(0, 9));
        if (whole == 0 || chance(0.6)) {
            text += '.';
            for (int i = uniform(1, 20); i > 0; --i)
                text += static_cast<char>('0' + uniform(0, 9));
        }
        if (chance(0.4))
            text += "e" + QByteArray::number(uniform(-30, 30));
        return text;
    }

    QUuid nextId()
    {
        std::uniform_int_distribution<quint32> word;
        QUuid id(word(m_random), static_cast<ushort>(word(m_random)),
                 static_cast<ushort>(0x4000 | (word(m_random) & 0x0FFF)),
                 static_cast<uchar>(0x80 | (word(m_random) & 0x3F)), static_cast<uchar>(word(m_random)),
                 static_cast<uchar>(word(m_random)), static_cast<uchar>(word(m_random)),
                 static_cast<uchar>(word(m_random)), static_cast<uchar>(word(m_random)),
                 static_cast<uchar>(word(m_random)), static_cast<uchar>(word(m_random)));
        return id;
    }

private:
    std::mt19937 m_random;
};

// Lines with escaped member names went to QJsonDocument in the old reader,
// which took a looser grammar; the byte reader reads them itself now, so they
// cannot be compared and the damage is drawn again.
bool oldByteReaderTakes(const QByteArray &line)
{
    HistoryReference::DecodePath path = HistoryReference::DecodePath::bytes;
    try {
        HistoryReference::decodeUsageRecord(line, &path);
    } catch (const HistoryDecodingError &) {
    }
    return path == HistoryReference::DecodePath::bytes;
}

struct History
{
    QTemporaryDir dir;
    QList<QByteArray> lines; // every line written, for the line-by-line comparison
    Date first;
    Date last;
};

// Three months, from the start of the month three months before the current
// one: quarter-hour records with runs of one-minute ones, the windows
// interleaved, usage climbing and dropping, repeated ids near and far, lines
// out of order, over-long lines and a last line without its line feed.
void generate(History &history, unsigned seed)
{
    Generator g(seed);
    const Date now = Date::now();
    int year = 0;
    int month = 0;
    HistoryStorage::yearAndMonth(now, &year, &month);
    month -= 3;
    if (month < 1) {
        month += 12;
        --year;
    }
    history.first = HistoryStorage::firstInstantOfMonth(year, month);
    double t = history.first.secondsSince1970();
    QList<UsageHistoryRecord> written;
    for (int m = 0; m < 3; ++m) {
        int y = year;
        int mo = month + m;
        if (mo > 12) {
            mo -= 12;
            ++y;
        }
        const Date nextMonth = HistoryStorage::firstInstantOfMonth(mo == 12 ? y + 1 : y, mo == 12 ? 1 : mo + 1);
        QByteArray bytes;
        double used = 0;
        while (t < nextMonth.secondsSince1970()) {
            const double minutes = g.chance(0.2) ? 1 : 15;
            used = g.chance(0.03) ? g.uniform(0, 5) : std::min(100.0, used + g.uniform(0, 4));
            for (const Window &window : windows) {
                UsageHistoryRecord r = g.record(window, t, minutes, used);
                if (!written.isEmpty() && g.chance(0.02))
                    r.id = written[g.uniform(std::max(0, static_cast<int>(written.size()) - 400),
                                             static_cast<int>(written.size()) - 1)]
                               .id;
                written.append(r);
                // Now and then a line of an earlier record, out of order.
                const UsageHistoryRecord &source
                    = g.chance(0.01) ? written[g.uniform(0, static_cast<int>(written.size()) - 1)] : r;
                QByteArray line;
                do
                    line = g.line(source);
                while (!oldByteReaderTakes(line));
                history.lines.append(line);
                bytes += line + '\n';
            }
            t += minutes * 60 * (g.chance(0.4) ? g.uniform(2, 40) : 1);
        }
        if (m == 1) {
            bytes += QByteArray(140000, ' ') + '\n'; // over the line limit
            bytes += history.lines.last() + '\n';
        }
        if (m == 2)
            bytes += history.lines.first(); // no final line feed
        QFile file(history.dir.filePath(HistoryStorage::filename(Date(nextMonth.secondsSince1970() - 1))));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    history.last = Date(t);
}

using TestSupport::sameRecords;

class HistoryReaderComparisonTest : public ::testing::TestWithParam<unsigned>
{
protected:
    void SetUp() override { generate(history, GetParam()); }

    History history;
};

} // namespace

TEST_P(HistoryReaderComparisonTest, EveryLineDecodesOrFailsAsBefore)
{
    int refused = 0;
    for (const QByteArray &line : std::as_const(history.lines)) {
        std::optional<UsageHistoryRecord> before;
        std::optional<UsageHistoryRecord> after;
        try {
            before = HistoryReference::decodeUsageRecord(line);
        } catch (const HistoryDecodingError &) {
        }
        try {
            after = UsageHistoryRecord::fromJson(line);
        } catch (const HistoryDecodingError &) {
        }
        ASSERT_EQ(before.has_value(), after.has_value()) << line.constData();
        if (before) {
            ASSERT_TRUE(sameRecords({*before}, {*after})) << line.constData();
        } else {
            ++refused;
        }
    }
    // The damage must have reached both sides of the question.
    EXPECT_GT(refused, history.lines.size() / 10);
    EXPECT_LT(refused, history.lines.size() / 2);
}

TEST_P(HistoryReaderComparisonTest, FilesStreamAndWalkAsBefore)
{
    const QString folder = history.dir.path();
    for (const QString &path : HistoryFileReader::historyFiles(folder)) {
        QList<UsageHistoryRecord> before;
        QList<UsageHistoryRecord> after;
        HistoryReference::streamRecords(path, [&](UsageHistoryRecord &&r) { before.append(r); });
        HistoryFileReader::streamRecords(path, [&](UsageHistoryRecord &&r) { after.append(r); });
        EXPECT_TRUE(sameRecords(before, after)) << path.toStdString();
    }
    QList<UsageHistoryRecord> before;
    QList<UsageHistoryRecord> after;
    HistoryReference::forEachArchivedRecord(folder, [&](UsageHistoryRecord &&r) { before.append(r); });
    HistoryFileReader::forEachArchivedRecord(folder, [&](UsageHistoryRecord &&r) { after.append(r); });
    EXPECT_TRUE(sameRecords(before, after));
    EXPECT_GT(before.size(), 1000);
}

TEST_P(HistoryReaderComparisonTest, RangeAndChartReadsAsBefore)
{
    const QString folder = history.dir.path();
    const double first = history.first.secondsSince1970();
    const double last = history.last.secondsSince1970();
    const double span = last - first;
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<Date, Date> ranges[] = {
        {Date(first), Date(last)},
        {Date(first + span * 0.4), Date(first + span * 0.45)}, // a few days inside one month
        {Date(first + span * 0.3), Date(first + span * 0.7)}, // across a month's end
        {Date(first + 15 * 60), Date(first + 15 * 60)}, // one instant on record bounds
        {Date(first + span * 0.5), Date(first + span * 0.5 + 7 * 86400)},
        {Date(first - 86400), Date(first + 1)},
        {Date(-1), Date(last)},
        {Date(first), Date(inf)},
    };
    const HistoryCalendar calendars[]
        = {HistoryCalendar(QTimeZone::utc(), Qt::Monday), HistoryCalendar(QTimeZone("Europe/Berlin"), Qt::Sunday)};
    const std::optional<double> widths[]
        = {std::nullopt, 0.0,     -1.0,    std::numeric_limits<double>::quiet_NaN(), 60.0, 900.0, 3600.0,
           21600.0,      86400.0, 604800.0};
    for (const auto &[start, end] : ranges) {
        const QList<UsageHistoryRecord> before = HistoryReference::read(folder, start, end);
        EXPECT_TRUE(sameRecords(before, HistoryFileReader::read(folder, start, end))) << start.secondsSince1970();

        QList<UsageHistoryRecord> streamed;
        HistoryFileReader::forEachInRange(folder, start, end, [&](UsageHistoryRecord &r) { streamed.append(r); });
        std::stable_sort(streamed.begin(), streamed.end(), HistoryFileReader::recordOrder);
        EXPECT_TRUE(sameRecords(before, streamed)) << start.secondsSince1970();

        for (const HistoryCalendar &calendar : calendars) {
            for (const auto &width : widths) {
                EXPECT_TRUE(sameRecords(HistoryReference::readForChart(folder, start, end, width, calendar),
                                        HistoryChartReader::readForChart(folder, start, end, width, calendar)))
                    << start.secondsSince1970() << " " << width.value_or(-2);
            }
        }
    }
}

TEST(HistoryReaderComparisonTest, NumbersConvertAsBefore)
{
    // Digits of every count around the ones a double holds exactly, with and without fractions and exponents.
    Generator g(7);
    UsageHistoryRecord record = g.record(windows[0], 1700000000.0, 15, 10);
    record.durationSeconds = 1;
    const QByteArray line = record.toJson();
    ASSERT_TRUE(line.startsWith("{\"durationSeconds\":1,"));
    for (int i = 0; i < 50000; ++i) {
        const QByteArray text = g.decimal();
        QByteArray changed = line;
        changed.replace(0, static_cast<qsizetype>(std::strlen("{\"durationSeconds\":1")),
                        "{\"durationSeconds\":" + text);
        std::optional<double> before;
        std::optional<double> after;
        try {
            before = HistoryReference::decodeUsageRecord(changed).durationSeconds.value();
        } catch (const HistoryDecodingError &) {
        }
        try {
            after = UsageHistoryRecord::fromJson(changed).durationSeconds.value();
        } catch (const HistoryDecodingError &) {
        }
        ASSERT_EQ(before.has_value(), after.has_value()) << text.constData();
        if (before) {
            ASSERT_EQ(std::bit_cast<quint64>(*before), std::bit_cast<quint64>(*after)) << text.constData();
        }
    }
}

TEST(HistoryReaderComparisonTest, IdsRepeatedNearAndFarAsBefore)
{
    // One window whose records each stand alone (each with a usage drop), their
    // ids drawn again and again from a small pool: what the chart fold takes
    // shows exactly which ids its last-128 window remembered.
    Generator g(11);
    QTemporaryDir dir;
    QList<QUuid> pool;
    for (int i = 0; i < 300; ++i)
        pool.append(g.nextId());
    const Date month = HistoryStorage::monthStart(Date::now());
    QByteArray bytes;
    for (int i = 0; i < 20000; ++i) {
        UsageHistoryRecord r = g.record(windows[1], month.secondsSince1970() + i * 60.0, 1, 50);
        r.id = pool[g.uniform(0, g.chance(0.5) ? 140 : 299)];
        HistoryResetEvent drop;
        drop.id = g.nextId();
        drop.observedAt = r.lastObservedAt;
        drop.previousObservedAt = r.firstObservedAt;
        drop.previousUsedPercent = 90;
        drop.usedPercent = 50;
        r.resetEvents = {drop};
        bytes += r.toJson() + '\n';
    }
    QFile file(dir.filePath(HistoryStorage::filename(month)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const HistoryCalendar utc(QTimeZone::utc(), Qt::Monday);
    const Date end = month.addingSeconds(20000 * 60.0);
    const auto before = HistoryReference::readForChart(dir.path(), month, end, 60.0, utc);
    EXPECT_TRUE(sameRecords(before, HistoryChartReader::readForChart(dir.path(), month, end, 60.0, utc)));
    EXPECT_GT(before.size(), 1000);
    EXPECT_LT(before.size(), 19000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, HistoryReaderComparisonTest, ::testing::Values(1u, 2u, 3u),
                         [](const ::testing::TestParamInfo<unsigned> &seed) {
                             return "seed" + std::to_string(seed.param);
                         });
