#pragma once

#include "look/ScreenEdge.h"

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

// Where the floating windows go, as pure functions over rectangles in the
// window system's own convention (origin at the top left, y growing
// downwards). A screen is given by its available area (the screen less
// panels and docks). The window code takes its numbers from here and
// converts nothing itself.
namespace PanelGeometry {

inline constexpr double compactWidth = 320;
inline constexpr double regularWidth = 340;
inline constexpr double launchHeight = 176;
inline constexpr double minimumHeight = 116;
inline constexpr QSizeF detailedSize {740, 550};
inline constexpr QSizeF detailedMinimumSize {640, 440};
// The first place of the quota panel: this far from the right and top of the available area.
inline constexpr double rightMargin = 12;
inline constexpr double topMargin = 24;
inline constexpr double cornerRadius = 16;

// The quota view's width: 320 in compact mode, else 340.
double quotaWidth(bool compact);

// The height a report of the quota view asks for: whole points, at least
// 116; nothing for a report that is not finite or not above 0.
std::optional<double> naturalHeightFor(double reported);

// The screen that holds most of `rect` (ties to the earlier screen); when
// none overlaps it, the one whose centre is nearest to its centre. Nothing
// without screens.
std::optional<qsizetype> screenIndexFor(const QRectF &rect, const QList<QRectF> &screens);

// `rect` moved, and cut where larger, into `bounds`; a rectangle larger than
// the bounds starts at their left or top.
QRectF constrained(const QRectF &rect, const QRectF &bounds);

// `rect` fitted into the screen found for it; unchanged without screens.
QRectF fittedToScreens(const QRectF &rect, const QList<QRectF> &screens);

// The first frame of the quota panel on a screen: its top-right corner
// 12 from the right and 24 below the top of the available area.
QRectF defaultFrame(const QRectF &available, QSizeF size);

// A restored frame takes the new size with its right and top edges kept.
QRectF keepTopRight(const QRectF &frame, QSizeF size);

// The frame for a new size that keeps the side facing `edge` and the top:
// the top-right corner for the right edge, the top centre for the top
// edge, the top-left corner for the left edge.
QRectF resizedKeepingEdge(const QRectF &frame, QSizeF size, ScreenEdge edge);

// What a height report of the quota view makes of the panel's frame; nothing
// when nothing changes (height within half a point and the same width).
std::optional<QRectF> frameForHeight(const QRectF &frame, double naturalHeight, bool compact, ScreenEdge edge,
                                     const QList<QRectF> &screens);

// The panel's frame after the screens changed: the content's size fitted into
// the screen found for the frame, top edge kept; unchanged without one.
QRectF frameAfterScreensChanged(const QRectF &frame, QSizeF contentSize, const QList<QRectF> &screens);

// The panel's frame when it switches between the quota view and the history view.
QRectF frameForView(const QRectF &frame, QSizeF size, ScreenEdge edge, const QList<QRectF> &screens);

// The stored text of a frame: "{{x, y}, {width, height}}". Reading gives
// nothing unless all four numbers are finite and the size is above 0.
QString rectText(const QRectF &rect);
std::optional<QRectF> rectFromText(const QString &text);

} // namespace PanelGeometry

// The cross-fade between the quota panel and the edge widget: 0.2 s of
// smoothstep, one step every 1/60 s.
namespace PanelTransition {

inline constexpr double duration = 0.2;
inline constexpr int intervalMs = 16;

// The share of the fade done after `elapsed` seconds, 0 … 1.
double progress(double elapsed);
// t · t · (3 − 2t)
double smoothstep(double t);

struct Alphas
{
    double target;
    double other;
    bool operator==(const Alphas &) const = default;
};
// The two windows' opacity at smoothed progress p, from where the fade began.
Alphas step(double startAlpha, double otherAlpha, double p);

} // namespace PanelTransition
