/*
 * Turns the panel's derived values and the store's snapshot into what the filter bar, the date
 * navigation and the chart area show. That covers the window picker items, the provider buttons,
 * the error mark, the placeholder, the overlay notice and the scroll settings. Each function only
 * reads its arguments and returns plain values, so nothing carries over between calls. The
 * placeholder and the notice both judge the year scale by the annual weeks and the other scales by
 * records and pacing guides, so the two checks must change together.
 */
#include "history_panel/HistoryPanelLayout.h"

#include "history_panel/HistoryChartStyle.h"

#include <algorithm>

namespace {

// True when at least one week has a cumulative percentage; an empty list gives false, which the
// year scale treats as nothing recorded.
bool anyWeekHasValue(const QList<HistoryAnnualUsage::Week> &weeks)
{
    return std::any_of(weeks.cbegin(), weeks.cend(),
                       [](const HistoryAnnualUsage::Week &week) { return week.cumulativeUsedPercent.has_value(); });
}

} // namespace

HistoryPanelLayout::WindowPicker HistoryPanelLayout::windowPicker(const HistoryPanelValues &values)
{
    const QList<HistoryWindowOption> options = values.windowOptions();
    WindowPicker picker;
    // With no windows the pop-up still gets one item with an empty value, so the empty effective
    // window ID has an item to match while the picker is disabled.
    if (options.isEmpty())
        picker.items.append({QString(), QStringLiteral("暂无额度窗口")});
    for (const auto &option : options)
        picker.items.append({option.id, HistoryWindowOptions::label(option.name, option.duration)});
    picker.selectedValue = values.effectiveWindowID();
    picker.enabled = !options.isEmpty();
    picker.toolTip = QStringLiteral("按独立额度窗口查看；不同窗口的百分比不合并");
    picker.accessibilityLabel = QStringLiteral("额度窗口");
    return picker;
}

QList<HistoryPanelLayout::ProviderButton> HistoryPanelLayout::providerButtons(ProviderBrand shown)
{
    QList<ProviderButton> buttons;
    for (const ProviderBrand provider : allProviderBrands) {
        const QString name = HistoryChartStyle::providerName(provider);
        const bool selected = provider == shown;
        // Selected: full opacity, a 12 % ground and "正在显示 <name>"; otherwise 0.55 opacity, no
        // ground and "切换到 <name>". Buttons keep the order of allProviderBrands.
        buttons.append({provider, name, selected, selected ? 1.0 : 0.55, selected ? 0.12 : 0.0,
                        (selected ? QStringLiteral("正在显示 ") : QStringLiteral("切换到 ")) + name, name});
    }
    return buttons;
}

std::optional<QString> HistoryPanelLayout::errorMark(const HistoryStoreSnapshot &store)
{
    return store.errorMessage;
}

bool HistoryPanelLayout::showsPlaceholder(const HistoryPanelValues &values)
{
    const HistoryStoreSnapshot &store = values.store();
    // Any recorded history (a first-record date, records or resets) rules out the placeholder on
    // every scale.
    if (store.firstRecordedAt || !store.records.isEmpty() || !store.resetHistory.isEmpty())
        return false;
    if (values.state().scale == HistoryTimeScale::year)
        return !anyWeekHasValue(values.state().cachedAnnualWeeks);
    // On line scales a pacing guide alone gives the chart something to draw, so the placeholder
    // shows only when there is none.
    return values.pacingGuides().isEmpty();
}

HistoryPanelLayout::Placeholder HistoryPanelLayout::placeholder(bool recordingEnabled)
{
    if (recordingEnabled)
        return {QStringLiteral("chart.xyaxis.line"), QStringLiteral("待记录")};
    return {QStringLiteral("pause.circle"), QStringLiteral("已暂停")};
}

std::optional<QString> HistoryPanelLayout::notice(const HistoryPanelValues &values)
{
    // No notice while the store loads, so an empty view is not reported before its query returns.
    if (values.store().isLoading)
        return std::nullopt;
    const HistoryPanelState &state = values.state();
    if (state.scale == HistoryTimeScale::year) {
        if (anyWeekHasValue(state.cachedAnnualWeeks))
            return std::nullopt;
        return QStringLiteral("待记录");
    }
    // The year scale was handled above, so only the displayed records and pacing guides decide the
    // line scales.
    if (!state.displayedRecords.isEmpty() || !values.pacingGuides().isEmpty())
        return std::nullopt;
    return QStringLiteral("这段时间没有有效采样");
}

HistoryPanelLayout::ChartScroll HistoryPanelLayout::chartScroll(const HistoryPanelValues &values)
{
    // The reference date is the scroll container's right edge; the visible span is the same
    // duration the model adds in seconds when it moves the view.
    return {values.earliestDate(), values.timelineEnd(), values.visibleRange().duration(),
            values.state().referenceDate};
}

QString HistoryPanelLayout::rangeTitle(const HistoryPanelValues &values)
{
    return HistoryTimeScales::rangeTitle(values.state().scale, values.visibleRange(), values.timeZone());
}

QString HistoryPanelLayout::resetHistoryButtonText()
{
    return QStringLiteral("重置历史");
}

QString HistoryPanelLayout::presentButtonText()
{
    return QStringLiteral("现在");
}

QString HistoryPanelLayout::presentButtonToolTip()
{
    return QStringLiteral("滚动到最新记录");
}

QString HistoryPanelLayout::scalePickerLabel()
{
    return QStringLiteral("时间尺度");
}
