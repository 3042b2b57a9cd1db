#!/usr/bin/env python3
"""Builds a corpus of real instrument samples with known root pitch from GUS patch files (.pat),
e.g. the Debian package freepats (apt-get install freepats; /usr/share/midi/freepats).

Every sample of every patch becomes a mono 16-bit WAV file at the sample's own rate; its root
frequency (the pitch the sample sounds at when played at that rate, stored in the sample header in
thousandths of a hertz) goes into manifest.csv beside it, with what is needed to filter the corpus:
the bank (Tone or Drum), the program, the patch name, the key range and the keyboard scaling.

A tool for measuring zok's precise mode; not part of zok or its tests.

Usage: freepats_corpus.py [patch directory] output-directory
"""

import csv
import os
import struct
import sys
import wave

PATCH_HEADER = 129  # file header
INSTRUMENT_HEADER = 63
LAYER_HEADER = 47
SAMPLE_HEADER = 96

MODE_16BIT = 0x01
MODE_UNSIGNED = 0x02


def read_samples(path):
    """The samples of the first instrument's first layer: (header fields, 16-bit signed data)."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"GF1PATCH1"):
        raise ValueError("not a GUS patch")
    layer = PATCH_HEADER + INSTRUMENT_HEADER
    count = data[layer + 6]
    pos = layer + LAYER_HEADER
    result = []
    for index in range(count):
        h = data[pos:pos + SAMPLE_HEADER]
        if len(h) < SAMPLE_HEADER:
            raise ValueError("sample header cut short")
        size, loop_start, loop_end, rate, low, high, root = struct.unpack_from("<IIIHIII", h, 8)
        tune = struct.unpack_from("<h", h, 34)[0]
        modes = h[55]
        scale_frequency, scale_factor = struct.unpack_from("<HH", h, 56)
        body = data[pos + SAMPLE_HEADER:pos + SAMPLE_HEADER + size]
        pos += SAMPLE_HEADER + size
        if modes & MODE_16BIT:
            n = len(body) // 2
            values = list(struct.unpack("<%dH" % n if modes & MODE_UNSIGNED else "<%dh" % n,
                                        body[:2 * n]))
            if modes & MODE_UNSIGNED:
                values = [v - 32768 for v in values]
        else:
            values = list(body)
            if modes & MODE_UNSIGNED:
                values = [(v - 128) * 256 for v in values]
            else:
                values = [(v - 256 if v >= 128 else v) * 256 for v in values]
        result.append({
            "index": index,
            "rate": rate,
            "root_hz": root / 1000.0,
            "low_hz": low / 1000.0,
            "high_hz": high / 1000.0,
            "tune": tune,
            "scale_frequency": scale_frequency,
            "scale_factor": scale_factor,
            "loop_start": loop_start >> (1 if modes & MODE_16BIT else 0),
            "loop_end": loop_end >> (1 if modes & MODE_16BIT else 0),
            "values": values,
        })
    return result


def main():
    args = sys.argv[1:]
    if len(args) == 1:
        args = ["/usr/share/midi/freepats"] + args
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    source, out = args
    os.makedirs(out, exist_ok=True)
    rows = []
    for bank in sorted(os.listdir(source)):
        folder = os.path.join(source, bank)
        if not os.path.isdir(folder):
            continue
        kind = "drum" if bank.lower().startswith("drum") else "tone"
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".pat"):
                continue
            program = int(name[:3]) if name[:3].isdigit() else -1
            try:
                samples = read_samples(os.path.join(folder, name))
            except (ValueError, struct.error) as error:
                sys.stderr.write("%s: %s\n" % (name, error))
                continue
            for s in samples:
                # Short names: zok shows at most 20 characters of a name.
                file = "%s%03d_%02d.wav" % (kind[0], program, s["index"])
                with wave.open(os.path.join(out, file), "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(s["rate"])
                    w.writeframes(struct.pack("<%dh" % len(s["values"]), *s["values"]))
                rows.append({
                    "file": file, "kind": kind, "program": program, "patch": name[:-4],
                    "sample": s["index"], "rate": s["rate"], "frames": len(s["values"]),
                    "root_hz": "%.3f" % s["root_hz"], "low_hz": "%.3f" % s["low_hz"],
                    "high_hz": "%.3f" % s["high_hz"], "tune": s["tune"],
                    "scale_frequency": s["scale_frequency"], "scale_factor": s["scale_factor"],
                    "loop_start": s["loop_start"], "loop_end": s["loop_end"],
                })
    with open(os.path.join(out, "manifest.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    print("%d samples from %s into %s" % (len(rows), source, out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
