# A private headless GNOME Wayland session for tests and the demo: PipeWire with its pulse
# server, GNOME Shell with one virtual monitor and the desktop portal, on a bus of their own, run by
# an unprivileged user (the compositor and the portal are user services). Source this file,
# call start_wayland, and stop_wayland at the end (also on failure).
#
# start_wayland exports TAVOLU_WAYLAND_RUN, a command that runs its arguments as that user inside
# the session (WAYLAND_DISPLAY, DBUS_SESSION_BUS_ADDRESS, PULSE_SERVER set; KEY=VALUE arguments
# before the command add variables), and TAVOLU_WAYLAND_KEYS, which types keysyms into the
# session through mutter's remote desktop interface (for the portal's share dialog).

_tavolu_wayland_pgid=
_tavolu_wayland_dir=
TAVOLU_WAYLAND_USER=${TAVOLU_WAYLAND_USER:-tavolu-wayland}
_tavolu_lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The user the session runs as: a system user created here when running as root, else the
# current user.
_tavolu_wayland_user() {
  if [[ $(id -u) -ne 0 ]]; then
    id -un
    return
  fi
  if ! id -u "$TAVOLU_WAYLAND_USER" >/dev/null 2>&1; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
      "$TAVOLU_WAYLAND_USER" 2>/dev/null || id -u "$TAVOLU_WAYLAND_USER" >/dev/null || return 1
  fi
  echo "$TAVOLU_WAYLAND_USER"
}

# Starts the session (optional argument: the virtual monitors' sizes, default 1920x1080; several
# separated by commas). A start takes about 4 s; one that has not finished in 60 s (GNOME Shell
# has been seen to stall at start-up on a busy machine, answering nothing on the bus) is ended and
# tried once more.
start_wayland() {
  local size=${1:-1920x1080}
  local user uid gid dir attempt
  user=$(_tavolu_wayland_user) || { echo "services: no user for the Wayland session" >&2; return 1; }
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  local as_user=()
  [[ $(id -u) -eq 0 ]] && as_user=(setpriv --reuid="$uid" --regid="$gid" --init-groups)

  for attempt in 1 2; do
    dir=$(mktemp -d /tmp/tavolu-wayland.XXXXXX)
    chmod 0755 "$dir"
    mkdir -p "$dir/home" "$dir/run" "$dir/log" "$dir/state/log"
    chmod 0700 "$dir/run"
    chown "$uid:$gid" "$dir/home" "$dir/run" "$dir/state" "$dir/state/log"
    _tavolu_wayland_dir=$dir
    local session_env=(HOME="$dir/home" XDG_RUNTIME_DIR="$dir/run"
      XDG_CONFIG_HOME="$dir/home/.config" XDG_DATA_HOME="$dir/home/.local/share"
      XDG_CACHE_HOME="$dir/home/.cache" XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_TYPE=wayland
      PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 GSETTINGS_BACKEND=memory GTK_A11Y=none
      NO_AT_BRIDGE=1)

    # Its own process group, so that stopping it also ends what the bus started on demand.
    setsid "${as_user[@]}" env -i "${session_env[@]}" \
      dbus-run-session -- bash "$_tavolu_lib_dir/wayland-session.sh" "$dir/state" "$size" \
      >"$dir/log/dbus.log" 2>&1 &
    _tavolu_wayland_pgid=$!

    local end=$((SECONDS + 60))
    while ((SECONDS < end)); do
      [[ -e $dir/state/bus || -e $dir/state/failed ]] && break
      kill -0 "$_tavolu_wayland_pgid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -e $dir/state/bus ]] && break
    echo "services: the Wayland session did not start (attempt $attempt of 2)" >&2
    tail -n 20 "$dir"/state/log/*.log "$dir/log/dbus.log" >&2 2>/dev/null
    stop_wayland
    ((attempt == 2)) && return 1
  done

  local bus
  bus=$(cat "$dir/state/bus")
  cat >"$dir/run-as" <<EOF
#!/usr/bin/env bash
# Runs a command as the session's user in the session; KEY=VALUE arguments first add variables.
exec ${as_user[*]} env -i ${session_env[*]} WAYLAND_DISPLAY=wayland-0 \\
  DBUS_SESSION_BUS_ADDRESS='$bus' PULSE_SERVER=unix:$dir/run/pulse/native \\
  XDG_STATE_HOME=$dir/home/.local/state "\$@"
EOF
  chmod 0755 "$dir/run-as"
  export TAVOLU_WAYLAND_RUN="$dir/run-as"
  export TAVOLU_WAYLAND_KEYS="$dir/keys"
  cat >"$dir/keys" <<EOF
#!/usr/bin/env bash
exec "$dir/run-as" bash "$_tavolu_lib_dir/wayland-keys.sh" "\$@"
EOF
  chmod 0755 "$dir/keys"
  echo "services: Wayland session in $dir (user $user)" >&2
}

stop_wayland() {
  if [[ -n $_tavolu_wayland_pgid ]]; then
    kill -TERM -- "-$_tavolu_wayland_pgid" 2>/dev/null || true
    local i
    for i in $(seq 50); do
      kill -0 -- "-$_tavolu_wayland_pgid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- "-$_tavolu_wayland_pgid" 2>/dev/null || true
    wait "$_tavolu_wayland_pgid" 2>/dev/null || true
  fi
  [[ -n $_tavolu_wayland_dir ]] && rm -rf "$_tavolu_wayland_dir"
  _tavolu_wayland_pgid=
  _tavolu_wayland_dir=
  unset TAVOLU_WAYLAND_RUN TAVOLU_WAYLAND_KEYS
}
