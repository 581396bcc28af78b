#!/usr/bin/env python3
"""Wayland screen recording cost: tavolu-capture against GStreamer's pipewiresrc ! videoconvert !
x264enc with the same encoder settings, on the same portal stream of a headless GNOME display.

Records the 1920x1080 display at 30 fps for 10 s while a full-screen foot terminal scrolls text,
first with tavolu-capture (the first recording answers the portal's share dialog and keeps the
grant), then with gst-launch on a portal session opened from that grant. Prints CPU seconds per
recorded second, frames dropped (ours) and frames written (both), and the CPU ratio. Run it in
the session through bench/capture/run-wayland-record-bench.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from record_bench import bit_rate, cpu_of  # noqa: E402  same settings and measure

BIN = os.environ["TAVOLU_BIN"]
SRC = os.environ["TAVOLU_SRC"]
SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
FPS = 30
PRESET = os.environ.get("BENCH_PRESET", "superfast")


def frames_in(path):
    if not os.path.exists(path):
        return 0
    raw = ["-f", "h264"] if path.endswith(".h264") else []
    out = subprocess.run(["ffprobe", "-v", "error"] + raw + ["-count_frames", "-select_streams",
                          "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0",
                          path], capture_output=True, text=True).stdout.strip()
    out = out.strip(",").split(",")[0] if out else ""
    return int(out) if out.isdigit() else 0


def run_tavolu(out_dir, name, display_id, answer_dialog):
    video = os.path.join(out_dir, name + ".mp4")  # recordings are never written over a file
    typist = None
    if answer_dialog:
        typist = subprocess.Popen(["bash", os.path.join(SRC, "scripts/lib/wayland-keys.sh"),
                                   "--wait-dialog", "Down", "Down", "space", "Tab", "Tab", "Tab",
                                   "Return"], env=dict(os.environ,
                                   TAVOLU_WAYLAND_KEYS_TOOL=os.path.join(BIN, "tavolu-wayland-keys")))
        time.sleep(0.7)  # the typist listens before the portal is asked
    p = subprocess.Popen([os.path.join(BIN, "tavolu-capture")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    p.stdin.write(json.dumps({"command": "start", "source": display_id, "video": video,
                              "fps": FPS, "cursor": False}) + "\n")
    p.stdin.flush()
    finished = None
    for line in p.stdout:
        event = json.loads(line)
        if event["event"] == "started":
            time.sleep(SECONDS)  # the recording's length
            p.stdin.write('{"command":"stop"}\n')
            p.stdin.flush()
        elif event["event"] == "finished":
            finished = event
            p.stdin.close()
        elif event["event"] == "error":
            raise SystemExit("tavolu-capture failed: " + line)
    cpu = cpu_of(p)
    if typist:
        typist.wait()
    return cpu, finished["duration"], finished["droppedFrames"], frames_in(video)


def run_gstreamer(out_dir, display_num):
    out = os.path.join(out_dir, "gst.h264")
    kbps = bit_rate(1920, 1080, FPS) // 1000
    cmd = [os.path.join(BIN, "capture_portal_gst_launch"), display_num, "gst-launch-1.0", "-q",
           "-e", "pipewiresrc", "fd={fd}", "path={node}", "do-timestamp=true", "!",
           "video/x-raw,max-framerate=%d/1" % FPS, "!", "videoconvert", "!",
           "video/x-raw,format=I420", "!", "x264enc", "speed-preset=" + PRESET,
           "bitrate=%d" % kbps, "key-int-max=%d" % (2 * FPS), "bframes=0", "!",
           "video/x-h264,profile=high,stream-format=byte-stream", "!", "filesink", "location=" + out]
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         start_new_session=True)
    time.sleep(SECONDS)  # the recording's length (its start-up included, as for ours)
    os.killpg(p.pid, signal.SIGINT)  # gst-launch -e finishes the file
    cpu = cpu_of(p)
    err = p.stderr.read()
    if os.path.exists(out):
        err += " (%d bytes written)" % os.path.getsize(out)
    return cpu, SECONDS, frames_in(out), err


def main():
    listing = json.loads(subprocess.run([os.path.join(BIN, "tavolu-capture"), "--list"],
                                        capture_output=True, text=True).stdout)
    display_id = listing["sources"][0]["id"]
    scene = subprocess.Popen(["foot", "--fullscreen", "--", "sh", "-c",
                              "while :; do ls -l /usr/lib/x86_64-linux-gnu; done"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)  # the terminal's first frames
    print("Wayland screen recording (headless GNOME, portal + PipeWire), 1920x1080 at %d fps, "
          "%g s, x264 preset %s" % (FPS, SECONDS, PRESET))
    try:
        with tempfile.TemporaryDirectory() as out_dir:
            run_tavolu(out_dir, "grant", display_id, answer_dialog=True)  # asks once, keeps it
            ours = run_tavolu(out_dir, "tavolu", display_id, answer_dialog=False)
            theirs = run_gstreamer(out_dir, display_id.split(":")[1])
    finally:
        scene.kill()
        scene.wait()
    our_rate = ours[0] / ours[1]
    their_rate = theirs[0] / theirs[1]
    print("%-10s %12s %10s %16s" % ("tool", "cpu s/rec s", "dropped", "frames written"))
    print("%-10s %12.3f %10d %16d" % ("tavolu", our_rate, ours[2], ours[3]))
    print("%-10s %12.3f %10s %16d" % ("gstreamer", their_rate, "-", theirs[2]))
    if theirs[2] == 0:
        print("gstreamer wrote no frames:", theirs[3][-2000:])
    print("ratio tavolu/gstreamer cpu: %.2f" % (our_rate / their_rate))


if __name__ == "__main__":
    sys.exit(main())
