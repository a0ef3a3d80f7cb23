#!/usr/bin/env bash
# Runs `kavelin --demo` idle with its quota panel shown on a virtual X display
# (Xvfb, openbox, trayer) in a temporary home, and reports the processor time
# it used and its resident memory over KAVELIN_IDLE_SECONDS (default 300),
# from /proc/PID/stat and /proc/PID/status. Goals: under 0.2 % of one core,
# under 60 MB resident.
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

dbus-run-session -- "$kavelin" --demo >/dev/null 2>&1 &
pids+=($!)
timeout 60 xdotool search --sync --onlyvisible --name '^Kavelin$' >/dev/null
# The application is the bus session's own child.
pid=$(pgrep -x kavelin -P "${pids[-1]}")

ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
# Let the start-up settle before measuring.
sleep 5
start=$(cpu)
sleep "$seconds"
end=$(cpu)
rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
peak_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")

awk -v used="$((end - start))" -v ticks="$ticks" -v seconds="$seconds" -v rss="$rss_kb" -v peak="$peak_kb" 'BEGIN {
    share = 100 * used / ticks / seconds
    printf "IdleDesktopBench: %d s idle with the panel shown\n", seconds
    printf "  processor: %.3f %% of one core (goal < 0.2 %%)\n", share
    printf "  resident:  %.1f MB now, %.1f MB at most (goal < 60 MB)\n", rss / 1024, peak / 1024
}'
