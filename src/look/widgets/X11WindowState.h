#pragma once

class QWidget;

// What the floating windows ask of an X11 window manager beyond Qt's own
// hints: no taskbar or pager entry, and a place on every desktop. A tool
// window alone is still listed by some window managers.
namespace X11WindowState {

// Call just before the window is mapped (from its show event); does nothing
// on other window systems.
void markAuxiliary(QWidget &window);

// True on X11 while a compositing manager draws the screen (it owns the
// "_NET_WM_CM_S0" selection); false elsewhere.
bool compositingManagerRuns();

// True on X11 when no compositing manager runs: translucent window corners
// then show black, so rounded windows cut their shape instead.
bool needsShapedCorners();

} // namespace X11WindowState
