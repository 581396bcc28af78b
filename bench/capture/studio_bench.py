#!/usr/bin/env python3
"""Studio recording: everything a studio session records at once, against ffmpeg on the same load.

The load: a 1920x1080 display at 30 fps with a moving 800x600 video window (ffplay of testsrc2)
on it, the virtual camera playing a 1920x1080 30 fps motion-JPEG file in real time, system audio (a tone
playing into the null sink), a microphone (a second tone through a remapped source), key
telemetry with xdotool typing, the smooth (editable) cursor with the pointer moving, and the
camera previews the host shows. Reports CPU seconds per recorded second, the screen and camera
frames dropped (the writers' own counts, and the frames read back from the files with ffprobe
against the frames 30 fps gives), camera previews per second, and peak resident memory. The
standard tool on the same load: one ffmpeg recording the display with x11grab, the camera file
played in real time, both sound sources, and a 960x540 MJPEG preview stream at 24 fps, with the
sink's encoder settings. Needs DISPLAY and PULSE_SERVER; run it through
bench/capture/run-studio-bench.
"""
import argparse
import ctypes
import json
import os
import re
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("TAVOLU_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
CACHE = os.environ.get("BENCH_CACHE",
                       os.path.join(os.path.dirname(__file__), "../../.cache/studio-bench"))
FPS = 30
PRESET = os.environ.get("BENCH_PRESET", "superfast")
GOAL_PREVIEWS = 24.0
GOAL_RSS_MB = 250.0


def bit_rate(w, h, fps):
    return max(12_000_000, min(120_000_000, int(w * h * fps * 0.24)))


def camera_file(codec):
    """A 1920x1080 30 fps clip for the virtual camera, made once.

    Motion JPEG (4:2:2, as USB cameras send full HD at 30 fps) by default: the virtual camera
    decodes it with the decoder a V4L2 camera's frames go through. H.264 was the stand-in
    before; its decoder (about 21 MB and a fifth of a core) is one a real camera does not need."""
    os.makedirs(CACHE, exist_ok=True)
    if codec == "h264":
        path = os.path.join(CACHE, "camera-1080p30.mp4")
        encode = ["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", "30"]
    else:
        path = os.path.join(CACHE, "camera-1080p30-mjpeg.mkv")
        encode = ["-c:v", "mjpeg", "-q:v", "4", "-pix_fmt", "yuvj422p"]
    if not os.path.exists(path):
        tmp = path + ".part" + os.path.splitext(path)[1]
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc2=size=1920x1080:rate=30", "-t", "10"] + encode + [tmp],
                       check=True)
        os.rename(tmp, path)
    return path


def keys_follow_pointer():
    """Sends typed keys to the window under the pointer instead of the focused window.

    ffplay takes the keyboard focus when its window appears, and typed letters are commands to
    it: "s" steps one frame and pauses, "p" resumes. Typing "studio" would freeze the video
    window until "preview" came round, 7 of every 10 seconds."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise SystemExit("cannot open the display to move the keyboard focus")
    pointer_root, revert_to_pointer_root, current_time = 1, 1, 0
    x11.XSetInputFocus(display, pointer_root, revert_to_pointer_root, current_time)
    x11.XCloseDisplay(display)  # flushes the request


def pactl(*args):
    return subprocess.run(["pactl"] + list(args), check=True, capture_output=True,
                          text=True).stdout.strip()


class Scene:
    """The load on the desktop and the sound server, the same for both tools."""

    def __init__(self):
        self.procs = []
        self.modules = []
        self.stop = threading.Event()
        self.threads = []

    def start(self):
        # A microphone that hears something: a sink whose monitor is remapped into an
        # ordinary source, made the default source.
        self.modules.append(pactl("load-module", "module-null-sink", "sink_name=studio_voice",
                                  "rate=48000", "channels=1"))
        self.modules.append(pactl("load-module", "module-remap-source",
                                  "master=studio_voice.monitor", "source_name=studio_mic"))
        pactl("set-default-source", "studio_mic")
        for freq, sink in ((440, "tavolu_null"), (660, "studio_voice")):
            self.procs.append(subprocess.Popen(
                ["ffmpeg", "-loglevel", "quiet", "-re", "-f", "lavfi", "-i",
                 "sine=frequency=%d:sample_rate=48000" % freq, "-f", "pulse", "-device", sink,
                 "tone"], stdin=subprocess.DEVNULL))
        # The moving video window.
        self.procs.append(subprocess.Popen(
            ["ffplay", "-loglevel", "quiet", "-f", "lavfi", "testsrc2=size=800x600:rate=30",
             "-x", "800", "-y", "600", "-left", "900", "-top", "300", "-noborder", "-an"],
            stdin=subprocess.DEVNULL))
        time.sleep(1.0)
        t = threading.Thread(target=self.input_loop, daemon=True)
        t.start()
        self.threads.append(t)

    def input_loop(self):
        # The pointer wanders over the desktop, away from the video window, and a word is typed
        # every 2 s, into the root window under the pointer; key and cursor telemetry report both.
        words = ["studio", "record", "camera", "preview"]
        i = 0
        while not self.stop.is_set():
            for step in range(20):
                if self.stop.is_set():
                    return
                x = 100 + (i * 37 + step * 29) % 600
                y = 100 + (i * 53 + step * 17) % 800
                subprocess.run(["xdotool", "mousemove", str(x), str(y)],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                time.sleep(0.1)
            keys_follow_pointer()  # again each time: ffplay may map its window late
            subprocess.run(["xdotool", "type", "--delay", "60", words[i % len(words)]],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            i += 1

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=10)
        for p in self.procs:
            p.kill()
            p.wait()
        for m in reversed(self.modules):
            subprocess.run(["pactl", "unload-module", m], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        subprocess.run(["pactl", "set-default-source", "tavolu_mic"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def wait_usage(proc):
    """Waits for `proc`; returns its CPU seconds (children included) and peak RSS in MB."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def rss_mb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


def thread_cpu(pid):
    """CPU seconds used so far by each thread name of the process (threads are named after
    their work: "capture", "camera-preview", "camera", "screen", "h264 <file>" with x264's own
    threads, "aac system", "aac microphone")."""
    by_name = {}
    tick = os.sysconf("SC_CLK_TCK")
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return by_name
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                stat = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        by_name[name] = by_name.get(name, 0.0) + (int(fields[11]) + int(fields[12])) / tick
    return by_name


class RssSampler:
    """The process's resident memory once a second, to show whether it grows over time."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.done = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        start = time.monotonic()
        while not self.done.wait(1.0):
            mb = rss_mb(self.pid)
            if mb:
                self.samples.append((time.monotonic() - start, mb))

    def finish(self):
        self.done.set()
        self.thread.join()

    def at(self, fraction):
        if not self.samples:
            return 0.0
        return self.samples[min(len(self.samples) - 1, int(fraction * len(self.samples)))][1]


def frames_in(path):
    """Video frames in a file, read back with ffprobe (0 when there is no file)."""
    if not path or not os.path.exists(path):
        return 0
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets",
                          "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                         capture_output=True, text=True).stdout.strip()
    return int(out) if out.isdigit() else 0


def run_tavolu(out_dir, display_id, seconds):
    video = os.path.join(out_dir, "studio.mp4")
    camera = os.path.join(out_dir, "studio-camera.mp4")
    wrap = os.environ.get("BENCH_WRAP", "").split()  # e.g. a memory profiler
    p = subprocess.Popen(wrap + [os.path.join(BIN, "tavolu-capture")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         bufsize=1 << 20)
    sampler = RssSampler(p.pid)
    p.stdin.write(json.dumps({"command": "start", "source": display_id, "video": video,
                              "fps": FPS, "camera": "virtual:file", "cameraPath": camera,
                              "systemAudio": True, "microphone": "default", "keys": True,
                              "cursorMode": "smooth"}) + "\n")
    p.stdin.flush()
    finished = None
    started_at = stopped_at = None
    previews = 0
    telemetry = {"key": 0, "cursor": 0}
    threads_at_start, threads_at_stop = {}, {}

    def stop_later():
        time.sleep(seconds)
        nonlocal stopped_at
        stopped_at = time.monotonic()
        threads_at_stop.update(thread_cpu(p.pid))
        p.stdin.write('{"command":"stop"}\n')
        p.stdin.flush()

    for line in p.stdout:
        if not line.startswith("{"):
            continue  # a wrapper's own messages
        event = json.loads(line)
        kind = event["event"]
        if kind == "started":
            started_at = time.monotonic()
            threads_at_start.update(thread_cpu(p.pid))
            threading.Thread(target=stop_later, daemon=True).start()
        elif kind == "camera-preview":
            if started_at is not None and stopped_at is None:
                previews += 1
        elif kind.startswith("key"):
            telemetry["key"] += 1
        elif kind.startswith("cursor") or kind.startswith("mouse"):
            telemetry["cursor"] += 1
        elif kind == "finished":
            finished = event
            p.stdin.close()
        elif kind == "error":
            raise SystemExit("tavolu-capture failed: " + line)
    cpu, peak = wait_usage(p)
    sampler.finish()
    if not finished:
        raise SystemExit("tavolu-capture ended without a finished event")
    duration = finished["duration"]
    return {
        "cpu": cpu / duration,
        "peak": peak,
        "rss_half": sampler.at(0.5),
        "rss_end": sampler.at(1.0),
        "duration": duration,
        "screen_dropped": finished["droppedFrames"],
        "camera_dropped": finished["cameraDroppedFrames"],
        "screen_frames": frames_in(video),
        "camera_frames": frames_in(camera),
        "previews": previews / (stopped_at - started_at),
        "telemetry": telemetry,
        "threads": {name: (cpu - threads_at_start.get(name, 0.0)) / (stopped_at - started_at)
                    for name, cpu in threads_at_stop.items()},
    }


def run_ffmpeg(out_dir, camera, seconds):
    monitor = "tavolu_null.monitor"
    rate = str(bit_rate(1920, 1080, FPS))
    x264 = ["-c:v", "libx264", "-preset", PRESET, "-profile:v", "high", "-bf", "0",
            "-g", str(2 * FPS), "-b:v", rate, "-pix_fmt", "yuv420p"]
    t = ["-t", str(seconds)]
    screen = os.path.join(out_dir, "ffmpeg.mp4")
    cam = os.path.join(out_dir, "ffmpeg-camera.mp4")
    cmd = (["ffmpeg", "-y", "-loglevel", "info",
            "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(FPS),
            "-video_size", "1920x1080", "-i", os.environ["DISPLAY"],
            "-re", "-stream_loop", "-1", "-i", camera,
            "-f", "pulse", "-i", monitor, "-f", "pulse", "-i", "studio_mic"] +
           ["-map", "0:v"] + x264 + t + [screen] +
           ["-map", "1:v"] + x264 + t + [cam] +
           ["-map", "2:a", "-c:a", "aac"] + t + [screen + ".system.m4a"] +
           ["-map", "3:a", "-c:a", "aac"] + t + [screen + ".microphone.m4a"] +
           ["-map", "1:v", "-vf", "fps=24,scale=960:540:flags=lanczos", "-c:v", "mjpeg",
            "-q:v", "5"] + t + ["-f", "image2pipe", "-y", "/dev/null"])
    p = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    err = []
    reader = threading.Thread(target=lambda: err.extend(p.stderr))
    reader.start()
    cpu, peak = wait_usage(p)
    reader.join()
    text = "".join(err)
    drops = re.findall(r"drop=\s*(\d+)", text)
    return {
        "cpu": cpu / seconds,
        "peak": peak,
        "duration": seconds,
        "screen_dropped": int(drops[-1]) if drops else 0,
        "screen_frames": frames_in(screen),
        "camera_frames": frames_in(cam),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seconds", type=float,
                        default=float(os.environ.get("BENCH_SECONDS", "20")))
    parser.add_argument("--long", action="store_true", help="record 10 minutes")
    parser.add_argument("--no-ffmpeg", action="store_true", help="skip the standard tool")
    parser.add_argument("--h264-camera", action="store_true",
                        help="play an H.264 camera file (the earlier stand-in) instead of "
                        "motion JPEG")
    args = parser.parse_args()
    seconds = 600.0 if args.long else args.seconds

    listing = json.loads(subprocess.run([os.path.join(BIN, "tavolu-capture"), "--list"],
                                        capture_output=True, text=True).stdout)
    display_id = listing["sources"][0]["id"]
    camera_codec = "h264" if args.h264_camera else "mjpeg"
    camera = camera_file(camera_codec)
    os.environ["TAVOLU_VIRTUAL_CAMERA"] = camera
    print("Studio recording, %g s: display 1920x1080 at %d fps with an 800x600 video window, "
          "camera file 1920x1080 at 30 fps (%s), system audio, microphone, keys, smooth "
          "cursor, camera previews; x264 preset %s, 2 cores" % (
              seconds, FPS, "H.264" if camera_codec == "h264" else "motion JPEG", PRESET))
    load_before = os.getloadavg()[0]
    with tempfile.TemporaryDirectory() as out_dir:
        scene = Scene()
        scene.start()
        try:
            ours = run_tavolu(out_dir, display_id, seconds)
            theirs = None if args.no_ffmpeg else run_ffmpeg(out_dir, camera, seconds)
        finally:
            scene.end()
    print("load average (1 min) before %.2f, after %.2f: other work on the 2 cores shows in every "
          "figure" % (load_before, os.getloadavg()[0]))
    expected = int(round(ours["duration"] * FPS))
    print("%-8s %12s %10s %16s %16s %12s %12s" % ("tool", "cpu s/rec s", "peak RSS",
                                                   "screen drop/file", "camera drop/file",
                                                   "previews/s", "expected"))
    print("%-8s %12.3f %7.0f MB %6d /%8d %6d /%8d %12.1f %12d" % (
        "tavolu", ours["cpu"], ours["peak"], ours["screen_dropped"], ours["screen_frames"],
        ours["camera_dropped"], ours["camera_frames"], ours["previews"], expected))
    if theirs:
        print("%-8s %12.3f %7.0f MB %6d /%8d %6s /%8d %12s %12d" % (
            "ffmpeg", theirs["cpu"], theirs["peak"], theirs["screen_dropped"],
            theirs["screen_frames"], "-", theirs["camera_frames"], "24 (fixed)",
            int(round(seconds * FPS))))
        print("ratio tavolu/ffmpeg: cpu %.2f, peak RSS %.2f" % (
            ours["cpu"] / theirs["cpu"], ours["peak"] / theirs["peak"]))
    print("tavolu RSS at half time %.0f MB, at the end %.0f MB; telemetry events: %d key, "
          "%d cursor" % (ours["rss_half"], ours["rss_end"], ours["telemetry"]["key"],
                         ours["telemetry"]["cursor"]))
    busiest = sorted(ours["threads"].items(), key=lambda item: -item[1])
    print("tavolu CPU s/rec s by thread while recording: " + ", ".join(
        "%s %.2f" % item for item in busiest if item[1] >= 0.01))
    # The screen file holds a picture for each change of the screen. Far fewer than the frame
    # rate gives means the video window stood still for much of the run, and the figures were
    # measured on a lighter load than the one described.
    if ours["screen_frames"] + ours["screen_dropped"] < expected // 2:
        print("WARNING: the screen changed in only %d of %d frames: the video window did not "
              "keep playing" % (ours["screen_frames"] + ours["screen_dropped"], expected))
    # A camera frame can be lost before the writer sees it: the camera discards a frame that
    # comes while the previous one is still being handled. The file shows those too (the
    # screen file does not: a still screen writes no frames). A quiet 10 s recording of the
    # camera file alone misses 2 at the recording's two ends.
    missing = max(0, expected - ours["camera_frames"] - ours["camera_dropped"])
    print("camera frames missing from the file besides the writer's drops: %d (2 are the ends)"
          % missing)
    # Previews are admitted at least 1/24 s apart: a camera at 30 fps gets every other frame.
    print("preview ceiling for a 30 fps camera under the 1/24 s admission rule: 15/s")
    print("goal: %g previews/s, 0 dropped screen and camera frames, peak RSS <= %g MB: "
          "previews %s, drops %s, memory %s" % (
              GOAL_PREVIEWS, GOAL_RSS_MB,
              "met" if ours["previews"] >= GOAL_PREVIEWS - 0.5 else "NOT met",
              "met" if ours["screen_dropped"] == 0 and ours["camera_dropped"] == 0
              and missing <= 2 else "NOT met",
              "met" if ours["peak"] <= GOAL_RSS_MB else "NOT met"))


if __name__ == "__main__":
    sys.exit(main())
