#pragma once

#include <QPointF>
#include <QSizeF>
#include <QtCore/qnamespace.h>

// Which edges of a window a point in its outer pixels grabs, for a window
// that the user resizes by its edges: a band along each side, and at each
// corner the ends of the two bands and the triangle between them, so that a
// rounded corner still offers a grip. Points are in the window's own
// coordinates, pixel (0, 0) at its top left.
namespace WindowResizeEdges {

// How deep the band along each side reaches into the window.
inline constexpr double band = 6;
// How far along the sides a corner's grip reaches; the glass's corner radius.
inline constexpr double corner = 16;

// No edges for a point outside the window or inside the bands.
Qt::Edges at(QPointF point, QSizeF size);

// The pointer's shape over those edges: the two arrows of the side or the
// diagonal; the plain arrow over none.
Qt::CursorShape cursorFor(Qt::Edges edges);

} // namespace WindowResizeEdges
