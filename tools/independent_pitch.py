#!/usr/bin/env python3
"""Measures the pitch of the samples of a corpus made by freepats_corpus.py or sf2_corpus.py by a
method of its own, to tell whether a sample that zok's precise mode (/P) measures away from its
label sounds at the label or at what zok measured.

The method shares nothing with zok's estimator but the idea of a sustained part:

- The sustained part: 20 ms RMS frames; from 60 ms after the loudest frame (the attack) to the last
  frame within 20 dB of it (30 dB when that is shorter than 0.25 s), at most 3 s.
- A coarse f0 and the drift, in the time domain: YIN (the cumulative mean normalised difference,
  first dip below 0.15, else its minimum; parabolic interpolation of the lag) on frames of 4096
  samples (2048 at rates up to 24 kHz) every 25 ms across the sustained part. The median is the
  coarse f0; the drift is the spread of the frames' f0 (10th to 90th percentile) and the change
  from the first third of the part to the last, in cents.
- The fine pitch, in the frequency domain: a Hann-windowed FFT of the whole sustained part
  zero-padded 8 times; for harmonics k = 1, 2, ... up to 30 or 8 kHz, the strongest bin within
  +-1/4 of the harmonic spacing around where the model puts it (a Gaussian interpolation of the
  log magnitude), kept when it stands 15 dB above the median of that neighbourhood. A weighted
  least-squares fit of f_k^2 / k^2 = f0^2 (1 + B k^2) over the kept partials gives f0 and the
  inharmonicity B; the reported pitch is the fitted first partial f0 * sqrt(1 + B), which is what
  the fundamental of a stiff string sounds at (and f0 for a harmonic tone, B ~ 0).
- Octave check: if YIN's period holds a subharmonic (partials at odd multiples of f0/2 within 25 dB
  of the strongest partial) the f0 is halved before the fit; the result says so.

Output: a CSV per sample (file, label root_hz, the independent pitch, cents from the label,
inharmonicity, partials used, fit residual, drift, coarse f0) on standard output. With a zok /CSV
table (zok '*.wav' /p /csv > zok.csv) it also classifies every filtered sample zok misses (more
than 10 cents from the label, folded, or another note or octave, or no pitch):
  a: zok within 5 cents of the independent pitch (same octave), which is 10 cents or more from
     the label: the label is not the sounding pitch;
  b: the independent pitch within 10 cents of the label (same octave), zok not within 5 cents of
     it: zok's estimator is wrong;
  c: unclear (the methods disagree with each other and with the label, or the fit is poor);
and prints the figures against the label and against the independent pitch where (a) holds.

A tool for measuring zok's precise mode; not part of zok or its tests. Needs numpy (Debian: python3-numpy, with /usr/bin/python3).

Usage: independent_pitch.py corpus-directory [zok-csv] [--misses-only]
  (zok-csv: from zok "*.wav" /tf:440 /csv /p run in the corpus directory; --misses-only measures
  only the samples zok misses)
"""

import csv
import math
import os
import sys
import wave

import numpy as np

FRAME_SECONDS = 0.020
ATTACK_SECONDS = 0.060
MOST_SECONDS = 3.0
LOWEST_F0 = 25.0


def read_wav(path):
    with wave.open(path, "rb") as w:
        rate = w.getframerate()
        width = w.getsampwidth()
        data = w.readframes(w.getnframes())
    if width == 2:
        x = np.frombuffer(data, dtype="<i2").astype(np.float64)
    else:
        x = np.frombuffer(data, dtype=np.uint8).astype(np.float64) - 128.0
    return rate, x


def sustained_part(x, rate):
    n = max(1, int(FRAME_SECONDS * rate))
    frames = len(x) // n
    if frames < 3:
        return 0, len(x)
    rms = np.sqrt(np.mean(x[:frames * n].reshape(frames, n) ** 2, axis=1) + 1e-12)
    db = 20 * np.log10(rms)
    top = int(np.argmax(db))
    start = min(top + int(math.ceil(ATTACK_SECONDS / FRAME_SECONDS)), frames - 1)
    for floor in (20.0, 30.0, 45.0):
        end = start
        while end + 1 < frames and db[end + 1] > db[top] - floor:
            end += 1
        if (end - start + 1) * FRAME_SECONDS >= 0.25:
            break
    a = start * n
    b = min(len(x), (end + 1) * n, a + int(MOST_SECONDS * rate))
    if b - a < 0.25 * rate:  # a short (looped) sample: from the loudest frame on, or all of it
        a = top * n if len(x) - top * n >= 0.25 * rate else 0
        b = min(len(x), a + int(MOST_SECONDS * rate))
    return a, b


def yin(frame, rate, threshold=0.15):
    """The YIN f0 of one frame, or None."""
    w = len(frame) // 2
    max_lag = min(w, int(rate / LOWEST_F0))
    x = frame - frame.mean()
    # Difference function d(tau) = sum (x_j - x_{j+tau})^2 over j < w, by FFT.
    size = 1 << int(math.ceil(math.log2(2 * len(x))))
    fx = np.fft.rfft(x, size)
    fy = np.fft.rfft(x[:w][::-1], size)
    corr = np.fft.irfft(fx * fy, size)[w - 1:w - 1 + max_lag]
    energy = np.concatenate(([0.0], np.cumsum(x ** 2)))
    e0 = energy[w]
    et = energy[np.arange(max_lag) + w] - energy[np.arange(max_lag)]
    d = e0 + et - 2 * corr
    d[0] = 0.0
    cm = np.ones_like(d)
    s = np.cumsum(d[1:])
    cm[1:] = d[1:] * np.arange(1, max_lag) / np.maximum(s, 1e-12)
    lo = max(2, int(rate / 8000.0))
    below = np.nonzero(cm[lo:] < threshold)[0]
    if len(below):
        tau = lo + below[0]
        while tau + 1 < max_lag and cm[tau + 1] < cm[tau]:
            tau += 1
    else:
        tau = lo + int(np.argmin(cm[lo:]))
        if cm[tau] > 0.5:
            return None
    if 1 <= tau < max_lag - 1:
        a, b, c = cm[tau - 1], cm[tau], cm[tau + 1]
        den = a - 2 * b + c
        shift = 0.5 * (a - c) / den if den > 0 else 0.0
    else:
        shift = 0.0
    return rate / (tau + shift)


def partial(mag_db, bin_hz, f, half_width):
    """The strongest bin within f +- half_width, refined: (Hz, dB, prominence over the median of
    f +- 2 half_width in dB)."""
    lo = max(1, int((f - half_width) / bin_hz))
    hi = min(len(mag_db) - 2, int((f + half_width) / bin_hz) + 1)
    if hi - lo < 3:
        return None
    seg = mag_db[lo:hi]
    wide = mag_db[max(1, int((f - 2 * half_width) / bin_hz)):
                  min(len(mag_db) - 1, int((f + 2 * half_width) / bin_hz) + 1)]
    i = lo + int(np.argmax(seg))
    a, b, c = mag_db[i - 1], mag_db[i], mag_db[i + 1]
    den = a - 2 * b + c
    shift = 0.5 * (a - c) / den if den < 0 else 0.0
    return (i + shift) * bin_hz, b, b - float(np.median(wide))


def measure(path):
    rate, x = read_wav(path)
    if len(x) < 256:
        return None
    a, b = sustained_part(x, rate)
    seg = x[a:b] - x[a:b].mean()
    # Coarse f0 and drift by YIN.
    size = 4096 if rate > 24000 else 2048
    hop = max(1, int(0.025 * rate))
    track = []
    if len(seg) >= size:
        for s in range(0, len(seg) - size + 1, hop):
            f = yin(seg[s:s + size], rate)
            if f:
                track.append(f)
    else:
        f = yin(seg, rate)
        if f:
            track.append(f)
    if not track:
        return None
    coarse = float(np.median(track))
    c = 1200 * np.log2(np.array(track) / coarse)
    # Keep the frames near the median (octave slips of single frames left out of the drift).
    c = c[np.abs(c) < 300] if np.any(np.abs(c) < 300) else c
    spread = float(np.percentile(c, 90) - np.percentile(c, 10)) if len(c) > 2 else 0.0
    third = max(1, len(c) // 3)
    change = float(np.median(c[-third:]) - np.median(c[:third])) if len(c) >= 3 else 0.0
    # Long zero-padded FFT of the sustained part.
    win = np.hanning(len(seg))
    nfft = 1 << int(math.ceil(math.log2(len(seg) * 8)))
    magnitudes = np.abs(np.fft.rfft(seg * win, nfft)) + 1e-9
    mag_db = 20 * np.log10(magnitudes)
    bin_hz = rate / nfft
    top_db = float(mag_db[int(LOWEST_F0 / bin_hz):].max())
    edge = min(8000.0, 0.48 * rate)
    f0 = coarse
    halved = False
    # Subharmonic check: strong partials at odd multiples of f0/2 mean the period is twice YIN's.
    odd = [partial(mag_db, bin_hz, f0 * m / 2, f0 / 8) for m in (1, 3, 5) if f0 * m / 2 < edge]
    strong_odd = [p for p in odd if p and p[2] > 15 and p[1] > top_db - 25]
    if f0 / 2 >= LOWEST_F0 and len(strong_odd) >= 2:
        f0 /= 2
        halved = True
    # Partials with the stiff-string model, refitted as they are found.
    B = 0.0
    found = []
    k = 1
    while k <= 30:
        expect = k * f0 * math.sqrt(1 + B * k * k)
        if expect > edge:
            break
        p = partial(mag_db, bin_hz, expect, f0 / 4)
        if p and p[2] > 15 and p[1] > top_db - 60:
            found.append((k, p[0], p[1]))
            if len(found) >= 3:
                f0, B = fit(found)
        k += 1
    if len(found) < 2:  # too short to resolve the partials: the time-domain f0 alone
        return dict(pitch=coarse, B=0.0, partials=0, residual=0.0, spread=spread,
                    change=change, coarse=coarse, halved=halved, seconds=(b - a) / rate)
    if len(found) >= 3:
        f0, B = fit(found)
        residual = fit_residual(found, f0, B)
    elif len(found) == 2:
        f0 = (found[0][1] / found[0][0] + found[1][1] / found[1][0]) / 2
        residual = abs(found[0][1] / found[0][0] - found[1][1] / found[1][0]) / f0 * 1200
    else:
        f0 = found[0][1] / found[0][0]
        residual = 0.0
    pitch = f0 * math.sqrt(1 + B) if B > 0 else f0
    return dict(pitch=pitch, B=B, partials=len(found), residual=residual, spread=spread,
                change=change, coarse=coarse, halved=halved, seconds=(b - a) / rate)


def fit(found):
    """Weighted least squares of f_k^2/k^2 = F + F*B*k^2: (f0, B), B >= 0."""
    k = np.array([p[0] for p in found], dtype=float)
    f = np.array([p[1] for p in found])
    w = 10 ** (np.array([p[2] for p in found]) / 20)
    w = np.sqrt(w / w.max())
    y = f * f / (k * k)
    A = np.stack([np.ones_like(k), k * k], axis=1)
    sol, *_ = np.linalg.lstsq(A * w[:, None], y * w, rcond=None)
    F, G = sol
    if F <= 0:
        return float(np.median(f / k)), 0.0
    B = max(0.0, G / F)
    if B == 0.0:
        F = float(np.sum(w * w * y) / np.sum(w * w))
    return math.sqrt(F), B


def fit_residual(found, f0, B):
    """RMS of the partials' distance from the model in cents."""
    r = [1200 * math.log2(f / (k * f0 * math.sqrt(1 + B * k * k))) for k, f, _ in found]
    return float(np.sqrt(np.mean(np.square(r))))


def cents(a, b):
    return 1200.0 * math.log2(a / b)


def folded(c):
    return (c + 600.0) % 1200.0 - 600.0


def pitched(r):
    return r["kind"] == "tone" and int(r["program"]) < 112 and int(r["frames"]) >= 1000


def zok_table(path):
    result = {}
    with open(path, newline="", encoding="utf-8", errors="surrogateescape") as f:
        for row in csv.DictReader(f):
            v = row.get("measured_hz", "")
            result[os.path.basename(row["file"])] = float(v) if v else None
    return result


def miss(f, truth):
    if f is None:
        return True
    c = cents(f, truth)
    return abs(folded(c)) > 10 or abs(c) >= 600 or \
        round(12 * math.log2(f / 440.0)) % 12 != round(12 * math.log2(truth / 440.0)) % 12


def classify(z, ind, label):
    if ind is None:
        return "c"
    ci = cents(ind["pitch"], label)
    near_ind = z is not None and abs(cents(z, ind["pitch"])) <= 5
    poor = ind["residual"] > 15
    if near_ind and abs(ci) > 10 and not poor:
        return "a"
    if abs(ci) <= 10 and not near_ind and not poor:
        return "b"
    return "c"


def figures(label, rows, measured, truth):
    n = len(rows)
    errors, note, octave, missing = [], 0, 0, 0
    for r in rows:
        f = measured.get(r["file"])
        t = truth(r)
        if f is None:
            missing += 1
            continue
        c = cents(f, t)
        errors.append(abs(folded(c)))
        octave += abs(c) < 600
        note += round(12 * math.log2(f / 440.0)) % 12 == round(12 * math.log2(t / 440.0)) % 12
    share = [100.0 * sum(1 for e in errors if e <= lim) / n for lim in (5, 10, 25, 50)]
    print("%-40s %5d  %6.1f %6.1f %6.1f %6.1f  %6.1f %6.1f  %4d" %
          (label, n, *share, 100.0 * note / n, 100.0 * octave / n, missing))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        sys.stderr.write(__doc__)
        return 2
    directory = args[0]
    with open(os.path.join(directory, "manifest.csv"), newline="") as f:
        rows = [r for r in csv.DictReader(f) if pitched(r)]
    zok = zok_table(args[1]) if len(args) > 1 else None
    if zok is not None and "--misses-only" in sys.argv:
        rows = [r for r in rows if miss(zok.get(r["file"]), float(r["root_hz"]))]
    out = csv.writer(sys.stdout)
    out.writerow(["file", "patch", "label_hz", "independent_hz", "cents_from_label",
                  "inharmonicity", "partials", "fit_residual_c", "drift_spread_c",
                  "drift_change_c", "yin_hz", "halved", "seconds", "zok_hz", "zok_cents",
                  "zok_vs_independent_c", "miss", "class"])
    measured = {}
    classes = {}
    for r in rows:
        label = float(r["root_hz"])
        ind = measure(os.path.join(directory, r["file"]))
        measured[r["file"]] = ind
        z = zok.get(r["file"]) if zok is not None else None
        is_miss = zok is not None and miss(z, label)
        cls = classify(z, ind, label) if is_miss else ""
        classes[r["file"]] = cls
        out.writerow([r["file"], r["patch"], "%.3f" % label,
                      "%.3f" % ind["pitch"] if ind else "",
                      "%+.1f" % cents(ind["pitch"], label) if ind else "",
                      "%.2e" % ind["B"] if ind else "", ind["partials"] if ind else "",
                      "%.1f" % ind["residual"] if ind else "",
                      "%.1f" % ind["spread"] if ind else "", "%+.1f" % ind["change"] if ind else "",
                      "%.2f" % ind["coarse"] if ind else "", int(ind["halved"]) if ind else "",
                      "%.2f" % ind["seconds"] if ind else "",
                      "%.2f" % z if z else "", "%+.1f" % cents(z, label) if z else "",
                      "%+.1f" % cents(z, ind["pitch"]) if (z and ind) else "",
                      int(is_miss), cls])
    if zok is None:
        return 0
    sys.stdout.flush()
    err = sys.stderr
    n_miss = sum(1 for r in rows if miss(zok.get(r["file"]), float(r["root_hz"])))
    counts = {k: sum(1 for v in classes.values() if v == k) for k in "abc"}
    err.write("%d samples, %d misses: a %d, b %d, c %d\n" % (len(rows), n_miss, counts["a"],
                                                          counts["b"], counts["c"]))
    sys.stdout = err
    print("%-40s %5s  %6s %6s %6s %6s  %6s %6s  %4s" %
          ("share in %", "files", "<=5c", "<=10c", "<=25c", "<=50c", "note", "octave", "none"))
    figures("zok vs label", rows, zok, lambda r: float(r["root_hz"]))
    figures("zok vs independent where (a), else label", rows, zok,
            lambda r: measured[r["file"]]["pitch"] if classes[r["file"]] == "a"
            else float(r["root_hz"]))
    ind_hz = {k: (v["pitch"] if v else None) for k, v in measured.items()}
    figures("independent vs label", rows, ind_hz, lambda r: float(r["root_hz"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
