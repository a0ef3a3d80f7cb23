/*
 * Tests ResetNewsParser, which turns the reset-news status JSON into a ResetNewsState holding a
 * headline, detail lines, an optional WebsiteResetReference, and a source URL and times. The
 * document and edited helpers build a well-formed v1 status around the latest reset, scheduled
 * reset and active watch, then change one member per case. The cases cover structural checks, RFC
 * 3339 dates, forecast-window text, source links, event dates, headlines, scheduled announcements,
 * watches, and how stale or expired input suppresses the reference. All parsing goes through parse
 * with the fixed `now` and UTC unless a test passes its own zone.
 */
#include "reset_news/ResetNewsParser.h"

#include "platform/Rfc3339.h"
#include "reset_news/ResetNewsWebsite.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <functional>

// Gives gtest a readable form for QString values in failure messages.
void PrintTo(const QString &text, std::ostream *os)
{
    *os << text.toStdString();
}

namespace {

using Kind = WebsiteResetReference::TargetKind;

// 2026-12-14T12:00:00Z
const Date now = *Rfc3339::parse(u"2026-12-14T12:00:00Z");

QString at(double secondsFromNow)
{
    return Rfc3339::format(now.addingSeconds(secondsFromNow));
}

QJsonObject post(const QString &id)
{
    // A post source whose URL path is author/status/id; Sources checks each part of this shape.
    return QJsonObject {{"type", "x_post"}, {"author", "quillamere"}, {"url", "https://x.com/quillamere/status/" + id}};
}

QJsonObject latestReset()
{
    // A regular reset announced one day before now, which gives the 12/13 12:00 UTC label.
    return QJsonObject {
        {"id", "100"}, {"reset_type", "regular"}, {"announced_at", at(-86400)}, {"source", post("100")}};
}

QJsonObject scheduledReset()
{
    // Announced an hour ago and scheduled two hours ahead, so the deadline label reads 12/14 14:00
    // UTC.
    return QJsonObject {{"id", "200"},
                        {"reset_type", "regular"},
                        {"status", "scheduled"},
                        {"announced_at", at(-3600)},
                        {"scheduled_for", at(7200)},
                        {"source", post("200")}};
}

QJsonObject activeWatch()
{
    // Observed 1800 s ago and expiring 5400 s ahead, so it spans 7200 s, exactly the two-hour
    // forecast window plus the 3600 s the Watches cases allow.
    return QJsonObject {{"level", "elevated"},        {"observed_at", at(-1800)},
                        {"expires_at", at(5400)},     {"forecast_window", "within 2 hours"},
                        {"reset_chance_percent", 40}, {"source", QJsonObject {{"type", "observed"}}}};
}

QJsonObject document(const QJsonValue &latest, const QJsonValue &scheduled, const QJsonValue &watch)
{
    return QJsonObject {
        {"meta", QJsonObject {{"api_version", "v1"}, {"generated_at", at(-30)}}},
        {"data",
         QJsonObject {{"stats", QJsonObject {{"resets_total", 12}}},
                      {"latest_reset", latest},
                      {"scheduled_reset", scheduled},
                      {"active_watch", watch}}},
    };
}

// Sets (or with an undefined value removes) the member at `path`.
QJsonObject edited(QJsonObject object, const QStringList &path, const QJsonValue &value)
{
    // QJsonObject::value returns a copy, so the nested object is edited recursively and inserted
    // back at each level.
    const QString key = path.first();
    if (path.size() == 1) {
        if (value.isUndefined())
            object.remove(key);
        else
            object.insert(key, value);
        return object;
    }
    object.insert(key, edited(object.value(key).toObject(), path.mid(1), value));
    return object;
}

// With no expiry and not stale, the document counts as fresh; zone-sensitive labels are rendered
// in UTC.
std::optional<ResetNewsState> parse(const QJsonObject &status, std::optional<Date> expiresAt = std::nullopt,
                                    bool stale = false)
{
    return ResetNewsParser::parse(status, now, expiresAt, stale, QTimeZone::utc());
}

const QString noReferenceLine = QStringLiteral("网站未提供当前可用的明确重置时间，额外时间条已隐藏。");

} // namespace

TEST(ResetNewsParserTest, StructureFailuresMakeTheWebsiteUnavailable)
{
    const QJsonObject base = document(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null);
    const QJsonValue undefined(QJsonValue::Undefined);
    // The member must be present with the right type in each case; a null stats, or a missing
    // latest_reset, scheduled_reset or active_watch, is rejected, while an empty stats or
    // latest_reset object is accepted. api_version must be exactly "v1". generated_at must be an
    // RFC 3339 string with a zone, at most 300 s ahead of now; any past time passes.
    struct Case
    {
        const char *name;
        QStringList path;
        QJsonValue value;
        bool accepted;
    } cases[] = {
        {"no data", {"data"}, undefined, false},
        {"data array", {"data"}, QJsonArray {}, false},
        {"no meta", {"meta"}, undefined, false},
        {"meta text", {"meta"}, "v1", false},
        {"no version", {"meta", "api_version"}, undefined, false},
        {"version in capitals", {"meta", "api_version"}, "V1", false},
        {"other version", {"meta", "api_version"}, "v2", false},
        {"no generated_at", {"meta", "generated_at"}, undefined, false},
        {"generated_at number", {"meta", "generated_at"}, 1800000000, false},
        {"generated_at without zone", {"meta", "generated_at"}, "2026-12-14T11:59:00", false},
        {"generated_at 301 s ahead", {"meta", "generated_at"}, at(301), false},
        {"generated_at 300 s ahead", {"meta", "generated_at"}, at(300), true},
        {"generated_at long ago", {"meta", "generated_at"}, "2001-01-01T00:00:00.5+08:00", true},
        {"stats null", {"data", "stats"}, QJsonValue::Null, false},
        {"no stats", {"data", "stats"}, undefined, false},
        {"stats empty", {"data", "stats"}, QJsonObject {}, true},
        {"no latest_reset", {"data", "latest_reset"}, undefined, false},
        {"no scheduled_reset", {"data", "scheduled_reset"}, undefined, false},
        {"no active_watch", {"data", "active_watch"}, undefined, false},
        {"active_watch array", {"data", "active_watch"}, QJsonArray {}, false},
        {"scheduled_reset text", {"data", "scheduled_reset"}, "soon", false},
        {"latest_reset number", {"data", "latest_reset"}, 3, false},
        {"latest_reset empty object", {"data", "latest_reset"}, QJsonObject {}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse(edited(base, c.path, c.value)).has_value(), c.accepted) << c.name;
}

TEST(ResetNewsParserTest, EmptyDocument)
{
    // With all three events null, the state has the no-record headline, the no-reference line and
    // no reference. updatedAt comes from generated_at, 30 s before now, and expiresAt is passed
    // through as given.
    const auto state = parse(document(QJsonValue::Null, QJsonValue::Null, QJsonValue::Null), now.addingSeconds(60));
    ASSERT_TRUE(state);
    EXPECT_EQ(state->headline, "尚无可核验的公共重置记录");
    EXPECT_EQ(state->detail, noReferenceLine);
    EXPECT_FALSE(state->reference);
    EXPECT_EQ(state->sourceURL, QUrl(ResetNewsWebsite::origin() + "/zh-CN"));
    EXPECT_EQ(state->sourceURL->host(), ResetNewsWebsite::hostName());
    EXPECT_EQ(state->sourceURL->scheme(), "https");
    EXPECT_EQ(state->updatedAt, now.addingSeconds(-30));
    EXPECT_EQ(state->expiresAt, now.addingSeconds(60));
    EXPECT_FALSE(state->isLoading);
    EXPECT_FALSE(state->message);
    EXPECT_FALSE(state->sourceIsStale);
}

TEST(ResetNewsParserTest, Dates)
{
    // Dates must be full RFC 3339 date-times with Z or an offset, with no surrounding space and a
    // 'T' separator. The result is checked as seconds from now, so the +08:00 form equals 12:00Z,
    // and the .250 fraction is kept as 0.25.
    struct Case
    {
        const char *name;
        QJsonValue value;
        std::optional<double> expected;
    } cases[] = {
        {"UTC", "2026-12-14T12:00:00Z", 0.0},
        {"fraction", "2026-12-14T12:00:00.250Z", 0.25},
        {"offset", "2026-12-14T20:00:00+08:00", 0.0},
        {"no zone", "2026-12-14T12:00:00", std::nullopt},
        {"date alone", "2026-12-14", std::nullopt},
        {"leading space", " 2026-12-14T12:00:00Z", std::nullopt},
        {"space for T", "2026-12-14 12:00:00Z", std::nullopt},
        {"number", 1797249600, std::nullopt},
        {"null", QJsonValue::Null, std::nullopt},
        {"true", true, std::nullopt},
        {"missing", QJsonValue::Undefined, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Date> date = ResetNewsParser::date(c.value);
        ASSERT_EQ(date.has_value(), c.expected.has_value()) << QJsonDocument(QJsonArray {c.value}).toJson().data();
        if (date) {
            EXPECT_EQ(date->timeIntervalSince(now), *c.expected);
        }
    }
}

TEST(ResetNewsParserTest, ForecastSpans)
{
    // The only form accepted is "within", one space, a number with a leading digit, optional
    // space, and a unit. Units are minutes (m, min), hours (h, hrs, hours) or days (d, day, days),
    // in any case. The span must be above 0 and at most 365 days, and the text at most 80 bytes.
    // The 80-byte case with 1 and then 70 zeros is 10^70 minutes, which is far over a year; the
    // 80-byte case with 70 leading zeros then 1 is one minute, 60 s.
    struct Case
    {
        const char *name;
        QJsonValue value;
        std::optional<double> expected;
    } cases[] = {
        {"hours", "within 2 hours", 7200.0},
        {"fraction of days in upper case", "Within 1.5 D", 129600.0},
        {"minutes without a space", "within 45min", 2700.0},
        {"hours abbreviated in upper case", "WITHIN 3 HRS", 10800.0},
        {"m for minutes", "within 10 m", 600.0},
        {"one day", "within 1 day", 86400.0},
        {"a year", "within 365 days", 31536000.0},
        {"zero", "within 0 hours", std::nullopt},
        {"over a year", "within 366 days", std::nullopt},
        {"number as a word", "within two hours", std::nullopt},
        {"no within", "in 2 hours", std::nullopt},
        {"weeks", "within 2 weeks", std::nullopt},
        {"trailing words", "within 2 hours please", std::nullopt},
        {"fraction without a digit before", "within .5 hours", std::nullopt},
        {"no space after within", "within2 hours", std::nullopt},
        {"number", 7200, std::nullopt},
        {"80 bytes but too large", "within 1" + QString(70, '0') + " m", std::nullopt}, // 80 bytes, but far too long
        {"81 bytes", "within " + QString(71, '0') + "1 m", std::nullopt}, // 81 bytes
        {"80 bytes", "within " + QString(70, '0') + "1 m", 60.0}, // 80 bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ResetNewsParser::forecastSpan(c.value), c.expected) << c.value.toString().toStdString();
    }
}

TEST(ResetNewsParserTest, Sources)
{
    // Wraps a source in an item and adds an id only when one is given, so an item can lack an id.
    auto item = [](const QJsonValue &id, const QJsonObject &source) {
        QJsonObject object {{"source", source}};
        if (!id.isUndefined())
            object.insert("id", id);
        return object;
    };
    auto withUrl = [](const QString &url) {
        return QJsonObject {{"type", "x_post"}, {"author", "quillamere"}, {"url", url}};
    };
    const QJsonValue noId(QJsonValue::Undefined);
    struct Case
    {
        const char *name;
        QJsonObject item;
        bool allowObserved;
        bool expected;
    } cases[] = {
        {"post", item("7", post("7")), false, true},
        {"www.x.com", item("7", withUrl("https://www.x.com/quillamere/status/7")), false, true},
        {"twitter.com", item("7", withUrl("https://twitter.com/quillamere/status/7")), false, true},
        {"www.twitter.com", item("7", withUrl("https://www.twitter.com/quillamere/status/7")), false, true},
        {"query", item("7", withUrl("https://x.com/quillamere/status/7?s=20")), false, true},
        {"fragment", item("7", withUrl("https://x.com/quillamere/status/7#top")), false, true},
        {"no id", item(noId, post("7")), false, true},
        {"numeric id counts as none", item(7, post("9")), false, true},
        {"observed allowed", item("7", QJsonObject {{"type", "observed"}}), true, true},
        {"observed refused", item("7", QJsonObject {{"type", "observed"}}), false, false},
        {"no source", QJsonObject {{"id", "7"}}, true, false},
        {"source text", QJsonObject {{"id", "7"}, {"source", "observed"}}, true, false},
        {"other type", item("7", QJsonObject {{"type", "rumour"}}), true, false},
        {"other author",
         item("7", QJsonObject {{"type", "x_post"}, {"author", "Quillamere"}, {"url", post("7")["url"]}}), false,
         false},
        {"no url", item("7", QJsonObject {{"type", "x_post"}, {"author", "quillamere"}}), false, false},
        {"scheme in capitals", item("7", withUrl("HTTPS://x.com/quillamere/status/7")), false, false},
        {"plain http", item("7", withUrl("http://x.com/quillamere/status/7")), false, false},
        {"host in capitals", item("7", withUrl("https://X.com/quillamere/status/7")), false, false},
        {"foreign host", item("7", withUrl("https://x.com.example.org/quillamere/status/7")), false, false},
        {"user name", item("7", withUrl("https://someone@x.com/quillamere/status/7")), false, false},
        {"password", item("7", withUrl("https://a:b@x.com/quillamere/status/7")), false, false},
        {"fifth component", item("7", withUrl("https://x.com/quillamere/status/7/photo")), false, false},
        {"trailing slash", item("7", withUrl("https://x.com/quillamere/status/7/")), false, false},
        {"other id", item("8", post("7")), false, false},
        {"other author's post", item("7", withUrl("https://x.com/someone/status/7")), false, false},
        {"no post id", item(noId, withUrl("https://x.com/quillamere/status/")), false, false},
        {"encoded slash", item(noId, withUrl("https://x.com/quillamere/status/7%2F8")), false, false},
        {"not a url", item("7", withUrl("https://x.com/quillamere/status/7 8")), false, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ResetNewsParser::validSource(c.item, c.allowObserved), c.expected) << c.name;
}

TEST(ResetNewsParserTest, EventDates)
{
    const QJsonValue undefined(QJsonValue::Undefined);
    struct Case
    {
        const char *name;
        QString key;
        QJsonValue value;
        bool valid;
    } cases[] = {
        {"valid", "note", "", true},
        {"numeric id", "id", 100, false},
        {"blank id", "id", " \n\t", false},
        {"banked", "reset_type", "banked", true},
        {"other type", "reset_type", "partial", false},
        {"no type", "reset_type", undefined, false},
        {"announced now", "announced_at", at(0), true},
        {"announced in the future", "announced_at", at(1), false},
        {"announced as number", "announced_at", 1700000000, false},
        {"foreign author", "source", QJsonObject {{"type", "x_post"}, {"author", "other"}, {"url", post("100")["url"]}},
         false},
    };
    for (const Case &c : cases) {
        const QJsonObject event = edited(latestReset(), {c.key}, c.value);
        EXPECT_EQ(ResetNewsParser::eventDate(event, now, false).has_value(), c.valid) << c.name;
        // Without a valid date the headline says so.
        const auto state = parse(document(event, QJsonValue::Null, QJsonValue::Null));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->headline == "尚无可核验的公共重置记录", !c.valid) << c.name;
    }
    // An empty object or an absent event has no date, even with observed sources allowed.
    EXPECT_FALSE(ResetNewsParser::eventDate(QJsonObject {}, now, true));
    EXPECT_FALSE(ResetNewsParser::eventDate(std::nullopt, now, true));
}

TEST(ResetNewsParserTest, Headlines)
{
    QJsonObject observed = latestReset();
    observed["source"] = QJsonObject {{"type", "observed"}};
    QJsonObject banked = latestReset();
    banked["reset_type"] = "banked";
    struct Case
    {
        const char *name;
        QJsonObject latest;
        QString headline;
        QString firstLine;
    } cases[] = {
        {"global reset", latestReset(), "网站记录全局重置 · 12/13 12:00", noReferenceLine},
        {"observed reset", observed, "网站观察到全局重置 · 12/13 12:00", noReferenceLine},
        {"banked credits", banked, "网站记录备用重置额度发放 · 12/13 12:00",
         "备用重置额度需要手动使用；发放不会立即恢复本账户用量。"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto state = parse(document(c.latest, QJsonValue::Null, QJsonValue::Null));
        ASSERT_TRUE(state);
        EXPECT_EQ(state->headline, c.headline);
        EXPECT_EQ(state->detail->split('\n').first(), c.firstLine);
    }
    // The same announcement one day before now reads 20:00 at UTC+8 instead of 12:00.
    const auto shanghai = ResetNewsParser::parse(document(latestReset(), QJsonValue::Null, QJsonValue::Null), now,
                                                 std::nullopt, false, QTimeZone("Asia/Shanghai"));
    EXPECT_EQ(shanghai->headline, "网站记录全局重置 · 12/13 20:00");
}

TEST(ResetNewsParserTest, Announcements)
{
    const QJsonValue null(QJsonValue::Null);
    const QString ahead = "网站公告目标：12/14 14:00 · 执行待确认";
    const QString watchLine = "网站估计概率：40% · 不代表确定重置时间";
    QJsonObject observedSource = scheduledReset();
    observedSource["source"] = QJsonObject {{"type", "observed"}};
    struct Case
    {
        const char *name;
        QJsonValue latest;
        QJsonValue scheduled;
        QJsonValue watch;
        bool deadline;
        QStringList lines; // after the headline's own line, if any
    } cases[] = {
        {"ahead", null, scheduledReset(), null, true, {ahead}},
        {"banked",
         null,
         edited(scheduledReset(), {"reset_type"}, "banked"),
         null,
         false,
         {"网站记录备用重置额度发放公告；需要手动使用。", noReferenceLine}},
        {"no time",
         null,
         edited(scheduledReset(), {"scheduled_for"}, QJsonValue::Undefined),
         null,
         false,
         {"网站有重置公告，但未给出明确时间。", noReferenceLine}},
        {"passed",
         null,
         edited(scheduledReset(), {"scheduled_for"}, at(0)),
         null,
         false,
         {"网站公告目标已到 · 尚未确认执行", noReferenceLine}},
        {"not scheduled", null, edited(scheduledReset(), {"status"}, "done"), null, false, {noReferenceLine}},
        {"observed source", null, observedSource, null, false, {noReferenceLine}},
        {"not after announcement",
         null,
         edited(scheduledReset(), {"announced_at"}, at(7200)),
         null,
         false,
         {noReferenceLine}},
        {"366 days after announcement",
         null,
         edited(edited(scheduledReset(), {"announced_at"}, at(-100)), {"scheduled_for"}, at(31622300)),
         null,
         false,
         {"网站公告目标：12/15 11:58 · 执行待确认", noReferenceLine}},
        {"just under 366 days",
         null,
         edited(edited(scheduledReset(), {"announced_at"}, at(-100)), {"scheduled_for"}, at(31622299)),
         null,
         true,
         {"网站公告目标：12/15 11:58 · 执行待确认"}},
        {"superseded by a later reset",
         edited(latestReset(), {"announced_at"}, at(-3599)),
         scheduledReset(),
         null,
         false,
         {ahead, noReferenceLine}},
        {"reset at the same instant",
         edited(latestReset(), {"announced_at"}, at(-3600)),
         scheduledReset(),
         null,
         true,
         {ahead}},
        {"later banked grant",
         edited(edited(latestReset(), {"announced_at"}, at(-60)), {"reset_type"}, "banked"),
         scheduledReset(),
         null,
         true,
         {"备用重置额度需要手动使用；发放不会立即恢复本账户用量。", ahead}},
        {"announcement wins over watch", null, scheduledReset(), activeWatch(), true, {ahead, watchLine}},
    };
    for (const Case &c : cases) {
        const auto state = parse(document(c.latest, c.scheduled, c.watch));
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(state->reference.has_value(), c.deadline) << c.name;
        // A deadline has no confidence, and its window collapses to the single reference instant.
        if (c.deadline && state->reference) {
            EXPECT_EQ(state->reference->targetKind(), Kind::deadline) << c.name;
            EXPECT_FALSE(state->reference->confidencePercent()) << c.name;
            EXPECT_EQ(state->reference->windowStartAt(), state->reference->referenceAt());
            EXPECT_EQ(state->reference->windowEndAt(), state->reference->referenceAt());
        }
        EXPECT_EQ(state->detail, c.lines.join('\n')) << c.name;
    }

    // The expected reference takes the announcement time first and the scheduled time in each of
    // the next three places, marked as a deadline.
    const auto reference = parse(document(null, scheduledReset(), null))->reference;
    EXPECT_EQ(*reference,
              WebsiteResetReference(now.addingSeconds(-3600), now.addingSeconds(7200), now.addingSeconds(7200),
                                    now.addingSeconds(7200), Kind::deadline));
}

TEST(ResetNewsParserTest, Watches)
{
    const QJsonValue null(QJsonValue::Null);
    const QString noPercent = "网站有重置预测信号 · 尚无明确重置时间";
    const QString forty = "网站估计概率：40% · 不代表确定重置时间";
    auto watch = [](const QString &key, const QJsonValue &value) { return edited(activeWatch(), {key}, value); };
    struct Case
    {
        const char *name;
        QJsonValue latest;
        QJsonObject watch;
        bool reference;
        std::optional<double> percent;
        QString line; // empty: no watch line
    } cases[] = {
        {"valid", null, activeWatch(), true, 40.0, forty},
        {"strong", null, watch("level", "strong"), true, 40.0, forty},
        {"other level", null, watch("level", "low"), false, std::nullopt, ""},
        {"no level", null, watch("level", QJsonValue::Undefined), false, std::nullopt, ""},
        {"foreign source", null, watch("source", post("9")), true, 40.0, forty},
        {"id not matching the post", null, edited(watch("source", post("9")), {"id"}, "8"), false, std::nullopt, ""},
        {"not yet begun", null, watch("observed_at", at(1)), false, std::nullopt, ""},
        {"ended", null, watch("expires_at", at(0)), false, std::nullopt, ""},
        {"bad window", null, watch("forecast_window", "within 2 weeks"), false, std::nullopt, forty},
        {"window of 81 bytes", null, watch("forecast_window", "within " + QString(67, '0') + "2 hours"), false,
         std::nullopt, forty},
        {"lasting window plus 3600 s", null, watch("forecast_window", "within 1 hour"), true, 40.0, forty},
        {"lasting one second more", null, edited(watch("forecast_window", "within 1 hour"), {"expires_at"}, at(5401)),
         false, std::nullopt, forty},
        {"percent 40.5", null, watch("reset_chance_percent", 40.5), true, std::nullopt, noPercent},
        {"percent as text", null, watch("reset_chance_percent", "40"), true, std::nullopt, noPercent},
        {"percent as Boolean", null, watch("reset_chance_percent", true), true, std::nullopt, noPercent},
        {"percent -1", null, watch("reset_chance_percent", -1), true, std::nullopt, noPercent},
        {"percent 101", null, watch("reset_chance_percent", 101), true, std::nullopt, noPercent},
        {"percent 100", null, watch("reset_chance_percent", 100), true, 100.0,
         "网站估计概率：100% · 不代表确定重置时间"},
        {"no percent", null, watch("reset_chance_percent", QJsonValue::Undefined), true, std::nullopt, noPercent},
        {"reset at watch start", edited(latestReset(), {"announced_at"}, at(-1800)), activeWatch(), false, std::nullopt,
         forty},
        {"reset before watch start", edited(latestReset(), {"announced_at"}, at(-1801)), activeWatch(), true, 40.0,
         forty},
        {"banked grant at watch start",
         edited(edited(latestReset(), {"announced_at"}, at(-1800)), {"reset_type"}, "banked"), activeWatch(), true,
         40.0, forty},
    };
    for (const Case &c : cases) {
        const auto state = parse(document(c.latest, null, c.watch));
        ASSERT_TRUE(state) << c.name;
        ASSERT_EQ(state->reference.has_value(), c.reference) << c.name;
        QStringList lines = state->detail->split('\n');
        // A banked latest reset adds a manual-use notice first; it is removed so the remaining
        // lines can be compared the same way in every case.
        if (lines.first().startsWith("备用"))
            lines.removeFirst();
        if (c.reference) {
            EXPECT_EQ(state->reference->targetKind(), Kind::forecastWindow) << c.name;
            EXPECT_EQ(state->reference->confidencePercent(), c.percent) << c.name;
            EXPECT_EQ(state->reference->startAt(), now.addingSeconds(-1800)) << c.name;
            EXPECT_EQ(state->reference->windowStartAt(), now.addingSeconds(-1800)) << c.name;
        } else {
            // Without a reference the no-reference line always comes last.
            ASSERT_EQ(lines.last(), noReferenceLine) << c.name;
            lines.removeLast();
        }
        EXPECT_EQ(lines.join('\n'), c.line) << c.name;
    }
}

TEST(ResetNewsParserTest, StaleOrExpiredDocumentsDrawNoReference)
{
    const QJsonObject status = document(latestReset(), scheduledReset(), activeWatch());
    struct Case
    {
        const char *name;
        std::optional<Date> expiresAt;
        bool stale;
        bool reference;
    } cases[] = {
        {"fresh", now.addingSeconds(1), false, true},
        {"no expiry", std::nullopt, false, true},
        {"expires now", now, false, false},
        {"expired", now.addingSeconds(-10), false, false},
        {"stale", now.addingSeconds(60), true, false},
    };
    for (const Case &c : cases) {
        const auto state = parse(status, c.expiresAt, c.stale);
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(state->reference.has_value(), c.reference) << c.name;
        EXPECT_EQ(state->sourceIsStale, c.stale);
        EXPECT_EQ(state->headline, "网站记录全局重置 · 12/13 12:00") << c.name;
        QStringList expected {"网站公告目标：12/14 14:00 · 执行待确认", "网站估计概率：40% · 不代表确定重置时间"};
        if (!c.reference)
            expected.append(noReferenceLine);
        EXPECT_EQ(state->detail, expected.join('\n')) << c.name;
    }
}
