/*
 * Checks that ClaudeUsageParser turns a rate-limit answer into a ProviderState, throws
 * ClaudeUsageError for answers without usable limits, and reads only zoned date-times. Each test
 * walks a table of cases under SCOPED_TRACE, so a failure names its case. Fixtures go through the
 * local json helper. The capture time is passed in by the caller and must come back unchanged as
 * updatedAt.
 */
#include "quota/ClaudeUsageParser.h"
#include "quota/ClaudeUsageError.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A malformed fixture is reported as a failure but still yields an empty object, so the loop goes
// on and the case fails on its own expectations.
QJsonObject json(const char *text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// resetsAt is empty when the answer gives no usable reset string; duration is in seconds, 18000
// for five hours (5 × 3600) and 604800 for seven days (7 × 86400).
struct Expected
{
    const char *id;
    const char *name;
    double used;
    std::optional<double> resetsAt;
    double duration;
};

} // namespace

TEST(ClaudeUsageParserTest, ReadsWindowsFromTheTableAndTheFallbacks)
{
    // A fixed capture instant, so updatedAt can be compared exactly instead of against the clock.
    const Date captured(1800000000.0);
    // Read together, the cases pin these rules. A table utilization counts only as a JSON number
    // from 0 to 100: 100 and 0 are kept, while 100.5, -1, "50", null and true are dropped. A
    // numeric resets_at such as 17 gives no reset time. A session entry fills five_hour and a
    // weekly_all entry fills seven_day, but only where the table has no usable value. In the last
    // two cases a usable session entry still yields nothing, because its list also holds an
    // unusable entry.
    struct Case
    {
        const char *name;
        const char *answer;
        std::vector<Expected> windows;
    } cases[] = {
        {"table in order by length",
         R"({"rate_limits_available":true,"rate_limits":{
             "seven_day":{"utilization":12,"resets_at":"2026-12-20T08:00:00Z"},
             "five_hour":{"utilization":37.5,"resets_at":"2026-12-14T20:00:00Z"}}})",
         {{"five_hour", "5小时额度", 37.5, 1797278400.0, 18000}, {"seven_day", "每周额度", 12, 1797753600.0, 604800}}},
        {"one model window",
         R"({"rate_limits_available":true,"rate_limits":{"seven_day_opus":{"utilization":100}}})",
         {{"seven_day_opus", "Opus · 每周额度", 100, std::nullopt, 604800}}},
        {"only the usable window",
         R"({"rate_limits_available":true,"rate_limits":{"seven_day_sonnet":{"utilization":0,"resets_at":17},
             "five_hour":{"utilization":100.5},"seven_day":{"utilization":-1},
             "seven_day_opus":{"utilization":"50"}}})",
         {{"seven_day_sonnet", "Sonnet · 每周额度", 0, std::nullopt, 604800}}},
        {"fallbacks fill missing windows",
         R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":null},
             "seven_day":{"utilization":true},"seven_day_opus":{"utilization":5},
             "limits":[{"kind":"weekly_all","percent":9},{"kind":"session","percent":40,
             "resets_at":"2026-12-14T20:00:00Z"}]}})",
         {{"five_hour", "5小时额度", 40, 1797278400.0, 18000},
          {"seven_day_opus", "Opus · 每周额度", 5, std::nullopt, 604800},
          {"seven_day", "每周额度", 9, std::nullopt, 604800}}},
        {"table window before a fallback",
         R"({"rate_limits_available":true,"rate_limits":{"five_hour":{"utilization":1},
             "limits":[{"kind":"session","percent":40}]}})",
         {{"five_hour", "5小时额度", 1, std::nullopt, 18000}}},
        {"unusable fallbacks ignored",
         R"({"rate_limits_available":true,"rate_limits":{"seven_day":{"utilization":3},
             "limits":[{"percent":1},{},{"kind":"session","percent":"40"},{"kind":"session","percent":20}]}})",
         {{"seven_day", "每周额度", 3, std::nullopt, 604800}}},
        {"fallback list with a non-object",
         R"({"rate_limits_available":true,"rate_limits":{"seven_day":{"utilization":3},
             "limits":[{"kind":"session","percent":20}, 7]}})",
         {{"seven_day", "每周额度", 3, std::nullopt, 604800}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const ProviderState state = ClaudeUsageParser::parse(json(c.answer), captured);
        // Each case expects the same fixed name, no message, no loading flag and no reset-credit
        // count, whatever windows it holds.
        EXPECT_EQ(state.name, QStringLiteral("Claude · 实时"));
        EXPECT_EQ(state.updatedAt, captured);
        EXPECT_FALSE(state.message.has_value());
        EXPECT_FALSE(state.isLoading);
        EXPECT_FALSE(state.resetCreditCount.has_value());
        // ASSERT ends the whole test on a count mismatch, skipping later cases, so the index loop
        // below never reads past the parsed windows.
        ASSERT_EQ(state.windows.size(), static_cast<qsizetype>(c.windows.size())) << c.answer;
        for (size_t i = 0; i < c.windows.size(); ++i) {
            // Windows are compared by position, so order is part of the result. In the fallback
            // case five_hour comes first, then the table's seven_day_opus, then seven_day.
            const QuotaWindow &w = state.windows[static_cast<qsizetype>(i)];
            const Expected &e = c.windows[i];
            EXPECT_EQ(w.id, QString::fromUtf8(e.id)) << c.answer;
            EXPECT_EQ(w.name, QString::fromUtf8(e.name));
            EXPECT_EQ(w.usedPercent, e.used);
            // Converts the parsed Date to seconds so that absent and present reset times compare
            // as optionals.
            EXPECT_EQ(w.resetsAt ? std::optional<double>(w.resetsAt->secondsSince1970()) : std::nullopt, e.resetsAt);
            EXPECT_EQ(w.durationSeconds, e.duration);
            EXPECT_FALSE(w.cycleStartedAt.has_value());
        }
    }
}

TEST(ClaudeUsageParserTest, RefusesAnswersWithoutUsableLimits)
{
    // Availability must be the JSON boolean true and rate_limits must be an object, otherwise the
    // error is unavailable. A valid envelope with no usable window is invalidResponse instead.
    struct Case
    {
        const char *name;
        const char *answer;
        ClaudeUsageError::Case error;
    } cases[] = {
        {"no availability flag", R"({"rate_limits":{"five_hour":{"utilization":1}}})", ClaudeUsageError::unavailable},
        {"flag as text", R"({"rate_limits_available":"true","rate_limits":{"five_hour":{"utilization":1}}})",
         ClaudeUsageError::unavailable},
        {"flag false", R"({"rate_limits_available":false,"rate_limits":{"five_hour":{"utilization":1}}})",
         ClaudeUsageError::unavailable},
        {"limits as an array", R"({"rate_limits_available":true,"rate_limits":[]})", ClaudeUsageError::unavailable},
        {"no windows", R"({"rate_limits_available":true,"rate_limits":{}})", ClaudeUsageError::invalidResponse},
        {"nothing usable",
         R"({"rate_limits_available":true,"rate_limits":{"five_hour":{},"limits":[{"kind":"session"}]}})",
         ClaudeUsageError::invalidResponse},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            ClaudeUsageParser::parse(json(c.answer), Date(0.0));
            // Reaching this line means parse returned normally. Any exception other than
            // ClaudeUsageError escapes the loop and fails the test.
            ADD_FAILURE() << "no error for " << c.answer;
        } catch (const ClaudeUsageError &error) {
            EXPECT_EQ(error.value(), c.error) << c.answer;
        }
    }
}

TEST(ClaudeUsageParserTest, ReadsOnlyInternetDateTimes)
{
    // Only strings with a zone designator parse. The +08:00 case is the same instant as UTC (04:00
    // less eight hours). The -01:30 case lands 5400 seconds later, at 1797283800. Up to nine
    // fraction digits are accepted; ten are refused.
    struct Case
    {
        const char *name;
        QJsonValue value;
        std::optional<double> seconds;
    } cases[] = {
        {"UTC", QStringLiteral("2026-12-14T20:00:00Z"), 1797278400.0},
        {"offset", QStringLiteral("2026-12-15T04:00:00+08:00"), 1797278400.0},
        {"microseconds", QStringLiteral("2026-12-14T20:00:00.123456Z"), 1797278400.123456},
        {"nanoseconds and a half-hour offset", QStringLiteral("2026-12-14T20:00:00.123456789-01:30"),
         1797283800.123456789},
        {"ten fraction digits", QStringLiteral("2026-12-14T20:00:00.1234567890Z"), std::nullopt},
        {"no zone", QStringLiteral("2026-12-14T20:00:00"), std::nullopt},
        {"date alone", QStringLiteral("2026-12-14"), std::nullopt},
        {"empty", QStringLiteral(""), std::nullopt},
        {"number", QJsonValue(1797278400.0), std::nullopt},
        {"null", QJsonValue(QJsonValue::Null), std::nullopt},
        {"missing", QJsonValue(QJsonValue::Undefined), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Date> date = ClaudeUsageParser::date(c.value);
        ASSERT_EQ(date.has_value(), c.seconds.has_value()) << c.value.toString().toStdString();
        if (date) {
            // A 1e-6 tolerance checks fractions only to the microsecond, so the nanosecond case
            // shows that nine digits are accepted, not that each digit survives.
            EXPECT_NEAR(date->secondsSince1970(), *c.seconds, 1e-6) << c.value.toString().toStdString();
        }
    }
}
