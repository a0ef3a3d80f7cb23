#pragma once

#include "look/Tint.h"
#include "platform/Date.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>
#include <variant>

// The marks a chart draws, as plain data in drawing order (later marks on
// top). Positions are in chart values (dates and percentages); a
// HistoryPlotGeometry turns them into points.

// Butt caps, miter joins (limit 10), dash phase 0. Dash lengths are in
// points; QPen counts them in pen widths, so divide by `width` for it.
struct HistoryStroke
{
    double width = 1.0;
    // Alternating on and off lengths; empty for a solid line.
    QList<double> dash;
    bool operator==(const HistoryStroke &) const = default;
};

enum class HistorySymbol { circle, diamond };

// A filled rectangle between two dates and two values.
struct HistoryRectMark
{
    Date fromX;
    Date toX;
    double fromY = 0.0;
    double toY = 0.0;
    Tint color;
    double cornerRadius = 0.0;
    bool operator==(const HistoryRectMark &) const = default;
};

// A vertical line across the whole plot height.
struct HistoryRuleMark
{
    Date x;
    HistoryStroke stroke;
    Tint color;
    bool operator==(const HistoryRuleMark &) const = default;
};

struct HistoryChartPoint
{
    Date x;
    double y = 0.0;
    bool operator==(const HistoryChartPoint &) const = default;
};

// One straight-segment line through its points; each series is drawn apart,
// so two series never join.
struct HistoryLineMark
{
    QList<HistoryChartPoint> points;
    qint64 series = 0;
    HistoryStroke stroke;
    Tint color;
    bool operator==(const HistoryLineMark &) const = default;
};

struct HistoryPointMark
{
    HistoryChartPoint at;
    HistorySymbol symbol = HistorySymbol::circle;
    // An area in square points: draw a side of historySymbolSide(area).
    double symbolArea = 0.0;
    Tint color;
    QString accessibilityLabel;
    QString accessibilityValue;
    bool operator==(const HistoryPointMark &) const = default;
};

using HistoryChartMark = std::variant<HistoryRectMark, HistoryRuleMark, HistoryLineMark, HistoryPointMark>;

// A mark as assistive tools read it: a label, a value, and where it stands in
// chart values. Without y values it spans the plot's height, as a rule does.
struct HistoryChartElement
{
    QString label;
    QString value;
    Date fromX;
    Date toX;
    std::optional<double> fromY;
    std::optional<double> toY;
    bool operator==(const HistoryChartElement &) const = default;
};

// One mark of an axis: where it stands and its label ("" for none).
template<typename Value> struct HistoryAxisMark
{
    Value value;
    QString label;
    bool operator==(const HistoryAxisMark &) const = default;
};

// Every axis line and label of the charts: 11-point system font in the secondary style.
// Grid lines: solid 0.5 points, secondary at this opacity; x ticks: secondary at the other.
inline constexpr double historyGridOpacity = 0.18;
inline constexpr double historyTickOpacity = 0.25;

// A pick made by a pointer over a chart, for the panel to apply.
struct HistoryChartPick
{
    enum class Kind {
        // Outside the plot or at no date: nothing changes.
        none,
        // A reset diamond: `id` is its group's primary event.
        resetMarker,
        // The line chart's bucket nearest in time: `id` is its record, none when the plot is empty.
        record,
        // The year chart's week under the pointer: `weekStart`, none over a gap.
        week,
    };

    Kind kind = Kind::none;
    std::optional<QUuid> id;
    std::optional<Date> weekStart;
    bool operator==(const HistoryChartPick &) const = default;
};
