/*
 * Checks WebsiteResetReference's derived values and ResetNewsState's visibility rule in isolation,
 * using plain Date values around a fixed base instant. The reference helper builds a reference
 * that started 60 seconds before base and targets a chosen number of seconds after it, so case
 * tables vary only the kind, percentage or time. Tests cover the confidence level and its text,
 * the countdown wording, when a state may show its reference, raw string round trips and equality.
 */
#include "reset_news/ResetNewsState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using Kind = WebsiteResetReference::TargetKind;
using Confidence = WebsiteResetReference::Confidence;

// Every Date in these tests is an offset from this value, so no real clock is involved.
constexpr double base = 1800000000.0;

// The window end sits 7200 seconds after base, so with the default 3600-second target only
// referenceAt limits visibility.
WebsiteResetReference reference(Kind kind, std::optional<double> percent = std::nullopt, double referenceIn = 3600.0)
{
    return WebsiteResetReference(Date(base - 60.0), Date(base + referenceIn), Date(base - 600.0), Date(base + 7200.0),
                                 kind, percent);
}

} // namespace

TEST(ResetNewsStateTest, ConfidenceFromKindAndPercentage)
{
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        const char *name;
        Kind kind;
        std::optional<double> percent;
        Confidence expected;
        QString text;
    } cases[] = {
        {"deadline without percentage", Kind::deadline, std::nullopt, Confidence::announced, "网站公告 · 执行待确认"},
        {"deadline ignores percentage", Kind::deadline, 10.0, Confidence::announced, "网站公告 · 执行待确认"},
        {"center without percentage", Kind::center, std::nullopt, Confidence::unknown, "网站未提供置信度"},
        {"center with a fraction", Kind::center, 39.5, Confidence::unknown, "网站未提供置信度"},
        {"above 100", Kind::center, 101.0, Confidence::unknown, "网站未提供置信度"},
        {"below 0", Kind::center, -1.0, Confidence::unknown, "网站未提供置信度"},
        {"not a number", Kind::center, nan, Confidence::unknown, "网站未提供置信度"},
        {"infinite", Kind::center, inf, Confidence::unknown, "网站未提供置信度"},
        {"negative infinite", Kind::center, -inf, Confidence::unknown, "网站未提供置信度"},
        {"zero is low", Kind::center, 0.0, Confidence::low, "网站估计概率：0% · 较低置信度"},
        {"low at the top", Kind::forecastWindow, 39.0, Confidence::low, "网站估计概率：39% · 较低置信度"},
        {"medium at the bottom", Kind::center, 40.0, Confidence::medium, "网站估计概率：40% · 中等置信度"},
        {"medium at the top", Kind::center, 69.0, Confidence::medium, "网站估计概率：69% · 中等置信度"},
        {"high at the bottom", Kind::center, 70.0, Confidence::high, "网站估计概率：70% · 较高置信度"},
        {"window at 100", Kind::forecastWindow, 100.0, Confidence::high, "网站估计概率：100% · 较高置信度"},
    };
    // Deadline kind always reads as announced, whatever the percentage. For other kinds only whole
    // percentages from 0 to 100 count: 39.5, out-of-range and non-finite values give unknown; 0 to
    // 39 give low, 40 to 69 medium and 70 to 100 high.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const WebsiteResetReference ref = reference(c.kind, c.percent);
        // Failure messages carry the kind's raw name and the percentage, or none, so the failing
        // row is identifiable.
        const QString label = WebsiteResetReference::rawValue(c.kind) + " "
            + (c.percent ? QString::number(*c.percent) : QStringLiteral("none"));
        EXPECT_EQ(ref.confidence(), c.expected) << label.toStdString();
        EXPECT_EQ(ref.confidenceDescription(), c.text) << label.toStdString();
    }
}

TEST(ResetNewsStateTest, DescriptionSpans)
{
    struct Case
    {
        const char *name;
        Kind kind;
        double secondsAhead;
        QString expected;
    } cases[] = {
        {"center now", Kind::center, 0.0, "网站目标已到 · 等待确认"},
        {"window passed", Kind::forecastWindow, -5.0, "网站目标已到 · 等待确认"},
        {"half a minute", Kind::center, 30.0, "网站目标：1分钟后 · 账户恢复待确认"},
        {"a moment", Kind::center, 0.001, "网站目标：1分钟后 · 账户恢复待确认"},
        {"deadline just under an hour", Kind::deadline, 59 * 60 + 30.0, "网站目标：1小时 0分钟后 · 账户恢复待确认"},
        {"an hour and a half", Kind::center, 90 * 60.0, "网站目标：1小时 30分钟后 · 账户恢复待确认"},
        {"window just over a day", Kind::forecastWindow, 1441.2 * 60.0, "网站预测窗口：1天 0小时后 · 账户恢复待确认"},
        {"window in days and hours", Kind::forecastWindow, (3 * 1440 + 5 * 60 + 59) * 60.0,
         "网站预测窗口：3天 5小时后 · 账户恢复待确认"},
    };
    // The time to the target is rounded up to whole minutes and shown in its two largest units,
    // with the remainder dropped. 30 s becomes 1 minute, 3570 s becomes 60 minutes shown as 1 hour
    // 0 minutes, and 3 days 5 hours 59 minutes shows as 3 days 5 hours. Zero or negative time
    // gives the reached text, and forecastWindow uses its own prefix.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reference(c.kind, std::nullopt, c.secondsAhead).description(Date(base)), c.expected)
            << c.secondsAhead;
    }

    // Minutes beyond 64 bits still give a text.
    const QString far = reference(Kind::center, std::nullopt, 1e30).description(Date(base));
    EXPECT_TRUE(far.startsWith("网站目标：")) << far.toStdString();
    EXPECT_TRUE(far.endsWith("小时后 · 账户恢复待确认")) << far.toStdString();
}

TEST(ResetNewsStateTest, WhenTheReferenceMayBeShown)
{
    // startAt base-60, referenceAt base+3600, windowEndAt base+7200.
    struct Case
    {
        const char *name;
        double at;
        bool stale;
        std::optional<double> expiresIn;
        std::optional<QString> message;
        bool expected;
    } cases[] = {
        {"plain", base, false, std::nullopt, std::nullopt, true},
        {"at start", base - 60.0, false, std::nullopt, std::nullopt, true},
        {"before start", base - 61.0, false, std::nullopt, std::nullopt, false},
        {"at reference", base + 3600.0, false, std::nullopt, std::nullopt, false},
        {"stale", base, true, std::nullopt, std::nullopt, false},
        {"expires now", base, false, 0.0, std::nullopt, false},
        {"expires later", base, false, 1.0, std::nullopt, true},
        {"blank message", base, false, std::nullopt, QString(" \n\t \r\n"), true},
        {"empty message", base, false, std::nullopt, QString(), true},
        {"message", base, false, std::nullopt, QString(" 暂时无法连接 "), false},
    };
    // Visible from startAt inclusive until referenceAt exclusive. A stale source, an expiresAt at
    // or before the instant, or a message with any non-whitespace text hides it; blank or empty
    // messages and isLoading do not.
    for (const Case &c : cases) {
        ResetNewsState state;
        state.reference = reference(Kind::center, 50.0);
        state.sourceIsStale = c.stale;
        state.isLoading = true; // never hides the reference
        if (c.expiresIn)
            state.expiresAt = Date(c.at + *c.expiresIn);
        state.message = c.message;
        EXPECT_EQ(state.canShowReference(Date(c.at)), c.expected) << c.name;
    }

    // A state without a reference never shows one.
    ResetNewsState none;
    EXPECT_FALSE(none.canShowReference(Date(base)));

    // The window's end hides it even before the target time.
    ResetNewsState early;
    // windowEndAt equals base here, so the reference is hidden at base but shows one second
    // earlier.
    early.reference = WebsiteResetReference(Date(base - 60.0), Date(base + 600.0), Date(base - 60.0), Date(base),
                                            Kind::forecastWindow);
    EXPECT_FALSE(early.canShowReference(Date(base)));
    EXPECT_TRUE(early.canShowReference(Date(base - 1.0)));
}

TEST(ResetNewsStateTest, RawValuesAndEquality)
{
    // Raw names round-trip for every enum value, and matching is exact: a different case,
    // snake_case or the empty string yields nothing.
    for (Kind kind : {Kind::center, Kind::deadline, Kind::forecastWindow})
        EXPECT_EQ(WebsiteResetReference::targetKindFromRawValue(WebsiteResetReference::rawValue(kind)), kind);
    for (Confidence level :
         {Confidence::unknown, Confidence::low, Confidence::medium, Confidence::high, Confidence::announced})
        EXPECT_EQ(WebsiteResetReference::confidenceFromRawValue(WebsiteResetReference::rawValue(level)), level);
    EXPECT_EQ(WebsiteResetReference::rawValue(Kind::forecastWindow), "forecastWindow");
    EXPECT_FALSE(WebsiteResetReference::targetKindFromRawValue(u"Center").has_value());
    EXPECT_FALSE(WebsiteResetReference::targetKindFromRawValue(u"forecast_window").has_value());
    EXPECT_FALSE(WebsiteResetReference::confidenceFromRawValue(u"").has_value());

    WebsiteResetReference a = reference(Kind::center);
    WebsiteResetReference b = reference(Kind::center);
    EXPECT_EQ(a, b);
    // Equality includes the confidence percentage as well as the kind and the dates.
    b.setConfidencePercent(50.0);
    EXPECT_NE(a, b);
    a.setConfidencePercent(50.0);
    EXPECT_EQ(a, b);
    EXPECT_NE(reference(Kind::center), reference(Kind::deadline));
}
