/*
 * Turns each brand's list of outline elements into a painter path once and keeps it in a
 * function-local static. The path is then mapped into a target rectangle by a scale-and-offset
 * transform taken from BrandOutlines::fit.
 */
#include "look/widgets/BrandVectorPaths.h"

#include "look/BrandOutlines.h"

#include <QTransform>

namespace {

QPainterPath pathOf(const BrandOutline &outline)
{
    QPainterPath path;
    // Winding fill keeps overlapping subpaths drawn in the same direction filled rather than cut
    // out.
    path.setFillRule(Qt::WindingFill);
    for (const OutlineElement &element : outline) {
        switch (element.kind) {
        case OutlineElement::Kind::move:
            path.moveTo(element.points[0]);
            break;
        case OutlineElement::Kind::line:
            path.lineTo(element.points[0]);
            break;
        case OutlineElement::Kind::cubic:
            path.cubicTo(element.points[0], element.points[1], element.points[2]);
            break;
        case OutlineElement::Kind::close:
            path.closeSubpath();
            break;
        }
    }
    return path;
}

} // namespace

namespace BrandVectorPaths {

const QPainterPath &codex()
{
    // Built on the first call; C++ initialises this static once, even when the first callers run
    // concurrently.
    static const QPainterPath path = pathOf(BrandOutlines::codex());
    return path;
}

const QPainterPath &claude()
{
    static const QPainterPath path = pathOf(BrandOutlines::claude());
    return path;
}

} // namespace BrandVectorPaths

namespace ProviderBrandShape {

QPainterPath path(ProviderBrand brand, const QRectF &rect)
{
    const BrandOutlines::Fit fit = BrandOutlines::fit(rect);
    const QTransform transform(fit.scale, 0.0, 0.0, fit.scale, fit.dx, fit.dy);
    // Any brand other than codex draws the claude outline.
    return transform.map(brand == ProviderBrand::codex ? BrandVectorPaths::codex() : BrandVectorPaths::claude());
}

} // namespace ProviderBrandShape
