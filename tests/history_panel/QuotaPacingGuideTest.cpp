/*
 * Tests how QuotaPacingGuide::make picks a pacing guide's start, its anchor and an optional
 * forecast guide, and how a built guide clips its line to a range and forms its ID. The helpers at
 * the top build a five-hour window due at 15:00 and reset records that qualify by default. Each
 * test then changes one thing and checks the start, anchor, source or count it expects. make
 * evaluates everything at one instant, usually 12:00. A reset, cycle start or website reference
 * later than that instant is expected not to count.
 */
#include "history_panel/QuotaPacingGuide.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace HistoryPanelFixtures;
using Guide = QuotaPacingGuide;
using Anchor = QuotaPacingGuide::Anchor;

namespace {

// Window ID shared by every window and reset built here; the "another window" case swaps it to
// tell the two apart.
const QString primary = QStringLiteral("primary");

// A reset that brought the five-hour window from 40 % to 0.5 % at `observed`,
// with 15:00 as its deadline before and after.
HistoryResetRecord earlyReset(Date observed, double after = 0.5)
{
    HistoryResetRecord r = reset(observed, 40.0, after);
    // Both deadlines equal 15:00, the window's own reset; the cases below shift one of them by a
    // few seconds to break the match.
    r.previousResetsAt = hours(15);
    r.resetsAt = hours(15);
    return r;
}

QList<Guide> make(const QuotaWindow &window, Date at, const QList<HistoryResetRecord> &resets = {},
                  const std::optional<WebsiteResetReference> &reference = std::nullopt,
                  ProviderBrand provider = ProviderBrand::codex)
{
    // The evaluation instant goes last, and the provider defaults to codex so only the Claude
    // cases need to name one.
    return Guide::make(provider, window, resets, reference, at);
}

std::optional<Date> startOf(const QList<Guide> &guides)
{
    // Reads only the first guide, the official one; an empty list maps to nullopt so a table row
    // can expect "no guide" as a start of nullopt.
    return guides.isEmpty() ? std::nullopt : std::optional<Date>(guides[0].startAt);
}

} // namespace

TEST(QuotaPacingGuideTest, NoResetTimeNoGuide)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Four ways to get no guide: no reset time, a reset time equal to the evaluation instant, a
    // NaN evaluation instant and a NaN reset time.
    EXPECT_TRUE(make(window(primary, std::nullopt), hours(12)).isEmpty());
    EXPECT_TRUE(make(window(primary, hours(12)), hours(12)).isEmpty());
    EXPECT_TRUE(make(window(primary, hours(15)), Date(nan)).isEmpty());
    EXPECT_TRUE(make(window(primary, Date(nan)), hours(12)).isEmpty());
}

TEST(QuotaPacingGuideTest, WhereTheCycleStarts)
{
    const QuotaWindow fiveHours = window(primary, hours(15));
    QuotaWindow withCycle = fiveHours;
    // A cycle start at 11:30, before the 12:00 evaluation, is expected to win over the reset
    // observed at 11:42 in the first case.
    withCycle.cycleStartedAt = hours(11.5);
    QuotaWindow futureCycle = fiveHours;
    // 13:00 and 15:00 are not before the 12:00 evaluation, so the table expects both ignored and
    // the start taken as 15:00 minus five hours, 10:00.
    futureCycle.cycleStartedAt = hours(13);
    QuotaWindow cycleAtReset = fiveHours;
    cycleAtReset.cycleStartedAt = hours(15);
    // Passing nullopt as the third argument leaves the window without a length, so only a matching
    // reset can give it a start.
    const QuotaWindow noLength = window(primary, hours(15), std::nullopt);

    HistoryResetRecord drifted = earlyReset(hours(11));
    // Each variant below breaks one property of a qualifying reset, and the table pairs it with
    // the start it expects; with a length the 2 s drift falls back to 10:00, and without one it
    // leaves no guide.
    drifted.previousResetsAt = hours(15).addingSeconds(2);
    HistoryResetRecord offTarget = earlyReset(hours(11));
    offTarget.resetsAt = hours(15).addingSeconds(5);
    HistoryResetRecord newer = earlyReset(hours(9));
    // With no previous deadline these still count in the no-length cases, where the one observed
    // at 9:00 beats the one at 8:00 in either list order.
    newer.previousResetsAt = std::nullopt;
    HistoryResetRecord older = earlyReset(hours(8));
    older.previousResetsAt = std::nullopt;
    HistoryResetRecord laterSchema = earlyReset(hours(11));
    laterSchema.schemaVersion = 2;
    HistoryResetRecord noDrop = earlyReset(hours(11));
    noDrop.previousUsedPercent = noDrop.usedPercent;
    HistoryResetRecord otherWindow = earlyReset(hours(11));
    otherWindow.windowID = QStringLiteral("secondary");
    HistoryResetRecord claude = earlyReset(hours(11));
    claude.provider = ProviderBrand::claude;
    HistoryResetRecord future = earlyReset(hours(12.5));
    HistoryResetRecord outOfOrder = earlyReset(hours(11));
    // The previous reading is at the same instant as the observation, so it is not earlier, and
    // the table expects the reset rejected.
    outOfOrder.previousObservedAt = hours(11);

    const struct
    {
        const char *name;
        QuotaWindow window;
        Date at;
        QList<HistoryResetRecord> resets;
        std::optional<Date> start;
        Anchor anchor;
    } cases[] = {
        {"the live cycle start", withCycle, hours(12), {earlyReset(hours(11.7))}, hours(11.5), Anchor::liveCycleStart},
        {"a cycle start in the future", futureCycle, hours(12), {}, hours(10), Anchor::officialWindowDuration},
        {"a cycle start at the reset", cycleAtReset, hours(12), {}, hours(10), Anchor::officialWindowDuration},
        {"the window length", fiveHours, hours(12), {}, hours(10), Anchor::officialWindowDuration},
        {"a cycle not yet begun", fiveHours, hours(9), {earlyReset(hours(8.5))}, std::nullopt, Anchor::observedReset},
        {"an early reset", fiveHours, hours(12), {earlyReset(hours(11))}, hours(11), Anchor::observedReset},
        {"an early reset that left 1.5 %",
         fiveHours,
         hours(12),
         {earlyReset(hours(11), 1.5)},
         hours(10),
         Anchor::officialWindowDuration},
        {"an early reset whose old deadline was 2 s off",
         fiveHours,
         hours(12),
         {drifted},
         hours(10),
         Anchor::officialWindowDuration},
        {"no length: a matching reset", noLength, hours(12), {earlyReset(hours(9))}, hours(9), Anchor::observedReset},
        {"no length: a reset 5 s off", noLength, hours(12), {offTarget}, std::nullopt, Anchor::observedReset},
        {"no length: nothing matches", noLength, hours(12), {}, std::nullopt, Anchor::observedReset},
        {"no length: the latest wins in any order",
         noLength,
         hours(12),
         {newer, older},
         hours(9),
         Anchor::observedReset},
        {"no length: the latest wins, reversed", noLength, hours(12), {older, newer}, hours(9), Anchor::observedReset},
        {"another schema", noLength, hours(12), {laterSchema}, std::nullopt, Anchor::observedReset},
        {"no drop", noLength, hours(12), {noDrop}, std::nullopt, Anchor::observedReset},
        {"another window", noLength, hours(12), {otherWindow}, std::nullopt, Anchor::observedReset},
        {"another provider", noLength, hours(12), {claude}, std::nullopt, Anchor::observedReset},
        {"observed after the evaluation", noLength, hours(12), {future}, std::nullopt, Anchor::observedReset},
        {"observed before the previous reading",
         noLength,
         hours(12),
         {outOfOrder},
         std::nullopt,
         Anchor::observedReset},
    };
    // Every case that gets a guide must target the official 15:00 deadline, as an official source
    // with no forecast confidence; cases expecting no start skip the rest, so their anchor value
    // goes unchecked.
    for (const auto &c : cases) {
        const auto guides = make(c.window, c.at, c.resets);
        EXPECT_EQ(startOf(guides), c.start) << c.name;
        if (guides.isEmpty())
            continue;
        EXPECT_EQ(guides[0].anchor, c.anchor) << c.name;
        EXPECT_EQ(guides[0].targetAt, hours(15)) << c.name;
        EXPECT_EQ(guides[0].source, Guide::Source::official) << c.name;
        EXPECT_FALSE(guides[0].forecastConfidence) << c.name;
    }

    // Of two resets at one instant, the first in the list.
    HistoryResetRecord first = earlyReset(hours(9));
    HistoryResetRecord second = earlyReset(hours(9));
    second.observedAt = first.observedAt;
    EXPECT_EQ(startOf(make(noLength, hours(12), {first, second})), hours(9));
}

TEST(QuotaPacingGuideTest, TheWebsiteForecast)
{
    using Kind = WebsiteResetReference::TargetKind;
    const QuotaWindow fiveHours = window(primary, hours(15));
    // Builds a reference announced at 11:00, before the 12:00 evaluation, with the target passed
    // twice and a default of 80 %; only the last case builds one announced later.
    const auto reference = [](Kind kind, Date target, Date windowEnd, std::optional<double> percent = 80.0) {
        return WebsiteResetReference(hours(11), target, target, windowEnd, kind, percent);
    };
    const struct
    {
        const char *name;
        std::optional<WebsiteResetReference> reference;
        ProviderBrand provider;
        std::optional<WebsiteResetReference::Confidence> confidence;
    } cases[] = {
        {"a forecast window", reference(Kind::forecastWindow, hours(14), hours(14.5)), ProviderBrand::codex,
         WebsiteResetReference::Confidence::high},
        {"an announced deadline", reference(Kind::deadline, hours(14), hours(14)), ProviderBrand::codex,
         WebsiteResetReference::Confidence::announced},
        {"no percentage", reference(Kind::forecastWindow, hours(14), hours(14.5), std::nullopt), ProviderBrand::codex,
         WebsiteResetReference::Confidence::unknown},
        {"a centre", reference(Kind::center, hours(14), hours(14.5)), ProviderBrand::codex, std::nullopt},
        {"Claude", reference(Kind::forecastWindow, hours(14), hours(14.5)), ProviderBrand::claude, std::nullopt},
        {"at the official reset", reference(Kind::forecastWindow, hours(15), hours(15.5)), ProviderBrand::codex,
         std::nullopt},
        {"before the guide's start", reference(Kind::forecastWindow, hours(9.5), hours(16)), ProviderBrand::codex,
         std::nullopt},
        {"already past", reference(Kind::forecastWindow, hours(11.5), hours(16)), ProviderBrand::codex, std::nullopt},
        {"its window has passed", reference(Kind::forecastWindow, hours(14), hours(12)), ProviderBrand::codex,
         std::nullopt},
        {"announced in the future",
         WebsiteResetReference(hours(13), hours(14), hours(14), hours(14.5), Kind::forecastWindow, 80.0),
         ProviderBrand::codex, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto guides = make(fiveHours, hours(12), {}, c.reference, c.provider);
        ASSERT_FALSE(guides.isEmpty()) << c.name;
        // The official guide always comes first; a forecast adds a second guide only when the case
        // names a confidence. A forecast window with 80 % gives high, and one without a percentage
        // gives unknown.
        EXPECT_EQ(guides.size(), c.confidence ? 2 : 1) << c.name;
        if (!c.confidence)
            continue;
        const Guide &forecast = guides[1];
        EXPECT_EQ(forecast.source, Guide::Source::codexResetForecast) << c.name;
        EXPECT_EQ(forecast.forecastConfidence, c.confidence) << c.name;
        // The forecast shares the official start and anchor and only moves the target earlier,
        // here to 14:00 against 15:00.
        EXPECT_EQ(forecast.startAt, guides[0].startAt) << c.name;
        EXPECT_EQ(forecast.anchor, guides[0].anchor) << c.name;
        EXPECT_LT(forecast.targetAt, guides[0].targetAt) << c.name;
    }
}

TEST(QuotaPacingGuideTest, ClippingToARange)
{
    // Runs from hour 0 to hour 10, so a point's percentage is its share of that span: hour 5 gives
    // 50.
    const Guide guide {
        ProviderBrand::codex, primary, Guide::Source::official, Anchor::officialWindowDuration, hours(0), hours(10),
        std::nullopt};
    using Points = QList<Guide::Point>;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char *name;
        HistoryDateRange range;
        Points points;
    } cases[] = {
        {"inside the window", {hours(5), hours(15)}, Points {{hours(5), 50.0}, {hours(10), 100.0}}},
        {"starting before the window", {hours(-2), hours(12)}, Points {{hours(0), 0.0}, {hours(10), 100.0}}},
        {"ending at its start", {hours(-2), hours(0)}, Points {}},
        {"starting at its end", {hours(10), hours(12)}, Points {}},
        {"reversed", {hours(4), hours(3)}, Points {}},
        {"start not a number", {Date(nan), hours(3)}, Points {}},
    };
    // The range clips to the window, so -2..12 yields the window's own ends at 0 % and 100 %; a
    // range touching the window only at an end, a reversed one, or one with a NaN start yields no
    // points.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(guide.clippedPoints(c.range), c.points);
    }
}

TEST(QuotaPacingGuideTest, IdentityText)
{
    // Positional fields: provider, window ID, source, anchor, start, target and forecast
    // confidence.
    const Guide guide {ProviderBrand::codex,
                       primary,
                       Guide::Source::codexResetForecast,
                       Anchor::observedReset,
                       Date(1714633200.0),
                       Date(1714651200.25),
                       WebsiteResetReference::Confidence::low};
    // The ID joins provider, window, source and both instants with "|", writing seconds in their
    // shortest form but keeping ".0" on a whole number.
    EXPECT_EQ(guide.id(), QStringLiteral("codex|primary|codexResetForecast|1714633200.0|1714651200.25"));
    Guide other = guide;
    // Changing the anchor and dropping the confidence leave the ID unchanged, so neither takes
    // part in it.
    other.anchor = Anchor::liveCycleStart;
    other.forecastConfidence.reset();
    EXPECT_EQ(other.id(), guide.id());
    EXPECT_EQ(shortestSecondsText(0.1), QStringLiteral("0.1"));
}
