/*
 * Places a panel's collapsed handle against a screen edge. prepare and afterDrag choose the left,
 * right or top edge by distance to the visible frame of the screen the panel is on; withEdge
 * resets the natural size whenever the edge changes; handleFrame and expandedFrame turn a
 * placement into a rectangle clamped to that screen. Screen choice and clamping go through
 * PanelGeometry, and when no screen matches, the input is returned unchanged or nullopt.
 */
#include "app/EdgePlacement.h"

#include "app/PanelGeometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace EdgePlacement {

namespace {

// The x of a window of `width` on `edge`'s side of `frame`.
double sideX(const QRectF &frame, ScreenEdge edge, double width)
{
    // For a frame from x 0 to 1000: left gives 0, right with width 48 gives 952, top with width
    // 220 centres at 500 - 110 = 390.
    switch (edge) {
    case ScreenEdge::left:
        return frame.left();
    case ScreenEdge::right:
        return frame.right() - width;
    case ScreenEdge::top:
        break;
    }
    return frame.center().x() - width / 2;
}

Placement withEdge(Placement placement, ScreenEdge edge)
{
    // The size is reset only on an edge change, so a size already set for the current edge
    // survives.
    if (placement.edge != edge) {
        placement.edge = edge;
        placement.naturalSize = defaultSize(edge);
    }
    return placement;
}

} // namespace

std::optional<QRectF> visibleFrameFor(const QRectF &rect, const QList<QRectF> &screens)
{
    const std::optional<qsizetype> screen = PanelGeometry::screenIndexFor(rect, screens);
    return screen ? std::optional<QRectF>(screens.at(*screen)) : std::nullopt;
}

QRectF constrained(const QRectF &rect, const QRectF &bounds)
{
    return PanelGeometry::constrained(rect, bounds);
}

QSizeF defaultSize(ScreenEdge edge)
{
    // The top handle is a wide strip, 220 by 32; a side handle is tall, 48 by 172.
    return edge == ScreenEdge::top ? QSizeF(220, 32) : QSizeF(48, 172);
}

std::optional<QRectF> handleFrame(const Placement &placement, const QRectF &expandedFrame, const QList<QRectF> &screens)
{
    const QRectF source = placement.collapsedFrame.value_or(expandedFrame);
    const std::optional<QRectF> visible = visibleFrameFor(source, screens);
    if (!visible)
        return std::nullopt;
    // The natural size is clipped to the screen, so a handle never exceeds the visible frame even
    // before constrained runs.
    const double width = std::min(placement.naturalSize.width(), visible->width());
    const double height = std::min(placement.naturalSize.height(), visible->height());
    // Undocked, a top handle is centred on the source and a side handle keeps the source's left;
    // docking then snaps only the coordinate across the edge.
    double x = placement.edge == ScreenEdge::top ? source.center().x() - width / 2 : source.left();
    double top = source.top();
    if (placement.docked) {
        switch (placement.edge) {
        case ScreenEdge::left:
            x = visible->left();
            break;
        case ScreenEdge::right:
            x = visible->right() - width;
            break;
        case ScreenEdge::top:
            top = visible->top();
            break;
        }
    }
    return constrained(QRectF(x, top, width, height), *visible);
}

QRectF expandedFrame(const QRectF &anchor, ScreenEdge edge, QSizeF panelSize, const QRectF &current,
                     const QList<QRectF> &screens)
{
    const std::optional<QRectF> visible = visibleFrameFor(anchor, screens);
    if (!visible)
        return current;
    const double width = std::min(panelSize.width(), visible->width());
    const double height = std::min(panelSize.height(), visible->height());
    // The anchor's own side is kept: with a right edge, an anchor ending at 1000 and a width of
    // 300, the panel starts at 700.
    return constrained(QRectF(sideX(anchor, edge, width), anchor.top(), width, height), *visible);
}

Placement prepare(const Placement &placement, const QRectF &panelFrame,
                  const std::optional<QRectF> &expansionOfCollapsed, const QList<QRectF> &screens)
{
    const std::optional<QRectF> visible = visibleFrameFor(panelFrame, screens);
    if (!visible)
        return placement;
    // When the panel still sits within unmovedTolerance of where the collapsed handle would
    // expand, it has not been moved, so the placement is kept as it is.
    if (placement.collapsedFrame && expansionOfCollapsed
        && std::abs(expansionOfCollapsed->left() - panelFrame.left()) <= unmovedTolerance
        && std::abs(expansionOfCollapsed->top() - panelFrame.top()) <= unmovedTolerance)
        return placement;

    const std::array<std::pair<ScreenEdge, double>, 3> distances {{
        {ScreenEdge::left, std::abs(panelFrame.left() - visible->left())},
        {ScreenEdge::right, std::abs(panelFrame.right() - visible->right())},
        {ScreenEdge::top, std::abs(panelFrame.top() - visible->top())},
    }};
    auto best = distances[0];
    for (std::size_t i = 1; i < distances.size(); ++i) {
        const auto &candidate = distances[i];
        // Distances closer than tieTolerance count as a tie, which goes to the current edge; other
        // ties keep the earlier edge in the order left, right, top.
        if (std::abs(candidate.second - best.second) >= tieTolerance) {
            if (candidate.second < best.second)
                best = candidate;
        } else if (candidate.first == placement.edge && best.first != placement.edge) {
            best = candidate;
        }
    }

    // Without a collapsed frame yet the handle always docks to the nearest edge; otherwise only
    // within dockingDistance.
    const bool docked = !placement.collapsedFrame || best.second <= dockingDistance;
    Placement next = docked ? withEdge(placement, best.first) : placement;
    next.docked = docked;
    const QSizeF size = next.naturalSize;
    // The new handle keeps the panel's top and sits on the chosen edge's side of the panel at its
    // natural size.
    next.collapsedFrame
        = QRectF(sideX(panelFrame, next.edge, size.width()), panelFrame.top(), size.width(), size.height());
    return next;
}

Placement afterDrag(const Placement &placement, const QRectF &frame, const QList<QRectF> &screens)
{
    const std::optional<QRectF> visible = visibleFrameFor(frame, screens);
    if (!visible)
        return placement;
    const std::array<std::pair<ScreenEdge, double>, 3> distances {{
        {ScreenEdge::top, std::abs(frame.top() - visible->top())},
        {ScreenEdge::left, std::abs(frame.left() - visible->left())},
        {ScreenEdge::right, std::abs(frame.right() - visible->right())},
    }};
    std::optional<std::pair<ScreenEdge, double>> nearest;
    // Only edges within dockingDistance qualify; the strict comparison means equal distances keep
    // the earlier one, top before left before right.
    for (const auto &candidate : distances) {
        if (candidate.second <= dockingDistance && (!nearest || candidate.second < nearest->second))
            nearest = candidate;
    }
    Placement next = nearest ? withEdge(placement, nearest->first) : placement;
    next.collapsedFrame = constrained(frame, *visible);
    // An edge is changed only when one is close enough; otherwise the old edge stays but the
    // handle counts as undocked.
    next.docked = nearest.has_value();
    return next;
}

std::optional<QSizeF> reportedSize(QSizeF reported, QSizeF natural)
{
    // NaN, infinite, zero and negative sizes are rejected.
    if (!std::isfinite(reported.width()) || !std::isfinite(reported.height()) || !(reported.width() > 0)
        || !(reported.height() > 0))
        return std::nullopt;
    const QSizeF size(std::ceil(reported.width()), std::ceil(reported.height()));
    // Rounded up before comparing: 47.6 by 172 against a natural 48 by 172 becomes 48 by 172 and
    // yields nullopt, while 48.2 becomes 49 and is returned.
    if (std::abs(size.width() - natural.width()) <= 0.5 && std::abs(size.height() - natural.height()) <= 0.5)
        return std::nullopt;
    return size;
}

} // namespace EdgePlacement
