#include "look/BrandOutlines.h"
#include "look/widgets/BrandVectorPaths.h"
#include "look/widgets/ProviderBrandIcon.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

namespace {

struct Counts
{
    int moves = 0;
    int lines = 0;
    int cubics = 0;
    int closes = 0;
    bool operator==(const Counts &) const = default;
};

Counts countsOf(const BrandOutline &outline)
{
    Counts counts;
    for (const OutlineElement &element : outline) {
        switch (element.kind) {
        case OutlineElement::Kind::move:
            ++counts.moves;
            break;
        case OutlineElement::Kind::line:
            ++counts.lines;
            break;
        case OutlineElement::Kind::cubic:
            ++counts.cubics;
            break;
        case OutlineElement::Kind::close:
            ++counts.closes;
            break;
        }
    }
    return counts;
}

// The logo drawn by a still icon over a transparent image.
QImage drawn(ProviderBrand brand, QSize size)
{
    ProviderBrandIcon icon(brand);
    icon.resize(size);
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    icon.render(&image);
    return image;
}

} // namespace

TEST(BrandOutlinesTest, OutlinesHaveTheirSubPathsAndSegmentsInsideTheBox)
{
    const struct
    {
        const char *name;
        ProviderBrand brand;
        Counts counts;
    } cases[] = {
        {"Codex", ProviderBrand::codex, {8, 34, 40, 8}},
        {"Claude", ProviderBrand::claude, {1, 156, 1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BrandOutline &outline = BrandOutlines::of(c.brand);
        EXPECT_EQ(countsOf(outline), c.counts) << rawValue(c.brand).toStdString();
        // Every sub-path starts with a move and ends with a close.
        EXPECT_EQ(outline.front().kind, OutlineElement::Kind::move);
        EXPECT_EQ(outline.back().kind, OutlineElement::Kind::close);
        const QRectF bounds = ProviderBrandShape::path(c.brand, {0, 0, 24, 24}).boundingRect();
        EXPECT_TRUE(QRectF(0, 0, 24, 24).contains(bounds)) << rawValue(c.brand).toStdString();
        EXPECT_GT(bounds.width(), 18.0);
        EXPECT_NEAR(bounds.center().x(), 12.0, 1.5);
    }
    // Built once, shared afterwards.
    EXPECT_EQ(&BrandOutlines::codex(), &BrandOutlines::codex());
    EXPECT_EQ(&BrandVectorPaths::claude(), &BrandVectorPaths::claude());
}

TEST(BrandOutlinesTest, FittingScalesToTheShorterSideAndCentres)
{
    const struct
    {
        const char *name;
        QRectF rect;
        double scale;
        QRectF box;
    } cases[] = {
        {"wide", {0, 0, 48, 24}, 1.0, {12, 0, 24, 24}},
        {"tall", {0, 0, 24, 48}, 1.0, {0, 12, 24, 24}},
        {"square", {10, 20, 18, 18}, 0.75, {10, 20, 18, 18}},
        {"empty at a point", {5, 5, 0, 0}, 0.0, {5, 5, 0, 0}},
        {"null", {}, 0.0, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BrandOutlines::Fit fit = BrandOutlines::fit(c.rect);
        EXPECT_DOUBLE_EQ(fit.scale, c.scale);
        EXPECT_EQ(fit.map({0, 0}), c.box.topLeft());
        EXPECT_EQ(fit.map({24, 24}), c.box.bottomRight());
    }
    // The same rectangle gives the same path; an empty one an outline of no size at its centre.
    EXPECT_EQ(ProviderBrandShape::path(ProviderBrand::codex, {0, 0, 48, 24}),
              ProviderBrandShape::path(ProviderBrand::codex, {0, 0, 48, 24}));
    const QRectF collapsed = ProviderBrandShape::path(ProviderBrand::claude, {5, 5, 0, 0}).boundingRect();
    EXPECT_EQ(collapsed, QRectF(5, 5, 0, 0));
}

TEST(BrandOutlinesTest, NonZeroFillDrawsEachLogo)
{
    // Codex: the ring is filled at its corners, open between its segments and inside;
    // the prompt inside it is filled.
    const QImage codex = drawn(ProviderBrand::codex, {48, 48});
    EXPECT_GT(qAlpha(codex.pixel(24, 3)), 200); // top corner segment
    EXPECT_EQ(qAlpha(codex.pixel(33, 9)), 0); // gap between two segments
    EXPECT_EQ(qAlpha(codex.pixel(24, 12)), 0); // inside the ring
    EXPECT_GT(qAlpha(codex.pixel(16, 19)), 200); // the chevron's arm
    EXPECT_GT(qAlpha(codex.pixel(30, 31)), 200); // the cursor bar

    // Claude: a round core with rays, space between the rays.
    const QImage claude = drawn(ProviderBrand::claude, {48, 48});
    EXPECT_GT(qAlpha(claude.pixel(24, 24)), 200);
    EXPECT_GT(qAlpha(claude.pixel(24, 6)), 200); // the upright ray
    EXPECT_EQ(qAlpha(claude.pixel(29, 6)), 0); // beside it
    EXPECT_EQ(qAlpha(claude.pixel(1, 1)), 0);
    // Along the longer side the rest stays empty.
    const QImage wide = drawn(ProviderBrand::claude, {96, 48});
    EXPECT_EQ(qAlpha(wide.pixel(10, 24)), 0);
    EXPECT_GT(qAlpha(wide.pixel(48, 24)), 200);
}
