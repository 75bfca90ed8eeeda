#!/usr/bin/env python3
"""What the paced test speaker heard in a demo run: the movie's spoken word (played by the web
engine) against the lesson's MP3, and the recording's playback (played by the program itself)
against test.wav. Each playing process wrote its own file, played-<pid>.raw, with the format in
played-<pid>.raw.format. Prints one line per sound and writes the figures as JSON to --json.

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
        return {"seconds": 0.0, "rms": 0.0, "peak": peak}
    first, last = loud[0], loud[-1] + 1
    stretch = samples[first * step:last * step]
    rms = (sum(x * x for x in stretch) / len(stretch)) ** 0.5
    return {"seconds": (last - first) * step / rate, "rms": rms, "peak": peak}


def compare(heard_path, reference):
    samples, rate = read_raw(heard_path)
    heard = sound_of(samples, rate, reference["peak"])
    return {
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

    word = sound_of(*read_mp3(args.word))
    best = None
    for path in engine:
        got = compare(path, word)
        if best is None or got["seconds"] > best["seconds"]:
            best = got
    result["movie"] = best
    if os.path.exists(program) and os.path.exists(args.recording):
        result["playback"] = compare(program, sound_of(*read_wav(args.recording)))

    with open(args.json, "w") as out:
        json.dump(result, out, indent=1)
    for name, what in (("movie", "the movie's spoken word"), ("playback", "the recording's playback")):
        got = result[name]
        if got is None or got["seconds"] == 0:
            print("%s was not heard at the test speaker" % what)
        else:
            print("%s was heard at the test speaker: %.2f s of %.2f s, at %.2f of its level" %
                  (what, got["seconds"], got["reference_seconds"], got["level_ratio"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
