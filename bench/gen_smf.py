#!/usr/bin/env python3
"""Writes the benchmark's Standard MIDI Files: deterministic, built from
repeated event blocks so that even 100 MB take a second to generate.

usage: gen_smf.py KIND OUT [SIZE_MB]
  mixed    format 1, 16 tracks of notes, controllers, bends, programs, pressure,
           with sysex, text, tempo and time signatures sprinkled in (SIZE_MB)
  sysex    one 1 MB system-exclusive message
  text     one 200 kB text event
  tracks   65,535 tracks
  tempos   format 1, 65,535 tracks: the first holds 4 million tempo changes
           (SIZE_MB scales them: 28 for the 4 million), each other one a
           note at the end, for -s
  events   a single track of 10 million events
  deltas   deltas near 2^28
  tiny     a file of a few events, for start-up time
"""
import struct
import sys


def varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def chunk(kind, body):
    return kind + struct.pack(">I", len(body)) + body


def header(fmt, ntracks, division):
    return chunk(b"MThd", struct.pack(">HHH", fmt, ntracks, division))


EOT = b"\x00\xff\x2f\x00"


def mixed_block(ch, i):
    """About a bar of music on channel ch; i varies the pitches."""
    b = bytearray()
    base = 36 + (i * 7 + ch * 5) % 48
    for k in range(8):
        n = base + (k * 3) % 12
        b += varlen(12) + bytes([0x90 | ch, n, 64 + k * 4])
        b += varlen(36) + bytes([0x80 | ch, n, 0])
        b += varlen(0) + bytes([0xB0 | ch, 7, 90 + k])
        b += varlen(3) + bytes([0xE0 | ch, k * 9, 64])
        b += varlen(0) + bytes([0xA0 | ch, n, 20])
    b += varlen(0) + bytes([0xC0 | ch, (i + ch) % 128])
    b += varlen(0) + bytes([0xD0 | ch, 33])
    return bytes(b)


def mixed(size_mb):
    target = int(size_mb * 1_000_000)
    ntracks = 16
    per_track = target // ntracks
    tracks = []
    conductor = bytearray()
    conductor += b"\x00\xff\x03\x09Benchmark"
    conductor += b"\x00\xff\x58\x04\x04\x02\x18\x08"
    conductor += b"\x00\xff\x51\x03\x07\xa1\x20"
    conductor += b"\x00\xff\x59\x02\x01\x00"
    conductor += varlen(4000) + b"\xff\x58\x04\x03\x02\x18\x08"
    conductor += EOT
    tracks.append(bytes(conductor))
    for ch in range(ntracks - 1):
        blocks = [mixed_block(ch, i) for i in range(12)]
        extra = (varlen(0) + b"\xf0\x0a\x43\x10\x4c\x00\x00\x7e\x00\x01\x02\xf7"
                 + varlen(0) + b"\xff\x01\x0cBar of music")
        unit = b"".join(blocks) + extra
        reps = max(1, per_track // len(unit))
        tracks.append(unit * reps + EOT)
    return header(1, len(tracks), 96) + b"".join(chunk(b"MTrk", t) for t in tracks)


def single(event_bytes):
    return header(0, 1, 96) + chunk(b"MTrk", event_bytes + EOT)


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == "mixed":
        data = mixed(float(sys.argv[3]) if len(sys.argv) > 3 else 40)
    elif kind == "sysex":
        body = bytes(i % 128 for i in range(1_000_000 - 2))
        data = single(b"\x00\xf0" + varlen(len(body) + 1) + body + b"\xf7")
    elif kind == "text":
        body = bytes(32 + i % 95 for i in range(200_000))
        data = single(b"\x00\xff\x01" + varlen(len(body)) + body)
    elif kind == "tracks":
        n = 65535
        track = chunk(b"MTrk", b"\x00\x90\x3c\x40\x60\x80\x3c\x00" + EOT)
        data = header(1, n, 96) + track * n
    elif kind == "tempos":
        m = int(4_000_000 * (float(sys.argv[3]) if len(sys.argv) > 3 else 28) / 28)
        n = 65535
        tempo = b"".join(b"\x01\xff\x51\x03" + (400000 + i * 1000).to_bytes(3, "big") for i in range(64))
        first = chunk(b"MTrk", tempo * (m // 64) + EOT)
        late = chunk(b"MTrk", varlen(m // 64 * 64) + b"\x90\x3c\x40\x00\x80\x3c\x00" + EOT)
        data = header(1, n, 96) + first + late * (n - 1)
    elif kind == "events":
        pair = b"\x00\x90\x3c\x40\x01\x80\x3c\x00"  # two events
        data = single(pair * 5_000_000)
    elif kind == "deltas":
        big = (1 << 28) - 1
        ev = varlen(big) + b"\x90\x3c\x40" + varlen(0) + b"\x80\x3c\x00"
        data = single(ev * 7)  # times stay below 2^31
    elif kind == "tiny":
        data = single(b"\x00\x90\x3c\x40\x60\x80\x3c\x00")
    else:
        sys.exit("unknown kind " + kind)
    with open(out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
