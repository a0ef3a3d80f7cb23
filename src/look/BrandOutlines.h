#pragma once

#include "quota/ProviderBrand.h"

#include <QPointF>
#include <QRectF>
#include <array>
#include <vector>

// The two provider logos as outlines in a 24 × 24 box (y grows downward,
// centre (12, 12)), filled with the non-zero rule. Held as plain drawing
// commands so that their shape can be checked without a display; the
// widgets turn them into painter paths (BrandVectorPaths).
struct OutlineElement final
{
    enum class Kind {
        move,
        line,
        // points: first control, second control, end
        cubic,
        close,
    };

    Kind kind;
    std::array<QPointF, 3> points {};
};

using BrandOutline = std::vector<OutlineElement>;

namespace BrandOutlines {

inline constexpr double boxSide = 24.0;

// Built on first use and shared afterwards.
const BrandOutline &codex();
const BrandOutline &claude();
const BrandOutline &of(ProviderBrand brand);

// How an outline is fitted into a rectangle: scaled uniformly to the shorter
// side and centred, so along the longer side the rest stays empty.
struct Fit final
{
    double scale = 0.0;
    double dx = 0.0;
    double dy = 0.0;

    QPointF map(QPointF point) const { return {point.x() * scale + dx, point.y() * scale + dy}; }
};

Fit fit(const QRectF &rect);

} // namespace BrandOutlines
