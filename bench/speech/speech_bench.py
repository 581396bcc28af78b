#!/usr/bin/env python3
"""tavolu-speech against pocketsphinx_continuous on the LibriVox clips of read speech that
pocketsphinx-testdata ships with their reference transcription, in three sets made from the
same clips: clean, telephone bandwidth (through 8 kHz and back) and white noise at 20 dB SNR.
Both tools run on the same files in the same run. Reports per set the word error rate (WER),
the precision and recall of full stops and commas against the punctuated reference
(librivox_punctuated.txt) and the real-time factor (RTF, processing time over audio duration)
of each tool, and our WER and RTF as ratios of the standard tool's. Punctuation is also scored
on the five clean clips joined into one file, where the reading's sentence ends fall inside
the audio. Exits 1 when our WER is worse than the standard tool's on any set."""
import argparse
import json
import os
import random
import re
import resource
import struct
import subprocess
import sys
import tempfile
import time
import wave

DATA = "/usr/share/pocketsphinx/test/data/librivox"
HERE = os.path.dirname(os.path.abspath(__file__))
MARKS = {".": "full stop", ",": "comma"}


def tokens(text):
    """(word, mark) pairs: lower-case words, each with the full stop or comma after it."""
    out = []
    for raw in text.split():
        word = re.sub(r"[^a-z']", "", raw.lower())
        mark = "." if raw[-1] in ".!?" else ("," if raw[-1] == "," else "")
        if word:
            out.append((word, mark))
        elif out and mark:
            out[-1] = (out[-1][0], mark)
    return out


def alignment(ref, hyp):
    """Edit distance between word lists and, for each hyp word, the ref index it stands at."""
    n, m = len(ref), len(hyp)
    d = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        d[i][0] = i
    for j in range(m + 1):
        d[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    at = [0] * m
    i, j = n, m
    while j > 0:
        if i > 0 and d[i][j] == d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            at[j - 1] = i - 1
            i, j = i - 1, j - 1
        elif i > 0 and d[i][j] == d[i - 1][j] + 1:
            i -= 1
        else:  # an inserted word stands after the ref word before it
            at[j - 1] = max(i - 1, 0)
            j -= 1
    return d[n][m], at


def score(ref_text, hyp_text):
    """Word errors and, per mark, (hyp marks, ref marks, marks at the same ref word)."""
    ref, hyp = tokens(ref_text), tokens(hyp_text)
    errors, at = alignment([w for w, _ in ref], [w for w, _ in hyp])
    marks = {}
    for mark in MARKS:
        placed = {at[j] for j, (_, m) in enumerate(hyp) if m == mark}
        wanted = {i for i, (_, m) in enumerate(ref) if m == mark}
        marks[mark] = (len(placed), len(wanted), len(placed & wanted))
    return errors, len(ref), marks


def timed(cmd):
    """Runs cmd; returns (status, stdout, wall seconds, CPU seconds of the child)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return done.returncode, done.stdout, wall, cpu


def ours(program, clip):
    rc, out, wall, cpu = timed([program, clip, "en-US"])
    if rc != 0:
        sys.exit(f"tavolu-speech failed on {clip}")
    return " ".join(c["text"] for c in json.loads(out)), wall, cpu


def stock(clip):
    rc, out, wall, cpu = timed(["pocketsphinx_continuous", "-infile", clip])
    if rc != 0:
        sys.exit(f"pocketsphinx_continuous failed on {clip}")
    return " ".join(out.split()), wall, cpu


def read_samples(path):
    with wave.open(path) as w:
        n = w.getnframes()
        return list(struct.unpack(f"<{n}h", w.readframes(n)))


def write_samples(path, samples):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(16000)
        w.writeframes(struct.pack(f"<{len(samples)}h", *samples))


def narrow_band(src, dst):
    """Telephone bandwidth: resampled to 8 kHz and back to 16 kHz for both tools."""
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", src, "-ar", "8000",
                    "-f", "wav", dst + ".8k.wav"], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", dst + ".8k.wav",
                    "-ar", "16000", "-c:a", "pcm_s16le", dst], check=True)


def noisy(src, dst, seed):
    """White Gaussian noise 20 dB below the clip's own power."""
    samples = read_samples(src)
    sigma = (sum(s * s for s in samples) / len(samples)) ** 0.5 / 10
    rng = random.Random(seed)
    write_samples(dst, [max(-32768, min(32767, round(s + rng.gauss(0, sigma)))) for s in samples])


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--program", required=True, help="path of tavolu-speech")
    ap.add_argument("--repeat", type=int, default=2, help="timed runs per clip and tool")
    args = ap.parse_args()

    refs = {}
    for line in open(os.path.join(HERE, "librivox_punctuated.txt")):
        if line.strip() and not line.startswith("#"):
            clip_id, text = line.split(None, 1)
            refs[clip_id] = text.strip()
    ids = open(os.path.join(DATA, "fileids")).read().split()
    work = tempfile.mkdtemp(prefix="tavolu-speech-bench-")
    clean = {i: os.path.join(DATA, i + ".wav") for i in ids}
    sets = {"clean": clean, "8 kHz": {}, "20 dB noise": {}}
    for n, i in enumerate(ids):
        sets["8 kHz"][i] = os.path.join(work, i + "-8k.wav")
        narrow_band(clean[i], sets["8 kHz"][i])
        sets["20 dB noise"][i] = os.path.join(work, i + "-noise.wav")
        noisy(clean[i], sets["20 dB noise"][i], seed=n)
    joined = os.path.join(work, "joined.wav")
    write_samples(joined, [s for i in ids for s in read_samples(clean[i])])

    tools = {"tavolu-speech": lambda c: ours(args.program, c),
             "pocketsphinx_continuous": stock}
    audio = sum(len(read_samples(clean[i])) for i in ids) / 16000
    table = []
    for set_name, clips in sets.items():
        print(f"== {set_name}")
        totals = {t: {"errors": 0, "words": 0, "wall": 0.0, "cpu": 0.0,
                      "marks": {m: [0, 0, 0] for m in MARKS}} for t in tools}
        for clip_id in ids:
            print(f"{clip_id}\n  reference               {refs[clip_id]}")
            # Alternate the tools run by run so load from elsewhere hits both alike; keep the
            # fastest run of each.
            best = {name: None for name in tools}
            for _ in range(args.repeat):
                for name, run in tools.items():
                    text, wall, cpu = run(clips[clip_id])
                    b = best[name]
                    best[name] = (text, wall, cpu) if b is None else (text, min(b[1], wall),
                                                                      min(b[2], cpu))
            for name, (text, wall, cpu) in best.items():
                errors, words, marks = score(refs[clip_id], text)
                t = totals[name]
                t["errors"] += errors
                t["words"] += words
                t["wall"] += wall
                t["cpu"] += cpu
                for m, counts in marks.items():
                    t["marks"][m] = [a + b for a, b in zip(t["marks"][m], counts)]
                print(f"  {name:<23} {text}   [{errors} errors]")
        for name, t in totals.items():
            table.append((set_name, name, t["errors"] / t["words"], t["marks"],
                          t["wall"] / audio, t["cpu"] / audio))

    print("== clean, joined into one file")
    reference = " ".join(refs[i] for i in ids)
    print(f"  reference               {reference}")
    joined_marks = {}
    for name, run in tools.items():
        text, _, _ = run(joined)
        _, _, joined_marks[name] = score(reference, text)
        print(f"  {name:<23} {text}")

    def pr(counts):
        placed, wanted, right = counts
        p = f"{right / placed:.2f}" if placed else "-"
        r = f"{right / wanted:.2f}" if wanted else "-"
        return f"{p:>5}{r:>5}"

    print(f"\n{len(ids)} clips, {audio:.1f} s of audio, "
          f"{sum(len(tokens(refs[i])) for i in ids)} reference words; "
          "punctuation as precision and recall")
    print(f"{'set':<13}{'tool':<25}{'WER':>6}{'. P   R':>11}{', P   R':>11}"
          f"{'RTF wall':>10}{'RTF cpu':>9}")
    for set_name, name, wer, marks, wall, cpu in table:
        print(f"{set_name:<13}{name:<25}{wer:6.3f}  {pr(marks['.'])}  {pr(marks[','])}"
              f"{wall:10.3f}{cpu:9.3f}")
    for name, marks in joined_marks.items():
        print(f"{'joined':<13}{name:<25}{'':6}  {pr(marks['.'])}  {pr(marks[','])}")
    status = 0
    by = {(s, n): (w, wall, cpu) for s, n, w, _, wall, cpu in table}
    goals = {"clean": 0.18, "8 kHz": 0.30, "20 dB noise": 0.30}
    for set_name in sets:
        o, s = by[(set_name, "tavolu-speech")], by[(set_name, "pocketsphinx_continuous")]
        print(f"{set_name}: tavolu-speech / pocketsphinx_continuous: WER {o[0] / s[0]:.2f}, "
              f"RTF wall {o[1] / s[1]:.2f}, RTF cpu {o[2] / s[2]:.2f}; "
              f"WER goal {goals[set_name]:.2f}: {'met' if o[0] <= goals[set_name] else 'not met'}")
        if o[0] > s[0]:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
