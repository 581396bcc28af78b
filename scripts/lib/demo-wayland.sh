#!/usr/bin/env bash
# The Wayland demo (scripts/demo --wayland): records 5 s of a foot terminal printing lines,
# through the ScreenCast portal. Uses your Wayland session when WAYLAND_DISPLAY is set (the
# portal asks you to choose the display); otherwise a private headless GNOME session, whose
# share dialog is answered by typed keys.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=$PWD/build/bin
out=${TAVOLU_DEMO_DIR:-$PWD/build/demo}
mkdir -p "$out"
run=()
keys=()
if [[ -z ${WAYLAND_DISPLAY:-} ]]; then
  source scripts/lib/wayland.sh
  trap stop_wayland EXIT
  start_wayland 1920x1080
  run=("$TAVOLU_WAYLAND_RUN")
  keys=("$TAVOLU_WAYLAND_KEYS")
fi
work=$(mktemp -d /tmp/tavolu-demo-wayland.XXXXXX)
chmod 0777 "$work"
"${run[@]}" foot -- sh -c 'i=0; while :; do i=$((i+1)); echo "Tavolu on Wayland, line $i"; sleep 0.05; done' \
  >/dev/null 2>&1 &
client=$!
sleep 1
source=$("${run[@]}" "$bin/tavolu-capture" --list | sed -n 's/.*"id":"\(screen:[0-9]*\)".*/\1/p' | head -1)
echo "display: $source"
if ((${#keys[@]})); then
  "${keys[@]}" --wait-dialog Down Down space Tab Tab Tab Return &
  typist=$!
  sleep 0.7
fi
# Five seconds from the moment the recording has started (the dialog may take a while).
coproc capture { "${run[@]}" "$bin/tavolu-capture"; }
echo "{\"command\":\"start\",\"source\":\"$source\",\"video\":\"$work/wayland.mp4\"}" >&"${capture[1]}"
while IFS= read -r line <&"${capture[0]}"; do
  echo "$line"
  case $line in
    *'"event":"started"'*) sleep 5 && echo '{"command":"stop"}' >&"${capture[1]}" ;;
    *'"event":"finished"'* | *'"event":"error"'*) break ;;
  esac
done
[[ -n ${typist:-} ]] && wait "$typist" || true
kill "$client" 2>/dev/null || true
cp "$work/wayland.mp4" "$work/wayland.mp4.json" "$out/"
rm -rf "$work"
ffprobe -v error -show_entries stream=codec_name,profile,width,height:format=duration -of compact \
  "$out/wayland.mp4"
echo "Wayland recording: $out/wayland.mp4"
