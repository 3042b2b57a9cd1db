#!/usr/bin/env python3
"""Builds a corpus of real instrument samples with known root pitch from a SoundFont 2 file (.sf2),
e.g. the Debian package musescore-general-soundfont-lossless
(/usr/share/sounds/sf2/MuseScore_General_Full.sf2).

Every sample header (shdr) gives the sample's rate, its original pitch (a MIDI note) and a pitch
correction in cents, the correction a player applies: a sample 4 cents sharp has -4. The sample
sounds at note original_pitch - correction / 100 when played at its rate; that frequency goes into
manifest.csv beside the sample, written as a mono 16-bit WAV file at its own rate. The manifest
also names where the sample is used, to filter the corpus: the presets (bank:program) that reach it
through their instruments, and what those instruments' zones say of its pitch (an overriding root
key, a coarse or fine tune), which a player applies on top of the header and which can show a
header's label to be off.

By default only samples that a melodic preset plays (a bank other than the percussion bank 128, a
program below 112: no percussive instruments and no sound effects) and that have at least 1000
frames are written; --all writes every sample with data, and the manifest's `kind` column (tone,
drum, effect, unused) and `frames` then let a report filter them. Both halves of a linked stereo
pair are written: each is a mono sample with its own header. Samples in ROM have no data here and
are left out.

A tool for measuring zok's precise mode; not part of zok or its tests.

Usage: sf2_corpus.py [--all] [soundfont] output-directory
"""

import csv
import os
import struct
import sys
import wave

DEFAULT_SOUNDFONT = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2"
LEAST_FRAMES = 1000
PERCUSSION_BANK = 128
FIRST_PERCUSSIVE_PROGRAM = 112

# Generator numbers.
GEN_INSTRUMENT = 41
GEN_COARSE_TUNE = 51
GEN_FINE_TUNE = 52
GEN_SAMPLE_ID = 53
GEN_OVERRIDING_ROOT_KEY = 58

ROM_SAMPLE = 0x8000


def chunks(data, start, end):
    """(id, body start, body end) of the chunks in data[start:end]."""
    pos = start
    while pos + 8 <= end:
        cid = data[pos:pos + 4]
        size = struct.unpack_from("<I", data, pos + 4)[0]
        body = pos + 8
        yield cid, body, min(body + size, end)
        pos = body + size + (size & 1)


def read_soundfont(path):
    """The parts of the file: {'smpl': (start, end), 'phdr': bytes, ...} and the data."""
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"sfbk":
        raise ValueError("not a SoundFont 2 file")
    riff_end = min(len(data), 8 + struct.unpack_from("<I", data, 4)[0])
    parts = {}
    for cid, body, end in chunks(data, 12, riff_end):
        if cid != b"LIST":
            continue
        for sub, sbody, send in chunks(data, body + 4, end):
            name = sub.decode("latin-1").strip()
            parts[name] = (sbody, send)
    for needed in ("smpl", "phdr", "pbag", "pgen", "inst", "ibag", "igen", "shdr"):
        if needed not in parts:
            raise ValueError("no %s chunk" % needed)
    return data, parts


def records(data, part, size, fmt):
    start, end = part
    return [struct.unpack_from(fmt, data, pos) for pos in range(start, end - size + 1, size)]


def zone_generators(bags, gens, first, last):
    """The generators of zones first to last-1: one {operator: amount} per zone."""
    zones = []
    for z in range(first, last):
        g_from, g_to = bags[z][0], bags[z + 1][0]
        zone = {}
        for oper, amount in gens[g_from:g_to]:
            zone[oper] = amount
        zones.append(zone)
    return zones


def signed16(value):
    return value - 65536 if value >= 32768 else value


def main():
    args = sys.argv[1:]
    write_all = "--all" in args
    args = [a for a in args if a != "--all"]
    if len(args) == 1:
        args = [DEFAULT_SOUNDFONT] + args
    if len(args) != 2:
        sys.stderr.write(__doc__)
        return 2
    source, out = args
    try:
        data, parts = read_soundfont(source)
    except (OSError, ValueError, struct.error) as error:
        sys.stderr.write("%s: %s\n" % (source, error))
        return 1

    # Presets: name, program, bank, first bag; the last record closes the list.
    presets = records(data, parts["phdr"], 38, "<20sHHHIII")
    pbags = records(data, parts["pbag"], 4, "<HH")
    pgens = records(data, parts["pgen"], 4, "<HH")
    instruments = records(data, parts["inst"], 22, "<20sH")
    ibags = records(data, parts["ibag"], 4, "<HH")
    igens = records(data, parts["igen"], 4, "<HH")
    headers = records(data, parts["shdr"], 46, "<20sIIIIIBbHH")[:-1]

    # Where each instrument is used: its presets as (bank, program).
    used_by = {}
    for p in range(len(presets) - 1):
        _, program, bank, first_bag = presets[p][:4]
        last_bag = presets[p + 1][3]
        for zone in zone_generators(pbags, pgens, first_bag, last_bag):
            if GEN_INSTRUMENT in zone:
                used_by.setdefault(zone[GEN_INSTRUMENT], set()).add((bank, program))

    # Per sample: the presets that reach it and what the zones that play it say of its pitch.
    sample_presets = {}
    sample_tuning = {}
    for i in range(len(instruments) - 1):
        first_bag, last_bag = instruments[i][1], instruments[i + 1][1]
        zones = zone_generators(ibags, igens, first_bag, last_bag)
        # A first zone without a sample is the instrument's global zone: its values hold for all.
        global_zone = zones[0] if zones and GEN_SAMPLE_ID not in zones[0] else {}
        for zone in zones:
            if GEN_SAMPLE_ID not in zone:
                continue
            s = zone[GEN_SAMPLE_ID]
            sample_presets.setdefault(s, set()).update(used_by.get(i, set()))
            merged = dict(global_zone)
            merged.update(zone)
            root = merged.get(GEN_OVERRIDING_ROOT_KEY, 65535)
            tuning = (signed16(root) if root != 65535 else -1,
                      signed16(merged.get(GEN_COARSE_TUNE, 0)),
                      signed16(merged.get(GEN_FINE_TUNE, 0)))
            sample_tuning.setdefault(s, set()).add(tuning)

    smpl_start, smpl_end = parts["smpl"]
    smpl_points = (smpl_end - smpl_start) // 2
    os.makedirs(out, exist_ok=True)
    rows = []
    for index, h in enumerate(headers):
        name, start, end, loop_start, loop_end, rate, pitch, correction, link, kind_bits = h
        if kind_bits & ROM_SAMPLE or end <= start or end > smpl_points or rate <= 0:
            continue
        frames = end - start
        reached = sample_presets.get(index, set())
        if any(bank != PERCUSSION_BANK and program < FIRST_PERCUSSIVE_PROGRAM
               for bank, program in reached):
            kind = "tone"
        elif any(bank == PERCUSSION_BANK or 112 <= program < 120 for bank, program in reached):
            kind = "drum"
        elif reached:
            kind = "effect"
        else:
            kind = "unused"
        if not write_all and (kind != "tone" or frames < LEAST_FRAMES):
            continue
        # The note the sample sounds at its own rate; the correction is what a player adds.
        note = pitch - correction / 100.0
        root_hz = 440.0 * 2.0 ** ((note - 69.0) / 12.0)
        tunings = sorted(sample_tuning.get(index, set()))
        # Short names: zok shows at most 20 characters of a name.
        file = "s%04d.wav" % index
        offset = smpl_start + 2 * start
        with wave.open(os.path.join(out, file), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(data[offset:offset + 2 * frames])
        rows.append({
            "file": file, "kind": kind,
            "program": min((p for b, p in reached), default=-1),
            "patch": name.split(b"\0", 1)[0].decode("latin-1").strip(),
            "sample": index, "rate": rate, "frames": frames,
            "root_hz": "%.3f" % root_hz, "original_pitch": pitch, "correction": correction,
            "sample_type": kind_bits, "loop_start": loop_start - start,
            "loop_end": loop_end - start,
            "presets": " ".join("%d:%d" % bp for bp in sorted(reached)),
            # root key (-1: the header's), coarse tune, fine tune of every zone that plays it
            "zone_tunings": " ".join("%d/%d/%d" % t for t in tunings),
        })
    if not rows:
        sys.stderr.write("no samples written\n")
        return 1
    with open(os.path.join(out, "manifest.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=list(rows[0].keys()))
        writer.writeheader()
        writer.writerows(rows)
    print("%d samples from %s into %s" % (len(rows), source, out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
