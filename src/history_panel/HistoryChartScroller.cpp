#include "history_panel/HistoryChartScroller.h"

#include <algorithm>
#include <cmath>

namespace {

// A wheel without precise deltas reports lines; one line scrolls this many points.
constexpr double pointsPerWheelLine = 12.0;
constexpr double wheelDeadZone = 0.01;
// Reports closer than this are noise from the owner's own answering update.
constexpr double minimumReportedMove = 0.05;

} // namespace

HistoryChartScroller::HistoryChartScroller(Date now) : m_earliest(now), m_latest(now), m_visibleEnd(now)
{
}

void HistoryChartScroller::configure(Date earliest, Date latest, double duration, Date end)
{
    m_earliest = earliest;
    m_latest = latest;
    // Not finite or not above 1 s: 1 s.
    m_duration = duration > 1.0 && std::isfinite(duration) ? duration : 1.0;
    m_visibleEnd = latest < end ? latest : end;
}

Date HistoryChartScroller::start() const
{
    const Date spanBeforeLatest = m_latest.addingSeconds(-m_duration);
    return m_earliest < spanBeforeLatest ? m_earliest : spanBeforeLatest;
}

std::optional<HistoryChartScroller::Arrangement> HistoryChartScroller::arrange(QSizeF viewport)
{
    const double width = viewport.width();
    const double height = viewport.height();
    if (!(width > 1.0) || !(height > 1.0))
        return std::nullopt;
    m_viewportWidth = width;
    m_pixelsPerSecond = width / m_duration;
    const Date origin = start();
    // Multiplying before dividing keeps whole numbers of points exact.
    double documentWidth = m_latest.timeIntervalSince(origin) * width / m_duration;
    if (std::isnan(documentWidth))
        documentWidth = width;
    documentWidth = std::clamp(documentWidth, width, std::max(width, maximumDocumentWidth));
    m_documentWidth = documentWidth;
    double offset = m_visibleEnd.timeIntervalSince(origin) * width / m_duration - width;
    offset = std::max(0.0, std::min(offset, documentWidth - width));
    return Arrangement {documentWidth, height, offset};
}

std::optional<Date> HistoryChartScroller::scrolled(double offset, double viewportWidth)
{
    if (!(m_pixelsPerSecond > 0.0))
        return std::nullopt;
    // The far right is the latest date exactly, however the document's width
    // falls on whole points: the owner follows the present from there.
    const bool atFarRight = offset >= m_documentWidth - viewportWidth;
    Date candidate
        = atFarRight ? m_latest : start().addingSeconds((offset + viewportWidth) * m_duration / m_viewportWidth);
    if (m_latest < candidate)
        candidate = m_latest;
    const bool reachesLatest = candidate == m_latest && m_visibleEnd != m_latest;
    const double threshold = std::max(m_duration / m_viewportWidth, minimumReportedMove);
    if (!reachesLatest && !(std::fabs(candidate.timeIntervalSince(m_visibleEnd)) > threshold))
        return std::nullopt;
    m_visibleEnd = candidate;
    return candidate;
}

std::optional<double> HistoryChartScroller::wheelOffset(double deltaX, double deltaY, bool hasPreciseDeltas,
                                                        double offset, double documentWidth, double viewportWidth)
{
    if (std::fabs(deltaX) > wheelDeadZone || !(std::fabs(deltaY) > wheelDeadZone))
        return std::nullopt;
    const double factor = hasPreciseDeltas ? 1.0 : pointsPerWheelLine;
    const double maximum = std::max(0.0, documentWidth - viewportWidth);
    return std::max(0.0, std::min(offset - deltaY * factor, maximum));
}
