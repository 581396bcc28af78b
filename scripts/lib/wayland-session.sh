#!/usr/bin/env bash
# Runs inside a private dbus-run-session as the session's user: PipeWire, WirePlumber, the
# PipeWire pulse server, a headless GNOME Shell with one virtual monitor, then the GNOME portal
# back end and the portal front end. Writes the bus address to $1/bus once everything answers, and
# $1/failed when something did not start. Ends everything it started when terminated.
set -uo pipefail
state=$1
size=${2:-1920x1080}
log=$state/log
pids=()
idle=

finish() {
  local pid
  [[ -n $idle ]] && kill "$idle" 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  exit 0
}
trap finish TERM INT HUP

# Each step goes to session.log with the seconds since the start, so a start that stalls shows
# where.
started=$(date +%s.%N)
note() {
  echo "$(awk -v s="$started" -v n="$(date +%s.%N)" 'BEGIN { printf "%.1f", n - s }') s: $*" \
    >>"$log/session.log"
}

fail() {
  note "$*"
  touch "$state/failed"
  finish
}

# Waits until `cmd` succeeds (100 ms steps, up to $1 tenths of a second).
wait_for() {
  local tries=$1 i
  shift
  for ((i = 0; i < tries; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

bus_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

start() {
  local name=$1
  shift
  "$@" >"$log/$name.log" 2>&1 &
  pids+=($!)
}

note "starting"
start pipewire pipewire
wait_for 100 test -S "$XDG_RUNTIME_DIR/pipewire-0" || fail "pipewire did not start"
start wireplumber wireplumber
start pipewire-pulse pipewire-pulse
wait_for 100 test -S "$XDG_RUNTIME_DIR/pulse/native" || fail "pipewire-pulse did not start"
# The shell asks the system bus for logind and other system services: a private, empty bus
# answers that none of them is there.
start system-bus dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/system_bus"
wait_for 100 test -S "$XDG_RUNTIME_DIR/system_bus" || fail "the private system bus did not start"
export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/system_bus"
# GNOME Shell (mutter with the shell on top): the portal lists windows through the shell.
# One virtual monitor per size ("1920x1080" or "1920x1080,1280x720").
monitors=()
IFS=, read -ra sizes <<<"$size"
for s in "${sizes[@]}"; do monitors+=(--virtual-monitor "$s"); done
note "starting the shell"
start shell gnome-shell --headless --wayland --no-x11 "${monitors[@]}"
echo "${pids[-1]}" >"$state/compositor.pid"
wait_for 300 test -S "$XDG_RUNTIME_DIR/wayland-0" || fail "the shell did not start"
wait_for 300 bus_has org.gnome.Mutter.ScreenCast || fail "mutter's screen cast did not appear"
wait_for 300 bus_has org.gnome.Mutter.RemoteDesktop || fail "mutter's remote desktop did not appear"
# The shell opens its overview at start-up; a desktop shows the windows instead. A call the shell
# does not answer within 3 s is given up (gdbus would wait 25 s), so a stalled shell fails the
# start in good time instead of outliving the caller's patience.
shell_property() {
  gdbus call --session --timeout 3 --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method "org.freedesktop.DBus.Properties.$1" org.gnome.Shell OverviewActive "${@:2}" \
    2>>"$log/session.log"
}
wait_for 100 bus_has org.gnome.Shell || fail "the shell's interface did not appear"
note "the shell is on the bus"
# The overview opens a moment after the shell appears: up to 15 s are given for it.
answered=
for ((end = SECONDS + 15; SECONDS < end; )); do
  if reply=$(shell_property Get); then
    answered=1
    if [[ $reply == *true* ]]; then
      shell_property Set '<false>' >/dev/null || fail "the shell did not close its overview"
      note "the overview is closed"
      break
    fi
  fi
  sleep 0.1
done
[[ -n $answered ]] || fail "the shell did not answer on the bus"
# The front end finds the ScreenCast interface only when the GNOME back end is already there.
start portal-gnome /usr/libexec/xdg-desktop-portal-gnome
wait_for 300 bus_has org.freedesktop.impl.portal.desktop.gnome || fail "portal back end did not start"
start portal /usr/libexec/xdg-desktop-portal
wait_for 300 bus_has org.freedesktop.portal.Desktop || fail "portal did not start"
wait_for 100 dbus-send --session --print-reply --reply-timeout=3000 --dest=org.freedesktop.portal.Desktop \
  /org/freedesktop/portal/desktop org.freedesktop.DBus.Properties.Get \
  string:org.freedesktop.portal.ScreenCast string:version || fail "portal has no ScreenCast"
note "ready"
echo "$DBUS_SESSION_BUS_ADDRESS" >"$state/bus.tmp" && mv "$state/bus.tmp" "$state/bus"

# Stays until terminated; a service that dies is noticed by the tests, not here.
while :; do
  sleep 3600 &
  idle=$!
  wait "$idle"
done
