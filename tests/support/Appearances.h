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
    return withWindow(QColor(38, 38, 40), QColor(235, 235, 235));
}

} // namespace Appearances
