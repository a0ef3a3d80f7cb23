#pragma once

#include "look/Palette.h"

#include <QIcon>
#include <QImage>
#include <QString>

class QSystemTrayIcon;

// The tray icon: a rounded frame holding two list rows, each a dot and a
// short bar, drawn in code at whatever size and pixel ratio the tray asks
// for. Trays do not tint icons here, so it is drawn dark on a light desktop
// and light on a dark one, decided from the application palette when drawn.
namespace MenuBarIcon {

// The icon's own size in points.
inline constexpr int side = 18;

// Created on first use and shared.
QIcon image();

// The drawing for an appearance, `side` points scaled to `size`, at a pixel ratio.
QImage render(QSize size, qreal devicePixelRatio, Appearance appearance);

// "Codex 与 Claude Code 订阅额度"
QString accessibilityDescription();
// Two lines: the product and what clicking does.
QString toolTip();
// What a screen reader would say, where a tray offers a way to say it.
QString accessibilityLabel();
QString accessibilityHelp();

// Gives the tray item the icon and tooltip, and draws the icon again when
// the palette turns between light and dark.
void configure(QSystemTrayIcon &item);

} // namespace MenuBarIcon
