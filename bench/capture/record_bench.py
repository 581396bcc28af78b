#!/usr/bin/env python3
"""Screen recording cost: tavolu-capture against ffmpeg's x11grab with the same encoder settings.

Records a 1920x1080 display at 30 fps for 10 s three times per tool: with continuous motion over
the whole screen, with the same motion under an 800x600 window of the host application (which
our recording leaves out, showing the motion beneath it), and with a mostly still desktop (a
small window that changes twice a second).
Reports CPU seconds per recorded second and dropped frames, and our figures as ratios of
ffmpeg's: over the whole run (start-up and the file's completion included), and steady, from
3 s to 9 s after each tool was launched (both are recording then), which is what a long
recording costs. Needs DISPLAY (a 1920x1080 X server); run it through
bench/capture/run-record-bench.
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BIN = os.environ.get("TAVOLU_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
FPS = 30
PRESET = os.environ.get("BENCH_PRESET", "veryfast")
SCENES = os.environ.get("BENCH_SCENES", "motion host still").split()
# Recordings per scene and tool, alternating the tools; with more than one, the median ratios
# are printed too (a still desktop costs so little that the machine's other load moves a
# single run's ratio by half of itself).
RUNS = max(1, int(os.environ.get("BENCH_RUNS", "1")))


def bit_rate(w, h, fps):
    return max(12_000_000, min(120_000_000, int(w * h * fps * 0.24)))


STEADY_FROM, STEADY_TO = 3.0, 9.0  # seconds after launch; inside both tools' recordings


def task_cpu_ns(pid):
    """CPU time of every thread of `pid` now, in nanoseconds (scheduler statistics)."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended meanwhile
    return total


class SteadyCpu:
    """Measures a process's CPU seconds per second between STEADY_FROM and STEADY_TO after
    its launch, on a thread of its own."""

    def __init__(self, proc):
        self.rate = None
        launched = time.monotonic()

        def measure():
            try:
                time.sleep(max(0.0, launched + STEADY_FROM - time.monotonic()))
                a, ta = task_cpu_ns(proc.pid), time.monotonic()
                time.sleep(max(0.0, launched + STEADY_TO - time.monotonic()))
                b, tb = task_cpu_ns(proc.pid), time.monotonic()
                self.rate = (b - a) / 1e9 / (tb - ta)
            except OSError:
                pass  # ended before the span did: the recording was too short
        self.thread = threading.Thread(target=measure, daemon=True)
        self.thread.start()

    def result(self):
        self.thread.join()
        return self.rate


def cpu_of(proc):
    """Waits for `proc` and returns its user+system CPU seconds (children included)."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return usage.ru_utime + usage.ru_stime


def run_tavolu(out_dir, display_id, name="tavolu"):
    # A file of its own per recording: tavolu-capture refuses to write over one.
    video = os.path.join(out_dir, name + ".mp4")
    wrap = os.environ.get("BENCH_WRAP", "").split()  # e.g. a profiler
    p = subprocess.Popen(wrap + [os.path.join(BIN, "tavolu-capture")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    steady = SteadyCpu(p)
    p.stdin.write(json.dumps({"command": "start", "source": display_id, "video": video,
                              "fps": FPS, "cursor": False}) + "\n")
    p.stdin.flush()
    finished = None
    for line in p.stdout:
        if not line.startswith("{"):
            continue  # a wrapper's own messages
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
    return (cpu, finished["duration"], finished["droppedFrames"], finished["frames"],
            steady.result())


def run_ffmpeg(out_dir):
    out = os.path.join(out_dir, "ffmpeg.mp4")
    cmd = ["ffmpeg", "-y", "-loglevel", "info", "-f", "x11grab", "-draw_mouse", "0",
           "-framerate", str(FPS), "-video_size", "1920x1080", "-i", os.environ["DISPLAY"],
           "-t", str(SECONDS), "-c:v", "libx264", "-preset", PRESET, "-profile:v", "high",
           "-bf", "0", "-g", str(2 * FPS), "-b:v", str(bit_rate(1920, 1080, FPS)),
           "-pix_fmt", "yuv420p", out]
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    steady = SteadyCpu(p)
    err = []
    reader = threading.Thread(target=lambda: err.extend(p.stderr))
    reader.start()
    cpu = cpu_of(p)
    reader.join()
    text = "".join(err)
    drops = re.findall(r"drop=\s*(\d+)", text)
    dups = re.findall(r"dup=\s*(\d+)", text)
    return (cpu, SECONDS, int(drops[-1]) if drops else 0, int(dups[-1]) if dups else 0,
            steady.result())


def scene(kind):
    """Starts what is on screen; returns the processes to stop afterwards."""
    if kind in ("motion", "host"):
        procs = [subprocess.Popen(["ffplay", "-loglevel", "quiet", "-f", "lavfi",
                                   "testsrc2=size=1920x1080:rate=30", "-x", "1920", "-y", "1080",
                                   "-left", "0", "-top", "0", "-noborder", "-an"],
                                  stdin=subprocess.DEVNULL)]
        if kind == "host":
            # A window of the host application over the motion: our recording leaves it out and
            # shows the moving picture beneath it instead; ffmpeg records it as it is.
            time.sleep(1.0)
            host = subprocess.Popen([os.path.join(BIN, "tavolu-test-window"), "--width", "800",
                                     "--height", "600", "--x", "560", "--y", "240",
                                     "--app-id", "com.orvenda.studio"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            host.stdout.readline()
            procs.append(host)
        return procs
    win = subprocess.Popen([os.path.join(BIN, "tavolu-test-window"), "--width", "400",
                            "--height", "24", "--x", "700", "--y", "500"],
                           stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    win.stdout.readline()

    def blink():
        colors = ["202020", "e0e0e0"]
        i = 0
        while win.poll() is None:
            try:
                win.stdin.write("color %s\n" % colors[i % 2])
                win.stdin.flush()
                win.stdout.readline()
            except (BrokenPipeError, ValueError):
                return
            i += 1
            time.sleep(0.5)
    threading.Thread(target=blink, daemon=True).start()
    return [win]


def main():
    listing = json.loads(subprocess.run([os.path.join(BIN, "tavolu-capture"), "--list"],
                                        capture_output=True, text=True).stdout)
    display_id = listing["sources"][0]["id"]
    print("Screen recording, 1920x1080 at %d fps, %g s, x264 preset %s, 2 cores" %
          (FPS, SECONDS, PRESET))
    print("%-8s %-10s %12s %12s %10s %16s" % ("scene", "tool", "cpu s/rec s", "steady cpu/s",
                                              "dropped", "frames written"))
    with tempfile.TemporaryDirectory() as out_dir:
        for kind in SCENES:
            ratios, steadies = [], []
            for run in range(RUNS):
                procs = scene(kind)
                time.sleep(1.0)  # let the scene draw its first frames
                try:
                    ours = run_tavolu(out_dir, display_id, "tavolu-%s-%d" % (kind, run))
                    theirs = run_ffmpeg(out_dir)
                finally:
                    for p in procs:
                        p.kill()
                        p.wait()
                our_rate = ours[0] / ours[1]
                their_rate = theirs[0] / theirs[1]
                fmt = lambda rate: "%12.3f" % rate if rate is not None else "%12s" % "-"
                print("%-8s %-10s %12.3f %s %10d %16d" % (kind, "tavolu", our_rate, fmt(ours[4]),
                                                           ours[2], ours[3]))
                print("%-8s %-10s %12.3f %s %10d %16s" % (kind, "ffmpeg", their_rate,
                                                           fmt(theirs[4]), theirs[2],
                                                           "%d dup" % theirs[3]))
                ratios.append(our_rate / their_rate)
                steady = ""
                if ours[4] is not None and theirs[4]:
                    steadies.append(ours[4] / theirs[4])
                    steady = " (steady %.2f)" % steadies[-1]
                print("%-8s ratio tavolu/ffmpeg cpu: %.2f%s" % (kind, ratios[-1], steady))
            if RUNS > 1:
                steady = (" (steady %.2f of %d)" % (statistics.median(steadies), len(steadies))
                          if steadies else "")
                print("%-8s median ratio of %d runs: %.2f%s" % (kind, RUNS,
                                                                 statistics.median(ratios), steady))
            if kind == "still":
                print("%-8s goal: 0.10 or less" % kind)


if __name__ == "__main__":
    sys.exit(main())
