#!/usr/bin/python3
"""The seconds of mtxdis -s against mido, an independent reader: for every
sample of the corpus and a few hundred generated files of formats 0 and 1, the
time printed for each event must equal the time at which mido's MidiFile
iteration yields a message at the same tick, within 1 microsecond; and it
must equal, to the microsecond, the exact time (a fraction, rounded half up)
of that tick under the tempo events mido reads. Exit 77 without mido.
Usage: seconds_check.py MTXDIS

Where mido's reading differs, and why (such events or files are counted, not
compared):
- format 2 files: mido's iteration refuses them (its tracks are not merged);
- SMPTE divisions and a division of 0: mido takes the division word for ticks
  per quarter note in any case (negative or zero: times without meaning);
- mido's seconds are a sum of floating-point steps, so far from the start of a
  file (the generator writes deltas up to 2^28 ticks at tempos up to 2^24) its
  value drifts by more than a microsecond: there the allowance grows by the
  rounding error the sum can carry (2^-52 of the time per message summed);
- an end-of-track event at a tick where no other message of the file stands:
  mido's merged iteration drops every end of track and adds one at the end;
- a file mido cannot read (it stops at what our reader takes, or the reverse);
- meta events mido cannot decode (a short tempo, a key of 9 sharps) or does
  not know (its merge cannot copy them): they stand in as empty text events,
  which time nothing, as they time nothing for us.
"""

import fractions
import os
import re
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listing as L  # noqa: E402
import smfgen  # noqa: E402

PROFILES = (('canonical', 120), ('wild', 120), ('reader', 120))
TIME = re.compile(r'(?:^|  )# (\d+)\.(\d{6}) s$')
EVENT = re.compile(r'(-?\d+) ')


def listed_times(text):
    """(tick, microseconds, whether an end of track) of every event line of a
    listing made with -s."""
    out, pending = [], None
    for line in L.logical_lines(text):
        if line.startswith('# '):
            m = TIME.search(line)
            pending = int(m.group(1)) * 1000000 + int(m.group(2))
            continue
        m = EVENT.match(line)
        if not m:
            continue  # MFile, MTrk, TrkEnd
        t = TIME.search(line)
        if t:
            us = int(t.group(1)) * 1000000 + int(t.group(2))
        elif pending is not None:
            us = pending
        else:
            raise L.ListingError('event line without a time: %r' % line[:80])
        pending = None
        end_of_track = line[m.end():].startswith('Meta TrkEnd')
        out.append((int(m.group(1)) & 0xFFFFFFFF, us, end_of_track))
    return out


def mido_times(path):
    """{tick: (mido's seconds, messages summed, exact seconds)} for the first
    message at each tick of mido's merged iteration."""
    import mido
    from mido.midifiles import midifiles, meta
    original = midifiles.build_meta_message

    def lenient(meta_type, data, delta=0):
        # Values mido's decoders refuse (a short tempo, a key of 9 sharps)
        # time nothing, for us as for a player; neither do meta types mido
        # does not know, whose messages its merge cannot copy. Both stand in
        # as empty text events.
        try:
            msg = original(meta_type, data, delta)
            if not isinstance(msg, meta.UnknownMetaMessage):
                return msg
        except Exception:
            pass
        return meta.MetaMessage('text', text='', time=delta)
    midifiles.build_meta_message = lenient
    try:
        mid = mido.MidiFile(path)
        ticks = [m.time for m in mido.merge_tracks(mid.tracks)]
        timed = list(mid)
    finally:
        midifiles.build_meta_message = original
    per_tick = {}
    tick, seconds, exact, tempo = 0, 0.0, fractions.Fraction(0), 500000
    for n, (delta, msg) in enumerate(zip(ticks, timed)):
        tick += delta
        seconds += msg.time
        exact += fractions.Fraction(delta * tempo, mid.ticks_per_beat * 1000000)
        per_tick.setdefault(tick, (seconds, n + 1, exact))
        if msg.type == 'set_tempo':
            tempo = msg.tempo
    return mid, per_tick


def header(path):
    with open(path, 'rb') as f:
        head = f.read(14)
    if len(head) < 14 or head[:4] != b'MThd':
        return None, None
    return int.from_bytes(head[8:10], 'big'), int.from_bytes(head[12:14], 'big', signed=True)


def check(mtxdis, path, counts):
    fmt, division = header(path)
    if fmt == 2:
        counts['format 2 (not compared)'] += 1
        return []
    if division is None or division <= 0:
        counts['SMPTE or zero division (not compared)'] += 1
        return []
    r = L.run([mtxdis, '-s', path])
    if r.status != 0:
        counts['not listed by mtxdis (not compared)'] += 1
        return []
    try:
        mid, per_tick = mido_times(path)
    except Exception:
        counts['not read by mido (not compared)'] += 1
        return []
    problems = []
    for tick, us, end_of_track in listed_times(r.out.decode('latin-1')):
        if tick not in per_tick:
            if not end_of_track:
                problems.append('tick %d: no message of mido at this tick' % tick)
            counts['ends of track at a tick mido does not show (not compared)'] += 1
            continue
        seconds, summed, exact = per_tick[tick]
        exact_us = int(exact * 1000000 + fractions.Fraction(1, 2))
        allowance = 1e-6 + summed * 2.0 ** -52 * seconds
        if us != exact_us:
            problems.append('tick %d: printed %d us, exact %d us' % (tick, us, exact_us))
        if abs(us / 1e6 - seconds) > allowance:
            problems.append('tick %d: printed %d us, mido %.9f s' % (tick, us, seconds))
        elif abs(us / 1e6 - seconds) > 1e-6:
            counts['events beyond 1 us only by mido\'s float sum'] += 1
        else:
            counts['events within 1 us of mido'] += 1
        if len(problems) > 5:
            break
    counts['files compared'] += 1
    return problems


def many_tracks_file(path):
    """Format 1: the first track holds 3,000 tempo changes, each of 40 other
    tracks notes spread over all of them, far apart: every track's clock
    starts again at tick 0 and jumps over many segments at once."""
    import random
    import struct
    r = random.Random(18)

    varlen = smfgen.varlen

    def track(body):
        body += b'\x00\xff\x2f\x00'
        return b'MTrk' + struct.pack('>I', len(body)) + body

    tempos = b''.join(varlen(r.randrange(0, 50)) + b'\xff\x51\x03' + r.randrange(1, 1 << 24).to_bytes(3, 'big')
                      for _ in range(3000))
    notes = []
    for _ in range(40):
        body = b''
        for _ in range(r.randrange(1, 30)):
            body += varlen(r.choice([0, 1, 7, 300, 3000, 20000])) + bytes([0x90, r.randrange(128), 64])
        notes.append(track(body))
    with open(path, 'wb') as f:
        f.write(b'MThd' + struct.pack('>IHHH', 6, 1, 41, 96) + track(tempos) + b''.join(notes))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write('usage: seconds_check.py MTXDIS\n')
        return 2
    try:
        import mido  # noqa: F401
    except ImportError:
        print('skipped: mido (python3-mido) is not installed')
        return 77
    import collections
    import tempfile
    mtxdis = os.path.abspath(argv[1])
    counts = collections.Counter()
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        paths = L.corpus_files()
        for profile, n in PROFILES:
            for seed in range(n):
                data, _ = smfgen.generate(profile, seed)
                path = os.path.join(tmp, '%s-%d.mid' % (profile, seed))
                with open(path, 'wb') as f:
                    f.write(data)
                paths.append(path)
        paths.append(os.path.join(tmp, 'many-tracks.mid'))
        many_tracks_file(paths[-1])
        for path in paths:
            problems = check(mtxdis, path, counts)
            if problems:
                failed += 1
                print('FAIL %s' % os.path.basename(path))
                for p in problems[:3]:
                    print('    ' + p)
    for what, n in sorted(counts.items()):
        print('%8d %s' % (n, what))
    print('seconds: %d files, %d failed' % (len(paths), failed))
    return 1 if failed or counts['events within 1 us of mido'] == 0 else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
