#include "look/BrandOutlines.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using Kind = OutlineElement::Kind;

constexpr QPointF centre {12.0, 12.0};
// Bézier handle of a quarter circle, as a share of its radius.
constexpr double quarterHandle = 0.5523;

QPointF unit(QPointF v)
{
    const double length = std::hypot(v.x(), v.y());
    return length > 0.0 ? v / length : QPointF();
}

class OutlineBuilder
{
public:
    void move(QPointF p) { m_outline.push_back({Kind::move, {p, {}, {}}}); }
    void line(QPointF p) { m_outline.push_back({Kind::line, {p, {}, {}}}); }
    void cubic(QPointF c1, QPointF c2, QPointF end) { m_outline.push_back({Kind::cubic, {c1, c2, end}}); }
    void close() { m_outline.push_back({Kind::close, {}}); }

    // A half circle around `middle` from `from` to the opposite point,
    // bulging towards `outward` (a unit vector), as two quarter arcs.
    void halfCircle(QPointF middle, QPointF from, QPointF outward)
    {
        const QPointF toStart = from - middle;
        const double radius = std::hypot(toStart.x(), toStart.y());
        const double handle = quarterHandle * radius;
        const QPointF apex = middle + outward * radius;
        const QPointF end = middle - toStart;
        const QPointF across = unit(toStart);
        cubic(from + outward * handle, apex + across * handle, apex);
        cubic(apex - across * handle, end + outward * handle, end);
    }

    BrandOutline take() { return std::move(m_outline); }

private:
    BrandOutline m_outline;
};

// A hexagonal ring broken into six rounded segments, one around each corner,
// holding a command prompt: a chevron and a cursor bar.
BrandOutline buildCodex()
{
    constexpr double band = 2.2;
    constexpr double outerApothem = 10.0;
    constexpr double middleApothem = outerApothem - band / 2.0;
    constexpr double innerApothem = outerApothem - band;
    constexpr double outerCornerRadius = 2.6;
    constexpr double innerCornerRadius = 0.9;
    // Where a segment ends, measured along its edge from the edge's middle.
    constexpr double segmentEnd = 1.9;
    const double toCorner = 1.0 / std::cos(std::numbers::pi / 6.0);
    // A fillet of a 60° turn: its tangent length and its Bézier handle, per unit radius.
    const double tangent = std::tan(std::numbers::pi / 6.0);
    const double handle = 4.0 / 3.0 * std::tan(std::numbers::pi / 12.0);

    const auto direction = [](int corner) {
        const double angle = -std::numbers::pi / 2.0 + corner * std::numbers::pi / 3.0;
        return QPointF(std::cos(angle), std::sin(angle));
    };
    const auto vertex = [&](int corner, double apothem) { return centre + direction(corner) * apothem * toCorner; };

    OutlineBuilder out;
    for (int k = 0; k < 6; ++k) {
        const QPointF previous = vertex(k - 1, middleApothem);
        const QPointF corner = vertex(k, middleApothem);
        const QPointF next = vertex(k + 1, middleApothem);
        const QPointF alongA = unit(corner - previous);
        const QPointF alongB = unit(next - corner);
        const QPointF normalA = unit((previous + corner) / 2.0 - centre);
        const QPointF normalB = unit((corner + next) / 2.0 - centre);
        const QPointF endA = (previous + corner) / 2.0 + alongA * segmentEnd;
        const QPointF endB = (corner + next) / 2.0 - alongB * segmentEnd;

        const QPointF outerCorner = vertex(k, outerApothem);
        const QPointF innerCorner = vertex(k, innerApothem);
        const double outerTangent = outerCornerRadius * tangent;
        const double innerTangent = innerCornerRadius * tangent;
        const double outerHandle = outerCornerRadius * handle;
        const double innerHandle = innerCornerRadius * handle;

        out.move(endA + normalA * (band / 2.0));
        const QPointF outerA = outerCorner - alongA * outerTangent;
        const QPointF outerB = outerCorner + alongB * outerTangent;
        out.line(outerA);
        out.cubic(outerA + alongA * outerHandle, outerB - alongB * outerHandle, outerB);
        out.line(endB + normalB * (band / 2.0));
        out.halfCircle(endB, endB + normalB * (band / 2.0), alongB);
        const QPointF innerB = innerCorner + alongB * innerTangent;
        const QPointF innerA = innerCorner - alongA * innerTangent;
        out.line(innerB);
        out.cubic(innerB - alongB * innerHandle, innerA + alongA * innerHandle, innerA);
        out.line(endA - normalA * (band / 2.0));
        out.halfCircle(endA, endA - normalA * (band / 2.0), -alongA);
        out.close();
    }

    // The chevron: two arms with round ends, bevelled at the tip, the notch
    // cut straight across.
    constexpr double halfWidth = 1.05;
    const QPointF top(7.4, 8.0);
    const QPointF tip(11.0, 12.0);
    const QPointF bottom(7.4, 16.0);
    const QPointF upper = unit(tip - top);
    const QPointF lower = unit(bottom - tip);
    const QPointF normalUpper(upper.y(), -upper.x());
    const QPointF normalLower(lower.y(), -lower.x());
    // The inner edges meet on the chevron's axis, behind the tip.
    const double notchBack = halfWidth / std::abs(upper.y());
    const QPointF notch = tip - QPointF(notchBack, 0.0);
    constexpr double notchCut = 0.3;
    out.move(top + normalUpper * halfWidth);
    out.line(tip + normalUpper * halfWidth);
    out.line(tip + normalLower * halfWidth);
    out.line(bottom + normalLower * halfWidth);
    out.halfCircle(bottom, bottom + normalLower * halfWidth, lower);
    out.line(notch + lower * notchCut);
    out.line(notch - upper * notchCut);
    out.line(top - normalUpper * halfWidth);
    out.halfCircle(top, top - normalUpper * halfWidth, -upper);
    out.close();

    // The cursor bar, its upper left corner cut.
    out.move(QPointF(12.8, 14.9));
    out.line(QPointF(16.9, 14.9));
    out.line(QPointF(16.9, 16.9));
    out.line(QPointF(12.4, 16.9));
    out.line(QPointF(12.4, 15.3));
    out.close();
    return out.take();
}

// A burst of thirteen tapering rays of uneven length around a round core.
BrandOutline buildClaude()
{
    constexpr int rays = 13;
    // Distance from the centre and half width of each ray, base to tip; the
    // outer four stretch with the ray's length.
    constexpr std::array<double, 6> radii {4.5, 6.5, 8.5, 10.0, 10.9, 11.3};
    constexpr std::array<double, 6> halfWidths {0.95, 1.15, 1.05, 0.85, 0.55, 0.22};
    const auto angleOf = [](double ray) { return -std::numbers::pi / 2.0 + ray * 2.0 * std::numbers::pi / rays; };

    OutlineBuilder out;
    for (int ray = 0; ray < rays; ++ray) {
        const double angle = angleOf(ray);
        const QPointF along(std::cos(angle), std::sin(angle));
        const QPointF across(-along.y(), along.x());
        const double stretch = 0.9 + 0.1 * std::cos(ray * 2.7);
        const auto point = [&](std::size_t step, double side) {
            const double radius = step < 2 ? radii[step] : radii[1] + (radii[step] - radii[1]) * stretch;
            return centre + along * radius + across * (side * halfWidths[step]);
        };
        for (std::size_t step = 0; step < radii.size(); ++step) {
            if (ray == 0 && step == 0)
                out.move(point(step, -1.0));
            else
                out.line(point(step, -1.0));
        }
        for (std::size_t step = radii.size(); step-- > 0;)
            out.line(point(step, 1.0));
    }
    // The last gap of the core is rounded into the first ray.
    const double gapAngle = angleOf(rays - 0.5);
    const QPointF gap = centre + QPointF(std::cos(gapAngle), std::sin(gapAngle)) * (radii[0] - 0.15);
    BrandOutline outline = out.take();
    const QPointF from = outline.back().points[0];
    const QPointF first = outline.front().points[0];
    const auto onCore = [&](QPointF p) { return centre + unit(p - centre) * (radii[0] - 0.05); };
    outline.push_back({Kind::cubic, {onCore(from + (gap - from) / 3.0), onCore(gap + (from - gap) / 3.0), gap}});
    outline.push_back({Kind::line, {first, {}, {}}});
    outline.push_back({Kind::close, {}});
    return outline;
}

} // namespace

namespace BrandOutlines {

const BrandOutline &codex()
{
    static const BrandOutline outline = buildCodex();
    return outline;
}

const BrandOutline &claude()
{
    static const BrandOutline outline = buildClaude();
    return outline;
}

const BrandOutline &of(ProviderBrand brand)
{
    return brand == ProviderBrand::codex ? codex() : claude();
}

Fit fit(const QRectF &rect)
{
    const QRectF r = rect.normalized();
    const double scale = std::min(r.width(), r.height()) / boxSide;
    return {scale, r.center().x() - boxSide / 2.0 * scale, r.center().y() - boxSide / 2.0 * scale};
}

} // namespace BrandOutlines
