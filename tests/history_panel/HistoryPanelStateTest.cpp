/*
 * Exercises the history panel's state model. A HistoryPanelState and a HistoryStoreSnapshot are
 * wrapped, with a calendar, in HistoryPanelValues, and the tests check what that derives: the
 * chosen window, the timeline ends, the earliest date, annual values, selections and the store
 * query. HistoryPanelRules functions change the state in place to remember windows, drop stale
 * selections, and follow or clamp the present. The Panel helper fixes the clock at hour 12 and
 * feeds live windows through rememberWindows, so tests built on it start from a state that already
 * knows its windows. Rules with several edges are checked through tables of cases.
 */
#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistorySeries.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

using namespace HistoryPanelFixtures;

namespace {

const QString fiveHour = QStringLiteral("five_hour");
const QString weekly = QStringLiteral("seven_day");

// Builds a window option with provider and name last, so most calls give only an id and a
// duration. The braces follow the field order provider, id, name, duration.
HistoryWindowOption option(const QString &id, std::optional<double> duration,
                           ProviderBrand provider = ProviderBrand::claude, const QString &name = {})
{
    return {provider, id, name, duration};
}

// Reduces options to their ids in order, so the sort tests compare one QStringList instead of
// whole options.
QStringList ids(const QList<HistoryWindowOption> &options)
{
    QStringList list;
    for (const auto &o : options)
        list.append(o.id);
    return list;
}

// A panel at `now` (hour 12) with one live Claude window.
struct Panel
{
    // initial(hours(12)) sets the panel's latest date. The constructor gives the store's liveNow
    // the same instant, so live readings and the panel agree on the present.
    HistoryPanelState state = HistoryPanelState::initial(hours(12));
    HistoryStoreSnapshot store;

    Panel()
    {
        state.provider = ProviderBrand::claude;
        store.liveNow = hours(12);
    }

    // Appends a live window for a provider and stamps the provider's reading with the panel's
    // latestDate, which makes it a zero-age reading. It then lets rememberWindows add the window
    // to knownWindows; without that step, anything derived from knownWindows would not see the
    // window.
    void live(const QuotaWindow &w, ProviderBrand provider = ProviderBrand::claude)
    {
        store.liveWindows[provider].append(w);
        store.liveUpdatedAt[provider] = state.latestDate;
        HistoryPanelRules::rememberWindows(state, store);
    }

    // Builds the derived values afresh on each call, so a test can change the state or the store
    // and read the result at once.
    HistoryPanelValues values() const { return HistoryPanelValues(state, store, utc()); }
};

} // namespace

TEST(HistoryPanelStateTest, WindowOptionsSortByLengthThenID)
{
    const QList<HistoryWindowOption> known {
        option(QStringLiteral("a"), 604800.0),
        option(QStringLiteral("z"), 18000.0),
        option(QStringLiteral("m"), std::nullopt),
        option(QStringLiteral("five_hour"), 3600.0),
        option(QStringLiteral("five"), 3600.0),
        option(QStringLiteral("b"), std::nullopt),
        option(QStringLiteral("codex"), 1.0, ProviderBrand::codex),
    };
    // Claude options come out by ascending duration, with ties broken by id (five before five_hour
    // at 3600 s), followed by the options with no duration, also by id (b before m). The codex
    // option is dropped.
    EXPECT_EQ(ids(HistoryWindowOptions::forProvider(known, ProviderBrand::claude)),
              (QStringList {"five", "five_hour", "z", "a", "b", "m"}));

    // A new name alone moves nothing.
    QList<HistoryWindowOption> renamed = known;
    // Index 5 is option b. Giving it a name that would sort first leaves the order unchanged, so
    // names take no part in sorting.
    renamed[5].name = QStringLiteral("AAA");
    EXPECT_EQ(ids(HistoryWindowOptions::forProvider(renamed, ProviderBrand::claude)),
              (QStringList {"five", "five_hour", "z", "a", "b", "m"}));
}

TEST(HistoryPanelStateTest, RememberingWindowsFromEverySource)
{
    HistoryStoreSnapshot store;
    QuotaWindow live = window(fiveHour, hours(15));
    live.name = QStringLiteral("live name");
    store.liveWindows[ProviderBrand::claude] = {live};
    UsageHistoryRecord recorded = record(0, 10, fiveHour, ProviderBrand::claude);
    recorded.windowName = QStringLiteral("record name");
    store.records = {recorded};
    // The weekly window is known only from reset history, so its duration and name must come from
    // this reset record.
    HistoryResetRecord onlyReset = reset(hours(1), 50, 1, weekly, ProviderBrand::claude);
    onlyReset.windowName = QStringLiteral("每周额度");
    onlyReset.durationSeconds = 604800.0;
    store.resetHistory = {onlyReset};

    // A kept option from another provider stays in the list even though no source mentions it.
    const QList<HistoryWindowOption> kept {option(QStringLiteral("old"), std::nullopt, ProviderBrand::codex)};
    const auto remembered
        = HistoryWindowOptions::remembered(kept, store.liveWindows, store.records, store.resetHistory);
    // Three entries: the kept one first, then fiveHour (from the live window and the record), then
    // weekly (from the reset). The fiveHour entry takes the record's name over the live window's
    // name.
    ASSERT_EQ(remembered.size(), 3);
    EXPECT_EQ(remembered[0].id, QStringLiteral("old"));
    EXPECT_EQ(remembered[1], option(fiveHour, 18000.0, ProviderBrand::claude, QStringLiteral("record name")));
    EXPECT_EQ(remembered[2], option(weekly, 604800.0, ProviderBrand::claude, QStringLiteral("每周额度")));

    // The reset history wins over the records for a window's name, and known windows keep their place.
    HistoryResetRecord named = reset(hours(2), 50, 1, fiveHour, ProviderBrand::claude);
    named.windowName = QStringLiteral("reset name");
    // Prepending makes this the newest fiveHour reset. Passing the previous result in as the kept
    // list checks that the existing entry is updated at index 1 rather than appended again.
    store.resetHistory.prepend(named);
    const auto again
        = HistoryWindowOptions::remembered(remembered, store.liveWindows, store.records, store.resetHistory);
    EXPECT_EQ(again[1].name, QStringLiteral("reset name"));
    EXPECT_EQ(again.size(), 3);

    HistoryPanelState state;
    state.knownWindows = again;
    // Returns false because knownWindows already matches every source. After all sources are
    // emptied it still returns false and keeps all three windows, so emptying the sources forgets
    // nothing.
    EXPECT_FALSE(HistoryPanelRules::rememberWindows(state, store));
    store.liveWindows.clear();
    store.records.clear();
    store.resetHistory.clear();
    EXPECT_FALSE(HistoryPanelRules::rememberWindows(state, store));
    EXPECT_EQ(state.knownWindows.size(), 3);
}

TEST(HistoryPanelStateTest, TheEffectiveWindowFollowsTheProvider)
{
    Panel panel;
    panel.live(window(QStringLiteral("codex.secondary"), hours(100), 604800.0), ProviderBrand::codex);
    panel.live(window(QStringLiteral("codex.primary"), hours(15)), ProviderBrand::codex);
    panel.live(window(weekly, hours(100), 604800.0));
    panel.live(window(fiveHour, hours(15)));
    // Both providers have live windows, and windowID names a Claude window.
    panel.state.windowID = weekly;
    EXPECT_EQ(panel.values().effectiveWindowID(), weekly);
    // Codex has no window with that id, so the effective id becomes codex.primary rather than the
    // 604800 s secondary. The stored windowID stays weekly, which lets switching back to Claude
    // restore it.
    panel.state.provider = ProviderBrand::codex;
    EXPECT_EQ(panel.values().effectiveWindowID(), QStringLiteral("codex.primary"));
    EXPECT_EQ(panel.state.windowID, weekly);
    panel.state.provider = ProviderBrand::claude;
    EXPECT_EQ(panel.values().effectiveWindowID(), weekly);

    // With no windows at all, the id is empty, the option list is empty and the label falls back
    // to the generic quota text. Building a series then yields no points.
    Panel empty;
    EXPECT_EQ(empty.values().effectiveWindowID(), QString());
    EXPECT_TRUE(empty.values().windowOptions().isEmpty());
    EXPECT_EQ(empty.values().effectiveWindowLabel(), QStringLiteral("额度"));
    EXPECT_TRUE(buildHistorySeries(HistorySeriesInput::from(empty.values())).plot.points.isEmpty());
}

TEST(HistoryPanelStateTest, TheEndsOfTheTimeline)
{
    const Date now = hours(12);
    // Ends are offsets from now in seconds. The day case expects a present end of 7200 + 0.06 ×
    // 86400 = 12384 and a timeline end of 7200 + 0.08 × 86400 = 14112. In the week case the
    // present end is 0.35 × 604800 = 211680, short of the reset five days out, and the timeline
    // end is that reset plus 0.08 of the week. The year scale and a panel with no live window keep
    // both ends at now.
    const struct
    {
        const char *name;
        HistoryTimeScale scale;
        std::optional<QuotaWindow> live;
        double present;
        double timeline;
    } cases[] = {
        {"day, reset in two hours", HistoryTimeScale::day, window(fiveHour, now.addingSeconds(7200)), 12384, 14112},
        {"week, reset in five days", HistoryTimeScale::week, window(weekly, now.addingSeconds(5 * 86400), 604800.0),
         211680, 5 * 86400 + 0.08 * 604800},
        {"year", HistoryTimeScale::year, window(fiveHour, now.addingSeconds(7200)), 0, 0},
        {"no guide", HistoryTimeScale::day, std::nullopt, 0, 0},
    };
    // A fresh Panel per case stops one case's live window from reaching the next.
    for (const auto &c : cases) {
        Panel panel;
        panel.state.scale = c.scale;
        if (c.live)
            panel.live(*c.live);
        const auto values = panel.values();
        EXPECT_DOUBLE_EQ(values.presentEnd().timeIntervalSince(now), c.present) << c.name;
        EXPECT_DOUBLE_EQ(values.timelineEnd().timeIntervalSince(now), c.timeline) << c.name;
    }
}

TEST(HistoryPanelStateTest, TheEarliestDate)
{
    Panel panel;
    // One full day before the present end is always reachable.
    EXPECT_EQ(panel.values().earliestDate(), hours(-12));
    // An earlier first record pulls the earliest date back past the default day.
    panel.store.firstRecordedAt = hours(-30);
    EXPECT_EQ(panel.values().earliestDate(), hours(-30));
    // Reset history counts even for another provider and window: a codex reset at hour −40 moves
    // the date past the first record.
    panel.store.resetHistory = {reset(hours(-40), 50, 1, QStringLiteral("other"), ProviderBrand::codex)};
    EXPECT_EQ(panel.values().earliestDate(), hours(-40));

    Panel guided;
    QuotaWindow longCycle = window(weekly, hours(20), 604800.0);
    guided.live(longCycle);
    // The guide starts 7 days before 20:00 and the day ends at the present end.
    EXPECT_EQ(guided.values().earliestDate(), hours(20 - 168));
}

TEST(HistoryPanelStateTest, TheCurrentWeeksLiveValue)
{
    // readingAge is how many seconds before now the reading was taken; negative values stamp it in
    // the future. A reading counts only if it is at most 300 s old or at most 30 s ahead, and both
    // edges are checked. When it counts, the observation date is the reading time, for example
    // hours(12) − 300 s. A reading of another window, or of a window that resets at the present,
    // keeps the date but has no value.
    const struct
    {
        const char *name;
        std::optional<double> readingAge;
        QString windowID;
        double resetIn;
        HistoryAnnualObservation expected;
    } cases[] = {
        {"no reading", std::nullopt, fiveHour, 3600, {}},
        {"300 s old", 300, fiveHour, 3600, {40.0, hours(12).addingSeconds(-300)}},
        {"301 s old", 301, fiveHour, 3600, {}},
        {"30 s ahead", -30, fiveHour, 3600, {40.0, hours(12).addingSeconds(30)}},
        {"31 s ahead", -31, fiveHour, 3600, {}},
        {"another window", 0, weekly, 3600, {std::nullopt, hours(12)}},
        {"reset at the present", 0, fiveHour, 0, {std::nullopt, hours(12)}},
    };
    // knownWindows is set directly rather than through live(), so only the store's reading and its
    // timestamp vary between cases.
    for (const auto &c : cases) {
        Panel panel;
        panel.state.windowID = c.windowID;
        panel.state.knownWindows = {option(fiveHour, 18000.0), option(weekly, 604800.0)};
        if (c.readingAge) {
            // Only the five-hour window is live. In the another-window case, the selected weekly
            // window has no reading of its own.
            panel.store.liveWindows[ProviderBrand::claude] = {window(fiveHour, hours(12).addingSeconds(c.resetIn))};
            panel.store.liveUpdatedAt[ProviderBrand::claude] = hours(12).addingSeconds(-*c.readingAge);
        }
        EXPECT_EQ(panel.values().currentAnnualObservation(), c.expected) << c.name;
    }
}

TEST(HistoryPanelStateTest, YearAxisTopAndTheWeekShown)
{
    using Week = HistoryAnnualUsage::Week;
    const auto week = [](double day, std::optional<double> value) {
        // Each week starts day × 24 hours in and spans 168 hours. The trailing fields are fixed,
        // so only the used-percent value varies.
        return Week {hours(day * 24), hours(day * 24 + 168), value, 1, 0, std::nullopt};
    };
    // The y-axis top stays 100 while every value is at most 100 or absent. A value of 125 lifts
    // the top to 140.
    const struct
    {
        const char *name;
        QList<std::optional<double>> values;
        double top;
    } cases[] = {
        {"no weeks", {}, 100.0},
        {"no value", {std::nullopt}, 100.0},
        {"below the top", {89.28, 12.0}, 100.0},
        {"above the top", {125.0, std::nullopt}, 140.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Panel panel;
        for (qsizetype i = 0; i < c.values.size(); ++i)
            panel.state.cachedAnnualWeeks.append(week(7.0 * static_cast<double>(i), c.values[i]));
        EXPECT_DOUBLE_EQ(panel.values().annualYMaximum(), c.top);
    }

    Panel panel;
    panel.state.cachedAnnualWeeks = {week(0, 10.0), week(7, 20.0), week(14, std::nullopt)};
    // With no pick, the shown week is the last one holding a value (day 7), not the last in the
    // list (day 14, which is empty).
    EXPECT_EQ(panel.values().visibleAnnualWeek()->weekStart, hours(7 * 24));
    // A pick by start date returns that week even though it has no value.
    panel.state.selectedWeekID = hours(14 * 24);
    EXPECT_FALSE(panel.values().visibleAnnualWeek()->cumulativeUsedPercent);
    // A pick that matches no week start gives no week at all.
    panel.state.selectedWeekID = hours(1);
    EXPECT_FALSE(panel.values().visibleAnnualWeek());
}

TEST(HistoryPanelStateTest, SelectionAndResetGroups)
{
    Panel panel;
    panel.live(window(fiveHour, hours(15)));
    const auto a = record(-120, 10, fiveHour, ProviderBrand::claude);
    const auto b = record(-105, 20, fiveHour, ProviderBrand::claude);
    HistoryResetEvent drop = event(minutes(-100));
    // The plot is built from records a and b over the visible day. Its events are then replaced by
    // a single group holding drop, so selection and grouping both read this cached plot.
    panel.state.cachedPlot = HistoryPlot::build({a, b}, panel.values().visibleRange(), HistoryTimeScale::day, utc());
    panel.state.cachedPlot.events = {HistoryPlot::Event {{drop}}};

    // Nothing picked: the last record shows; a pick the plot lacks shows nothing picked.
    EXPECT_FALSE(panel.values().selected());
    EXPECT_EQ(panel.values().visibleSelection()->id, b.id);
    panel.state.selectedID = a.id;
    EXPECT_EQ(panel.values().selected()->id, a.id);
    // A random id matches no point.
    panel.state.selectedID = QUuid::createUuid();
    EXPECT_EQ(panel.values().visibleSelection()->id, b.id);

    // The stored copy of the plot's event is drawn once; a second reset of the
    // same instant joins its group; other windows, providers and times stay out.
    HistoryResetRecord sameEvent = reset(drop.observedAt, 80, 2, fiveHour, ProviderBrand::claude);
    sameEvent.id = drop.id;
    const HistoryResetRecord sameInstant = reset(drop.observedAt, 60, 1, fiveHour, ProviderBrand::claude);
    const HistoryResetRecord earlier = reset(hours(-5), 70, 0, fiveHour, ProviderBrand::claude);
    // Only the first three records qualify. The weekly and codex resets differ in window or
    // provider, and the hour −13 reset lies before the visible day, which starts at hour −12.
    panel.store.resetHistory = {
        sameEvent,
        sameInstant,
        earlier,
        reset(hours(-5), 70, 0, weekly, ProviderBrand::claude),
        reset(hours(-5), 70, 0, fiveHour, ProviderBrand::codex),
        reset(hours(-13), 70, 0, fiveHour, ProviderBrand::claude),
    };
    const auto groups = panel.values().visibleEvents();
    ASSERT_EQ(groups.size(), 2);
    // Groups come out in time order, so the hour −5 reset comes before the drop at −100 minutes.
    // Within the drop's group, the plotted event leads and the same-instant reset follows.
    EXPECT_EQ(groups[0].primary().id, earlier.id);
    ASSERT_EQ(groups[1].events.size(), 2);
    EXPECT_EQ(groups[1].events[0].id, drop.id);
    EXPECT_EQ(groups[1].events[1].id, sameInstant.id);

    panel.state.selectedEventID = drop.id;
    EXPECT_EQ(panel.values().selectedEvent()->events.size(), 2);
    // selectedEventID must match a group's leading event; the id of the second member selects
    // nothing.
    panel.state.selectedEventID = sameInstant.id;
    EXPECT_FALSE(panel.values().selectedEvent());

    // A pinned reset shows as a group of one usage drop, wherever it lies.
    HistoryResetRecord pinned = reset(hours(-300), 90, 3, QStringLiteral("elsewhere"), ProviderBrand::codex);
    pinned.previousResetsAt = hours(-299);
    // The pin takes precedence over selectedEventID even though its provider, window and time
    // (hour −300) are all outside the view. The event it yields keeps previousResetsAt.
    panel.state.pinnedReset = pinned;
    const auto shown = panel.values().selectedEvent();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->events.size(), 1);
    EXPECT_EQ(shown->primary(), historyResetEvent(pinned));
    EXPECT_EQ(shown->primary().kind, HistoryResetEvent::Kind::usageDrop);
    EXPECT_EQ(shown->primary().previousResetsAt, hours(-299));
}

TEST(HistoryPanelStateTest, AViewChangeKeepsOnlyAPinThatStillShows)
{
    Panel panel;
    panel.live(window(fiveHour, hours(15)));
    panel.live(window(weekly, hours(100), 604800.0));
    // The pinned reset sits at hour 6, inside the initial day view from hour −12 to hour 12.
    const HistoryResetRecord pinned = reset(hours(6), 80, 1, fiveHour, ProviderBrand::claude);
    // Each case changes the view and then runs prepareSelectionForViewChange. In every case the
    // record and week picks are cleared and the details flag is kept. The pin, with
    // selectedEventID reset to its id, survives only while the reset is still in view. A reference
    // at hour 5 ends the day before the reset; a reference at hour 30 starts the day exactly at
    // hour 6, which still counts.
    const struct
    {
        const char *name;
        std::function<void(HistoryPanelState &)> change;
        bool kept;
    } cases[] = {
        {"same view", [](HistoryPanelState &) {}, true},
        {"a wider scale", [](HistoryPanelState &s) { s.scale = HistoryTimeScale::week; }, true},
        {"another window", [](HistoryPanelState &s) { s.windowID = weekly; }, false},
        {"another provider", [](HistoryPanelState &s) { s.provider = ProviderBrand::codex; }, false},
        {"scrolled past it", [](HistoryPanelState &s) { s.referenceDate = hours(5); }, false},
        {"at the range's start", [](HistoryPanelState &s) { s.referenceDate = hours(30); }, true},
    };
    for (const auto &c : cases) {
        // Each case copies the panel state so the cases stay independent. The random event id
        // shows that a kept pin replaces any earlier event pick.
        HistoryPanelState state = panel.state;
        state.pinnedReset = pinned;
        state.selectedEventID = QUuid::createUuid();
        state.selectedID = QUuid::createUuid();
        state.selectedWeekID = hours(1);
        state.showingEventDetails = true;
        c.change(state);
        HistoryPanelRules::prepareSelectionForViewChange(state, panel.store, utc());
        EXPECT_FALSE(state.selectedID) << c.name;
        EXPECT_FALSE(state.selectedWeekID) << c.name;
        EXPECT_TRUE(state.showingEventDetails) << c.name;
        EXPECT_EQ(state.pinnedReset.has_value(), c.kept) << c.name;
        EXPECT_EQ(state.selectedEventID, c.kept ? std::optional<QUuid>(pinned.id) : std::nullopt) << c.name;
    }
}

TEST(HistoryPanelStateTest, FollowingAndClampingThePresent)
{
    Panel panel;
    // A live reset at hour 14 puts both ends after now.
    panel.live(window(fiveHour, hours(14)));
    const Date timelineEnd = panel.values().timelineEnd();
    const Date presentEnd = panel.values().presentEnd();

    // The initial state follows the present, so follow moves the reference to the present end.
    HistoryPanelState following = panel.state;
    HistoryPanelRules::follow(following, panel.store, utc());
    EXPECT_EQ(following.referenceDate, presentEnd);

    // With following off, follow leaves a reference 600 s past the timeline end alone.
    // followOrClamp pulls it back to the timeline end but leaves an earlier date such as hour 2
    // untouched.
    HistoryPanelState fixed = panel.state;
    fixed.followsPresent = false;
    fixed.referenceDate = timelineEnd.addingSeconds(600);
    HistoryPanelRules::follow(fixed, panel.store, utc());
    EXPECT_EQ(fixed.referenceDate, timelineEnd.addingSeconds(600));
    HistoryPanelRules::followOrClamp(fixed, panel.store, utc());
    EXPECT_EQ(fixed.referenceDate, timelineEnd);
    fixed.referenceDate = hours(2);
    HistoryPanelRules::followOrClamp(fixed, panel.store, utc());
    EXPECT_EQ(fixed.referenceDate, hours(2));
}

TEST(HistoryPanelStateTest, TheSeriesOfTheShownWindow)
{
    Panel panel;
    panel.live(window(fiveHour, hours(15)));
    auto late = record(-60, 30, fiveHour, ProviderBrand::claude);
    auto early = record(-120, 20, fiveHour, ProviderBrand::claude);
    auto sameStart = record(-120, 25, fiveHour, ProviderBrand::claude);
    // Ends exactly where the visible day starts.
    auto touching = record(-735, 5, fiveHour, ProviderBrand::claude);
    // The store order is mixed on purpose, and two of the records belong to another window or
    // another provider.
    panel.store.records = {late,
                           early,
                           record(-60, 10, weekly, ProviderBrand::claude),
                           record(-60, 10, fiveHour, ProviderBrand::codex),
                           sameStart,
                           touching};
    HistorySeries series = buildHistorySeries(HistorySeriesInput::from(panel.values()));
    // Displayed records are sorted by start; early and sameStart share a start and keep their
    // store order. The weekly, codex and touching records are left out, so a record that only
    // touches the range edge does not count.
    ASSERT_EQ(series.displayedRecords.size(), 3);
    EXPECT_EQ(series.displayedRecords[0].id, early.id);
    EXPECT_EQ(series.displayedRecords[1].id, sameStart.id);
    EXPECT_EQ(series.displayedRecords[2].id, late.id);
    EXPECT_TRUE(series.annualWeeks.isEmpty());
    EXPECT_EQ(series.plot.points.size(), 3);

    // Switching to the year scale fills the annual weeks from the same inputs.
    panel.state.scale = HistoryTimeScale::year;
    series = buildHistorySeries(HistorySeriesInput::from(panel.values()));
    EXPECT_FALSE(series.annualWeeks.isEmpty());
    // The live reading counts in the current week.
    EXPECT_EQ(series.annualWeeks.constLast().cumulativeUsedPercent, 40.0);
}

TEST(HistoryPanelStateTest, TheStoreIsAskedForTheVisibleRangeUpToThePresent)
{
    // The expected query has a start, an end and a third field. The third field is empty for a
    // day, 3600 s for a week and 86400 s for a 366-day year. The end is cut at the present hour
    // 12, so a day ending at hour 14 asks from −10 to 12. A day that starts at or after now asks
    // for nothing.
    const struct
    {
        const char *name;
        HistoryTimeScale scale;
        Date reference;
        std::optional<HistoryRangeQuery> query;
    } cases[] = {
        {"day ending now", HistoryTimeScale::day, hours(12), HistoryRangeQuery {hours(-12), hours(12), std::nullopt}},
        {"day ending after now is cut", HistoryTimeScale::day, hours(14),
         HistoryRangeQuery {hours(-10), hours(12), std::nullopt}},
        {"week", HistoryTimeScale::week, hours(12), HistoryRangeQuery {hours(12 - 168), hours(12), 3600.0}},
        {"year", HistoryTimeScale::year, hours(12), HistoryRangeQuery {hours(12 - 366 * 24), hours(12), 86400.0}},
        {"day starting now", HistoryTimeScale::day, hours(36), std::nullopt},
        {"day starting after now", HistoryTimeScale::day, hours(37), std::nullopt},
    };
    // Starts from initial(hours(12)) rather than Panel, since the query depends only on the scale
    // and the reference date.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HistoryPanelState state = HistoryPanelState::initial(hours(12));
        state.scale = c.scale;
        state.referenceDate = c.reference;
        EXPECT_EQ(HistoryPanelRules::visibleRangeQuery(state, utc()), c.query);
    }
}
