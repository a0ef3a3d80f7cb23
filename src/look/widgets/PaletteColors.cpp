/*
 * Turns the program's colour names into QColors for a given palette. The dark or light choice is
 * derived from the active window colour, so the same call gives different colours under different
 * themes. Tints build on this by scaling alpha by their opacity, and pointer tints pick a tint by
 * press state and raise its alpha on hover.
 */
#include "look/widgets/PaletteColors.h"

#include <algorithm>

namespace Color {

Appearance appearanceOf(const QPalette &palette)
{
    const QColor window = palette.color(QPalette::Active, QPalette::Window).toRgb();
    // The appearance is decided from the window colour's red, green and blue alone.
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

QColor orange(const QPalette &palette)
{
    return appearanceOf(palette) == Appearance::dark ? QColor(255, 159, 10) : QColor(230, 126, 0);
}

QColor knob()
{
    return QColor(255, 255, 255);
}

QColor chosenSegment(const QPalette &palette)
{
    return appearanceOf(palette) == Appearance::dark ? QColor(255, 255, 255, 58) : QColor(255, 255, 255);
}

QColor neutralGray()
{
    return QColor(128, 128, 128);
}

QColor resolved(const Tint &tint, const QPalette &palette)
{
    QColor color;
    switch (tint.kind) {
    case Tint::Kind::primary:
        color = label(palette);
        break;
    case Tint::Kind::secondary:
        color = secondaryLabel(palette);
        break;
    case Tint::Kind::orange:
        color = orange(palette);
        break;
    case Tint::Kind::window:
        color = palette.color(QPalette::Window);
        break;
    case Tint::Kind::palette:
        color = resolved(tint.color, palette);
        break;
    }
    // The tint's opacity is clamped to 0–1 and multiplied into the colour's own alpha. For
    // example, the dark secondary label at 0.55 with an opacity of 0.5 gives 0.275.
    color.setAlphaF(static_cast<float>(color.alphaF() * std::clamp(tint.opacity, 0.0, 1.0)));
    return color;
}

QColor resolved(const PointerTint &tint, const QPalette &palette, bool hovered, bool pressed)
{
    // A pressed control takes its pressed tint, and hover then has no effect.
    if (pressed)
        return resolved(tint.pressed, palette);
    QColor color = resolved(tint.rest, palette);
    // Hover adds the lift to the alpha, capped at 1. For example, a rest alpha of 0.5 with a lift
    // of 0.2 gives 0.7. A lift of zero or less is ignored.
    if (hovered && tint.hoverLift > 0.0)
        color.setAlphaF(std::min(1.0f, color.alphaF() + static_cast<float>(tint.hoverLift)));
    return color;
}

} // namespace Color
