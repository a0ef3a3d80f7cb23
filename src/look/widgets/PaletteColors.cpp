#include "look/widgets/PaletteColors.h"

namespace Color {

Appearance appearanceOf(const QPalette &palette)
{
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

QColor orange(const QPalette &palette)
{
    return appearanceOf(palette) == Appearance::dark ? QColor(255, 159, 10) : QColor(230, 126, 0);
}

QColor resolved(const Tint &tint, const QPalette &palette)
{
    switch (tint.kind) {
    case Tint::Kind::primary:
        return label(palette);
    case Tint::Kind::secondary:
        return secondaryLabel(palette);
    case Tint::Kind::orange:
        return orange(palette);
    case Tint::Kind::palette:
        break;
    }
    return resolved(tint.color, palette);
}

} // namespace Color
