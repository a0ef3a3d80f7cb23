#pragma once

#include "look/Tint.h"

// What a plain control's tint becomes under the pointer: its tint at rest,
// a little more opaque while hovered, another tint while pressed (a press
// wins over a hover). The plain controls of every view take their pressed
// and hovered colours from here.
struct PointerTint final
{
    Tint rest;
    // Added to the resolved colour's opacity while hovered, up to fully opaque.
    double hoverLift = 0.0;
    // While pressed, in place of `rest`.
    Tint pressed = rest;
};
