/*
 * Checks the pure hit test for resizing a frameless window and the cursor chosen for each result.
 * WindowResizeEdges::at maps a point inside a window of the given size to the sides it grabs.
 * cursorFor maps those sides to a resize pointer, and no sides gives the arrow.
 */
#include "look/WindowResizeEdges.h"

#include <gtest/gtest.h>
#include <limits>

namespace {

// Same size as the panel in the border test, so pixels run from 0 to 739 across and from 0 to 549
// down.
const QSizeF window(740, 550);
// A default Qt::Edges holds no flags, meaning the point grabs nothing.
const Qt::Edges none;

} // namespace

// The cases make each band six pixels deep: x 0 to 5 and 734 to 739 grab a side, x 6 and 733 do
// not, and the bottom band stops short of y 543. Along a band the corner reaches 16 pixels in, so
// x 15 on the top band still grabs the left side and x 16 does not. Off both bands, (7, 8) and its
// mirror (732, 8) still grab the corner while (8, 8) does not. Points outside the window and a NaN
// coordinate grab nothing.
TEST(WindowResizeEdgesTest, OuterPixelsGrabTheirSideAndCornersBoth)
{
    const struct
    {
        const char *name;
        QPointF point;
        Qt::Edges edges;
    } cases[] = {
        {"left side", {0, 300}, Qt::LeftEdge},
        {"left band's last pixel", {5, 300}, Qt::LeftEdge},
        {"just inside the left band", {6, 300}, none},
        {"right side", {739, 300}, Qt::RightEdge},
        {"right band's last pixel", {734, 300}, Qt::RightEdge},
        {"just inside the right band", {733, 300}, none},
        {"top", {370, 0}, Qt::TopEdge},
        {"bottom", {370, 549}, Qt::BottomEdge},
        {"just inside the bottom band", {370, 543}, none},
        {"the middle", {370, 275}, none},
        {"top-left corner", {0, 0}, Qt::LeftEdge | Qt::TopEdge},
        {"top band near the left", {15, 2}, Qt::LeftEdge | Qt::TopEdge},
        {"top band past the corner", {16, 2}, Qt::TopEdge},
        {"left band near the top", {2, 15}, Qt::LeftEdge | Qt::TopEdge},
        // Inside the rounded corner's curve, off both bands.
        {"corner triangle", {7, 8}, Qt::LeftEdge | Qt::TopEdge},
        {"past the corner triangle", {8, 8}, none},
        {"top-right corner", {739, 0}, Qt::RightEdge | Qt::TopEdge},
        {"top-right triangle", {732, 8}, Qt::RightEdge | Qt::TopEdge},
        {"bottom-left corner", {0, 549}, Qt::LeftEdge | Qt::BottomEdge},
        {"bottom-right corner", {739, 549}, Qt::RightEdge | Qt::BottomEdge},
        {"bottom band near the right", {724, 546}, Qt::RightEdge | Qt::BottomEdge},
        {"left of the window", {-1, 300}, none},
        {"right of the window", {740, 300}, none},
        {"below the window", {370, 550}, none},
        {"not a number", {std::numeric_limits<double>::quiet_NaN(), 0}, none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowResizeEdges::at(c.point, window), c.edges) << c.name;
}

// Top-left and bottom-right share the forward-diagonal pointer, and the other two corners share
// the backward one.
TEST(WindowResizeEdgesTest, EachGripShowsItsResizePointer)
{
    const struct
    {
        const char *name;
        Qt::Edges edges;
        Qt::CursorShape shape;
    } cases[] = {
        {"left", Qt::LeftEdge, Qt::SizeHorCursor},
        {"right", Qt::RightEdge, Qt::SizeHorCursor},
        {"top", Qt::TopEdge, Qt::SizeVerCursor},
        {"bottom", Qt::BottomEdge, Qt::SizeVerCursor},
        {"top-left", Qt::LeftEdge | Qt::TopEdge, Qt::SizeFDiagCursor},
        {"bottom-right", Qt::RightEdge | Qt::BottomEdge, Qt::SizeFDiagCursor},
        {"top-right", Qt::RightEdge | Qt::TopEdge, Qt::SizeBDiagCursor},
        {"bottom-left", Qt::LeftEdge | Qt::BottomEdge, Qt::SizeBDiagCursor},
        {"none", none, Qt::ArrowCursor},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WindowResizeEdges::cursorFor(c.edges), c.shape) << c.name;
}
