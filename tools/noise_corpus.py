#!/usr/bin/env python3
"""Writes a set of 16-bit mono WAV files that hold no tone, for checking that zok's precise mode
(/P) answers "Kein Ton gefunden." on them: white, pink (1/f) and brown (integrated) noise, noise
bursts with a 50 ms decay, brown-noise bursts, sparse clicks (one per 2000 samples) and +-1-bit
dither; 0.1, 0.3, 1 and 3 s at 8000, 22050, 44100 and 48000 Hz; seeds 10 to 14. 560 files,
the same ones on every run.

A tool for measuring zok's precise mode; not part of zok or its tests. Needs numpy (Debian:
python3-numpy, with /usr/bin/python3).

Usage: noise_corpus.py directory
Then: cd directory && zok '*.wav' /p /csv | grep -c ',ok,'   (the files that got a pitch)
"""

import os
import sys
import wave

import numpy as np


def write(path, x, rate):
    x = np.clip(np.round(x), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.tobytes())


def brown(rng, n):
    b = np.cumsum(rng.standard_normal(n))
    b -= np.linspace(b[0], b[-1], n)
    return b / np.max(np.abs(b)) * 20000


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    directory = sys.argv[1]
    os.makedirs(directory, exist_ok=True)
    for seed in range(10, 15):
        rng = np.random.default_rng(seed)
        for rate in (8000, 22050, 44100, 48000):
            for secs in (0.1, 0.3, 1.0, 3.0):
                n = int(rate * secs)

                def out(kind, x):
                    write(os.path.join(directory, f"{kind}_{seed}_{rate}_{secs}.wav"), x, rate)

                out("white", rng.standard_normal(n) * 6000)
                f = np.fft.rfft(rng.standard_normal(n))
                k = np.arange(len(f))
                k[0] = 1
                pink = np.fft.irfft(f / np.sqrt(k), n)
                out("pink", pink / np.max(np.abs(pink)) * 20000)
                out("brown", brown(rng, n))
                clicks = np.zeros(n)
                where = rng.integers(0, n, max(1, n // 2000))
                clicks[where] = rng.choice([-20000, 20000], len(where))
                out("click", clicks)
                out("dither", rng.integers(-1, 2, n))
                envelope = np.exp(-np.arange(n) / (0.05 * rate))
                out("burst", rng.standard_normal(n) * envelope * 15000)
                out("brownburst", brown(rng, n) * envelope)
    return 0


if __name__ == "__main__":
    sys.exit(main())
