#pragma once

#include "look/ScreenEdge.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <optional>

// Where the edge widget goes, as pure functions over rectangles in the window
// system's own convention (origin at the top left, y downwards; screens given
// by their available areas). The widget belongs to one edge; it is docked when it sits flush
// against that edge, free when the user dragged it away from every edge.
namespace EdgePlacement {

// A side this close to its screen's side docks the widget.
inline constexpr double dockingDistance = 32;
// Two edges this close in distance count as equally near.
inline constexpr double tieTolerance = 0.5;
// A quota panel this close to where an expansion put it has not moved.
inline constexpr double unmovedTolerance = 1;
inline constexpr double cornerRadius = 9;

// The widget's size until its view reports one: 220 × 32 at the top, else 48 × 172.
QSizeF defaultSize(ScreenEdge edge);

// What is known of the widget's place.
struct Placement
{
    std::optional<QRectF> collapsedFrame;
    QSizeF naturalSize = defaultSize(ScreenEdge::right);
    bool docked = true;
    ScreenEdge edge = ScreenEdge::right;

    bool operator==(const Placement &) const = default;
};

// The widget's frame now: from its saved frame (else the quota panel's),
// its size cut to the screen, pulled flush to its edge when docked, fitted
// into the screen. A free widget keeps its top-left corner (its top centre
// at the top edge). Nothing without screens.
std::optional<QRectF> handleFrame(const Placement &placement, const QRectF &expandedFrame,
                                  const QList<QRectF> &screens);

// The quota panel of `panelSize` next to the widget `anchor`: on the widget's
// side of its edge, tops aligned, fitted into the screen; `current` without screens.
QRectF expandedFrame(const QRectF &anchor, ScreenEdge edge, QSizeF panelSize, const QRectF &current,
                     const QList<QRectF> &screens);

// Edge and docking before the quota panel at `panelFrame` collapses.
// `expansionOfCollapsed` is where expanding from the saved widget frame would
// put the quota panel; when the panel still sits there, the widget returns
// to its place unchanged. The first collapse ever docks at the nearest edge,
// near-ties going to the current edge. Unchanged without screens.
Placement prepare(const Placement &placement, const QRectF &panelFrame,
                  const std::optional<QRectF> &expansionOfCollapsed, const QList<QRectF> &screens);

// Edge and docking after the user dropped the widget at `frame`: the nearest
// edge within the docking distance (ties to top, then left, then right), or
// free. Unchanged without screens.
Placement afterDrag(const Placement &placement, const QRectF &frame, const QList<QRectF> &screens);

// The screen that holds most of `rect` (ties to the earlier one), else the
// one whose centre is nearest; nothing without screens.
std::optional<QRectF> visibleFrameFor(const QRectF &rect, const QList<QRectF> &screens);
// `rect` moved, and cut where larger, into `bounds`.
QRectF constrained(const QRectF &rect, const QRectF &bounds);

// The size a report of the widget's view sets: whole points, when finite,
// positive and more than half a point away from `natural`.
std::optional<QSizeF> reportedSize(QSizeF reported, QSizeF natural);

} // namespace EdgePlacement
