/*
 * Pins the palette colours to fixed light and dark RGB components and checks that Color::resolved
 * picks the set matching the QPalette it is given. It also checks that the window colour's
 * lightness picks the appearance, and that a brand icon repaints in the other colour when its
 * palette changes. Finally it checks how a PointerTint combines its base tint, a hover lift of the
 * alpha and an optional press tint.
 */
#include "look/widgets/AppearancePalettes.h"
#include "look/widgets/PaletteColors.h"
#include "look/widgets/ProviderBrandIcon.h"

#include <QApplication>
#include <QImage>
#include <gtest/gtest.h>

TEST(PaletteTest, EachColourResolvesToItsLightOrDarkComponents)
{
    const QPalette lightPalette = AppearancePalettes::light();
    const QPalette darkPalette = AppearancePalettes::dark();
    // Each row holds one colour's components in 0..1 for the light and the dark appearance.
    const struct
    {
        const char *name;
        PaletteColor color;
        PaletteComponents light;
        PaletteComponents dark;
    } cases[] = {
        {"Codex green", PaletteColor::codexGreen, {0.08, 0.48, 0.32}, {0.35, 0.81, 0.61}},
        {"Claude orange", PaletteColor::claudeOrange, {0.72, 0.34, 0.17}, {0.96, 0.64, 0.45}},
        {"Claude brand orange", PaletteColor::claudeBrandOrange, {0.851, 0.467, 0.341}, {0.96, 0.64, 0.45}},
        {"time blue", PaletteColor::timeBlue, {0.13, 0.39, 0.74}, {0.42, 0.68, 1.0}},
        {"pace yellow", PaletteColor::paceYellow, {0.66, 0.43, 0.03}, {1.0, 0.8, 0.3}},
        {"pace red", PaletteColor::paceRed, {0.77, 0.18, 0.22}, {1.0, 0.43, 0.45}},
        {"website purple", PaletteColor::websitePurple, {0.53, 0.32, 0.78}, {0.74, 0.58, 0.98}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int index = static_cast<int>(c.color);
        EXPECT_EQ(paletteComponents(c.color, Appearance::light), c.light) << index;
        EXPECT_EQ(paletteComponents(c.color, Appearance::dark), c.dark) << index;
        // Each expected set is checked through a real palette too. The 1e-4 tolerance allows for
        // QColor keeping channels as 16-bit integers, while alpha must come out fully opaque.
        for (const auto &[palette, expected] : {std::pair {lightPalette, c.light}, std::pair {darkPalette, c.dark}}) {
            const QColor resolved = Color::resolved(c.color, palette);
            EXPECT_NEAR(resolved.redF(), expected.red, 1e-4) << index;
            EXPECT_NEAR(resolved.greenF(), expected.green, 1e-4) << index;
            EXPECT_NEAR(resolved.blueF(), expected.blue, 1e-4) << index;
            EXPECT_EQ(resolved.alphaF(), 1.0f) << index;
        }
    }
    // The two oranges share one dark value but differ in the light appearance.
    EXPECT_EQ(Color::resolved(PaletteColor::claudeOrange, darkPalette),
              Color::resolved(PaletteColor::claudeBrandOrange, darkPalette));
    EXPECT_NE(Color::resolved(PaletteColor::claudeOrange, lightPalette),
              Color::resolved(PaletteColor::claudeBrandOrange, lightPalette));
    // Components of exactly 1.0 must survive as a full channel, with no rounding below it.
    EXPECT_EQ(Color::resolved(PaletteColor::timeBlue, darkPalette).blueF(), 1.0f);
    EXPECT_EQ(Color::resolved(PaletteColor::paceYellow, darkPalette).redF(), 1.0f);
    EXPECT_EQ(Color::resolved(PaletteColor::paceRed, darkPalette).redF(), 1.0f);
}

TEST(PaletteTest, WindowLightnessDecidesTheAppearance)
{
    // The grey pair 127/128 puts the boundary between those two greys. Pure red still counts as
    // light although its channel mean is only 85, so the rule is not a plain mean.
    const struct
    {
        const char *name;
        int red, green, blue;
        Appearance appearance;
    } cases[] = {
        {"white", 255, 255, 255, Appearance::light},
        {"black", 0, 0, 0, Appearance::dark},
        {"just below the middle", 127, 127, 127, Appearance::dark},
        {"middle", 128, 128, 128, Appearance::light},
        {"dark blue", 30, 30, 200, Appearance::dark},
        {"bright yellow", 250, 250, 5, Appearance::light},
        {"red", 255, 0, 0, Appearance::light},
        {"dark red", 200, 20, 20, Appearance::dark},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(appearanceOfWindowColor(c.red, c.green, c.blue), c.appearance)
            << c.red << "," << c.green << "," << c.blue;
    }
}

TEST(PaletteTest, WidgetRepaintsWithTheOtherValueWhenThePaletteTurns)
{
    const QPalette lightPalette = AppearancePalettes::light();
    const QPalette darkPalette = AppearancePalettes::dark();
    ProviderBrandIcon icon(ProviderBrand::claude);
    icon.resize(48, 48);
    // Renders the icon into a transparent image and reads the centre pixel of the 48 by 48 icon,
    // where the logo is filled in brand orange. render() paints with the palette set at that
    // moment.
    const auto centreColour = [&] {
        QImage image(icon.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        icon.render(&image);
        return image.pixel(24, 24);
    };
    icon.setPalette(lightPalette);
    EXPECT_EQ(centreColour(), Color::resolved(PaletteColor::claudeBrandOrange, lightPalette).rgb());
    icon.setPalette(darkPalette);
    EXPECT_EQ(centreColour(), Color::resolved(PaletteColor::claudeBrandOrange, darkPalette).rgb());
}

TEST(PaletteTest, APressWinsOverAHoverWhichLiftsTheOpacityUpToOpaque)
{
    const QPalette palette = AppearancePalettes::light();
    const Tint red = Tint::of(PaletteColor::paceRed).withOpacity(0.5);
    // dimmed has a hover lift of 0.2 and a half-transparent red press tint; opaque has the same
    // lift but no press tint.
    const PointerTint dimmed {Tint::secondary(), 0.2, red};
    const PointerTint opaque {Tint::primary(), 0.2};
    // The hover lift adds 0.2 to the base colour's alpha. The result is compared in full, so the
    // sum must not be clipped or rounded differently.
    QColor lifted = Color::secondaryLabel(palette);
    lifted.setAlphaF(lifted.alphaF() + 0.2f);
    QColor ground = palette.color(QPalette::Window);
    ground.setAlphaF(0.78f);
    const struct
    {
        const char *name;
        PointerTint tint;
        bool hovered;
        bool pressed;
        QColor expected;
    } cases[] = {
        {"at rest", dimmed, false, false, Color::secondaryLabel(palette)},
        {"hovered", dimmed, true, false, lifted},
        {"pressed", dimmed, false, true, Color::resolved(red, palette)},
        {"pressed under the pointer", dimmed, true, true, Color::resolved(red, palette)},
        {"hovered when already opaque", opaque, true, false, Color::label(palette)},
        {"no press tint of its own", opaque, false, true, Color::label(palette)},
        {"the window's ground", {Tint::window().withOpacity(0.78)}, false, false, ground},
    };
    // The press tint wins whether or not the pointer hovers. A colour that is already opaque
    // cannot be lifted further, and without a press tint a press leaves the base colour.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // rgba64 compares all 16 bits of each channel, which is finer than rgb() would be.
        EXPECT_EQ(Color::resolved(c.tint, palette, c.hovered, c.pressed).rgba64(), c.expected.rgba64());
    }
}
