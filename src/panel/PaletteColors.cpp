/*
 * Resolves colours that depend on the palette. Light or dark appearance is judged from the active
 * window background, and that choice selects the components of a PaletteColor. The secondary label
 * is the active text colour made translucent, more opaque on dark backgrounds.
 */
#include "panel/PaletteColors.h"

namespace Color {

Appearance appearanceOf(const QPalette &palette)
{
    // Converting to RGB makes the channel reads valid whatever colour spec the palette entry uses.
    const QColor window = palette.color(QPalette::Active, QPalette::Window).toRgb();
    return appearanceOfWindowColor(window.red(), window.green(), window.blue());
}

QColor resolved(PaletteColor color, const QPalette &palette)
{
    const PaletteComponents components = paletteComponents(color, appearanceOf(palette));
    return QColor::fromRgbF(static_cast<float>(components.red), static_cast<float>(components.green),
                            static_cast<float>(components.blue));
}

QColor label(const QPalette &palette)
{
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QColor secondaryLabel(const QPalette &palette)
{
    QColor color = label(palette);
    color.setAlphaF(appearanceOf(palette) == Appearance::dark ? 0.55f : 0.5f);
    return color;
}

} // namespace Color
