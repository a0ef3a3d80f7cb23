#pragma once

#include "history_panel/HistoryPanelState.h"
#include "quota/ProviderBrand.h"

#include <QList>
#include <QString>
#include <optional>

// The rules of the panel's sections: what each control shows and whether it
// is enabled, and what the chart area holds. Sizes are in points.
namespace HistoryPanelLayout {

// The stack: insets 24 left and right, 18 top and bottom; 12 between the
// filter bar, the date navigation, the chart area and the inspection strip.
inline constexpr double minimumWidth = 640.0;
inline constexpr double minimumHeight = 440.0;
inline constexpr double minimumChartHeight = 110.0;
inline constexpr double minimumInspectionHeight = 62.0;
// The chart sits this far below the top of the scroll container.
inline constexpr double chartTopInset = 6.0;

struct PickerItem
{
    QString value;
    QString text;
    bool operator==(const PickerItem &) const = default;
};

// The quota window pop-up (90 to 170 points wide).
struct WindowPicker
{
    QList<PickerItem> items;
    // The item shown: the effective window ("" when there is none).
    QString selectedValue;
    bool enabled = false;
    QString toolTip;
    QString accessibilityLabel;
};

WindowPicker windowPicker(const HistoryPanelValues &values);

// A 30 × 26 button with the brand icon in 20 × 20; behind it a rounded (7)
// ground in the primary colour at `backgroundOpacity`; the whole at `opacity`.
struct ProviderButton
{
    ProviderBrand provider;
    QString title;
    bool selected = false;
    double opacity = 1.0;
    double backgroundOpacity = 0.0;
    QString toolTip;
    QString accessibilityLabel;
};

// Codex, then Claude.
QList<ProviderButton> providerButtons(ProviderBrand shown);

// The error mark: "exclamationmark.circle" in the pace yellow, 20 × 26; its
// tooltip and accessibility label are the store's message (possibly empty).
// Nothing while the store has no message.
std::optional<QString> errorMark(const HistoryStoreSnapshot &store);

// The empty state replaces the chart while nothing at all is known.
bool showsPlaceholder(const HistoryPanelValues &values);

struct Placeholder
{
    // "chart.xyaxis.line" while recording, else "pause.circle" (30 light, secondary).
    QString symbol;
    // "待记录" or "已暂停" (15 medium).
    QString text;
};

Placeholder placeholder(bool recordingEnabled);

// The text laid over the chart when the shown window has nothing in view
// (13, secondary; it takes no pointer events). Nothing while a query runs.
std::optional<QString> notice(const HistoryPanelValues &values);

// What the scroll container is configured with.
struct ChartScroll
{
    Date earliest;
    Date latest;
    double visibleDuration = 0.0;
    Date visibleEnd;
};

ChartScroll chartScroll(const HistoryPanelValues &values);

// The range title (14 medium, equal-width digits, may shrink to 0.9).
QString rangeTitle(const HistoryPanelValues &values);

// Fixed texts of the filter bar and the date navigation.
QString resetHistoryButtonText();
QString presentButtonText();
QString presentButtonToolTip();
QString scalePickerLabel();

} // namespace HistoryPanelLayout
