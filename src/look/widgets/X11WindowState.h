#pragma once

#include <QPointF>
#include <QtCore/qnamespace.h>

class QWidget;

// What the floating windows ask of an X11 window manager beyond Qt's own
// hints: no taskbar or pager entry, and a place on every desktop. A tool
// window alone is still listed by some window managers.
namespace X11WindowState {

// Call just before the window is mapped (from its show event); does nothing
// on other window systems.
void markAuxiliary(QWidget &window);

// True on X11 while a compositing manager draws the application's screen (it
// owns that screen's "_NET_WM_CM_S<n>" selection); false elsewhere. Asks the
// server each time.
bool compositingManagerRuns();

// True on X11 when no compositing manager runs: translucent window corners
// then show black, so rounded windows cut their shape instead.
bool needsShapedCorners();

// Hands a resize by `edges` (one side or two that meet) to the window
// manager, measured from the press at `globalPressPosition`, while the left
// button is still held; once it is up, the press is over and nothing is
// asked. False when there is no X11 window manager that takes such a
// request; the caller then asks Qt instead.
bool startResize(QWidget &window, Qt::Edges edges, QPointF globalPressPosition);

// Calls off a resize that `startResize` asked for, once the button came up
// before the window manager took the pointer: it would otherwise carry the
// window along with the pointer until the next click.
void cancelResize(QWidget &window);

} // namespace X11WindowState
