#!/usr/bin/env python3
"""Sound and picture in step: tavolu-capture against ffmpeg (x11grab + pulse) on one stimulus.

The stimulus (tavolu-flash-beep) plays a beep into the default PulseAudio sink and turns a
full-screen window white at the instant the sound server says the beep is heard. Each
recording is read back: the time of the first frame that shows the flash and the onset of the
beep, both on the file's own timeline. The offset printed is beep minus flash, less the
stimulus's own (sub-millisecond) difference: 0 is perfect, negative means the sound comes
first. The flash shows in the first frame grabbed after it, so at 30 fps a perfect recorder
gives offsets spread over (-33 ms, 0].

Ten recordings per tool, then one long tavolu-capture recording (BENCH_LONG_SECONDS, default
600) with a beep and flash every 10 s of all four files a studio recording writes: the screen,
the virtual camera, system audio and a microphone that hears the same sound (a remapped monitor
of the sink). It prints the offsets of both audio files at the start and at the end, and how the
camera file's frames and length compare with the screen file's. Needs DISPLAY and PULSE_SERVER;
run it through bench/capture/run-sync-bench.
"""
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

BIN = os.environ.get("TAVOLU_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
RUNS = int(os.environ.get("BENCH_RUNS", "10"))
LONG = float(os.environ.get("BENCH_LONG_SECONDS", "600"))
FPS = 30


def run(cmd):
    return subprocess.run(cmd, capture_output=True).stdout


def beep_onsets(path):
    start = run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                 "stream=start_time", "-of", "csv=p=0", path]).decode().strip().strip(",")
    raw = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-ac", "1", "-ar", "48000",
               "-f", "f32le", "-"])
    s = struct.unpack("<%df" % (len(raw) // 4), raw)
    out, i = [], 0
    while i < len(s):
        if abs(s[i]) > 0.3:
            out.append(float(start or 0) + i / 48000)
            i += 2400
        else:
            i += 1
    return out


def flashes(path):
    times = [float(x.strip(",")) for x in run(
        ["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
         "-of", "csv=p=0", path]).decode().split() if x.strip(",")]
    raw = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-vf", "scale=16:9", "-f",
               "rawvideo", "-pix_fmt", "gray", "-fps_mode", "passthrough", "-"])
    out, bright = [], False
    for i, t in enumerate(times[: len(raw) // 144]):
        b = sum(raw[i * 144:(i + 1) * 144]) / 144 > 128
        if b != bright:
            bright = b
            out.append(t)
    return out


def stimulus(args):
    return json.loads(subprocess.run([os.path.join(BIN, "tavolu-flash-beep")] + args,
                                     capture_output=True, text=True).stdout)


def offsets(video, audio, stim):
    """Offsets (ms) of the flash-and-beep pairs; a pair whose stimulus was moved by its own
    player running dry, or whose paint a busy X server held up (not steady), is left out and
    counted."""
    f, b = flashes(video), beep_onsets(audio)
    truths = [(bt - ft) / 1e9 for bt, ft in zip(stim["beeps"], stim["flashes"])]
    steady = stim.get("steadyEach", [1] * len(truths))
    n = min(len(f), len(b), len(truths))
    out = [(b[k] - f[k] - truths[k]) * 1000 for k in range(n) if steady[k]]
    if n - len(out):
        print(f"  ({n - len(out)} of {n} stimuli were held up by the loaded machine; left out)")
    return out


def display_id():
    out = subprocess.run([os.path.join(BIN, "tavolu-capture"), "--list"], capture_output=True,
                         text=True).stdout
    return json.loads(out.splitlines()[0])["sources"][0]["id"]


def tavolu(out_dir, name, stim_args, display, extra=None):
    video = os.path.join(out_dir, name + ".mp4")
    env = dict(os.environ)
    if extra and "camera" in extra:
        env["TAVOLU_VIRTUAL_CAMERA"] = extra["camera"]
    p = subprocess.Popen([os.path.join(BIN, "tavolu-capture")], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
    start = {"command": "start", "source": display, "video": video, "fps": FPS,
             "systemAudio": True, "cursor": False}
    start.update(extra or {})
    p.stdin.write(json.dumps(start) + "\n")
    p.stdin.flush()
    stim = None
    for line in p.stdout:
        event = json.loads(line)
        if event["event"] == "started":
            stim = stimulus(stim_args)
            p.stdin.write('{"command":"stop"}\n')
            p.stdin.flush()
        elif event["event"] in ("finished", "error"):
            if event["event"] == "error":
                print(f"  tavolu-capture: {event['message']}")
            break
    p.stdin.close()
    p.wait()
    if stim is None:
        return [] if not extra else {"system": [], "microphone": [], "video": video,
                                     "camera": extra.get("cameraPath")}
    if not extra:
        return offsets(video, video + ".system.m4a", stim)
    return {"system": offsets(video, video + ".system.m4a", stim),
            "microphone": offsets(video, video + ".microphone.m4a", stim), "video": video,
            "camera": extra.get("cameraPath")}


def ffmpeg(out_dir, name, stim_args):
    video = os.path.join(out_dir, name + ".mp4")
    monitor = subprocess.run(["pactl", "get-default-sink"], capture_output=True,
                             text=True).stdout.strip() + ".monitor"
    # -copyts keeps both inputs on their shared wall-clock times; without it ffmpeg starts each
    # input at 0 and the streams are as far apart as their start-up times.
    p = subprocess.Popen(["ffmpeg", "-v", "error", "-y", "-copyts", "-f", "x11grab",
                          "-framerate", str(FPS),
                          "-video_size", "1920x1080", "-i", os.environ["DISPLAY"], "-f", "pulse",
                          "-i", monitor, "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                          video], stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
    time.sleep(1.0)  # ffmpeg's own start-up, so that the stimulus falls inside the recording
    stim = stimulus(stim_args)
    p.communicate(b"q")
    return offsets(video, video, stim)


def summary(name, values):
    if not values:
        return f"{name:>14}: no flash and beep found"
    return (f"{name:>14}: mean {statistics.mean(values):+7.1f} ms, spread (stdev) "
            f"{statistics.pstdev(values):5.1f} ms, worst {max(values, key=abs):+7.1f} ms")


def main():
    display = display_id()
    with tempfile.TemporaryDirectory() as out:
        results = {"tavolu-capture": [], "ffmpeg": []}
        for i in range(RUNS):
            t = tavolu(out, f"t{i}", ["--beep-at", "1.0"], display)
            f = ffmpeg(out, f"f{i}", ["--beep-at", "1.0"])
            results["tavolu-capture"] += t
            results["ffmpeg"] += f
            print(f"run {i + 1:2}: tavolu-capture {t[0] if t else float('nan'):+7.1f} ms   "
                  f"ffmpeg {f[0] if f else float('nan'):+7.1f} ms", flush=True)
        print(f"flash and beep 1 s into a recording, {RUNS} recordings each, {FPS} fps:")
        for name, values in results.items():
            print(summary(name, values))
        t, f = results["tavolu-capture"], results["ffmpeg"]
        if t and f:
            print(f"ratio of worst offsets (tavolu / ffmpeg): "
                  f"{abs(max(t, key=abs)) / max(abs(max(f, key=abs)), 1e-9):.2f}")
        if LONG > 0:
            long_recording(out, display)


def probe_video(path):
    out = json.loads(run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                          "-show_entries", "stream=nb_read_frames,start_time:format=duration",
                          "-of", "json", path]))
    return (int(out["streams"][0]["nb_read_frames"]), float(out["streams"][0]["start_time"]),
            float(out["format"]["duration"]))


def long_recording(out, display):
    count = int(LONG // 10)
    # A microphone that hears what the sink plays, so both audio files carry the beeps.
    sink = subprocess.run(["pactl", "get-default-sink"], capture_output=True,
                          text=True).stdout.strip()
    module = subprocess.run(["pactl", "load-module", "module-remap-source",
                             "source_name=tavolu_bench_mic", f"master={sink}.monitor"],
                            capture_output=True, text=True).stdout.strip()
    try:
        r = tavolu(out, "long", ["--beep-at", "1.0", "--every", "10", "--count", str(count)],
                   display, {"microphone": "tavolu_bench_mic", "camera": "virtual:pattern",
                             "cameraPath": os.path.join(out, "long.camera.mp4")})
    finally:
        if module:
            subprocess.run(["pactl", "unload-module", module])
    print(f"{LONG:.0f} s recording of screen, camera, system audio and microphone, "
          f"a flash and beep every 10 s:")
    for name in ("system", "microphone"):
        values = r[name]
        if not values:
            print(f"  {name:>10}: no flash and beep found")
            continue
        beyond = sum(1 for v in values if abs(v) > 1000 / FPS)
        print(f"  {name:>10} ({len(values)} found): first {values[0]:+.1f} ms, last "
              f"{values[-1]:+.1f} ms, median {statistics.median(values):+.1f} ms, worst "
              f"{max(values, key=abs):+.1f} ms, beyond one frame: {beyond}")
        print("              all: " + " ".join(f"{v:+.0f}" for v in values))
    both = list(zip(r["system"], r["microphone"]))
    if both:
        apart = max(abs(a - b) for a, b in both)
        print(f"  system audio and microphone apart by at most {apart:.1f} ms")
    frames, start, duration = probe_video(r["video"])
    cframes, cstart, cduration = probe_video(r["camera"])
    print(f"  screen file: starts {start:.3f} s, lasts {duration:.3f} s; camera file: starts "
          f"{cstart:.3f} s, lasts {cduration:.3f} s, {cframes} frames "
          f"({cframes / max(cduration, 1e-9):.2f} per second)")

if __name__ == "__main__":
    main()
