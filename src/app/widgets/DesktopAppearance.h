#pragma once

#include <QObject>
#include <QPalette>

class DesktopPreferences;

// Makes the application look and move as the desktop asks. A desktop that
// prefers dark or light gets the application's own palette for it, set on
// the whole application so that every view repaints in place; one that has
// no preference, or no portal to say so, keeps the palette the platform gave.
// Motion is reduced only when the desktop has turned animations off.
class DesktopAppearance final : public QObject
{
    Q_OBJECT

public:
    // Follows `preferences`, which must outlive it, from what they know now on.
    explicit DesktopAppearance(const DesktopPreferences &preferences, QObject *parent = nullptr);

    // For the cross-fade and the other transitions, asked each time they start.
    bool reduceMotion() const;

private:
    void applyColorScheme();

    const DesktopPreferences &m_preferences;
    const QPalette m_platformPalette;
    // Whether one of the application's own palettes is set.
    bool m_overridden = false;
};
