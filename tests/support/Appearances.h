#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

// Light and dark palettes for widget tests and pictures: the application's
// palette with its window and text colours replaced.
namespace Appearances {

inline QPalette withWindow(QColor window, QColor text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::ButtonText, text);
    return palette;
}

inline QPalette light()
{
    return withWindow(QColor(236, 236, 236), QColor(20, 20, 20));
}

inline QPalette dark()
{
    // Controls drawn by the style (menus, scroll bars) take a dark face too, as under a dark desktop theme.
    QPalette palette = withWindow(QColor(38, 38, 40), QColor(235, 235, 235));
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::Base, QColor(30, 30, 32));
    palette.setColor(QPalette::Light, QColor(80, 80, 84));
    palette.setColor(QPalette::Midlight, QColor(68, 68, 72));
    palette.setColor(QPalette::Mid, QColor(48, 48, 52));
    palette.setColor(QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    return palette;
}

} // namespace Appearances
