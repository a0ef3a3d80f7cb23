#!/usr/bin/env bash
# Runs `kavelin --demo` idle on a virtual X display (Xvfb, openbox, trayer) in
# a temporary home, first with its quota panel shown, then collapsed into the
# edge widget, and reports the processor time it used and its resident memory
# over KAVELIN_IDLE_SECONDS (default 300) each, from /proc/PID/stat and
# /proc/PID/status. Goals: under 0.2 % of one core, under 60 MB resident.
set -euo pipefail

kavelin="@CMAKE_BINARY_DIR@/kavelin"
seconds="${KAVELIN_IDLE_SECONDS:-300}"
for tool in Xvfb openbox trayer xdotool dbus-run-session; do
    command -v "$tool" >/dev/null || { echo "IdleDesktopBench: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The server picks a free display and tells its number.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
pids+=($!)
exec 3>&-
for _ in $(seq 600); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM KAVELIN_DATA_DIR
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config"
mkdir -p "$HOME"

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --heighttype pixel --height 28 \
    --SetDockType true --SetPartialStrut true --expand false >/dev/null 2>&1 &
pids+=($!)

ticks=$(getconf CLK_TCK)

# One idle run: `kavelin --demo` until it shows the window named $2, then
# $seconds of measurement, then it quits.
measure() {
    local label=$1 window=$2
    dbus-run-session -- "$kavelin" --demo >/dev/null 2>&1 &
    local session=$!
    timeout 60 xdotool search --sync --onlyvisible --name "$window" >/dev/null
    # The application is the bus session's own child.
    local pid
    pid=$(pgrep -x kavelin -P "$session")
    cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
    # Let the start-up settle before measuring.
    sleep 5
    local start end rss_kb peak_kb
    start=$(cpu)
    sleep "$seconds"
    end=$(cpu)
    rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
    peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    kill "$pid"
    wait "$session" 2>/dev/null || true

    awk -v label="$label" -v used="$((end - start))" -v ticks="$ticks" -v seconds="$seconds" -v rss="$rss_kb" \
        -v peak="$peak_kb" 'BEGIN {
        share = 100 * used / ticks / seconds
        printf "IdleDesktopBench: %d s idle with %s\n", seconds, label
        printf "  processor: %.3f %% of one core (goal < 0.2 %%)\n", share
        printf "  resident:  %.1f MB now, %.1f MB at most (goal < 60 MB)\n", rss / 1024, peak / 1024
    }'
}

measure "the panel shown" '^Kavelin$'
# Collapsed when it quit, it starts as the edge widget.
mkdir -p "$XDG_CONFIG_HOME/Kavelin"
printf '[General]\nedgeCollapsed=true\n' >"$XDG_CONFIG_HOME/Kavelin/Kavelin.conf"
measure "the edge widget shown" '^额度缩略窗$'
