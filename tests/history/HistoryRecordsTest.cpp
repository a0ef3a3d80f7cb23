/*
 * Exercises the history record codec, which turns one JSON line into a UsageHistoryRecord or
 * HistoryResetRecord and writes it back, together with the validity rule and the enum helpers.
 * Most tests start from sampleLine and change it, either by replacing exact substrings or by
 * rebuilding the object with withMember. They then check whether fromJson throws
 * HistoryDecodingError, whether toJson throws HistoryEncodingError, and whether the bytes written
 * match the bytes read. The strict line reader is also compared with
 * HistoryReference::usageRecordFromObject, a decoder built on QJsonDocument, so both must agree on
 * every line that both accept.
 */
#include "history/HistoryRecords.h"
#include "support/HistoryReferenceReader.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>
#include <limits>

namespace {

// Keys are sorted and the text is compact, exactly as toJson writes it, so
// UsageRecordRewritesBitForBit can compare bytes. Other tests replace exact pieces of this text,
// such as the firstObservedAt number, "\"sampleCount\":3", the event kind and the windowName
// member. Editing the line must keep those pieces or the replacements silently do nothing.
const char *const sampleLine
    = R"({"durationSeconds":18000,"firstObservedAt":1718000000123.4568,"id":"6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F",)"
      R"("intervalEnd":1718000900000,"intervalMinutes":15,"intervalStart":1718000000000,)"
      R"("lastObservedAt":1718000600000.25,"lastUsedPercent":12.5,"peakObservedAt":1718000300000.1,)"
      R"("peakUsedPercent":33.333333333333336,"provider":"codex","resetEvents":[{"id":"0A0B0C0D-0E0F-4011-8213-141516171819",)"
      R"("kind":"usageDrop","observedAt":1718000300000.1,"previousObservedAt":1718000100000.9,)"
      R"("previousResetsAt":1718000200000,"previousUsedPercent":90,"resetsAt":1718018300000.7,"usedPercent":1.1}],)"
      R"("resetsAt":1718018300000.7,"sampleCount":3,"schemaVersion":1,"windowID":"primary","windowName":"5 h\/窗口"})";

UsageHistoryRecord sampleRecord()
{
    return UsageHistoryRecord::fromJson(QByteArrayView(sampleLine));
}

// An undefined value removes the key and any other value sets it. The object is then written again
// by QJsonDocument, so number spelling may differ from sampleLine. Callers therefore check only
// whether decoding succeeds.
QByteArray withMember(const char *line, const QString &key, const QJsonValue &value)
{
    QJsonObject object = QJsonDocument::fromJson(line).object();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

// The sample decodes, and writing it again reproduces the original bytes, including fractional
// milliseconds and the escaped slash, which decodes to a plain "/".
TEST(HistoryRecordsTest, UsageRecordRewritesBitForBit)
{
    const UsageHistoryRecord record = sampleRecord();
    EXPECT_EQ(record.toJson(), QByteArray(sampleLine));
    EXPECT_EQ(record.windowName, QStringLiteral("5 h/窗口"));
    EXPECT_EQ(record.firstObservedAt.millisecondsSince1970(), 1718000000123.4568);
    EXPECT_EQ(UsageHistoryRecord::fromJson(record.toJson()), record);

    // A cleared optional member is left out of the output rather than written as null. An empty
    // resetEvents is still written as [], which matches the decoder's demand that resetEvents be
    // present.
    UsageHistoryRecord bare = record;
    bare.resetEvents.clear();
    bare.peakObservedAt.reset();
    bare.resetsAt.reset();
    bare.durationSeconds.reset();
    const QByteArray json = bare.toJson();
    EXPECT_TRUE(json.contains("\"resetEvents\":[]"));
    EXPECT_FALSE(json.contains("peakObservedAt"));
    EXPECT_FALSE(json.contains("durationSeconds"));
    EXPECT_EQ(UsageHistoryRecord::fromJson(json), bare);
}

TEST(HistoryRecordsTest, DatesSurviveWritesAndRewrites)
{
    // A date made representable comes back as the same double, every line
    // this program wrote is rewritten byte for byte, and whole or thousandth
    // milliseconds from elsewhere keep their text.
    UsageHistoryRecord record = sampleRecord();
    // The loop steps by 7.919137 * (i % 97) seconds, and nextafter toward 3e9 then adds one ulp,
    // so most values are not round and need adjusting to survive a write.
    double seconds = 1718000000.0;
    for (int i = 0; i < 20000; ++i) {
        seconds = std::nextafter(seconds + 7.919137 * (i % 97), 3e9);
        // representableHistoryDate may move the date, but by at most a microsecond, which is what
        // the next assertion allows.
        record.firstObservedAt = representableHistoryDate(Date(seconds));
        ASSERT_LE(std::fabs(record.firstObservedAt.secondsSince1970() - seconds), 1e-6);
        const QByteArray written = record.toJson();
        const UsageHistoryRecord back = UsageHistoryRecord::fromJson(written);
        // After one adjustment, decoding returns the identical double, and writing again yields
        // the same bytes, so a rewrite never drifts.
        ASSERT_EQ(back.firstObservedAt, record.firstObservedAt);
        ASSERT_EQ(back.toJson(), written);

        // Even i adds .125 and is printed with 3 decimals, and odd i is printed whole. For
        // example, i = 0 gives "1718000000000.125" and i = 1 gives "1718000001013".
        const double milliseconds = 1718000000000.0 + 1013.0 * i + (i % 2 ? 0.0 : 0.125);
        QByteArray line(sampleLine);
        const QByteArray text = QByteArray::number(milliseconds, 'f', i % 2 ? 0 : 3);
        line.replace("1718000000123.4568", text);
        // The trailing comma in the expected text proves the number was written with exactly that
        // spelling, neither extended nor shortened.
        ASSERT_TRUE(UsageHistoryRecord::fromJson(line).toJson().contains("\"firstObservedAt\":" + text + ","))
            << text.constData();
    }
}

// The expected text at the next assertion shows how each kind of value is written. Date(604800.0)
// is given in seconds and appears as 604800000 milliseconds, 80.0 appears as 80, the lowercase
// UUID appears uppercase, and the std::nullopt member is omitted.
TEST(HistoryRecordsTest, ResetRecordRoundTripAndKeyOrder)
{
    HistoryResetRecord record {QUuid::fromString(QStringLiteral("0a0b0c0d-0e0f-4011-8213-141516171819")),
                               1,
                               ProviderBrand::claude,
                               QStringLiteral("weekly"),
                               QStringLiteral("Weekly"),
                               Date::fromMilliseconds(2000.5),
                               Date::fromMilliseconds(1000.25),
                               80.0,
                               0.0,
                               std::nullopt,
                               Date(604800.0),
                               604800.0};
    const QByteArray json = record.toJson();
    EXPECT_EQ(json,
              QByteArray(R"({"durationSeconds":604800,"id":"0A0B0C0D-0E0F-4011-8213-141516171819",)"
                         R"("observedAt":2000.5,"previousObservedAt":1000.25,"previousUsedPercent":80,)"
                         R"("provider":"claude","resetsAt":604800000,"schemaVersion":1,"usedPercent":0,)"
                         R"("windowID":"weekly","windowName":"Weekly"})"));
    EXPECT_EQ(HistoryResetRecord::fromJson(json), record);
}

TEST(HistoryRecordsTest, StrictDecodingRefusesEveryBadForm)
{
    // Each case sets or removes one member of the sample through withMember and states whether the
    // strict decoder must accept the result.
    struct Case
    {
        const char *what;
        QString key;
        QJsonValue value;
        bool decodes;
    } cases[] = {
        {"unknown key ignored", QStringLiteral("extra"), 1, true},
        {"peakObservedAt may be missing", QStringLiteral("peakObservedAt"), QJsonValue::Undefined, true},
        {"null optional is absent", QStringLiteral("resetsAt"), QJsonValue::Null, true},
        {"integral double as integer", QStringLiteral("sampleCount"), 3.0, true},
        {"resetEvents missing", QStringLiteral("resetEvents"), QJsonValue::Undefined, false},
        {"required null", QStringLiteral("windowID"), QJsonValue::Null, false},
        {"capital provider", QStringLiteral("provider"), QStringLiteral("Codex"), false},
        {"unknown provider", QStringLiteral("provider"), QStringLiteral("gemini"), false},
        {"string as number", QStringLiteral("peakUsedPercent"), QStringLiteral("12"), false},
        {"bool as number", QStringLiteral("lastUsedPercent"), true, false},
        {"non-integral integer", QStringLiteral("sampleCount"), 1.5, false},
        {"integer as text", QStringLiteral("intervalMinutes"), QStringLiteral("15"), false},
        {"date as text", QStringLiteral("intervalStart"), QStringLiteral("2024-05-01T00:00:00Z"), false},
        {"date beyond any calendar", QStringLiteral("intervalEnd"), 1e300, false},
        {"uuid malformed", QStringLiteral("id"), QStringLiteral("not-a-uuid"), false},
        {"uuid with braces", QStringLiteral("id"), QStringLiteral("{6B1F1C8E-3A0B-4C1D-9E2F-0A1B2C3D4E5F}"), false},
        {"name as number", QStringLiteral("windowName"), 5, false},
        {"events not array", QStringLiteral("resetEvents"), QJsonObject(), false},
    };
    // Unknown keys, a missing peakObservedAt and a null optional are accepted. An integer field
    // takes 3.0 but not 1.5, so integral doubles count as integers. Dates, integers and numbers
    // given as text are refused, and so are provider names that differ only in case.
    for (const Case &c : cases) {
        const QByteArray json = withMember(sampleLine, c.key, c.value);
        bool decoded = true;
        try {
            UsageHistoryRecord::fromJson(json);
        } catch (const HistoryDecodingError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.what;
    }

    // Event kinds are matched case-sensitively, so "UsageDrop" fails, and an empty kind fails too.
    const char *const badEventKinds[] = {"UsageDrop", "reset", ""};
    for (const char *kind : badEventKinds) {
        QByteArray line(sampleLine);
        line.replace("\"kind\":\"usageDrop\"", QByteArray("\"kind\":\"") + kind + "\"");
        EXPECT_THROW(UsageHistoryRecord::fromJson(line), HistoryDecodingError) << kind;
    }
    // A top-level array, a truncated object and an object lacking the required members all throw
    // instead of returning a partial record.
    EXPECT_THROW(UsageHistoryRecord::fromJson(QByteArrayView("[1,2]")), HistoryDecodingError);
    EXPECT_THROW(UsageHistoryRecord::fromJson(QByteArrayView("{\"id\":")), HistoryDecodingError);
    EXPECT_THROW(UsageHistoryRecord::fromJson(QByteArrayView(R"({"a":1e999})")), HistoryDecodingError);
}

// NaN and infinity cannot be spelled as JSON numbers, so toJson throws rather than writing them.
// This holds for a top-level number, a date inside a reset event, and a reset record's duration.
TEST(HistoryRecordsTest, NonFiniteNumbersAreNotWritten)
{
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity()};
    for (const double value : bad) {
        UsageHistoryRecord record = sampleRecord();
        record.peakUsedPercent = value;
        EXPECT_THROW(record.toJson(), HistoryEncodingError);
        record = sampleRecord();
        record.resetEvents[0].observedAt = Date(value);
        EXPECT_THROW(record.toJson(), HistoryEncodingError);
        HistoryResetRecord reset;
        reset.durationSeconds = value;
        EXPECT_THROW(reset.toJson(), HistoryEncodingError);
    }
}

TEST(HistoryRecordsTest, ValidityRule)
{
    using Change = std::function<void(UsageHistoryRecord &)>;
    // Each of these 43 characters takes three bytes in UTF-8, 129 in total. That is one past the
    // 128-byte limit shown by the ASCII cases, so the id limit counts bytes, not characters.
    const QString cjk43 = QString(43, QChar(0x7A97));
    struct Case
    {
        const char *what;
        Change change;
        bool valid;
    } cases[] = {
        {"sample", [](UsageHistoryRecord &) {}, true},
        {"schema 2", [](UsageHistoryRecord &r) { r.schemaVersion = 2; }, false},
        {"id 128 bytes", [](UsageHistoryRecord &r) { r.windowID = QString(128, u'a'); }, true},
        {"id 129 bytes", [](UsageHistoryRecord &r) { r.windowID = QString(129, u'a'); }, false},
        {"id 43 CJK", [&](UsageHistoryRecord &r) { r.windowID = cjk43; }, false},
        {"empty id", [](UsageHistoryRecord &r) { r.windowID.clear(); }, false},
        {"empty name", [](UsageHistoryRecord &r) { r.windowName.clear(); }, true},
        {"name 257 bytes", [](UsageHistoryRecord &r) { r.windowName = QString(257, u'n'); }, false},
        {"start equals end",
         [](UsageHistoryRecord &r) {
             // A zero-length interval is valid only when every observation date falls on
             // intervalStart.
             r.intervalEnd = r.intervalStart;
             r.firstObservedAt = r.lastObservedAt = r.intervalStart;
             r.peakObservedAt = r.intervalStart;
             // The sample's event is observed after intervalStart, and an event after
             // lastObservedAt is invalid, so it must go.
             r.resetEvents.clear();
         },
         true},
        {"end before start", [](UsageHistoryRecord &r) { r.intervalEnd = r.intervalStart.addingSeconds(-1); }, false},
        {"last after end", [](UsageHistoryRecord &r) { r.lastObservedAt = r.intervalEnd.addingSeconds(0.001); }, false},
        {"peak 100", [](UsageHistoryRecord &r) { r.peakUsedPercent = 100; }, true},
        {"peak 100.5", [](UsageHistoryRecord &r) { r.peakUsedPercent = 100.5; }, false},
        {"last above peak",
         [](UsageHistoryRecord &r) {
             // The sample has last 12.5 and peak about 33.3. Setting last above peak, at 21
             // against 20, breaks the rule that lastUsedPercent never exceeds peakUsedPercent.
             r.peakUsedPercent = 20;
             r.lastUsedPercent = 21;
         },
         false},
        {"peak NaN", [](UsageHistoryRecord &r) { r.peakUsedPercent = std::nan(""); }, false},
        {"peakObservedAt after last",
         [](UsageHistoryRecord &r) { r.peakObservedAt = r.lastObservedAt.addingSeconds(1); }, false},
        {"duration 0", [](UsageHistoryRecord &r) { r.durationSeconds = 0.0; }, false},
        {"duration absent", [](UsageHistoryRecord &r) { r.durationSeconds.reset(); }, true},
        {"sampleCount 0", [](UsageHistoryRecord &r) { r.sampleCount = 0; }, false},
        {"sampleCount 100000", [](UsageHistoryRecord &r) { r.sampleCount = 100000; }, true},
        {"sampleCount 100001", [](UsageHistoryRecord &r) { r.sampleCount = 100001; }, false},
        {"interval 10", [](UsageHistoryRecord &r) { r.intervalMinutes = 10; }, false},
        {"resetsAt year 10000", [](UsageHistoryRecord &r) { r.resetsAt = Date(253402300800.0); }, false},
        {"resetsAt negative", [](UsageHistoryRecord &r) { r.resetsAt = Date(-1.0); }, false},
        {"resetsAt zero", [](UsageHistoryRecord &r) { r.resetsAt = Date(0.0); }, true},
        {"event previous equals observed",
         [](UsageHistoryRecord &r) { r.resetEvents[0].previousObservedAt = r.resetEvents[0].observedAt; }, false},
        {"event after last",
         [](UsageHistoryRecord &r) { r.resetEvents[0].observedAt = r.lastObservedAt.addingSeconds(1); }, false},
        {"event percent 101", [](UsageHistoryRecord &r) { r.resetEvents[0].usedPercent = 101; }, false},
        {"10001 events",
         [](UsageHistoryRecord &r) {
             // The event is copied first because the list it comes from is overwritten on the next
             // line. Ten thousand and one copies exceed the event limit.
             const HistoryResetEvent event = r.resetEvents[0];
             r.resetEvents = QList<HistoryResetEvent>(10001, event);
         },
         false},
    };
    // Each case starts from a fresh sample, so one change never leaks into the next case.
    for (const Case &c : cases) {
        UsageHistoryRecord record = sampleRecord();
        c.change(record);
        EXPECT_EQ(isValidUsageRecord(record), c.valid) << c.what;
    }
}

// Labels are fixed display strings. Raw values map back only on an exact match, so 10 minutes and
// "Claude" give empty results. A date of -0.0 counts as valid, and NaN does not.
TEST(HistoryRecordsTest, EnumerationsAndLabels)
{
    EXPECT_EQ(label(HistorySamplingInterval::fifteenMinutes), QStringLiteral("15 分钟"));
    EXPECT_EQ(label(HistorySamplingInterval::oneHour), QStringLiteral("1 小时"));
    EXPECT_EQ(historySamplingIntervalFromRawValue(30), HistorySamplingInterval::thirtyMinutes);
    EXPECT_FALSE(historySamplingIntervalFromRawValue(10));
    EXPECT_EQ(providerBrandFromRawValue(u"claude"), ProviderBrand::claude);
    EXPECT_FALSE(providerBrandFromRawValue(u"Claude"));
    EXPECT_EQ(rawValue(HistoryResetEvent::Kind::priorDeadlinePassed), QStringLiteral("priorDeadlinePassed"));
    EXPECT_TRUE(isValidHistoryDate(Date(-0.0)));
    EXPECT_FALSE(isValidHistoryDate(Date(std::nan(""))));
}

TEST(HistoryRecordsTest, LineReaderIsStrictJson)
{
    // The line reader follows the JSON grammar strictly (QJsonDocument also
    // takes "3.", ".5", "\\x" and raw tabs) and otherwise decodes what the
    // document-based decoder decodes.
    const QByteArray base(sampleLine);
    // QByteArray::replace changes every occurrence, so each pattern below is chosen to occur once
    // in the sample.
    const auto replaced = [&](const char *from, const char *to) {
        QByteArray line = base;
        line.replace(from, to);
        return line;
    };
    const struct
    {
        const char *name;
        QByteArray line;
        bool decodes;
    } cases[] = {
        {"sample", base, true},
        {"white space around", " \t" + base + " \r\n", true},
        {"trailing text", base + "x", false},
        {"trailing object", base + "{}", false},
        {"space around a name", replaced("{\"durationSeconds\"", "{ \"durationSeconds\" "), true},
        {"exponent", replaced("\"sampleCount\":3", "\"sampleCount\":3e0"), true},
        {"exponent with sign and fraction", replaced("\"sampleCount\":3", "\"sampleCount\":3.0E+0"), true},
        {"leading zero", replaced("\"sampleCount\":3", "\"sampleCount\":03"), false},
        {"plus sign", replaced("\"sampleCount\":3", "\"sampleCount\":+3"), false},
        {"point without digits", replaced("\"sampleCount\":3", "\"sampleCount\":3."), false},
        {"negative zero", replaced("\"lastUsedPercent\":12.5", "\"lastUsedPercent\":-0"), true},
        {"underflow", replaced("\"lastUsedPercent\":12.5", "\"lastUsedPercent\":1e-400"), true},
        {"overflow", replaced("\"lastUsedPercent\":12.5", "\"lastUsedPercent\":1e400"), false},
        {"NaN", replaced("\"lastUsedPercent\":12.5", "\"lastUsedPercent\":NaN"), false},
        {"fraction without a leading digit", replaced("\"lastUsedPercent\":12.5", "\"lastUsedPercent\":.5"), false},
        {"escapes", replaced("\"windowID\":\"primary\"", "\"windowID\":\"pri\\u006dary\\n\\\"\\\\\\/\\t\""), true},
        {"surrogate pair", replaced("\"windowID\":\"primary\"", "\"windowID\":\"\\ud83d\\ude00\""), true},
        {"unknown escape", replaced("\"windowID\":\"primary\"", "\"windowID\":\"bad\\x\""), false},
        {"raw tab", replaced("\"windowID\":\"primary\"", "\"windowID\":\"tab\there\""), false},
        {"invalid UTF-8", replaced("\"windowID\":\"primary\"", "\"windowID\":\"\xff\xfe\""), false},
        {"repeated key", replaced("\"windowID\":\"primary\"", "\"windowID\":\"primary\",\"windowID\":\"second\""),
         true},
        {"escaped key", replaced("\"windowID\":\"primary\"", "\"wind\\u006fwID\":\"escaped key\""), true},
        {"nested unknown member",
         replaced("\"windowID\":\"primary\"", "\"windowID\":\"primary\",\"extra\":{\"a\\u0041\":[1,true,null]}"), true},
        {"trailing comma", replaced("\"windowID\":\"primary\"", "\"windowID\":\"primary\",\"extra\":[1,]"), false},
        {"cut-off literal", replaced("\"windowID\":\"primary\"", "\"windowID\":\"primary\",\"extra\":tru"), false},
        {"null optional", replaced("\"resetsAt\":1718018300000.7,\"sampleCount\"", "\"resetsAt\":null,\"sampleCount\""),
         true},
        {"null required", replaced("\"intervalMinutes\":15", "\"intervalMinutes\":null"), false},
        {"missing member", replaced(",\"sampleCount\":3", ""), false},
        {"trailing comma in events", replaced("}],", "},],"), false},
        {"repeated kind", replaced("\"kind\":\"usageDrop\"", "\"kind\":\"usageDrop\",\"kind\":\"deadlineChanged\""),
         true},
    };
    // The strict line reader decides acceptance. Where it accepts and QJsonDocument also yields an
    // object, the reference decoder must produce an equal record. This covers repeated keys,
    // escaped names and nested unknown members.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<UsageHistoryRecord> fast;
        try {
            fast = UsageHistoryRecord::fromJson(QByteArrayView(c.line));
        } catch (const HistoryDecodingError &) {
        }
        EXPECT_EQ(fast.has_value(), c.decodes) << c.line.constData();
        const QJsonDocument parsed = QJsonDocument::fromJson(c.line);
        if (!fast || !parsed.isObject())
            continue; // QJsonDocument refuses an underflowing exponent
        const UsageHistoryRecord document = HistoryReference::usageRecordFromObject(parsed.object());
        EXPECT_TRUE(*fast == document) << c.line.constData();
    }
}

TEST(HistoryRecordsTest, NumbersTooLargeForADoubleAreRefused)
{
    // This number is about 1.78e399, far beyond the largest double of about 1.8e308. Only the
    // e-390 form scales it back into range, to about 1.78e9.
    const QByteArray digits400 = "1" + QByteArray(399, '7');
    const struct
    {
        const char *name;
        QByteArray number;
        bool decodes;
    } cases[] = {
        {"400 digits", digits400, false},
        {"400 digits negative", "-" + digits400, false},
        {"400 digits with a fraction", digits400 + ".5", false},
        {"400 digits with a small exponent", digits400 + "e-50", false}, // still 1e349
        {"exponent past the range", "1e400", false},
        {"tiny fraction", "0." + QByteArray(399, '0') + "1", true}, // too small reads as zero
        {"exponent below the range", "1e-400", true},
        {"large digits scaled down", digits400 + "e-390", true}, // 1.7e9
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray line(sampleLine);
        // durationSeconds is the first member of the sample, so its number is replaced without
        // changing any other member.
        line.replace("\"durationSeconds\":18000", "\"durationSeconds\":" + c.number);
        bool decoded = true;
        try {
            UsageHistoryRecord::fromJson(line);
        } catch (const HistoryDecodingError &) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.number.constData();
    }
}

TEST(HistoryRecordsTest, EscapedKeysReadAlikeWhereverTheyStand)
{
    // One grammar for every line: a name spelled with escapes is read by the
    // same reader as any other, so the order of the members decides nothing.
    const QByteArray base(sampleLine);
    // This name is spelled with an escape. The assertions below show it is read as windowName.
    const QByteArray escaped = "\"wind\\u006fwName\":\"escaped\"";
    // "3." breaks the strict number grammar, as LineReaderIsStrictJson shows. Pairing it with the
    // escaped key checks that an escaped name does not switch decoding to a looser reader.
    for (const char *other : {"\"sampleCount\":3", "\"sampleCount\":3."}) {
        QByteArray first = base;
        // The sample's own name is replaced by a plain "5 h", so the winner of the duplicate can
        // be told apart.
        first.replace("\"windowName\":\"5 h\\/窗口\"", "\"windowName\":\"5 h\"");
        QByteArray last = first;
        // The escaped duplicate is placed before every other member in first and after every other
        // member in last.
        first.replace("{\"durationSeconds\"", "{" + escaped + ",\"durationSeconds\"");
        last.replace("\"windowName\":\"5 h\"}", "\"windowName\":\"5 h\"," + escaped + "}");
        first.replace("\"sampleCount\":3", other);
        last.replace("\"sampleCount\":3", other);
        std::optional<UsageHistoryRecord> a;
        std::optional<UsageHistoryRecord> b;
        try {
            a = UsageHistoryRecord::fromJson(first);
        } catch (const HistoryDecodingError &) {
        }
        try {
            b = UsageHistoryRecord::fromJson(last);
        } catch (const HistoryDecodingError &) {
        }
        // Only the plain "3" may decode, and that holds whichever side the escaped key stands on.
        const bool strict = QByteArray(other).endsWith('3');
        EXPECT_EQ(a.has_value(), strict) << other;
        EXPECT_EQ(b.has_value(), strict) << other;
        // The later of the two duplicate members wins in both orders. In first that is "5 h", and
        // in last it is "escaped".
        if (a && b) {
            EXPECT_EQ(a->windowName, QStringLiteral("5 h")); // the escaped one came first, the plain one last
            EXPECT_EQ(b->windowName, QStringLiteral("escaped"));
        }
    }
}
