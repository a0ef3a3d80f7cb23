/*
 * Builds the light and dark palettes from lists of roles. Each colour is set for every colour
 * group, and a role that has a disabled colour then overrides the disabled group.
 */
#include "look/widgets/AppearancePalettes.h"

#include <initializer_list>

namespace {

struct RoleColor
{
    QPalette::ColorRole role;
    QColor color;
    // What a disabled control shows; invalid: the same as enabled.
    QColor disabled = {};
};

// Starts from a default-constructed palette, so roles not listed keep its values. A role listed
// twice ends with its later entry in every group.
QPalette paletteOf(std::initializer_list<RoleColor> roles)
{
    QPalette palette;
    for (const RoleColor &entry : roles) {
        palette.setColor(QPalette::All, entry.role, entry.color);
        // The order matters: setting All after this would overwrite the disabled colour set here.
        if (entry.disabled.isValid())
            palette.setColor(QPalette::Disabled, entry.role, entry.disabled);
    }
    return palette;
}

} // namespace

namespace AppearancePalettes {

QPalette light()
{
    // One text colour and one disabled text colour serve window, plain and button texts alike.
    const QColor text(20, 20, 20);
    const QColor disabledText(190, 190, 190);
    // In the light look, disabled frames (Dark, Shadow) lighten, disabled selection turns grey and
    // disabled fields turn a shade greyer. Placeholder text is the text colour at alpha 128 of
    // 255.
    return paletteOf({
        {QPalette::Window, QColor(236, 236, 236)},
        {QPalette::WindowText, text, disabledText},
        {QPalette::Base, QColor(255, 255, 255), QColor(239, 239, 239)},
        {QPalette::AlternateBase, QColor(247, 247, 247)},
        {QPalette::Text, text, disabledText},
        {QPalette::PlaceholderText, QColor(20, 20, 20, 128)},
        {QPalette::Button, QColor(236, 236, 236)},
        {QPalette::ButtonText, text, disabledText},
        {QPalette::BrightText, QColor(255, 255, 255)},
        {QPalette::Light, QColor(255, 255, 255)},
        {QPalette::Midlight, QColor(202, 202, 202)},
        {QPalette::Mid, QColor(184, 184, 184)},
        {QPalette::Dark, QColor(159, 159, 159), disabledText},
        {QPalette::Shadow, QColor(118, 118, 118), QColor(177, 177, 177)},
        {QPalette::Highlight, QColor(48, 140, 198), QColor(145, 145, 145)},
        {QPalette::HighlightedText, QColor(255, 255, 255)},
        {QPalette::Link, QColor(20, 90, 190)},
        {QPalette::LinkVisited, QColor(120, 60, 170)},
        {QPalette::ToolTipBase, QColor(255, 255, 220)},
        {QPalette::ToolTipText, text},
    });
}

QPalette dark()
{
    // Controls the style draws (menus, scroll bars, buttons) take a dark face too.
    const QColor text(235, 235, 235);
    const QColor disabledText(120, 120, 124);
    // Disabled fields take the window's colour, 38, 38, 40, so they no longer stand out darker
    // than the window. Disabled selection turns a neutral grey.
    return paletteOf({
        {QPalette::Window, QColor(38, 38, 40)},
        {QPalette::WindowText, text, disabledText},
        {QPalette::Base, QColor(30, 30, 32), QColor(38, 38, 40)},
        {QPalette::AlternateBase, QColor(44, 44, 47)},
        {QPalette::Text, text, disabledText},
        {QPalette::PlaceholderText, QColor(235, 235, 235, 128)},
        {QPalette::Button, QColor(58, 58, 62)},
        {QPalette::ButtonText, text, disabledText},
        {QPalette::BrightText, QColor(255, 255, 255)},
        {QPalette::Light, QColor(80, 80, 84)},
        {QPalette::Midlight, QColor(68, 68, 72)},
        {QPalette::Mid, QColor(48, 48, 52)},
        {QPalette::Dark, QColor(24, 24, 26)},
        {QPalette::Shadow, QColor(0, 0, 0)},
        {QPalette::Highlight, QColor(42, 110, 180), QColor(70, 70, 74)},
        {QPalette::HighlightedText, QColor(255, 255, 255)},
        {QPalette::Link, QColor(110, 170, 255)},
        {QPalette::LinkVisited, QColor(180, 140, 240)},
        {QPalette::ToolTipBase, QColor(50, 50, 54)},
        {QPalette::ToolTipText, text},
    });
}

} // namespace AppearancePalettes
