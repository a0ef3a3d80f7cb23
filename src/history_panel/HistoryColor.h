#pragma once

// Colours of the history panel as roles: the view resolves each role through
// the program's palette, which picks the light or dark value at paint time.
enum class HistoryColorRole {
    codexGreen,
    claudeOrange,
    timeBlue,
    paceYellow,
    paceRed,
    websitePurple,
    // The platform's primary and dimmed secondary foreground.
    primary,
    secondary,
};

struct HistoryColor
{
    HistoryColorRole role = HistoryColorRole::primary;
    double opacity = 1.0;

    HistoryColor withOpacity(double value) const { return HistoryColor {role, value}; }
    bool operator==(const HistoryColor &) const = default;
};
