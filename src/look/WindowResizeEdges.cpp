/*
 * Maps a point near the window's border to the edges a resize would move, and turns those edges
 * into a cursor shape. The four corners are checked before the side bands, so a corner grip wins
 * where they overlap.
 */
#include "look/WindowResizeEdges.h"

#include <cmath>

namespace {

// Distances, in pixels, from the two sides that meet at one corner.
bool grips(double fromOne, double fromOther)
{
    using WindowResizeEdges::band;
    using WindowResizeEdges::corner;
    // A corner grips within one side's band up to corner pixels out, or inside the triangle where
    // the two distances sum below corner. For example, (2, 14) grips by the band and (9, 6) by the
    // triangle.
    return (fromOne < band && fromOther < corner) || (fromOther < band && fromOne < corner)
        || fromOne + fromOther < corner;
}

} // namespace

Qt::Edges WindowResizeEdges::at(QPointF point, QSizeF size)
{
    const double x = point.x();
    const double y = point.y();
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0 || x >= size.width() || y >= size.height())
        return {};
    // The last pixel of a side is as far from it as the first is from the other side.
    const double left = x;
    const double top = y;
    const double right = size.width() - 1 - x;
    const double bottom = size.height() - 1 - y;
    if (grips(left, top))
        return Qt::LeftEdge | Qt::TopEdge;
    if (grips(right, top))
        return Qt::RightEdge | Qt::TopEdge;
    if (grips(left, bottom))
        return Qt::LeftEdge | Qt::BottomEdge;
    if (grips(right, bottom))
        return Qt::RightEdge | Qt::BottomEdge;
    Qt::Edges edges;
    edges.setFlag(Qt::LeftEdge, left < band);
    edges.setFlag(Qt::RightEdge, right < band);
    edges.setFlag(Qt::TopEdge, top < band);
    edges.setFlag(Qt::BottomEdge, bottom < band);
    return edges;
}

Qt::CursorShape WindowResizeEdges::cursorFor(Qt::Edges edges)
{
    const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
    const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
    if (horizontal && vertical) {
        // Left-top and right-bottom run down to the right. Any other set spanning both axes,
        // including three edges, takes the other diagonal.
        const bool falling = edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    if (horizontal)
        return Qt::SizeHorCursor;
    if (vertical)
        return Qt::SizeVerCursor;
    return Qt::ArrowCursor;
}
