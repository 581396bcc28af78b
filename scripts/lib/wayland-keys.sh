#!/usr/bin/env bash
# Types keys into the headless GNOME session through mutter's remote desktop interface, 0.3 s
# apart. Arguments: key names (Down Up Tab space Return Escape). With --wait-dialog first, waits
# until the portal has been asked to show its share dialog and for the dialog to be on screen.
set -euo pipefail

if [[ ${1:-} == --wait-dialog ]]; then
  shift
  # The portal front end passes the request on to the GNOME back end, which maps the dialog.
  seen=$(mktemp)
  dbus-monitor --session \
    "type='method_call',interface='org.freedesktop.impl.portal.ScreenCast',member='Start'" \
    >"$seen" 2>/dev/null &
  monitor=$!
  trap 'kill $monitor 2>/dev/null; rm -f "$seen"' EXIT
  for ((i = 0; i < 600; i++)); do
    grep -q 'member=Start' "$seen" && break
    sleep 0.1
  done
  grep -q 'member=Start' "$seen" || { echo "keys: no share dialog was requested" >&2; exit 1; }
  kill $monitor 2>/dev/null
  rm -f "$seen"
  trap - EXIT
  # GTK needs a moment to map and focus its window; keys typed before then are lost or cancel
  # it. On a busy machine (load above the number of cores) it takes longer.
  delay=3
  awk -v n="$(nproc)" '{ exit !($1 > n) }' /proc/loadavg && delay=6
  sleep "${TAVOLU_DIALOG_DELAY:-$delay}"
fi

# The remote desktop session lives as long as the connection that made it: one process types.
exec "${TAVOLU_WAYLAND_KEYS_TOOL:-$(dirname "$0")/../../build/bin/tavolu-wayland-keys}" "$@"
