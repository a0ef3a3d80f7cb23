#pragma once

#include <QColor>

// The two trays the tray icon must show on: a common dark top bar and a
// common light one. Their colour is the tray's own, whatever the application's.
namespace Trays {

struct Tray
{
    const char *name;
    QColor color;
};

inline const Tray common[] = {
    {"dark-tray", QColor(0x20, 0x20, 0x20)},
    {"light-tray", QColor(0xDC, 0xDA, 0xD5)},
};

} // namespace Trays
