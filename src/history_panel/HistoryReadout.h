#pragma once

#include "history_panel/HistoryPanelState.h"
#include "history_panel/HistoryResetViews.h"
#include "look/Tint.h"

#include <QString>
#include <optional>

// The strip under the chart: what the pointer last picked, in words. A picked
// reset comes first; then the year scale describes a week, the others a record.
namespace HistoryReadout {

// A label (11, secondary) over a value (20 medium, equal-width digits, `color`), trailing-aligned.
struct ValueCell
{
    QString label;
    QString value;
    Tint color;
};

// Left column: `range` (12 medium) over `resetCount` (11, secondary); then the value cell.
struct WeekRow
{
    QString range;
    QString resetCount;
    ValueCell cumulative;
};

// Left column: `interval` over `sampling`; the peak and last cells; a right
// column of `resetLabel` over `resetTime`; then `detail` (11, secondary, at most two lines).
struct RecordRow
{
    QString interval;
    QString sampling;
    ValueCell peak;
    ValueCell last;
    QString resetLabel;
    QString resetTime;
    QString detail;
};

enum class Kind { event, week, record, none };

struct Content
{
    Kind kind = Kind::none;
    std::optional<HistoryPlot::Event> event;
    std::optional<HistoryResetViews::Inspection> eventBlock;
    std::optional<WeekRow> week;
    std::optional<RecordRow> record;
    // For `none`: "—" (12, secondary, at least 53 points high).
    QString placeholder;
};

Content content(const HistoryPanelValues &values);

// "峰值 03/14 09:30 · 末次 03/14 09:45".
QString recordDetail(const UsageHistoryRecord &record, const QTimeZone &timeZone);

} // namespace HistoryReadout
