/*
 * Checks the text and styling the history panel shows: percent strings, reset event titles,
 * colours and summaries, the readout strip, reset detail and list views, filter bar controls, and
 * what the chart area shows. Each check builds HistoryPanelValues from a state and a store with a
 * Shanghai calendar whose weeks start on Monday, or uses raw events and records directly. It
 * passes them to HistoryChartStyle, HistoryReadout, HistoryResetViews or HistoryPanelLayout and
 * compares the output. Dates come from local() in Shanghai time, so the expected clock strings are
 * read in that zone.
 */
#include "history_panel/HistoryChartStyle.h"
#include "history_panel/HistoryPanelLayout.h"
#include "history_panel/HistoryReadout.h"
#include "history_panel/HistoryResetViews.h"

#include "HistoryPanelFixtures.h"

#include <gtest/gtest.h>

#include <limits>

using namespace HistoryPanelFixtures;
using Kind = HistoryResetEvent::Kind;

namespace {

const QTimeZone shanghai("Asia/Shanghai");

HistoryPlot::Event group(QList<HistoryResetEvent> events)
{
    return HistoryPlot::Event {std::move(events)};
}

// Defaults to an empty store. The Monday week start fixes the annual week ranges used below.
HistoryPanelValues valuesOf(const HistoryPanelState &state, const HistoryStoreSnapshot &store = {})
{
    return HistoryPanelValues(state, store, HistoryCalendar(shanghai, Qt::Monday));
}

} // namespace

TEST(HistoryPanelTextsTest, Percentages)
{
    // Rounding is half away from zero: 0.5 gives 1%, −0.5 gives −1% and 49.5 gives 50%. Values
    // above 100 are not capped. Both NaN and 1e300 show the dash instead of a number.
    const struct
    {
        const char *name;
        double value;
        const char *text;
    } cases[] = {{"half rounds up", 0.5, "1%"},
                 {"rounds down", 2.49, "2%"},
                 {"whole", 100, "100%"},
                 {"above 100", 137.2, "137%"},
                 {"half to 50", 49.5, "50%"},
                 {"negative half", -0.5, "-1%"},
                 {"above 100 rounds down", 112.3, "112%"},
                 {"zero", 0, "0%"},
                 {"not a number", std::numeric_limits<double>::quiet_NaN(), "—"},
                 {"huge", 1e300, "—"}};
    for (const auto &c : cases)
        EXPECT_EQ(HistoryChartStyle::percent(c.value), QString::fromUtf8(c.text)) << c.name;
}

TEST(HistoryPanelTextsTest, EventTitlesAndColours)
{
    // A previousResetsAt later than observedAt (hour 2 against hour 1) marks an early recovery;
    // equal times give the plain recovery title.
    HistoryResetEvent early = event(hours(1));
    early.previousResetsAt = hours(2);
    HistoryResetEvent onTime = event(hours(1));
    onTime.previousResetsAt = hours(1);
    const HistoryResetEvent plain = event(hours(1));
    const HistoryResetEvent change = event(hours(1), Kind::deadlineChanged);
    const HistoryResetEvent passed = event(hours(1), Kind::priorDeadlinePassed);
    // The title and colour follow the mix of kinds in a group. A plain event gives the recovery
    // title in website purple, even beside a deadline change. A passed deadline together with a
    // change gives the plan-update title in time blue. A passed deadline alone uses the secondary
    // tint.
    const struct
    {
        const char *name;
        HistoryPlot::Event group;
        const char *title;
        Tint colour;
    } cases[] = {
        {"early recovery", group({early}), "提前额度恢复", Tint::of(PaletteColor::websitePurple)},
        {"recovery on time", group({onTime}), "额度恢复", Tint::of(PaletteColor::websitePurple)},
        {"recovery", group({plain}), "额度恢复", Tint::of(PaletteColor::websitePurple)},
        {"recovery with a deadline change", group({change, plain}), "额度恢复", Tint::of(PaletteColor::websitePurple)},
        {"plan update", group({passed, change}), "重置计划更新", Tint::of(PaletteColor::timeBlue)},
        {"deadline passed", group({passed}), "计划重置已到期", Tint::secondary()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HistoryChartStyle::eventTitle(c.group), QString::fromUtf8(c.title));
        EXPECT_EQ(HistoryChartStyle::eventColor(c.group), c.colour);
    }
    EXPECT_EQ(HistoryChartStyle::accent(ProviderBrand::claude), Tint::of(PaletteColor::claudeOrange));

    // The summary uses the first event's time and percents, rounded to 87% and 3%. It then lists
    // the kind of every event in group order, including the deadline change.
    HistoryResetEvent first = event(local(2025, 3, 14, 9, 30, shanghai), Kind::usageDrop, 87.2, 3.4);
    const HistoryResetEvent second = event(first.observedAt, Kind::usageDrop);
    EXPECT_EQ(HistoryChartStyle::eventSummary(group({first, second, change}), shanghai),
              QStringLiteral("03/14 09:30，87% 至 3%；已使用比例下降、已使用比例下降、重置时间变化"));
}

TEST(HistoryPanelTextsTest, ReadoutStrip)
{
    using Week = HistoryAnnualUsage::Week;
    const Date now = local(2025, 3, 14, 10, 0, shanghai);
    HistoryPanelState state = HistoryPanelState::initial(now);
    const auto values = [&] { return valuesOf(state); };

    // With no plot points and no pick, the strip is empty and shows a dash placeholder.
    EXPECT_EQ(HistoryReadout::content(values()).kind, HistoryReadout::Kind::none);
    EXPECT_EQ(HistoryReadout::content(values()).placeholder, QStringLiteral("—"));

    UsageHistoryRecord r = record(0, 61.5);
    r.intervalStart = local(2025, 3, 14, 9, 15, shanghai);
    r.intervalEnd = local(2025, 3, 14, 9, 30, shanghai);
    r.firstObservedAt = local(2025, 3, 14, 9, 16, shanghai);
    r.lastObservedAt = local(2025, 3, 14, 9, 29, shanghai);
    // With no peak time, the detail line gives the first observation, 09:16, as the peak time.
    r.peakObservedAt.reset();
    r.lastUsedPercent = 58;
    // One plotted point is enough for the strip to describe that record.
    state.cachedPlot.points = {HistoryPlot::Point {r.firstObservedAt, r, 0, true}};
    auto content = HistoryReadout::content(values());
    ASSERT_EQ(content.kind, HistoryReadout::Kind::record);
    EXPECT_EQ(content.record->interval, QStringLiteral("03/14 09:15 – 03/14 09:30"));
    // The interval spans 15 minutes. The peak of 61.5 rounds to 62% in codex green, the last value
    // of 58% uses the primary tint, and a missing reset time reads as pending.
    EXPECT_EQ(content.record->sampling, QStringLiteral("15 分钟 · 3 次"));
    EXPECT_EQ(content.record->peak.value, QStringLiteral("62%"));
    EXPECT_EQ(content.record->peak.color, Tint::of(PaletteColor::codexGreen));
    EXPECT_EQ(content.record->last.value, QStringLiteral("58%"));
    EXPECT_EQ(content.record->last.color, Tint::primary());
    EXPECT_EQ(content.record->resetTime, QStringLiteral("待定"));
    EXPECT_EQ(content.record->detail, QStringLiteral("峰值 03/14 09:16 · 末次 03/14 09:29"));

    // The year scale describes weeks only: the current one up to the present.
    state.scale = HistoryTimeScale::year;
    EXPECT_EQ(HistoryReadout::content(values()).kind, HistoryReadout::Kind::none);
    // Monday 03/10 starts the current week. The current week's range ends at the present, 10:00,
    // rather than at the week's end.
    const Date monday = local(2025, 3, 10, 0, 0, shanghai);
    state.cachedAnnualWeeks = {Week {monday.addingSeconds(-604800), monday, std::nullopt, 0, 0, std::nullopt},
                               Week {monday, monday.addingSeconds(604800), 137.0, 3, 0, std::nullopt}};
    content = HistoryReadout::content(values());
    ASSERT_EQ(content.kind, HistoryReadout::Kind::week);
    EXPECT_EQ(content.week->range, QStringLiteral("03/10 00:00 – 03/14 10:00"));
    EXPECT_EQ(content.week->resetCount, QStringLiteral("3 次恢复"));
    EXPECT_EQ(content.week->cumulative.value, QStringLiteral("137%"));
    // Picking the previous week shows its full seven days, and its missing value appears as a dash
    // that is still codex green.
    state.selectedWeekID = monday.addingSeconds(-604800);
    content = HistoryReadout::content(values());
    EXPECT_EQ(content.week->range, QStringLiteral("03/03 00:00 – 03/10 00:00"));
    EXPECT_EQ(content.week->cumulative.value, QStringLiteral("—"));
    EXPECT_EQ(content.week->cumulative.color, Tint::of(PaletteColor::codexGreen));

    // A picked reset comes first on every scale.
    HistoryResetEvent drop = event(local(2025, 3, 14, 9, 30, shanghai), Kind::usageDrop, 87, 3);
    // previousObservedAt starts the observation interval, which runs from 09:20 to the event at
    // 09:30.
    drop.previousObservedAt = local(2025, 3, 14, 9, 20, shanghai);
    state.cachedPlot.events = {group({drop})};
    state.selectedEventID = drop.id;
    for (const HistoryTimeScale scale : {HistoryTimeScale::year, HistoryTimeScale::day}) {
        state.scale = scale;
        content = HistoryReadout::content(values());
        ASSERT_EQ(content.kind, HistoryReadout::Kind::event);
        EXPECT_EQ(content.eventBlock->title, QStringLiteral("额度恢复"));
        EXPECT_EQ(content.eventBlock->time, QStringLiteral("03/14 09:30"));
        EXPECT_EQ(content.eventBlock->change, QStringLiteral("87% → 3%"));
        EXPECT_EQ(content.eventBlock->observationInterval, QStringLiteral("观测区间 03/14 09:20 – 03/14 09:30"));
    }
}

TEST(HistoryPanelTextsTest, ResetDetails)
{
    HistoryResetEvent drop = event(local(2025, 3, 14, 9, 30, shanghai), Kind::usageDrop, 87, 3);
    drop.previousObservedAt = local(2025, 3, 14, 9, 20, shanghai);
    drop.resetsAt = local(2025, 3, 14, 14, 30, shanghai);
    const HistoryResetEvent change = event(drop.observedAt, Kind::deadlineChanged);
    // The group order is change, then drop. The percents still come from the drop, and the kinds
    // are listed in group order.
    auto details = HistoryResetViews::details(group({change, drop}), ProviderBrand::claude,
                                              QStringLiteral("5 小时额度"), shanghai);
    EXPECT_EQ(details.windowLine, QStringLiteral("Claude · 5 小时额度"));
    EXPECT_EQ(details.previousPercent, QStringLiteral("87%"));
    EXPECT_EQ(details.usedPercent, QStringLiteral("3%"));
    // Row 0 holds the previous observation at 09:20, row 2 reads as pending, and row 3 holds the
    // drop's resetsAt of 14:30.
    ASSERT_EQ(details.rows.size(), 4);
    EXPECT_EQ(details.rows[0].value, QStringLiteral("03/14 09:20"));
    EXPECT_EQ(details.rows[2].value, QStringLiteral("待定"));
    EXPECT_EQ(details.rows[3].value, QStringLiteral("03/14 14:30"));
    EXPECT_EQ(details.kinds, QStringLiteral("重置时间变化 · 已使用比例下降"));
    EXPECT_EQ(details.note, QStringLiteral("恢复发生于两次观测之间。"));
    // A group holding only a deadline change gets the not-yet-confirmed note. An empty window name
    // leaves the line ending after the separator.
    details = HistoryResetViews::details(group({change}), ProviderBrand::codex, {}, shanghai);
    EXPECT_EQ(details.windowLine, QStringLiteral("Codex · "));
    EXPECT_EQ(details.note, QStringLiteral("计划信息，尚未确认额度恢复。"));

    // The window line names the shown window as the picker does.
    const struct
    {
        QString name;
        std::optional<double> duration;
        const char *label;
    } windows[] = {
        {QStringLiteral("5小时额度"), 18000.0, "5 小时额度"},
        {QStringLiteral("每周"), std::nullopt, "每周"},
        {{}, 18030.0, "5 小时额度"},
        {{}, 18059.0, "5 小时额度"},
        {{}, 18060.0, ""},
        {{}, 604790.0, "每周额度"},
        {{}, 604740.5, "每周额度"},
        {{}, 3600.0, ""},
        {{}, std::nullopt, ""},
    };
    // A stored name wins, with a space inserted between digit and unit as in 5小时额度. Without a
    // name, the duration picks a label only when it lies within 60 s of 18000 or 604800: 18059
    // still counts but 18060 does not, and 604740.5, which is 59.5 s short, gives weekly. The
    // label and the picker text must agree.
    for (const auto &w : windows) {
        HistoryPanelState state;
        state.knownWindows = {{ProviderBrand::codex, QStringLiteral("primary"), w.name, w.duration}};
        EXPECT_EQ(valuesOf(state).effectiveWindowLabel(), QString::fromUtf8(w.label));
        EXPECT_EQ(HistoryPanelLayout::windowPicker(valuesOf(state)).items[0].text, QString::fromUtf8(w.label));
    }
}

TEST(HistoryPanelTextsTest, ResetList)
{
    HistoryResetRecord older = reset(local(2025, 3, 13, 9, 30, shanghai), 87.4, 1);
    older.windowName = QStringLiteral("5 小时");
    HistoryResetRecord newer
        = reset(local(2025, 3, 14, 9, 30, shanghai), 50, 1, QStringLiteral("w"), ProviderBrand::claude);
    // sameInstant uses the default window and provider and shares newer's time.
    HistoryResetRecord sameInstant = reset(newer.observedAt, 40, 1);
    const auto list = HistoryResetViews::list({older, newer, sameInstant}, false);
    EXPECT_EQ(list.count, QStringLiteral("3"));
    EXPECT_TRUE(list.showsRows);
    EXPECT_FALSE(list.showsProgress);
    ASSERT_EQ(list.records.size(), 3);
    // Newest first; newer and sameInstant tie on time and keep their input order.
    EXPECT_EQ(list.records[0].id, newer.id);
    EXPECT_EQ(list.records[1].id, sameInstant.id);
    EXPECT_EQ(list.records[2].id, older.id);

    // The row formats the date with its year and rounds 87.4 to 87%. The window line puts the
    // default fixture reset's provider before the window name.
    const auto row = HistoryResetViews::listRow(older, shanghai);
    EXPECT_EQ(row.date, QStringLiteral("2025/03/13 09:30"));
    EXPECT_EQ(row.previousUsage, QStringLiteral("重置前 87%"));
    EXPECT_EQ(row.windowLine, QStringLiteral("Codex · 5 小时"));
    EXPECT_EQ(row.accessibilityLabel, QStringLiteral("Codex，2025/03/13 09:30，重置前使用 87%"));
    EXPECT_EQ(row.accessibilityHint, QStringLiteral("定位到这次重置"));

    // While loading, rows and progress show even with no records; with no records and no loading,
    // the rows are hidden.
    const auto loading = HistoryResetViews::list({}, true);
    EXPECT_TRUE(loading.showsRows);
    EXPECT_TRUE(loading.showsProgress);
    EXPECT_EQ(loading.count, QStringLiteral("0"));
    EXPECT_FALSE(HistoryResetViews::list({}, false).showsRows);
}

TEST(HistoryPanelTextsTest, FilterBarControls)
{
    HistoryPanelState state;
    auto picker = HistoryPanelLayout::windowPicker(valuesOf(state));
    // With no known windows, the picker is disabled and holds one item with an empty value and the
    // no-windows text.
    EXPECT_FALSE(picker.enabled);
    EXPECT_EQ(picker.items, (QList<HistoryPanelLayout::PickerItem> {{QString(), QStringLiteral("暂无额度窗口")}}));
    EXPECT_EQ(picker.selectedValue, QString());

    // The windows are listed out of order. The picker sorts them by duration, so a (18000 s) comes
    // first and becomes the selected value, and 5小时 gains a space.
    state.knownWindows = {{ProviderBrand::codex, QStringLiteral("b"), QStringLiteral("每周"), 604800.0},
                          {ProviderBrand::codex, QStringLiteral("a"), QStringLiteral("5小时"), 18000.0}};
    picker = HistoryPanelLayout::windowPicker(valuesOf(state));
    EXPECT_TRUE(picker.enabled);
    EXPECT_EQ(picker.items,
              (QList<HistoryPanelLayout::PickerItem> {{QStringLiteral("a"), QStringLiteral("5 小时")},
                                                      {QStringLiteral("b"), QStringLiteral("每周")}}));
    EXPECT_EQ(picker.selectedValue, QStringLiteral("a"));

    // The first button is the other provider at 0.55 opacity with a switch tooltip; the second is
    // the shown provider with a 0.12 background.
    const auto buttons = HistoryPanelLayout::providerButtons(ProviderBrand::claude);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0].toolTip, QStringLiteral("切换到 Codex"));
    EXPECT_EQ(buttons[0].opacity, 0.55);
    EXPECT_EQ(buttons[1].toolTip, QStringLiteral("正在显示 Claude"));
    EXPECT_EQ(buttons[1].backgroundOpacity, 0.12);
    EXPECT_EQ(buttons[1].provider, ProviderBrand::claude);

    HistoryStoreSnapshot store;
    // errorMark is absent when no message is set but returns an empty string when the message is
    // set empty, so whether a message is set, not its content, decides.
    EXPECT_FALSE(HistoryPanelLayout::errorMark(store));
    store.errorMessage = QString();
    EXPECT_EQ(HistoryPanelLayout::errorMark(store), QString());
}

TEST(HistoryPanelTextsTest, WhatTheChartAreaShows)
{
    using Week = HistoryAnnualUsage::Week;
    const Week empty {hours(0), hours(168), std::nullopt, 0, 0, std::nullopt};
    const Week filled {hours(0), hours(168), 10.0, 0, 0, std::nullopt};
    // Gives a live codex window with a known 18000 s duration, which the cases use as the pacing
    // guide.
    const auto guided = [](HistoryStoreSnapshot &store, HistoryPanelState &state) {
        store.liveWindows[ProviderBrand::codex] = {window(QStringLiteral("primary"), hours(14))};
        state.knownWindows = {{ProviderBrand::codex, QStringLiteral("primary"), {}, 18000.0}};
    };
    // With nothing at all, the placeholder shows with the no-samples notice. An earlier record
    // date or a reset of another window hides the placeholder but keeps the notice. A guide or
    // shown records clear both. A running query shows the placeholder without a notice. On the
    // year scale, only a week with a value hides the placeholder and the pending notice; a guide
    // alone does not.
    const struct
    {
        const char *name;
        HistoryTimeScale scale;
        std::function<void(HistoryStoreSnapshot &, HistoryPanelState &)> setUp;
        bool placeholder;
        const char *notice;
    } cases[] = {
        {"nothing at all", HistoryTimeScale::day, [](auto &, auto &) {}, true, "这段时间没有有效采样"},
        {"a first record date only", HistoryTimeScale::day,
         [](HistoryStoreSnapshot &s, auto &) { s.firstRecordedAt = hours(-5); }, false, "这段时间没有有效采样"},
        {"a reset of another window", HistoryTimeScale::week,
         [](HistoryStoreSnapshot &s, auto &) { s.resetHistory = {reset(hours(-1), 50, 1, QStringLiteral("x"))}; },
         false, "这段时间没有有效采样"},
        {"a pacing guide", HistoryTimeScale::day, guided, false, nullptr},
        {"records shown", HistoryTimeScale::day,
         [](HistoryStoreSnapshot &s, HistoryPanelState &p) {
             s.records = {record(-60, 10)};
             p.displayedRecords = s.records;
         },
         false, nullptr},
        {"a query running", HistoryTimeScale::day, [](HistoryStoreSnapshot &s, auto &) { s.isLoading = true; }, true,
         nullptr},
        {"the year without values", HistoryTimeScale::year,
         [&](auto &, HistoryPanelState &p) { p.cachedAnnualWeeks = {empty}; }, true, "待记录"},
        {"the year with a guide but no values", HistoryTimeScale::year, guided, true, "待记录"},
        {"the year with a value", HistoryTimeScale::year,
         [&](auto &, HistoryPanelState &p) {
             p.cachedAnnualWeeks = {empty, filled};
         },
         false, nullptr},
    };
    for (const auto &c : cases) {
        HistoryStoreSnapshot store;
        HistoryPanelState state = HistoryPanelState::initial(hours(12));
        state.scale = c.scale;
        c.setUp(store, state);
        const auto values = valuesOf(state, store);
        EXPECT_EQ(HistoryPanelLayout::showsPlaceholder(values), c.placeholder) << c.name;
        const auto notice = HistoryPanelLayout::notice(values);
        EXPECT_EQ(notice.has_value(), c.notice != nullptr) << c.name;
        if (notice && c.notice) {
            EXPECT_EQ(*notice, QString::fromUtf8(c.notice)) << c.name;
        }
    }
    // placeholder(false) is the paused form with the pause symbol; placeholder(true) carries the
    // pending text.
    EXPECT_EQ(HistoryPanelLayout::placeholder(false).symbol, QStringLiteral("pause.circle"));
    EXPECT_EQ(HistoryPanelLayout::placeholder(false).text, QStringLiteral("已暂停"));
    EXPECT_EQ(HistoryPanelLayout::placeholder(true).text, QStringLiteral("待记录"));
}
