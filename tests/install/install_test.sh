#!/usr/bin/env bash
# Installs the build into a folder, moves that folder, and runs the three programs from their
# new place with none of the look-up variables set: they must find their data beside
# themselves. Then builds the Debian package and reads back its files and dependencies.
# Needs the test X server and sound server (DISPLAY, PULSE_SERVER) for tavolu-capture --list.
set -uo pipefail

while (($#)); do
  case $1 in
    --build) build=$2 ;;
    --source) source=$2 ;;
    --programs) programs=$2 ;;
    --data) data=$2 ;;
    --doc) doc=$2 ;;
    --configured-data) configured=$2 ;;
    --version) version=$2 ;;
    --photo) photo=$2 ;;
    --speech) speech=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

if [[ -e $configured ]]; then
  echo "SKIP: $configured exists (an installation at the configured prefix); the moved" \
    "programs could read their data from there, so this test would prove nothing" >&2
  exit 77
fi

work=$(mktemp -d /tmp/tavolu-install-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# The programs run without the variables that would point them at data folders.
run() { env -u TAVOLU_SEGMENT_MODEL_DIR -u TAVOLU_SPEECH_MODELS "$@"; }
ffmpeg_quiet() { ffmpeg -nostdin -loglevel error -y "$@"; }

# --- Installed files ----------------------------------------------------------------------
cmake --install "$build" --prefix "$work/installed" --strip >"$work/install.log" ||
  { cat "$work/install.log" >&2; echo "FAIL: cmake --install" >&2; exit 1; }
mv "$work/installed" "$work/moved"
prefix=$work/moved
expected_files="$programs/tavolu-capture
$programs/tavolu-segment
$programs/tavolu-speech
$data/selfie_segmentation/selfie_segmentation.tflite
$data/selfie_segmentation/selfie_segmentation_landscape.tflite
$doc/copyright"
actual_files=$( (cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort)
[[ $actual_files == "$(sort <<<"$expected_files")" ]] ||
  fail "installed files differ from the expected list:"$'\n'"$actual_files"
for p in tavolu-capture tavolu-segment tavolu-speech; do
  [[ -x $prefix/$programs/$p ]] || fail "$programs/$p is not executable"
  # Neither a path into the checkout nor into the build tree may steer an installed program.
  grep -qF "$source" "$prefix/$programs/$p" && fail "$programs/$p names $source"
done
grep -q "^License: Apache-2.0" "$prefix/$doc/copyright" ||
  fail "$doc/copyright does not give the model's licence"
grep -q "Apache License" "$prefix/$doc/copyright" ||
  fail "$doc/copyright does not carry the licence text"

# --- tavolu-capture --list on the test X server ---------------------------------------------
out=$(run timeout 30 "$prefix/$programs/tavolu-capture" --list 2>"$work/capture.err")
status=$?
((status == 0)) || fail "tavolu-capture --list exited with $status: $(cat "$work/capture.err")"
grep -q '"event":"sources"' <<<"$out" || fail "tavolu-capture --list printed: $out"

# --- tavolu-segment on a short clip of a person ---------------------------------------------
# The fraction of white (>= 128) pixels in the first frame of a matte video.
white_fraction() {
  ffmpeg -nostdin -loglevel error -i "$1" -frames:v 1 -f rawvideo -pix_fmt gray - |
    od -An -v -tu1 | awk '{ for (i = 1; i <= NF; ++i) { n++; if ($i >= 128) w++ } }
      END { if (n) printf "%.3f", w / n; else print "none" }'
}
# Segments the person clip with the given program, then checks the matte; "$@" is the env.
segment_person() {
  local program=$1 out=$2
  shift 2
  run env "$@" timeout 240 "$program" "$work/person.mp4" "$out" >/dev/null 2>"$work/segment.err"
}
ffmpeg_quiet -loop 1 -i "$photo" -t 0.3 -r 30 -vf scale=256:256 -pix_fmt yuv420p \
  -c:v libx264 -preset ultrafast "$work/person.mp4" || fail "cannot make the person clip"
if segment_person "$prefix/$programs/tavolu-segment" "$work/matte.mp4"; then
  fraction=$(white_fraction "$work/matte.mp4")
  # The astronaut fills a good part of the picture, but not all of it.
  awk -v f="$fraction" 'BEGIN { exit !(f != "none" && f > 0.1 && f < 0.9) }' ||
    fail "the matte of the person is $fraction white"
else
  fail "tavolu-segment failed: $(cat "$work/segment.err")"
fi

# A program copied away from its data folder falls back to TAVOLU_SEGMENT_MODEL_DIR.
mkdir -p "$work/alone" "$work/empty"
cp "$prefix/$programs/tavolu-segment" "$work/alone/"
segment_person "$work/alone/tavolu-segment" "$work/alone.mp4" \
  TAVOLU_SEGMENT_MODEL_DIR="$prefix/$data/selfie_segmentation" ||
  fail "a copied tavolu-segment did not use TAVOLU_SEGMENT_MODEL_DIR: $(cat "$work/segment.err")"
if segment_person "$work/alone/tavolu-segment" "$work/none.mp4" \
  TAVOLU_SEGMENT_MODEL_DIR="$work/empty"; then
  fail "tavolu-segment without a model succeeded"
else
  grep -qF "$work/empty/selfie_segmentation.tflite cannot be read" "$work/segment.err" ||
    fail "tavolu-segment without a model said: $(cat "$work/segment.err")"
fi

# --- tavolu-speech on a short speech clip -----------------------------------------------------
ffmpeg_quiet -f s16le -ar 16000 -ac 1 -i "$speech" -c:a aac "$work/speech.m4a" ||
  fail "cannot make the speech clip"
captions=$(run timeout 120 "$prefix/$programs/tavolu-speech" "$work/speech.m4a" en-US \
  2>"$work/speech.err")
status=$?
((status == 0)) || fail "tavolu-speech exited with $status: $(cat "$work/speech.err")"
# Captions are punctuated and capitalised ("Go", "meters."): the words are compared bare.
for word in go forward ten meters; do
  grep -qiE "\"text\":\"$word[.,]?\"" <<<"$captions" || fail "no caption \"$word\" in: $captions"
done

# --- The Debian package ---------------------------------------------------------------------
if cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" \
  -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$work/cpack.log" 2>&1; then
  deb=$(ls "$work"/package/tavolu_*.deb 2>/dev/null | head -1)
else
  deb=""
  cat "$work/cpack.log" >&2
fi
if [[ -z $deb ]]; then
  fail "cpack made no tavolu_*.deb"
else
  [[ $(basename "$deb") == "tavolu_${version}_$(dpkg --print-architecture).deb" ]] ||
    fail "package file name $(basename "$deb")"
  [[ $(dpkg-deb -f "$deb" Package) == tavolu ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
  [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
    fail "package version $(dpkg-deb -f "$deb" Version), project version $version"
  listed=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  while read -r file; do
    grep -qxF "./usr/$file" <<<"$listed" || fail "the package lacks /usr/$file"
  done <<<"$expected_files"
  depends=$(dpkg-deb -f "$deb" Depends)
  depended=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
  # The speech model and word list, and the libraries the three programs load, found by dpkg-shlibdeps.
  for package in pocketsphinx-en-us wamerican libc6 libstdc++6 libavcodec59 libavformat59 libswscale6 \
    libswresample4 libx264-164 libpocketsphinx3 libxcb1 libpulse0 libturbojpeg0 libjpeg62-turbo libpng16-16 \
    libyuv0; do
    grep -qxF "$package" <<<"$depended" || fail "Depends lacks $package: $depends"
  done
fi

((failed == 0)) && echo "install test: all checks passed"
exit "$failed"
