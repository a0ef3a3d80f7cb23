/*
 * Checks EdgeQuotaSummary, which picks one quota window from a provider state at a given moment
 * and derives from it a remaining percent, hour and day texts and a pace. Windows are built with
 * resets counted from the fixed `at`, so each reset distance is exact. The cases fix the order of
 * choice: provider-specific filtering first, then the least remaining percent, then the earlier
 * reset, then list order, with live windows ahead of ended ones.
 */
#include "panel/EdgeQuotaSummary.h"

#include "EdgeTestStates.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// One moment serves both for building windows and for summarising them, so a resetIn of 600 is
// exactly ten minutes away.
const Date at = Date::now();

QuotaWindow window(const QString &id, std::optional<double> used, std::optional<double> resetIn,
                   std::optional<double> duration = std::nullopt)
{
    return EdgeTestStates::window(at, id, used, resetIn, duration);
}

using EdgeTestStates::provider;

// The id of the chosen window, or "none" when no window is chosen, so failures show which window
// won.
QString chosen(const ProviderState &state)
{
    const EdgeQuotaSummary summary(state, at);
    return summary.window ? summary.window->id : QStringLiteral("none");
}

} // namespace

TEST(EdgeQuotaSummaryTest, ProviderWithoutWindowsShowsPlaceholders)
{
    // With no windows, every optional stays empty and every text is a dash.
    const EdgeQuotaSummary summary(provider(QStringLiteral("Codex"), {}), at);
    EXPECT_FALSE(summary.window.has_value());
    EXPECT_FALSE(summary.remainingPercent.has_value());
    EXPECT_FALSE(summary.daysText.has_value());
    EXPECT_EQ(summary.percentText, QStringLiteral("—"));
    EXPECT_EQ(summary.hoursText, QStringLiteral("—"));
    EXPECT_EQ(summary.hourComponentText, QStringLiteral("—"));
    EXPECT_EQ(summary.pace, QuotaPace::unknown);
}

TEST(EdgeQuotaSummaryTest, ChoosesTheWindowClosestToRunningOut)
{
    // For Codex, codex.* windows are the only candidates when any exist, otherwise all count; for
    // Claude Code, spend_limit is left out unless it is the only window. Measured windows beat
    // unmeasured ones, and a reset at or before `at` makes a window ended; if every window has
    // ended, the first in the list is chosen.
    const struct
    {
        const char *name;
        ProviderState state;
        QString expected;
    } cases[] = {
        {"codex limit only, however full the others",
         provider(QStringLiteral("Codex"), {window("other.primary", 99, 600), window("codex.primary", 10, 600)}),
         "codex.primary"},
        {"codex windows of other limits only: all count",
         provider(QStringLiteral("Codex"), {window("a.primary", 10, 600), window("b.secondary", 70, 600)}),
         "b.secondary"},
        {"claude: the spend limit is left out",
         provider(QStringLiteral("Claude Code"),
                  {window("five_hour", 10, 600), window("seven_day", 20, 900), window("spend_limit", 99, 600)}),
         "seven_day"},
        {"claude: the spend limit alone", provider(QStringLiteral("Claude Code"), {window("spend_limit", 50, 600)}),
         "spend_limit"},
        {"10 % left beats 40 %", provider(QStringLiteral("X"), {window("a", 60, 600), window("b", 90, 6000)}), "b"},
        {"equal: the earlier reset", provider(QStringLiteral("X"), {window("a", 70, 6000), window("b", 70, 600)}), "b"},
        {"equal: an unknown reset comes last",
         provider(QStringLiteral("X"), {window("a", 70, std::nullopt), window("b", 70, 6000)}), "b"},
        {"equal on both: list order", provider(QStringLiteral("X"), {window("a", 70, 600), window("b", 70, 600)}), "a"},
        {"measured beats an unmeasured earlier reset",
         provider(QStringLiteral("X"), {window("a", std::nullopt, 60), window("b", 5, 6000)}), "b"},
        {"unmeasured only: earliest reset",
         provider(QStringLiteral("X"), {window("a", std::nullopt, 6000), window("b", std::nullopt, 60)}), "b"},
        {"ended windows are not live", provider(QStringLiteral("X"), {window("a", 99, -5), window("b", 10, 600)}), "b"},
        {"a reset at `at` has passed", provider(QStringLiteral("X"), {window("a", 99, 0), window("b", 10, 600)}), "b"},
        {"all ended: the first", provider(QStringLiteral("X"), {window("a", 10, -5), window("b", 90, 0)}), "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(chosen(c.state), c.expected) << c.name;
}

TEST(EdgeQuotaSummaryTest, EndedWindowKeepsItsNameAndShowsPlaceholders)
{
    // Reset distance 0 means the reset is at `at`, so the window has ended: it is still chosen and
    // named, but its 10% usage no longer yields a percent.
    const EdgeQuotaSummary summary(provider(QStringLiteral("X"), {window("a", 10, 0, 18000)}), at);
    ASSERT_TRUE(summary.window.has_value());
    EXPECT_EQ(summary.window->id, QStringLiteral("a"));
    EXPECT_FALSE(summary.remainingPercent.has_value());
    EXPECT_EQ(summary.percentText, QStringLiteral("—"));
    EXPECT_EQ(summary.hoursText, QStringLiteral("—"));
    EXPECT_EQ(summary.hourComponentText, QStringLiteral("—"));
    EXPECT_EQ(summary.pace, QuotaPace::unknown);
}

TEST(EdgeQuotaSummaryTest, PercentText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char *name;
        std::optional<double> used;
        QString text;
        std::optional<double> remaining;
    } cases[] = {
        {"part used", 27.5, "73%", 72.5},
        {"over-used", 130, "0%", 0},
        {"negative", -5, "100%", 100},
        {"no usage", std::nullopt, "—", std::nullopt},
        {"not a number", nan, "—", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const EdgeQuotaSummary summary(provider(QStringLiteral("X"), {window("a", c.used, 600)}), at);
        EXPECT_EQ(summary.percentText, c.text);
        EXPECT_EQ(summary.remainingPercent, c.remaining);
        // The time texts do not depend on the percent.
        EXPECT_EQ(summary.hoursText, QStringLiteral("10m"));
    }
}

// Under a minute shows whole seconds, but at least 1s; under an hour, whole minutes; from an hour,
// hours with one decimal; from a day, days, with the hour component left empty. The hour component
// drops the decimal past ten hours: 36001 s shows "10h" and 15.74 h rounds to "16h".
TEST(EdgeQuotaSummaryTest, TimeTexts)
{
    const struct
    {
        double seconds;
        QString hours;
        std::optional<QString> days;
        QString component;
    } cases[] = {
        {0.4, "1s", std::nullopt, "1s"},
        {59.9, "59s", std::nullopt, "59s"},
        {60, "1m", std::nullopt, "1m"},
        {3599, "59m", std::nullopt, "59m"},
        {3600, "1.0h", std::nullopt, "1.0h"},
        {3.44 * 3600, "3.4h", std::nullopt, "3.4h"},
        {36000, "10.0h", std::nullopt, "10.0h"},
        {36001, "10.0h", std::nullopt, "10h"},
        {15.74 * 3600, "15.7h", std::nullopt, "16h"},
        {86399, "24.0h", std::nullopt, "24h"},
        {86400, "1.0d", "1.0d", ""},
        {2.5 * 86400, "2.5d", "2.5d", ""},
    };
    for (const auto &c : cases) {
        const EdgeQuotaSummary summary(provider(QStringLiteral("X"), {window("a", 50, c.seconds)}), at);
        EXPECT_EQ(summary.hoursText, c.hours) << c.seconds;
        EXPECT_EQ(summary.daysText, c.days) << c.seconds;
        EXPECT_EQ(summary.hourComponentText, c.component) << c.seconds;
    }
    // Without a reset the time texts are dashes, while the percent is still shown.
    const EdgeQuotaSummary noReset(provider(QStringLiteral("X"), {window("a", 50, std::nullopt)}), at);
    EXPECT_EQ(noReset.hoursText, QStringLiteral("—"));
    EXPECT_EQ(noReset.hourComponentText, QStringLiteral("—"));
    EXPECT_EQ(noReset.percentText, QStringLiteral("50%"));
}

// With 9000 s of an 18000 s window left, half the time remains: 20 used is ahead, 50 is balanced
// and 80 is behind.
TEST(EdgeQuotaSummaryTest, PaceOfTheChosenWindow)
{
    // Five-hour windows with half the time left.
    const struct
    {
        double used;
        QuotaPace pace;
    } cases[] = {{20, QuotaPace::ahead}, {50, QuotaPace::balanced}, {80, QuotaPace::behind}};
    for (const auto &c : cases) {
        const EdgeQuotaSummary summary(provider(QStringLiteral("X"), {window("a", c.used, 9000, 18000)}), at);
        EXPECT_EQ(summary.pace, c.pace) << c.used;
    }
    // Without a window duration the time share is unknown, so pace is unknown too.
    const EdgeQuotaSummary noDuration(provider(QStringLiteral("X"), {window("a", 50, 9000)}), at);
    EXPECT_EQ(noDuration.pace, QuotaPace::unknown);
}
