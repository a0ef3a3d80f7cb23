#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

class QSystemTrayIcon;

// The tray icon: a rounded frame holding two list rows, each a dot and a
// short bar, drawn in code at whatever size and pixel ratio the tray asks
// for. A tray here neither tints its icons nor tells its colour, and its
// colour has nothing to do with the application's palette, so the glyph is
// drawn in white on a near-black backing that fills and rims the frame: the
// white lines stand out on a dark tray, the backing on a light one.
namespace MenuBarIcon {

// The icon's own size in points.
inline constexpr int side = 18;

// Created on first use and shared.
QIcon image();

// The drawing, `side` points scaled to `size`, at a pixel ratio.
QImage render(QSize size, qreal devicePixelRatio);

// "Codex 与 Claude Code 订阅额度"
QString accessibilityDescription();
// Two lines: the product and what clicking does.
QString toolTip();
// What a screen reader would say, where a tray offers a way to say it.
QString accessibilityLabel();
QString accessibilityHelp();

// Gives the tray item the icon and tooltip.
void configure(QSystemTrayIcon &item);

} // namespace MenuBarIcon
