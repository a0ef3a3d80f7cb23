/*
 * Exercises the history panel's chart builders: the line chart, the yearly bar chart, the
 * pacing-guide marks and the help box's placement. Each test builds a HistoryPanelState around
 * noon of a pinned day and wraps it in HistoryPanelValues with the UTC calendar. It then reads the
 * marks and accessible elements that content() produces, or feeds pointer positions to inspect()
 * with a geometry from geometry(). The helpers pull one mark type out of the variant list in its
 * original order, so assertions can index marks by kind. Frames are sized so that seconds per
 * point are easy to count.
 */
#include "history_panel/HistoryAnnualChart.h"
#include "history_panel/HistoryChartHelp.h"
#include "history_panel/HistoryLineChart.h"
#include "history_panel/HistoryPacingMarks.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

using namespace HistoryPanelFixtures;

namespace {

// The day ending at noon, drawn 864 points wide: 100 seconds per point.
const QRectF frame(0, 0, 864, 200);

// The range ends at noon with the initial scale, which these tests treat as the day scale: 24
// hours from hours(-12) to hours(12).
HistoryPanelState dayAtNoon()
{
    return HistoryPanelState::initial(hours(12));
}

// Values are rebuilt on each call, so tests call this again after every change to the state they
// want the charts to see.
HistoryPanelValues valuesOf(const HistoryPanelState &state, const HistoryStoreSnapshot &store = {})
{
    return HistoryPanelValues(state, store, utc());
}

// Keeps only the marks holding alternative Mark, in the order content() emitted them, so an index
// such as constLast() follows drawing order.
template<typename Mark> QList<Mark> marksOf(const QList<HistoryChartMark> &marks)
{
    QList<Mark> found;
    for (const auto &mark : marks) {
        if (const auto *typed = std::get_if<Mark>(&mark))
            found.append(*typed);
    }
    return found;
}

QList<double> areas(const QList<HistoryPointMark> &points)
{
    QList<double> list;
    for (const auto &p : points)
        list.append(p.symbolArea);
    return list;
}

// `count` buckets in the day before noon: adjacent ones, then one set apart by a gap.
QList<UsageHistoryRecord> lineWithLoneBucket(int count)
{
    QList<UsageHistoryRecord> records;
    // The first count - 1 buckets follow each other every 15 minutes from -700; with count 90 the
    // last of them starts at 620 and ends at 635, so the bucket at 680 sits 45 minutes apart and
    // forms a second segment.
    for (int i = 0; i < count - 1; ++i)
        records.append(record(-700 + 15 * i, 10 + i % 50));
    // The lone bucket carries the highest peak, 67.5, and is always the plot's last point.
    records.append(record(680, 67.5));
    return records;
}

QuotaPacingGuide guide(Date target, QuotaPacingGuide::Source source = QuotaPacingGuide::Source::official,
                       std::optional<WebsiteResetReference::Confidence> confidence = std::nullopt)
{
    // The guide's window is five hours: it starts 18000 s before its target, so a target at
    // hours(11) starts at 06:00, as the elements test reads.
    return {ProviderBrand::codex,
            QStringLiteral("primary"),
            source,
            QuotaPacingGuide::Anchor::officialWindowDuration,
            target.addingSeconds(-18000),
            target,
            confidence};
}

} // namespace

// Up to 89 points every point gets a dot, the first of area 14 and the last of 28; from 90 points
// on only the last point keeps its dot, while the lines are unchanged.
TEST(HistoryChartsTest, DotsThinOutOnDenseLines)
{
    const struct
    {
        const char *name;
        int points;
        qsizetype dots;
    } cases[] = {
        {"dots up to 89 points", 89, 89},
        {"one dot from 90 points", 90, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HistoryPanelState state = dayAtNoon();
        const auto values0 = valuesOf(state);
        state.cachedPlot
            = HistoryPlot::build(lineWithLoneBucket(c.points), values0.visibleRange(), HistoryTimeScale::day, utc());
        ASSERT_EQ(state.cachedPlot.points.size(), c.points);
        const auto content = HistoryLineChart::content(valuesOf(state));
        const auto dots = marksOf<HistoryPointMark>(content.marks);
        ASSERT_EQ(dots.size(), c.dots) << c.points;
        EXPECT_EQ(dots.constLast().symbolArea, 28.0);
        if (c.dots > 1) {
            EXPECT_EQ(dots[0].symbolArea, 14.0);
        }
        // Two segments, two lines.
        const auto lines = marksOf<HistoryLineMark>(content.marks);
        ASSERT_EQ(lines.size(), 2);
        // The first line holds every adjacent bucket and the second only the lone one, so the gap
        // splits the line rather than joining it.
        EXPECT_EQ(lines[0].points.size(), c.points - 1);
        EXPECT_EQ(lines[1].points.size(), 1);
        EXPECT_EQ(lines[0].stroke, (HistoryStroke {2.0, {}}));
        EXPECT_EQ(lines[0].color, Tint::of(PaletteColor::codexGreen));
    }
}

TEST(HistoryChartsTest, TheFutureBandAndThePresentRule)
{
    // The band runs from the present, or from the range's start when the present is earlier, to
    // the range's end; the rule appears only for a present strictly inside. At hours(-13) the
    // present lies an hour before the start at hours(-12), so the band is clamped and no rule
    // drawn; at hours(12) there is nothing left to shade.
    const struct
    {
        const char *name;
        Date latest;
        std::optional<Date> bandStart;
        bool rule;
    } cases[] = {
        {"at the range's end", hours(12), std::nullopt, false},
        {"before the range", hours(-13), hours(-12), false},
        {"inside", hours(6), hours(6), true},
    };
    for (const auto &c : cases) {
        HistoryPanelState state = dayAtNoon();
        state.latestDate = c.latest;
        const auto marks = HistoryLineChart::content(valuesOf(state)).marks;
        const auto bands = marksOf<HistoryRectMark>(marks);
        ASSERT_EQ(bands.size(), c.bandStart ? 1 : 0) << c.name;
        if (c.bandStart) {
            EXPECT_EQ(bands[0].fromX, *c.bandStart) << c.name;
            EXPECT_EQ(bands[0].toX, hours(12)) << c.name;
            EXPECT_EQ(bands[0].color, Tint::secondary().withOpacity(0.035)) << c.name;
        }
        const auto rules = marksOf<HistoryRuleMark>(marks);
        ASSERT_EQ(rules.size(), c.rule ? 1 : 0) << c.name;
        if (c.rule) {
            EXPECT_EQ(rules[0].x, c.latest) << c.name;
        }
    }
}

// Two reset events, an earlier usage drop and a later deadline change, with the drop selected;
// then a picked record on a fresh state.
TEST(HistoryChartsTest, ResetMarkersAndSelections)
{
    using Kind = HistoryResetEvent::Kind;
    HistoryPanelState state = dayAtNoon();
    state.provider = ProviderBrand::claude;
    const HistoryResetEvent drop = event(hours(-2));
    const HistoryResetEvent change = event(hours(-1), Kind::deadlineChanged);
    state.cachedPlot.events = {HistoryPlot::Event {{drop}}, HistoryPlot::Event {{change}}};
    state.selectedEventID = drop.id;

    auto marks = HistoryLineChart::content(valuesOf(state)).marks;
    auto rules = marksOf<HistoryRuleMark>(marks);
    // Two dashed day rules, then the selected reset's rule.
    ASSERT_EQ(rules.size(), 3);
    // The first two rules differ in colour and opacity; only the first one's stroke is checked,
    // 0.8 wide with a 3-on, 4-off dash.
    EXPECT_EQ(rules[0].color, Tint::of(PaletteColor::websitePurple).withOpacity(0.42));
    EXPECT_EQ(rules[1].color, Tint::of(PaletteColor::timeBlue).withOpacity(0.2));
    EXPECT_EQ(rules[0].stroke, (HistoryStroke {0.8, {3.0, 4.0}}));
    EXPECT_EQ(rules[2], (HistoryRuleMark {drop.observedAt, {1.0, {3.0, 4.0}}, Tint::of(PaletteColor::websitePurple)}));
    const auto diamonds = marksOf<HistoryPointMark>(marks);
    // The selected drop's diamond has area 70 and the unselected change 32; both sit at y 3 in
    // chart units, near the axis.
    EXPECT_EQ(areas(diamonds), (QList<double> {70.0, 32.0}));
    EXPECT_EQ(diamonds[0].symbol, HistorySymbol::diamond);
    EXPECT_EQ(diamonds[0].at.y, 3.0);
    EXPECT_EQ(diamonds[0].accessibilityLabel, QStringLiteral("额度恢复"));

    // Coarser scales draw no day rules; markers switched off draw no diamonds,
    // but the selected reset keeps its rule.
    state.scale = HistoryTimeScale::week;
    // At the week scale the only rule left is the selected reset's.
    EXPECT_EQ(marksOf<HistoryRuleMark>(HistoryLineChart::content(valuesOf(state)).marks).size(), 1);
    state.showsResetMarkers = false;
    marks = HistoryLineChart::content(valuesOf(state)).marks;
    EXPECT_TRUE(marksOf<HistoryPointMark>(marks).isEmpty());
    EXPECT_EQ(marksOf<HistoryRuleMark>(marks).size(), 1);

    // The picked record: a grey rule and a large dot at its peak; none when the plot lacks it.
    state = dayAtNoon();
    // A bucket starting 60 minutes before the base peaks 5 minutes in, at 42 %, which is where the
    // rule and the dot stand.
    const auto picked = record(-60, 42);
    state.cachedPlot = HistoryPlot::build({picked}, valuesOf(state).visibleRange(), HistoryTimeScale::day, utc());
    state.selectedID = picked.id;
    marks = HistoryLineChart::content(valuesOf(state)).marks;
    EXPECT_EQ(marksOf<HistoryRuleMark>(marks).constLast(),
              (HistoryRuleMark {*picked.peakObservedAt, {1.0, {}}, Tint::secondary().withOpacity(0.5)}));
    EXPECT_EQ(
        marksOf<HistoryPointMark>(marks).constLast(),
        (HistoryPointMark {
            {*picked.peakObservedAt, 42.0}, HistorySymbol::circle, 60.0, Tint::of(PaletteColor::codexGreen), {}, {}}));
    // An id the plot lacks gives no rule at all: the fresh state has no events, so no reset rule
    // is left either.
    state.selectedID = QUuid::createUuid();
    EXPECT_EQ(marksOf<HistoryRuleMark>(HistoryLineChart::content(valuesOf(state)).marks).size(), 0);
}

TEST(HistoryChartsTest, AxesAndAccessibility)
{
    HistoryPanelState state = dayAtNoon();
    auto content = HistoryLineChart::content(valuesOf(state));
    QStringList labels;
    for (const auto &mark : content.yAxis)
        labels.append(mark.label);
    EXPECT_EQ(labels, (QStringList {"0%", "25%", "50%", "75%", "100%"}));
    // With an empty plot the count reads 0 and the highest value has no number yet.
    EXPECT_EQ(content.accessibilityValue, QStringLiteral("显示 0 个峰值点，最高 待定；移至折线查看记录详情"));
    EXPECT_EQ(content.accessibilityLabel, QStringLiteral("Codex 已使用额度峰值图，纵轴百分之零至百分之一百"));
    // The day's ticks: every four hours, on the hour.
    ASSERT_EQ(content.xAxis.size(), 7);
    EXPECT_EQ(content.xAxis[0].value, hours(-12));
    EXPECT_EQ(content.xAxis[1].label, QStringLiteral("16:00"));

    QList<UsageHistoryRecord> records;
    for (int i = 0; i < 12; ++i)
        records.append(record(-400 + 30 * i, i == 5 ? 67.5 : 10));
    state.cachedPlot = HistoryPlot::build(records, valuesOf(state).visibleRange(), HistoryTimeScale::day, utc());
    EXPECT_EQ(HistoryLineChart::content(valuesOf(state)).accessibilityValue,
              QStringLiteral("显示 12 个峰值点，最高 68%；移至折线查看记录详情"));
}

TEST(HistoryChartsTest, LineChartHitTest)
{
    HistoryPanelState state = dayAtNoon();
    // Diamonds at x 432 and 450; buckets peaking at x 300 and 318.
    const HistoryResetEvent first = event(hours(0));
    const HistoryResetEvent second = event(hours(0).addingSeconds(1800));
    state.cachedPlot.events = {HistoryPlot::Event {{first}}, HistoryPlot::Event {{second}}};
    // Bucket a starts at -225 minutes and peaks at -220, 30000 s into the range, which is x 300; b
    // peaks 30 minutes later at x 318.
    auto a = record(-225, 10);
    auto b = record(-195, 20);
    // build() returns a plot without the events set above, so they are copied onto it before it
    // replaces the cached plot.
    state.cachedPlot = [&] {
        HistoryPlot plot = HistoryPlot::build({a, b}, valuesOf(state).visibleRange(), HistoryTimeScale::day, utc());
        plot.events = state.cachedPlot.events;
        return plot;
    }();
    ASSERT_EQ(state.cachedPlot.points.size(), 2);
    const auto values = valuesOf(state);
    // The geometry is made once and reused after the state changes below; only the values are
    // rebuilt.
    const HistoryPlotGeometry geometry = HistoryLineChart::geometry(values, frame);
    using Kind = HistoryChartPick::Kind;
    const HistoryChartPick onA {Kind::record, a.id, std::nullopt};
    const HistoryChartPick onB {Kind::record, b.id, std::nullopt};
    // A diamond is picked 9 points away but not 9.5, and only in the bottom 25 points (y 175 up to
    // 200); y 174 falls to the records. Ties go to the earlier diamond or point: 441 is 9 from 432
    // and 450, 309 is 9 from 300 and 318. A pointer at x -1 or at y 200, the frame's bottom edge,
    // picks nothing.
    const struct
    {
        const char *name;
        QPointF at;
        HistoryChartPick pick;
    } cases[] = {
        {"9 points beside a diamond", {441, 190}, {Kind::resetMarker, first.id, std::nullopt}},
        {"9.5 points beside it", {422.5, 190}, onB},
        {"at the band's top edge", {432, 175}, {Kind::resetMarker, first.id, std::nullopt}},
        {"26 points above the bottom", {432, 174}, onB},
        {"equally near two diamonds", {441, 199}, {Kind::resetMarker, first.id, std::nullopt}},
        {"equally near two points", {309, 100}, onA},
        {"nearer the second point", {310, 100}, onB},
        {"left of the plot", {-1, 100}, {}},
        {"below the plot", {300, 200}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HistoryLineChart::inspect(c.at, geometry, values), c.pick) << c.name;

    // Markers off: the band picks records like anywhere else.
    state.showsResetMarkers = false;
    // Without markers the same spot in the band goes to the nearest record, b at 318.
    EXPECT_EQ(HistoryLineChart::inspect({441, 190}, geometry, valuesOf(state)), onB);
    // No points: the pick keeps the record selection as it is.
    state.cachedPlot.points.clear();
    // With no points the pick still has the record kind but no id, which leaves the selection
    // unchanged.
    EXPECT_EQ(HistoryLineChart::inspect({300, 100}, geometry, valuesOf(state)),
              (HistoryChartPick {Kind::record, std::nullopt, std::nullopt}));
}

TEST(HistoryChartsTest, WeeklyBars)
{
    using Week = HistoryAnnualUsage::Week;
    const HistoryDateRange range {hours(0), hours(24 * 21)};
    const Tint accent = Tint::of(PaletteColor::claudeOrange);
    // A week running past the range's start is clipped and inset by 12 % of its visible part.
    const Week clipped {hours(-24 * 3), hours(24 * 4), 30.0, 1, 0, std::nullopt};
    const auto bar = HistoryAnnualChart::bar(clipped, range, accent, false);
    ASSERT_TRUE(bar);
    EXPECT_DOUBLE_EQ(bar->fromX.timeIntervalSince(hours(0)), 0.12 * 96 * 3600);
    EXPECT_DOUBLE_EQ(bar->toX.timeIntervalSince(hours(0)), 0.88 * 96 * 3600);
    EXPECT_EQ(bar->toY, 30.0);
    EXPECT_EQ(bar->color, accent.withOpacity(0.76));
    EXPECT_EQ(bar->cornerRadius, 2.0);
    // The last argument marks the bar as selected, which lifts its opacity from 0.76 to full.
    EXPECT_EQ(HistoryAnnualChart::bar(clipped, range, accent, true)->color.opacity, 1.0);
    // A week with no cumulative value yields no bar at all.
    EXPECT_FALSE(
        HistoryAnnualChart::bar(Week {hours(96), hours(264), std::nullopt, 0, 0, std::nullopt}, range, accent, false));
}

TEST(HistoryChartsTest, YearChartContentAndHitTest)
{
    using Week = HistoryAnnualUsage::Week;
    HistoryPanelState state = dayAtNoon();
    state.scale = HistoryTimeScale::year;
    const HistoryDateRange range = valuesOf(state).visibleRange();
    // Two weeks at the end of the year range, the second without data, and a 137 % week.
    state.cachedAnnualWeeks = {Week {hours(-14 * 24), hours(-7 * 24), 137.0, 2, 0, std::nullopt},
                               Week {hours(-7 * 24), hours(0), std::nullopt, 0, 0, std::nullopt},
                               Week {hours(0), hours(7 * 24), 20.0, 0, 0, std::nullopt}};
    const HistoryResetEvent drop = event(hours(-10 * 24));
    state.cachedPlot.events = {HistoryPlot::Event {{drop}}};
    state.selectedEventID = drop.id;

    const auto values = valuesOf(state);
    // The scale's top leaves 12 % headroom above the largest week: 137 × 1.12 = 153.44.
    EXPECT_DOUBLE_EQ(values.annualYMaximum(), 137.0 * 1.12);
    const auto content = HistoryAnnualChart::content(values);
    // Two bars, for the 137 % and the 20 % weeks; the week without data draws none.
    EXPECT_EQ(marksOf<HistoryRectMark>(content.marks).size(), 2);
    const auto diamonds = marksOf<HistoryPointMark>(content.marks);
    ASSERT_EQ(diamonds.size(), 1);
    // Diamonds sit at 2.5 % of the top: 153.44 × 0.025 = 3.836.
    EXPECT_DOUBLE_EQ(diamonds[0].at.y, 137.0 * 1.12 * 0.025);
    EXPECT_EQ(diamonds[0].symbolArea, 60.0);
    EXPECT_EQ(marksOf<HistoryRuleMark>(content.marks).size(), 1);
    EXPECT_EQ(content.xAxis.size(), 12);
    EXPECT_EQ(content.xAxis[0].label, QStringLiteral("4 月"));
    // The top tick is 150 %, the last step below the 153.44 maximum.
    EXPECT_EQ(content.yAxis.constLast().label, QStringLiteral("150%"));
    EXPECT_EQ(content.accessibilityLabel, QStringLiteral("Codex 每周累计额度柱状图"));

    // The frame is as many points wide as the range has hours, so one point is one hour and dropX
    // + 9 is nine hours later.
    const QRectF wide(0, 0, range.duration() / 3600.0, 200);
    const HistoryPlotGeometry geometry = HistoryAnnualChart::geometry(values, wide);
    const double dropX = *geometry.xPosition(drop.observedAt);
    using Kind = HistoryChartPick::Kind;
    // A diamond is reached 9 points away but not 10, falling to the week beneath, which starts 14
    // days back. A week without data is still picked by its start. Left of every week the pick has
    // the week kind and no start, and y 250 lies below the 200-point frame, so it picks nothing.
    const struct
    {
        const char *name;
        QPointF at;
        HistoryChartPick pick;
    } cases[] = {
        {"a diamond 9 points away", {dropX + 9, 180}, {Kind::resetMarker, drop.id, std::nullopt}},
        {"10 points away: the week beneath", {dropX + 10, 180}, {Kind::week, std::nullopt, hours(-14 * 24)}},
        {"a week without data", {*geometry.xPosition(hours(-3 * 24)), 50}, {Kind::week, std::nullopt, hours(-7 * 24)}},
        {"before every week", {10, 50}, {Kind::week, std::nullopt, std::nullopt}},
        {"outside", {10, 250}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HistoryAnnualChart::inspect(c.at, geometry, values), c.pick) << c.name;

    state.showsResetMarkers = false;
    EXPECT_TRUE(marksOf<HistoryPointMark>(HistoryAnnualChart::content(valuesOf(state)).marks).isEmpty());
    // With markers off, a press on the diamond's x picks the week beneath it.
    EXPECT_EQ(HistoryAnnualChart::inspect({dropX, 190}, geometry, valuesOf(state)).kind, Kind::week);
}

TEST(HistoryChartsTest, PacingGuideMarks)
{
    using Source = QuotaPacingGuide::Source;
    using Confidence = WebsiteResetReference::Confidence;
    // Official guides use the time colour whatever their confidence; forecasts take their colour
    // and suffix from the confidence, and a missing confidence reads differently from an unknown
    // one.
    const struct
    {
        const char *name;
        std::optional<Confidence> confidence;
        Source source;
        Tint role;
        const char *suffix;
    } colours[] = {
        {"official", std::nullopt, Source::official, Tint::of(PaletteColor::timeBlue), ""},
        {"high", Confidence::high, Source::codexResetForecast, Tint::of(PaletteColor::websitePurple), "；较高置信度"},
        {"medium", Confidence::medium, Source::codexResetForecast, Tint::of(PaletteColor::claudeOrange),
         "；中等置信度"},
        {"announced", Confidence::announced, Source::codexResetForecast, Tint::of(PaletteColor::codexGreen),
         "；已公告"},
        {"low", Confidence::low, Source::codexResetForecast, Tint::secondary(), "；较低置信度"},
        {"unknown", Confidence::unknown, Source::codexResetForecast, Tint::secondary(), "；置信度待定"},
        {"no confidence", std::nullopt, Source::codexResetForecast, Tint::secondary(), "；置信度未知"},
    };
    for (const auto &c : colours) {
        SCOPED_TRACE(c.name);
        const QuotaPacingGuide g = guide(hours(6), c.source, c.confidence);
        EXPECT_EQ(HistoryPacingMarks::guideColor(g), c.role);
        EXPECT_EQ(HistoryPacingMarks::confidenceSuffix(g), QString::fromUtf8(c.suffix));
    }

    // The target's rule and dot only while the target is in view, its ends included.
    const HistoryDateRange view {hours(-12), hours(12)};
    // hours(-12) and hours(12) are the view's ends and count as inside; hours(13) lies outside, so
    // it has no rule or dot, while its line from 08:00 still crosses the view. At hours(-12) the
    // line ends where the view starts and is dropped.
    for (const Date target : {hours(-12), hours(12), hours(13)}) {
        const auto marks = HistoryPacingMarks::marks(guide(target), view);
        EXPECT_EQ(marksOf<HistoryRuleMark>(marks).size(), view.contains(target) ? 1 : 0);
        EXPECT_EQ(marksOf<HistoryPointMark>(marks).size(), view.contains(target) ? 1 : 0);
        // A line that only touches the view's start is not drawn.
        EXPECT_EQ(marksOf<HistoryLineMark>(marks).size(), target > view.start ? 1 : 0);
    }
    const auto line = marksOf<HistoryLineMark>(
        HistoryPacingMarks::marks(guide(hours(6), Source::codexResetForecast, Confidence::high), view))[0];
    EXPECT_EQ(line.series, HistoryPacingMarks::forecastSeries);
    EXPECT_EQ(line.stroke, (HistoryStroke {1.4, {5.0, 4.0}}));
}

TEST(HistoryChartsTest, PacingGuideLabels)
{
    const HistoryDateRange view {hours(-12), hours(12)};
    const HistoryPlotGeometry geometry(frame, view, 100);
    // Maps a point offset to a date at 100 s per point, matching the 864-point frame over 24
    // hours.
    const auto at = [](double x) { return hours(-12).addingSeconds(x * 100); };
    // A target past the view is clamped 61 points inside the right edge, to 803; one at 20 is
    // pushed right to 61.
    EXPECT_EQ(HistoryPacingMarks::labelX(guide(hours(13)), geometry, view), 864 - 61);
    EXPECT_EQ(HistoryPacingMarks::labelX(guide(at(20)), geometry, view), 61);
    EXPECT_EQ(HistoryPacingMarks::labelX(guide(at(400)), geometry, view), 400);
    const HistoryPlotGeometry narrow(QRectF(10, 0, 100, 200), view, 100);
    // In a 100-point frame starting at x 10 the same 24 hours take 864 s per point, so at(50),
    // 5000 s in, lands near 15.8 and is pushed to 10 + 61 = 71.
    EXPECT_EQ(HistoryPacingMarks::labelX(guide(at(50)), narrow, view), 71);

    const QTimeZone zone = QTimeZone::utc();
    // Labels 100 points apart collide, so the second moves from row y 14 down to y 37.
    const auto close = HistoryPacingMarks::labels({guide(at(400)), guide(at(500))}, geometry, view, zone);
    ASSERT_EQ(close.size(), 2);
    EXPECT_EQ(close[0].center, QPointF(400, 14));
    EXPECT_EQ(close[1].center, QPointF(500, 37));
    const auto apart = HistoryPacingMarks::labels({guide(at(400)), guide(at(524))}, geometry, view, zone);
    EXPECT_EQ(apart[1].center, QPointF(524, 14));
    // 123.5 points apart, here with the second label to the left, still collide; 124 apart do not.
    const auto justClose = HistoryPacingMarks::labels({guide(at(400)), guide(at(276.5))}, geometry, view, zone);
    EXPECT_EQ(justClose[1].center, QPointF(276.5, 37));

    const QuotaPacingGuide forecast
        = guide(hours(6), QuotaPacingGuide::Source::codexResetForecast, WebsiteResetReference::Confidence::medium);
    const auto labels = HistoryPacingMarks::labels({guide(hours(8)), forecast}, geometry, view, zone);
    EXPECT_EQ(labels[0].symbol, QStringLiteral("arrow.clockwise"));
    EXPECT_EQ(labels[0].text, QStringLiteral("03/04 08:00"));
    EXPECT_EQ(labels[0].toolTip,
              QStringLiteral("官方重置 03/04 08:00。虚线为当前周期从 0% 至 100% 的线性额度参考；点击定位。"));
    EXPECT_EQ(labels[1].symbol, QStringLiteral("globe"));
    EXPECT_EQ(labels[1].toolTip,
              QStringLiteral("Codex Reset 提前预测 03/04 06:00；中等置信度。虚线为当前周期从 0% "
                             "至 100% 的线性额度参考；点击定位。"));
    EXPECT_EQ(labels[1].accessibilityLabel, QStringLiteral("提前预测，03/04 06:00；中等置信度"));
    EXPECT_EQ(labels[1].accessibilityHint, QStringLiteral("定位到该重置时间"));
    EXPECT_EQ(labels[1].id, forecast.id());
}

TEST(HistoryChartsTest, EveryMarkIsAnAccessibleElementWithItsLabelAndValue)
{
    // The present two hours before the range's end, one picked record and one picked reset.
    HistoryPanelState state = dayAtNoon();
    state.latestDate = hours(10);
    const auto picked = record(-60, 42);
    const HistoryResetEvent drop = event(hours(-2));
    state.cachedPlot = HistoryPlot::build({picked}, valuesOf(state).visibleRange(), HistoryTimeScale::day, utc());
    state.cachedPlot.events = {HistoryPlot::Event {{drop}}};
    state.selectedEventID = drop.id;
    state.selectedID = picked.id;
    const auto content = HistoryLineChart::content(valuesOf(state));

    const struct
    {
        const char *name;
        QString label;
        QString value;
    } expected[] = {
        {"future band", "未来开始 03/04 10:00", "未来结束 03/04 12:00，额度下限 0%，额度上限 100%"},
        {"present rule", "现在 03/04 10:00", ""},
        {"peak line point", "记录区间 03/03 23:05", "已使用峰值 42%，连续采样段 0"},
        {"peak dot", "记录区间 03/03 23:05", "已使用峰值 42%"},
        {"reset rule", "重置观测 03/03 22:00", ""},
        {"reset diamond", "额度恢复", "03/03 22:00，80% 至 2%；已使用比例下降"},
        {"selected reset rule", "选中重置观测 03/03 22:00", ""},
        {"selected record rule", "选中区间 03/03 23:05", ""},
        {"selected record dot", "选中区间 03/03 23:05", "已使用峰值 42%"},
    };
    // Nine elements in drawing order: band, present rule, line point, peak dot, reset rule,
    // diamond, selected reset rule, selected record rule and dot.
    ASSERT_EQ(content.elements.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(content.elements[i].label, expected[i].label);
        EXPECT_EQ(content.elements[i].value, expected[i].value);
    }
    // Each stands where its mark is: the diamond at its reset, 3 up; a rule across the plot.
    EXPECT_EQ(content.elements[5].fromX, drop.observedAt);
    EXPECT_EQ(content.elements[5].fromY, 3.0);
    // The reset rule spans the plot's height, so its element has no y.
    EXPECT_FALSE(content.elements[4].fromY);

    // A guide: each point of its line, then its target's rule and dot.
    const HistoryDateRange range = valuesOf(state).visibleRange();
    // Four elements: the line's two ends, from 06:00 to 11:00, then the target's rule and its dot.
    const auto official = HistoryPacingMarks::elements(guide(hours(11)), range, QTimeZone::utc());
    ASSERT_EQ(official.size(), 4);
    EXPECT_EQ(official[0].label, QStringLiteral("参考时间 03/04 06:00"));
    EXPECT_EQ(official[0].value, QStringLiteral("线性额度参考 0%，连续采样段 -1"));
    EXPECT_EQ(official[2].label, QStringLiteral("下次重置 03/04 11:00"));
    EXPECT_EQ(official[3].value, QStringLiteral("周期额度 100%"));
    const auto forecast = HistoryPacingMarks::elements(guide(hours(11), QuotaPacingGuide::Source::codexResetForecast),
                                                       range, QTimeZone::utc());
    EXPECT_EQ(forecast[1].value, QStringLiteral("线性额度参考 100%，连续采样段 -2"));
}

TEST(HistoryChartsTest, TheYearChartsMarksAreAccessibleElements)
{
    using Week = HistoryAnnualUsage::Week;
    // Two weeks, the 137 % one and one without data, and a selected drop ten days back, so one
    // bar, one diamond and one rule.
    HistoryPanelState state = dayAtNoon();
    state.scale = HistoryTimeScale::year;
    state.cachedAnnualWeeks = {Week {hours(-14 * 24), hours(-7 * 24), 137.0, 2, 0, std::nullopt},
                               Week {hours(-7 * 24), hours(0), std::nullopt, 0, 0, std::nullopt}};
    const HistoryResetEvent drop = event(hours(-10 * 24));
    state.cachedPlot.events = {HistoryPlot::Event {{drop}}};
    state.selectedEventID = drop.id;
    const auto content = HistoryAnnualChart::content(valuesOf(state));
    // The bar's ends are inset by 12 % of its week.
    const struct
    {
        const char *name;
        QString label;
        QString value;
    } expected[] = {
        {"weekly bar", "周开始 02/19 20:09", "周结束 02/25 03:50，额度基线 0%，累计已用额度 137%"},
        {"reset diamond", "重置观测 02/23 00:00", "重置标记 4%"},
        {"selected reset rule", "选中重置观测 02/23 00:00", ""},
    };
    ASSERT_EQ(content.elements.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(content.elements[i].label, expected[i].label);
        EXPECT_EQ(content.elements[i].value, expected[i].value);
    }
}

TEST(HistoryChartsTest, TheHelpBoxStaysClearOfWhatThePointerInspects)
{
    // A 600 × 300 chart with its plot inside, 200 points below the screen's top.
    const QRectF chart(0, 0, 600, 300);
    // The plot's bottom edge is at y 272, so the band checked below spans y 247 to the chart's
    // bottom at 300.
    const QRectF plot(40, 10, 556, 262);
    const QRectF screen(-100, -200, 1000, 800);
    const QSizeF box(420, 22);
    const struct
    {
        const char *name;
        QPointF pointer;
        std::optional<QRectF> picked;
        QRectF screen;
    } cases[] = {
        {"a record picked below the pointer", {300, 60}, QRectF(296, 196, 8, 8), screen},
        {"a record picked above the pointer", {300, 200}, QRectF(296, 26, 8, 8), screen},
        {"a diamond picked in the marker band", {120, 265}, QRectF(116, 260, 9, 9), screen},
        {"nothing picked near the right edge", {590, 150}, std::nullopt, screen},
        {"no room above the chart", {300, 30}, QRectF(296, 20, 8, 8), QRectF(-100, 0, 1000, 800)},
    };
    // For each pointer the box must stay on the screen and off the pointer's square, the picked
    // mark and the plot's bottom 25 points with the labels beneath, even when the screen's top
    // cuts off the room above.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QPointF topLeft = HistoryChartHelp::placement({chart, plot, c.pointer, c.picked, c.screen}, box);
        const QRectF placed(topLeft, box);
        EXPECT_TRUE(c.screen.contains(placed));
        // Not over the pointer's arrow, the picked mark, nor the marker band and date labels.
        EXPECT_FALSE(
            placed.intersects(QRectF(c.pointer, QSizeF(HistoryChartHelp::pointerSize, HistoryChartHelp::pointerSize))));
        if (c.picked) {
            EXPECT_FALSE(placed.intersects(*c.picked));
        }
        EXPECT_FALSE(placed.intersects(QRectF(QPointF(plot.left(), plot.bottom() - 25), chart.bottomRight())));
    }
}
