#pragma once

#include "platform/Date.h"

#include <QSizeF>
#include <optional>

// The arithmetic of the chart's horizontal scroll container. A wide, empty
// document stands for the whole timeline at one viewport width per visible
// duration; the chart itself is only ever as wide as the viewport and is
// redrawn for the span that ends at the reported right-edge date.
//
// The widget keeps a "configuring" flag around its own moves of the viewport
// and lays out through arrange(); it passes user scrolls to scrolled() and
// wheel events to wheelOffset().
class HistoryChartScroller final
{
public:
    struct Arrangement
    {
        // The document's size: at least the viewport.
        double documentWidth = 0.0;
        double documentHeight = 0.0;
        // The horizontal scroll offset that shows the configured end.
        double offset = 0.0;
        bool operator==(const Arrangement &) const = default;
    };

    static constexpr double maximumDocumentWidth = 1 << 30;

    explicit HistoryChartScroller(Date now);

    // A new configuration; the end is held at `latest` at most, the duration at 1 s at least.
    void configure(Date earliest, Date latest, double duration, Date end);

    // Points per second, document size and offset for a viewport; nothing
    // (and no change) while the viewport is 1 point wide or high or less.
    // The document is never wider than maximumDocumentWidth, so that a
    // timeline end far ahead still fits a scroll bar's integer range; the
    // far right then still stands for the latest date.
    std::optional<Arrangement> arrange(QSizeF viewport);

    // The user moved the viewport to `offset`: the new right-edge date to
    // report, or nothing when it moved less than a point's worth of time (and
    // at least 0.05 s), or before the first usable arrangement. An offset at
    // or past the document's far right reports the latest date itself
    // whenever the right edge was anywhere else.
    std::optional<Date> scrolled(double offset, double viewportWidth);

    // A wheel event: the new offset when its vertical motion is to scroll
    // sideways, nothing when the platform's own scrolling should handle it.
    // Deltas are positive upwards and leftwards: in points from a trackpad
    // (QWheelEvent::pixelDelta), in lines from a wheel (angleDelta / 120),
    // which move 12 points each. Scrolling up moves towards earlier dates.
    static std::optional<double> wheelOffset(double deltaX, double deltaY, bool hasPreciseDeltas, double offset,
                                             double documentWidth, double viewportWidth);

    // The timeline's start: the earlier of `earliest` and one duration before `latest`.
    Date start() const;
    double pixelsPerSecond() const { return m_pixelsPerSecond; }
    Date visibleEnd() const { return m_visibleEnd; }
    Date latest() const { return m_latest; }
    double duration() const { return m_duration; }
    // The document width of the last arrangement.
    double documentWidth() const { return m_documentWidth; }

private:
    Date m_earliest;
    Date m_latest;
    double m_duration = 86400.0;
    Date m_visibleEnd;
    double m_pixelsPerSecond = 0.0;
    // The viewport width of the last arrangement: pixelsPerSecond × duration.
    double m_viewportWidth = 0.0;
    double m_documentWidth = 0.0;
};
