#!/usr/bin/env python3
"""What the paced test speaker heard in a demo run: the movie's spoken word (played by the web
engine) against the lesson's MP3, and the recording's playback (played by the program itself)
against test.wav. Each playing process wrote its own file, played-<pid>.raw, with the format in
played-<pid>.raw.format. Prints one line per sound and writes the figures as JSON to --json.
Besides length and level, the start: the energy heard in the sound's first 0.1 s (from its
first loud 10 ms), found in what was played by the shape of the sound's loudness, against the
sound's own; an output that loses the start of a sound shows there first.

usage: heard.py --run RUN_DIR --program-pid PID --word MP3 --recording WAV --json OUT"""
import argparse
import array
import glob
import json
import os
import subprocess
import sys
import tempfile
import wave


def mono(samples, channels):
    if channels == 1:
        return samples
    return [sum(samples[i:i + channels]) / channels for i in range(0, len(samples), channels)]


def read_raw(path):
    rate, channels, fmt = open(path + ".format").read().split()[:3]
    if fmt != "S16_LE":
        raise ValueError("%s holds %s, not S16_LE" % (path, fmt))
    data = array.array("h")
    with open(path, "rb") as f:
        data.frombytes(f.read()[: os.path.getsize(path) // 2 * 2])
    return mono(data.tolist(), int(channels)), int(rate)


def read_wav(path):
    with wave.open(path, "rb") as w:
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
        return mono(data.tolist(), w.getnchannels()), w.getframerate()


def read_mp3(path):
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "word.wav")
        subprocess.run(["lame", "--quiet", "--decode", path, out], check=True)
        return read_wav(out)


def sound_of(samples, rate, reference_peak=None):
    """Seconds from the first to the last 10 ms window louder than 5 % of the loudest window
    (of the reference when given), and the RMS level over that stretch."""
    step = max(1, rate // 100)
    windows = []
    for start in range(0, len(samples) - step + 1, step):
        chunk = samples[start:start + step]
        windows.append((sum(x * x for x in chunk) / step) ** 0.5)
    peak = reference_peak if reference_peak is not None else max(windows, default=0)
    loud = [i for i, level in enumerate(windows) if peak > 0 and level > 0.05 * peak]
    if not loud:
        return {"seconds": 0.0, "rms": 0.0, "peak": peak, "first_loud": 0}
    first, last = loud[0], loud[-1] + 1
    stretch = samples[first * step:last * step]
    rms = (sum(x * x for x in stretch) / len(stretch)) ** 0.5
    return {"seconds": (last - first) * step / rate, "rms": rms, "peak": peak, "first_loud": first}


def reference_of(samples, rate):
    sound = sound_of(samples, rate)
    sound.update(samples=samples, rate=rate)
    return sound


def energies(samples, rate, ms):
    """The mean square of each window of ms milliseconds (22050 Hz has no whole number of
    samples in 1 ms: the windows' bounds are rounded, so that they do not drift)."""
    bounds = [round(i * rate * ms / 1000) for i in range(int(len(samples) * 1000 / (rate * ms)) + 1)]
    return [sum(x * x for x in samples[a:b]) / (b - a) for a, b in zip(bounds, bounds[1:]) if b > a]


def best_lag(reference, heard, lags):
    """The lag (in windows) at which heard's loudness matches reference's best."""
    def score(lag):
        pairs = [(r, heard[i + lag]) for i, r in enumerate(reference) if 0 <= i + lag < len(heard)]
        norm = sum(h * h for _, h in pairs) ** 0.5
        return sum(r * h for r, h in pairs) / norm if norm > 0 else 0
    return max(lags, key=score)


def start_kept(samples, rate, reference, head_seconds=0.1):
    """The energy of the reference's first head_seconds (from its first loud 10 ms window) that
    was played, at the place where the rest of the sound was played."""
    ref_coarse = [x ** 0.5 for x in energies(reference["samples"], reference["rate"], 10)]
    got_coarse = [x ** 0.5 for x in energies(samples, rate, 10)]
    coarse = best_lag(ref_coarse, got_coarse, range(-len(ref_coarse), len(got_coarse)))
    ref_fine = energies(reference["samples"], reference["rate"], 1)
    got_fine = energies(samples, rate, 1)
    fine = best_lag([x ** 0.5 for x in ref_fine], [x ** 0.5 for x in got_fine],
                    range(coarse * 10 - 10, coarse * 10 + 11))
    first = reference["first_loud"] * 10
    head = range(first, min(first + int(head_seconds * 1000), len(ref_fine)))
    want = sum(ref_fine[i] for i in head)
    got = sum(got_fine[i + fine] for i in head if 0 <= i + fine < len(got_fine))
    return got / want if want > 0 else 0


def compare(heard_path, reference):
    samples, rate = read_raw(heard_path)
    heard = sound_of(samples, rate, reference["peak"])
    return {
        "start_ratio": start_kept(samples, rate, reference) if heard["seconds"] > 0 else 0,
        "file": heard_path,
        "seconds": heard["seconds"],
        "reference_seconds": reference["seconds"],
        "length_ratio": heard["seconds"] / reference["seconds"] if reference["seconds"] else 0,
        "level_ratio": heard["rms"] / reference["rms"] if reference["rms"] else 0,
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--program-pid", required=True)
    parser.add_argument("--word", required=True)
    parser.add_argument("--recording", required=True)
    parser.add_argument("--json", required=True)
    args = parser.parse_args()

    files = sorted(glob.glob(os.path.join(args.run, "played-*.raw")))
    program = os.path.join(args.run, "played-%s.raw" % args.program_pid)
    engine = [f for f in files if f != program]
    result = {"movie": None, "playback": None}

    word = reference_of(*read_mp3(args.word))
    best = None
    for path in engine:
        got = compare(path, word)
        if best is None or got["seconds"] > best["seconds"]:
            best = got
    result["movie"] = best
    if os.path.exists(program) and os.path.exists(args.recording):
        result["playback"] = compare(program, reference_of(*read_wav(args.recording)))

    with open(args.json, "w") as out:
        json.dump(result, out, indent=1)
    for name, what in (("movie", "the movie's spoken word"), ("playback", "the recording's playback")):
        got = result[name]
        if got is None or got["seconds"] == 0:
            print("%s was not heard at the test speaker" % what)
        else:
            print("%s was heard at the test speaker: %.2f s of %.2f s, at %.2f of its level, "
                  "its first 0.1 s at %.2f" % (what, got["seconds"], got["reference_seconds"],
                                               got["level_ratio"], got["start_ratio"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
