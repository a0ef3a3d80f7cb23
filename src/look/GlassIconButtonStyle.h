#pragma once

// How a round icon button looks in each state: a faint disc under the
// pointer, a stronger one and a slight shrink while pressed, half faded
// while disabled.
struct GlassIconButtonStyle final
{
    bool isHovered = false;
    bool isPressed = false;
    bool isEnabled = true;

    static constexpr double hoverSeconds = 0.12;
    static constexpr double pressSeconds = 0.1;

    // Opacity of the disc filled with the primary text colour.
    constexpr double backgroundOpacity() const { return isPressed ? 0.13 : isHovered ? 0.075 : 0.0; }
    constexpr double opacity() const { return isEnabled ? 1.0 : 0.45; }
    constexpr double scale() const { return isPressed ? 0.94 : 1.0; }
};
