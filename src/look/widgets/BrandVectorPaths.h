#pragma once

#include "quota/ProviderBrand.h"

#include <QPainterPath>
#include <QRectF>

// The two logo outlines as painter paths in their 24 × 24 box, built once.
namespace BrandVectorPaths {

const QPainterPath &codex();
const QPainterPath &claude();

} // namespace BrandVectorPaths

// The logo of a brand fitted into a rectangle: scaled to its shorter side and centred.
namespace ProviderBrandShape {

QPainterPath path(ProviderBrand brand, const QRectF &rect);

} // namespace ProviderBrandShape
