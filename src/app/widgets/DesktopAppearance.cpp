/*
 * Remembers the palette the application had when it was built. On each colour scheme change from
 * DesktopPreferences, it sets the application's own dark or light palette, or puts the remembered
 * one back. reduceMotion answers from the desktop's animation setting at the moment it is asked.
 */
#include "app/widgets/DesktopAppearance.h"

#include "look/widgets/AppearancePalettes.h"
#include "platform/widgets/DesktopPreferences.h"

#include <QApplication>

DesktopAppearance::DesktopAppearance(const DesktopPreferences &preferences, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_platformPalette(QApplication::palette())
{
    connect(&m_preferences, &DesktopPreferences::colorSchemeChanged, this, &DesktopAppearance::applyColorScheme);
    // The scheme already in force applies from the start, not only from the first change.
    applyColorScheme();
}

bool DesktopAppearance::reduceMotion() const
{
    return m_preferences.animationsEnabled() == false;
}

void DesktopAppearance::applyColorScheme()
{
    switch (m_preferences.colorScheme()) {
    case DesktopPreferences::ColorScheme::dark:
        QApplication::setPalette(AppearancePalettes::dark());
        m_overridden = true;
        break;
    case DesktopPreferences::ColorScheme::light:
        QApplication::setPalette(AppearancePalettes::light());
        m_overridden = true;
        break;
    case DesktopPreferences::ColorScheme::noPreference:
        // Setting the platform's palette when none of ours is set would only
        // pin it against the platform's own later changes.
        if (m_overridden)
            QApplication::setPalette(m_platformPalette);
        // After this, a later noPreference does nothing until dark or light has been set again.
        m_overridden = false;
        break;
    }
}
