"""Writes the benchmark movie's sound: a soft two-note chime, 2 s of 16-bit mono at 22050 Hz."""
import math
import struct
import sys
import wave

RATE = 22050
samples = []
for i in range(RATE * 2):
    t = i / RATE
    pitch = 523.25 if t < 1 else 659.25
    fade = 1 - (t % 1)
    samples.append(int(6000 * fade * math.sin(2 * math.pi * pitch * t)))
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(struct.pack("<%dh" % len(samples), *samples))
