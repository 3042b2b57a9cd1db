#!/usr/bin/env python3
"""Runs zok's precise mode (/P) over a corpus made by freepats_corpus.py or sf2_corpus.py and
reports how well the measured pitch matches each sample's root frequency (the manifest's root_hz),
and how long /P takes beside the default mode.

Both modes run with /CSV, whose measured_hz column holds the unfolded measured frequency with two
decimals (under 0.3 cents at 30 Hz); an empty one (a failure such as "Kein Ton gefunden.") counts
as no pitch: a miss for a note. Both run with ZOK_THREADS=1 unless the environment sets it.

Filtered figures: tone samples only (the manifest's kind), without the sound-effect and percussive
programs (GM 112 to 127), and without samples shorter than 1000 frames; unfiltered: every sample.
For a SoundFont corpus also the filtered figures against the root the instrument zones make of the
header's (an overriding root key, a coarse and a fine tune, where every zone that plays the sample
agrees): a zone that transposes a sample by an octave shows its header's root to be an octave off.

A tool for measuring zok's precise mode; not part of zok or its tests.

Usage: precise_corpus_report.py zok-binary corpus-directory [repetitions for the timing; default 3]
Environment: ZOK_CORPUS_DETAIL=1 adds a line per sample; ZOK_CORPUS_SWITCHES adds switches to the
/P run only (e.g. "/g" to measure what /G writes, on a copy of the corpus).
"""

import csv
import io
import math
import os
import subprocess
import sys
import time

TARGET = "/tf:440"


def run(zok, directory, precise):
    args = [zok, "*.wav", TARGET, "/csv"]
    if precise:
        args += ["/p"] + os.environ.get("ZOK_CORPUS_SWITCHES", "").split()
    env = dict(os.environ)
    env.setdefault("ZOK_THREADS", "1")
    start = time.perf_counter()
    out = subprocess.run(args, cwd=directory, capture_output=True, check=False, env=env,
                         stdin=subprocess.DEVNULL).stdout
    return time.perf_counter() - start, out


def parse(output):
    """file -> measured Hz (unfolded), or None for no pitch; from the /CSV table."""
    text = output.decode("utf-8", "surrogateescape")
    result = {}
    for row in csv.DictReader(io.StringIO(text, newline="")):
        value = row.get("measured_hz", "")
        result[os.path.basename(row["file"])] = float(value) if value else None
    return result


def cents(measured, truth):
    return 1200.0 * math.log2(measured / truth)


def folded(c):
    return (c + 600.0) % 1200.0 - 600.0


def zone_root(r):
    """The root frequency a player makes of the header's with the zones' tunings, or the header's
    root where no zone changes it or the zones disagree."""
    tunings = r.get("zone_tunings", "").split()
    if len(tunings) != 1:
        return float(r["root_hz"])
    key, coarse, fine = (int(v) for v in tunings[0].split("/"))
    if key < 0 and coarse == 0 and fine == 0:
        return float(r["root_hz"])
    note = (key if key >= 0 else int(r["original_pitch"])) - int(r["correction"]) / 100.0
    note -= coarse + fine / 100.0
    return 440.0 * 2.0 ** ((note - 69.0) / 12.0)


def figures(label, rows, measured, truth=lambda r: float(r["root_hz"])):
    n = len(rows)
    if n == 0:
        return
    errors = []
    missing = 0
    octave = 0
    note = 0
    for r in rows:
        f = measured.get(r["file"])
        if f is None:
            missing += 1
            continue
        c = cents(f, truth(r))
        errors.append(abs(folded(c)))
        if abs(c) < 600.0:
            octave += 1
        # The same note name (pitch class) as the root, by the nearest equal-tempered note.
        if round(12 * math.log2(f / 440.0)) % 12 == round(12 * math.log2(truth(r) / 440.0)) % 12:
            note += 1

    def share(k):
        return 100.0 * k / n

    within = [share(sum(1 for e in errors if e <= limit)) for limit in (5, 10, 25, 50)]
    print("%-34s %5d  %6.1f %6.1f %6.1f %6.1f  %6.1f %6.1f  %5d" %
          (label, n, *within, share(note), share(octave), missing))


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    zok, directory = os.path.abspath(sys.argv[1]), sys.argv[2]
    repetitions = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with open(os.path.join(directory, "manifest.csv"), newline="") as f:
        rows = list(csv.DictReader(f))

    best = {False: None, True: None}
    outputs = {}
    for _ in range(repetitions):
        for precise in (False, True):
            seconds, out = run(zok, directory, precise)
            outputs[precise] = out
            if best[precise] is None or seconds < best[precise]:
                best[precise] = seconds
    measured = parse(outputs[True])
    plain = parse(outputs[False])

    def pitched(r):
        return (r["kind"] == "tone" and int(r["program"]) < 112 and int(r["frames"]) >= 1000)

    print("%-34s %5s  %6s %6s %6s %6s  %6s %6s  %5s" %
          ("share in %", "files", "<=5c", "<=10c", "<=25c", "<=50c", "note", "octave", "none"))
    figures("/P, filtered", [r for r in rows if pitched(r)], measured)
    figures("/P, unfiltered", rows, measured)
    figures("/P, left out by the filter", [r for r in rows if not pitched(r)], measured)
    if "zone_tunings" in rows[0]:
        moved = [r for r in rows if pitched(r) and zone_root(r) != float(r["root_hz"])]
        figures("/P, filtered, zone-tuned root", [r for r in rows if pitched(r)], measured,
                zone_root)
        figures("/P, the %d it moves" % len(moved), moved, measured, zone_root)
    figures("default mode, filtered", [r for r in rows if pitched(r)], plain)
    figures("default mode, unfiltered", rows, plain)
    n = len(rows)
    print("time per file (best of %d runs over %d files, ZOK_THREADS=%s): default %.3f ms, "
          "/P %.3f ms, ratio %.2f" %
          (repetitions, n, os.environ.get("ZOK_THREADS", "1"), 1000 * best[False] / n,
           1000 * best[True] / n, best[True] / best[False]))

    if os.environ.get("ZOK_CORPUS_DETAIL"):
        for r in rows:
            f = measured.get(r["file"])
            truth = float(r["root_hz"])
            c = "none" if f is None else "%+8.1f" % cents(f, truth)
            print("%s %-5s %-28s %8.2f %10s %s %s" %
                  (r["file"], "" if pitched(r) else "out", r["patch"][:28], truth,
                   "-" if f is None else "%.2f" % f, c, r.get("zone_tunings", "")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
