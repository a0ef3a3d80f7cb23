/*
 * Tests QuotaParser, which turns a rate-limit JSON object into a list of QuotaWindow values and a
 * snapshot that also carries a reset-credit count. Each test builds JSON, either as raw text or
 * with the singleLimit helper, and passes it to QuotaParser::codex or codexSnapshot. It then
 * checks each window's id, display name, length, usage and reset time. The cases cover how window
 * lengths in minutes become labels, how several limits are ordered and prefixed, and when an
 * unusable per-id table falls back to the lone limit.
 */
#include "quota/QuotaParser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Parses test JSON text into an object and records a test failure, tagged with the text, when
// parsing fails. The returned object is still used afterwards, so one bad literal gives an empty
// object rather than stopping the test.
QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return document.object();
}

// Builds a lone limit whose primary and secondary windows are the same object. An undefined
// `minutes` leaves windowDurationMins out altogether, which is how the "missing" case differs from
// an explicit null.
QJsonObject singleLimit(const QJsonValue &minutes)
{
    QJsonObject window {{QStringLiteral("usedPercent"), 10}, {QStringLiteral("resetsAt"), 1800000000}};
    if (!minutes.isUndefined())
        window.insert(QStringLiteral("windowDurationMins"), minutes);
    return QJsonObject {{QStringLiteral("rateLimits"),
                         QJsonObject {{QStringLiteral("primary"), window}, {QStringLiteral("secondary"), window}}}};
}

} // namespace

TEST(QuotaParserTest, NumberAcceptsOnlyFiniteJsonNumbers)
{
    // Integers are accepted as well as fractions, so -7 comes back as -7.0.
    EXPECT_EQ(QuotaParser::number(QJsonValue(2.5)), 2.5);
    EXPECT_EQ(QuotaParser::number(QJsonValue(-7)), -7.0);
    // Every non-number JSON type is rejected here, and so are infinity and NaN; a numeric string
    // such as "300" is not converted either.
    for (const QJsonValue &value :
         {QJsonValue(), QJsonValue(QJsonValue::Undefined), QJsonValue(true), QJsonValue(QStringLiteral("300")),
          QJsonValue(QJsonArray {1}), QJsonValue(QJsonObject {}), QJsonValue(qInf()), QJsonValue(qQNaN())})
        EXPECT_FALSE(QuotaParser::number(value)) << value.type();
}

TEST(QuotaParserTest, WindowNamesAndLengthsFromMinutes)
{
    // Each case gives a windowDurationMins value, the expected primary label and the expected
    // length in seconds, which is minutes × 60. A label counts whole minutes, hours or days
    // rounded down, so 1500 minutes gives the one-day label with 90 000 s, and 59.5 minutes gives
    // the 59-minute label with 3570 s. Lengths that are zero, negative, over 525 600 minutes (a
    // year), or not a number get the generic current label and no length.
    struct Case
    {
        const char *name;
        QJsonValue minutes;
        QString primaryName;
        std::optional<double> seconds;
    } cases[] = {
        {"five hours", 300, QStringLiteral("5小时额度"), 18'000},
        {"a week", 10080, QStringLiteral("每周额度"), 604'800},
        {"a day", 1440, QStringLiteral("1天额度"), 86'400},
        {"a day and an hour", 1500, QStringLiteral("1天额度"), 90'000},
        {"two weeks", 20160, QStringLiteral("14天额度"), 1'209'600},
        {"ninety minutes", 90, QStringLiteral("90分钟额度"), 5'400},
        {"an hour", 60, QStringLiteral("1小时额度"), 3'600},
        {"fraction of a minute", 59.5, QStringLiteral("59分钟额度"), 3'570},
        {"half a minute", 0.5, QStringLiteral("0分钟额度"), 30},
        {"a year", 525600, QStringLiteral("365天额度"), 31'536'000},
        {"zero", 0, QStringLiteral("当前额度"), std::nullopt},
        {"negative", -5, QStringLiteral("当前额度"), std::nullopt},
        {"past a year", 525601, QStringLiteral("当前额度"), std::nullopt},
        {"far past a year", 600000, QStringLiteral("当前额度"), std::nullopt},
        {"null", QJsonValue(QJsonValue::Null), QStringLiteral("当前额度"), std::nullopt},
        {"true", true, QStringLiteral("当前额度"), std::nullopt},
        {"text", QStringLiteral("300"), QStringLiteral("当前额度"), std::nullopt},
        {"missing", QJsonValue(QJsonValue::Undefined), QStringLiteral("当前额度"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<QuotaWindow> windows = QuotaParser::codex(singleLimit(c.minutes));
        ASSERT_EQ(windows.size(), 2);
        EXPECT_EQ(windows[0].name, c.primaryName) << c.minutes.toVariant().toString().toStdString();
        EXPECT_EQ(windows[0].durationSeconds, c.seconds) << c.minutes.toVariant().toString().toStdString();
        // Without a usable length the secondary window gets a label of its own instead of
        // repeating the primary's generic one. With a usable length both windows share the
        // primary's label, because singleLimit gives them the same window.
        if (!c.seconds)
            EXPECT_EQ(windows[1].name, QStringLiteral("长期额度"));
        else
            EXPECT_EQ(windows[1].name, c.primaryName);
    }
}

TEST(QuotaParserTest, LoneLimitDefaultsToCodexWithoutPrefix)
{
    // Only the lone `rateLimits` object is present here, since the per-id table is empty, and its
    // windows get ids under the default "codex" id. The secondary's usedPercent is a string, so it
    // is dropped. A usedPercent of 112 is kept unclamped and the fractional resetsAt stays exact.
    const QList<QuotaWindow> windows = QuotaParser::codex(object(R"({
        "rateLimits": {"primary": {"usedPercent": 112, "resetsAt": 1800000000.5, "windowDurationMins": 300},
                       "secondary": {"usedPercent": "12", "windowDurationMins": 10080},
                       "limitName": "Ignored"},
        "rateLimitsByLimitId": {}})"));
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].id, QStringLiteral("codex.primary"));
    EXPECT_EQ(windows[0].name, QStringLiteral("5小时额度"));
    EXPECT_EQ(windows[0].usedPercent, 112.0);
    EXPECT_EQ(windows[0].resetsAt, Date(1800000000.5));
    EXPECT_FALSE(windows[0].cycleStartedAt);
    EXPECT_EQ(windows[1].id, QStringLiteral("codex.secondary"));
    EXPECT_EQ(windows[1].name, QStringLiteral("每周额度"));
    EXPECT_FALSE(windows[1].usedPercent);
    EXPECT_FALSE(windows[1].resetsAt);

    // A lone limit with its own id keeps the id but never gets a prefix.
    const QList<QuotaWindow> named = QuotaParser::codex(object(R"({
        "rateLimits": {"limitId": "other", "limitName": "Other", "secondary": {"windowDurationMins": 60},
                       "primary": 3}})"));
    ASSERT_EQ(named.size(), 1);
    EXPECT_EQ(named[0].id, QStringLiteral("other.secondary"));
    EXPECT_EQ(named[0].name, QStringLiteral("1小时额度"));
}

TEST(QuotaParserTest, SeveralLimitsCodexFirstThenByIdWithPrefixes)
{
    // When the per-id table is usable, the lone `rateLimits` object is ignored and the map key,
    // not the entry's own limitId, becomes the id. The "codex" entry comes first with bare labels,
    // and the others follow in key order with "name · " prefixes. An empty limitName still leaves
    // the " · " separator, a missing limitName falls back to the key, and a null window is
    // skipped.
    const QList<QuotaWindow> windows = QuotaParser::codex(object(R"({
        "rateLimitsByLimitId": {
            "zeta": {"primary": {"windowDurationMins": 300}},
            "codex": {"limitId": "ignored", "limitName": "Codex", "primary": {"windowDurationMins": 300},
                      "secondary": {"windowDurationMins": 10080}},
            "alpha": {"limitName": "", "secondary": {"windowDurationMins": 10080}},
            "beta": {"limitName": "Beta 模型", "primary": {"windowDurationMins": 300}, "secondary": null}},
        "rateLimits": {"primary": {"windowDurationMins": 1}}})"));
    QStringList ids, names;
    for (const QuotaWindow &window : windows) {
        ids << window.id;
        names << window.name;
    }
    EXPECT_EQ(ids,
              (QStringList {"codex.primary", "codex.secondary", "alpha.secondary", "beta.primary", "zeta.primary"}));
    EXPECT_EQ(names,
              (QStringList {QStringLiteral("5小时额度"), QStringLiteral("每周额度"), QStringLiteral(" · 每周额度"),
                            QStringLiteral("Beta 模型 · 5小时额度"), QStringLiteral("zeta · 5小时额度")}));
}

TEST(QuotaParserTest, OrderIsByCodePoint)
{
    // U+FF21 sorts before U+1F600 by code point but after it by UTF-16 unit.
    const QList<QuotaWindow> windows = QuotaParser::codex(object(R"({"rateLimitsByLimitId": {
        "\ud83d\ude00": {"primary": {}}, "\uff21": {"primary": {}}}})"));
    ASSERT_EQ(windows.size(), 2);
    EXPECT_EQ(windows[0].id, QString::fromUtf8("\xef\xbc\xa1.primary"));
}

TEST(QuotaParserTest, UnusableLimitTablesFallBack)
{
    // Each table here is unusable: one is empty, one has a non-object entry that spoils the whole
    // table even though its "codex" entry is valid, and one is an array. Each time the lone limit
    // is used instead.
    const char *fallbacks[] = {
        R"({"rateLimitsByLimitId": {}, "rateLimits": {"primary": {}}})",
        R"({"rateLimitsByLimitId": {"codex": {"primary": {}}, "x": 1}, "rateLimits": {"primary": {}}})",
        R"({"rateLimitsByLimitId": [], "rateLimits": {"primary": {}}})",
    };
    for (const char *json : fallbacks) {
        const QList<QuotaWindow> windows = QuotaParser::codex(object(json));
        ASSERT_EQ(windows.size(), 1) << json;
        EXPECT_EQ(windows[0].id, QStringLiteral("codex.primary"));
    }
    // An unusable table with no lone limit, or a lone limit that is not an object, yields no
    // windows at all rather than an error.
    EXPECT_TRUE(QuotaParser::codex(object(R"({"rateLimitsByLimitId": {"x": 1}})")).isEmpty());
    EXPECT_TRUE(QuotaParser::codex(object(R"({"rateLimits": []})")).isEmpty());
    EXPECT_TRUE(QuotaParser::codexSnapshot(object("{}")).windows.isEmpty());
}

TEST(QuotaParserTest, ResetCredits)
{
    // availableCount is accepted only as a non-negative whole number that fits in qint64. A
    // fraction, a negative number, a Boolean, a string and 1e19 all give no count, and so does a
    // credits value that is not an object.
    struct Case
    {
        const char *name;
        const char *json;
        std::optional<qint64> expected;
    } cases[] = {
        {"three credits", R"({"rateLimitResetCredits": {"availableCount": 3}, "rateLimits": {"primary": {}}})", 3},
        {"none left", R"({"rateLimitResetCredits": {"availableCount": 0}})", 0},
        {"fraction", R"({"rateLimitResetCredits": {"availableCount": 2.5}})", std::nullopt},
        {"negative", R"({"rateLimitResetCredits": {"availableCount": -1}})", std::nullopt},
        {"true", R"({"rateLimitResetCredits": {"availableCount": true}})", std::nullopt},
        {"text", R"({"rateLimitResetCredits": {"availableCount": "3"}})", std::nullopt},
        {"too large", R"({"rateLimitResetCredits": {"availableCount": 1e19}})", std::nullopt},
        {"not an object", R"({"rateLimitResetCredits": 3})", std::nullopt},
        {"no credits", R"({"rateLimits": {"primary": {}}})", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QuotaParser::codexSnapshot(object(c.json)).resetCreditCount, c.expected) << c.json;
    }
    // The credit count is parsed alongside the windows, and its absence does not stop the windows
    // from being parsed.
    EXPECT_EQ(QuotaParser::codexSnapshot(object(cases[0].json)).windows.size(), 1);
    EXPECT_EQ(QuotaParser::codexSnapshot(object(cases[8].json)).windows.size(), 1);
}
