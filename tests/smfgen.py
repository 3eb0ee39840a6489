#!/usr/bin/python3
"""Seeded generator of valid Standard MIDI Files with every event kind, for the
cross-check and round-trip tests; what is compared is left to those scripts.

Every profile holds the forms that the listing shows in a form of their own
often: escape packets alone and as sysex continuations, sequence numbers,
text type 8, SeqSpec and unknown metas with no data, denominators up to 2^14.

Profiles:
  canonical    bytes exactly as mtxasm writes them from their listing (a status
               byte on every channel message; a split sysex as it writes the
               listing made with -m)
  canonical-r  the same for mtxasm -r (running status)
  wild         other valid encodings (long header, padded varlens, optional
               running status, over-long fixed metas, ...) whose listing still
               compiles back to the same listing
  reader       wild plus tracks whose compiled file is closed differently (no
               end of track, events after it, a split sysex that never ends in
               F7), for reader cross-checks
A suffix "+damaged" adds channel data bytes above 127 (which mido refuses).

Usage: smfgen.py PROFILE SEED [OUT.mid]   (or --count N DIR to write many)
"""

import random
import struct
import sys

MAX_TIME = 2**31 - 1
CHANNEL_DATA = {0x8: 2, 0x9: 2, 0xA: 2, 0xB: 2, 0xC: 1, 0xD: 1, 0xE: 2}
SPECIAL_METAS = {0x00, 0x2F, 0x51, 0x54, 0x58, 0x59, 0x7F} | set(range(1, 16))
OTHER_METAS = sorted(set(range(256)) - SPECIAL_METAS)
# Features that midicsv cannot show faithfully: it needs a 6-byte header, ends
# a track at its first end-of-track event, reads fixed-layout metas without
# looking at their length and prints port and channel-prefix values alone.
MIDICSV_UNSAFE = {'long_header', 'mid_eot', 'no_eot', 'after_eot', 'pending_end',
                  'short_fixed', 'odd_port'}


def varlen(value, pad=0):
    groups = [value & 0x7F]
    value >>= 7
    while value:
        groups.append(value & 0x7F)
        value >>= 7
    groups += [0] * pad
    groups.reverse()
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


class Generator:
    def __init__(self, profile, seed):
        name = profile
        profile, _, damage = profile.partition('+')
        if profile not in ('canonical', 'canonical-r', 'wild', 'reader') or damage not in ('', 'damaged'):
            raise ValueError('unknown profile ' + name)
        self.profile = profile
        self.damaged = bool(damage)
        self.rng = random.Random('%s:%d' % (name, seed))
        self.seed = seed
        self.canonical = profile.startswith('canonical')
        self.wild = not self.canonical
        self.reader = profile == 'reader'
        # One file in three may use what midicsv misreads.
        self.unsafe_ok = self.rng.random() < 0.35
        self.features = set()

    # -- small draws
    def chance(self, p):
        return self.rng.random() < p

    def data7(self):
        r = self.rng.random()
        if r < 0.15:
            return self.rng.choice((0, 1, 63, 64, 126, 127))
        return self.rng.randrange(128)

    def text_bytes(self):
        r = self.rng.random()
        n = self.rng.choice((0, 1, 2, 5, 10, 30)) if r < 0.8 else self.rng.randrange(50, 300)
        pool = (b' "\\\x00\n\r\t\x7f\x80\xe9\xff' + bytes(range(0x20, 0x7F)))
        out = bytearray()
        for _ in range(n):
            out.append(self.rng.randrange(256) if self.chance(0.2) else self.rng.choice(pool))
        return bytes(out)

    def hex_bytes(self, lo=1, hi=40):
        n = self.rng.randrange(lo, hi + 1) if self.chance(0.9) else self.rng.randrange(100, 400)
        return bytes(self.rng.randrange(256) for _ in range(n))

    def body7(self, hi=60):
        n = self.rng.randrange(0, hi + 1) if self.chance(0.9) else self.rng.randrange(200, 700)
        return bytes(self.rng.randrange(128) for _ in range(n))

    def delta(self):
        r = self.rng.random()
        if r < 0.35:
            d = 0
        elif r < 0.8:
            d = self.rng.randrange(1, 128)
        elif r < 0.95:
            d = self.rng.randrange(128, 1 << 14)
        elif r < 0.995:
            d = self.rng.randrange(1 << 14, 1 << 21)
        else:
            d = self.rng.randrange(1 << 21, 1 << 28)  # the compiler refuses 2^28 and up
        if self.time + d > MAX_TIME:
            d = 0
        self.time += d
        return d

    # -- track writing
    def put(self, delta, body):
        pad = self.rng.randrange(1, 3) if self.wild and self.chance(0.08) else 0
        self.out += varlen(delta, pad) + body

    def channel(self):
        if self.last_channel and self.chance(0.5):
            status = self.last_channel  # runs on one status, as real files have
        else:
            status = self.rng.choice(sorted(CHANNEL_DATA)) << 4 | self.rng.randrange(16)
        nib = status >> 4
        self.last_channel = status
        data = bytes(self.data7() for _ in range(CHANNEL_DATA[nib]))
        if nib == 0xE and self.chance(0.3):
            data = self.rng.choice((b'\x00\x00', b'\x00\x40', b'\x7f\x7f'))
        if self.damaged and self.chance(0.15):
            data = self.damage(nib, data)
        # The writer's last status equals the reader's running status here;
        # a first data byte above 127 needs its status either way.
        same = self.running == status and data[0] < 0x80
        if self.profile == 'canonical-r':
            omit = same
        elif self.profile == 'canonical':
            omit = False
        else:
            omit = same and self.chance(0.5)
        self.put(self.delta(), (b'' if omit else bytes([status])) + data)
        self.running = status

    def damage(self, nib, data):
        """Data bytes above 127, as damaged files hold them. A bend's value
        (first byte + 128 x second) is rebuilt as other bytes, so canonical
        files keep theirs; above 32767 it cannot be rebuilt at all."""
        if nib == 0xE:
            if self.canonical:
                return data
            self.features.add('damaged')
            value = self.rng.randrange(16384, 32768)
            return bytes([value & 0xFF, value >> 8]) if self.chance(0.5) else bytes([0x80 | data[0], data[1]])
        out = bytearray(data)
        k = self.rng.randrange(len(out))
        out[k] = self.rng.randrange(128, 256)
        self.features.add('damaged')
        return bytes(out)

    def meta(self, meta_type, data):
        self.put(self.delta(), bytes([0xFF, meta_type]) + varlen(len(data)) + data)
        self.running = 0xFF

    def fixed_meta(self, meta_type, data):
        """A fixed-layout meta: exact, short (listed raw) or over-long."""
        r = self.rng.random()
        if r < 0.12 and self.unsafe_ok:
            # Shorter than the layout: listed raw, empty data as "Meta 0x..".
            cut = self.rng.randrange(0, len(data))
            self.features |= {'short_fixed'} if cut else {'short_fixed', 'empty_data'}
            data = data[:cut]
        elif r < 0.2 and self.wild:
            data = data + self.hex_bytes(1, 3)
        self.meta(meta_type, data)

    def some_meta(self):
        r = self.rng.randrange(13)
        rng = self.rng
        if r == 0:
            self.meta(rng.randrange(1, 16), self.text_bytes())
        elif r == 1:
            self.meta(3, self.text_bytes())  # SeqName in track 1, TrkName elsewhere
        elif r == 2:
            self.fixed_meta(0x51, bytes(rng.randrange(256) for _ in range(3)))
        elif r == 3:
            self.fixed_meta(0x54, bytes(rng.randrange(256) for _ in range(5)))
        elif r == 4:
            self.fixed_meta(0x58, self.time_sig())
        elif r == 5:
            sf = rng.randrange(-7, 8) if self.chance(0.85) else rng.randrange(-128, 128)
            if not -7 <= sf <= 7:
                self.features.add('keysig_range')
            mode = rng.randrange(2) if self.canonical or self.chance(0.8) else rng.randrange(2, 256)
            self.fixed_meta(0x59, bytes([sf & 0xFF, mode]))
        elif r == 6:
            self.meta(0x7F, self.hex_bytes())
        elif r == 7:
            t = rng.choice(OTHER_METAS)
            data = self.hex_bytes()
            if t in (0x20, 0x21):
                if self.unsafe_ok and self.chance(0.3):
                    self.features.add('odd_port')
                else:
                    data = data[:1]
            self.meta(t, data)
        elif r in (8, 11, 12):
            self.own_form()
        elif r == 9 and self.chance(0.3) and self.unsafe_ok:
            self.meta(0x2F, b'')  # an end-of-track before the last one
            self.features.add('mid_eot')
        elif r == 10 and self.chance(0.3) and self.unsafe_ok:
            self.meta(0x00, bytes([rng.randrange(256)]))  # one byte: listed raw
            self.features.add('short_fixed')
        else:
            self.meta(rng.choice((1, 5, 6)), self.text_bytes())

    def time_sig(self):
        rng = self.rng
        nn = rng.randrange(1, 13) if self.chance(0.8) else rng.randrange(256)
        r = rng.random()
        if r < 0.7:
            power = rng.randrange(0, 7)
        elif r < 0.8:
            power = rng.randrange(15, 128)
        elif r < 0.95:
            power = rng.randrange(7, 15)
            self.features.add('big_denominator')
        elif self.wild:
            power = rng.randrange(128, 256)
        else:
            power = 2
        cc = rng.choice((24, 36, 96)) if self.chance(0.6) else rng.randrange(256)
        bb = 8 if self.chance(0.6) else rng.randrange(256)
        return bytes([nn, power, cc, bb])

    def own_form(self):
        """A form the listing shows in a way of its own."""
        rng = self.rng
        r = rng.randrange(5)
        if r == 0:
            self.meta(0x00, bytes([rng.randrange(256), rng.randrange(256)]))
            self.features.add('seqnr')
        elif r == 1:
            self.meta(8, self.text_bytes())
            self.features.add('unrec')
        elif r == 2:
            t = rng.choice([0x7F, 0x60, 0x61] + ([0x21, 0x51, 0x00, 0x58] if self.unsafe_ok else []))
            if t in (0x51, 0x00, 0x58):
                self.features.add('short_fixed')
            if t == 0x21:
                self.features.add('odd_port')
            self.meta(t, b'')
            self.features.add('empty_data')
        else:
            self.escape()

    def escape(self):
        self.put(self.delta(), b'\xf7' + self.packet_bytes(end=self.chance(0.5)))
        self.running = 0xF7
        self.features.add('escape')

    def packet_bytes(self, end):
        body = self.body7(20)
        if end:
            body += b'\xf7'
        return varlen(len(body)) + body

    def sysex(self):
        if self.chance(0.4 if self.wild else 0.2):
            self.split_sysex(final=True)
            return
        body = self.body7() + b'\xf7'
        self.put(self.delta(), b'\xf0' + varlen(len(body)) + body)
        self.running = 0xF0

    def split_sysex(self, final):
        """An F0 packet without F7, continuations, and (if final) a last
        packet that ends in F7 or is empty."""
        first = self.body7(20)
        # Small deltas: the joined message takes the time of its last packet,
        # and the compiler refuses a delta of 2^28 or more.
        self.put(self.small_delta(), b'\xf0' + varlen(len(first)) + first)
        for _ in range(self.rng.randrange(0, 3)):
            mid = bytes(self.rng.randrange(128) for _ in range(self.rng.randrange(1, 10)))
            self.put(self.small_delta(), b'\xf7' + varlen(len(mid)) + mid)
        if final:
            # An empty last packet ends the message without an F7, which lists
            # as a SysEx that the reader cannot take back: reader files only.
            tail = b'' if self.reader and self.chance(0.3) else self.body7(10) + b'\xf7'
            self.put(self.small_delta(), b'\xf7' + varlen(len(tail)) + tail)
        self.running = 0xF7
        self.features.add('split_sysex')

    def small_delta(self):
        d = self.rng.randrange(0, 50) if self.time + 50 < MAX_TIME else 0
        self.time += d
        return d

    def track(self, n_events):
        self.out = bytearray()
        self.time = 0
        self.running = 0      # what the reader takes as running status
        self.last_channel = 0
        for _ in range(n_events):
            r = self.rng.random()
            if r < 0.62:
                self.channel()
            elif r < 0.9:
                self.some_meta()
            else:
                self.sysex()
        end = self.rng.random() if self.reader and self.unsafe_ok else 1.0
        if end < 0.1:
            self.features.add('no_eot')
        elif end < 0.2:
            self.split_sysex(final=False)
            self.features.add('pending_end')
        elif end < 0.3:
            self.meta(0x2F, b'')
            self.channel()
            self.features.add('after_eot')
        else:
            eot = b'' if self.canonical or self.chance(0.9) else self.hex_bytes(1, 2)
            self.meta(0x2F, eot)
        return b'MTrk' + struct.pack('>I', len(self.out)) + bytes(self.out)

    def header(self, ntracks):
        rng = self.rng
        fmt = rng.choice((0, 1, 1, 1, 2))
        r = rng.random()
        if r < 0.15:
            hi = rng.choice((0xE8, 0xE7, 0xE3, 0xE2)) if self.chance(0.7) else rng.randrange(0x80, 0x100)
            division = hi << 8 | rng.randrange(256)
            self.features.add('smpte')
        elif r < 0.2:
            division = rng.choice((0, 1, 7, 0x2000, 0x7FFF))
        else:
            division = rng.choice((96, 120, 192, 384, 480, 960))
        fields = struct.pack('>HHH', fmt, ntracks, division)
        if self.wild and self.unsafe_ok and self.chance(0.2):
            fields += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 5)))
            self.features.add('long_header')
        return b'MThd' + struct.pack('>I', len(fields)) + fields

    def file(self):
        k = self.seed % 67
        if k == 5:
            ntracks, per_track = 300, 4
        elif k == 6:
            ntracks, per_track = 0, 0
        else:
            ntracks = self.rng.choice((1, 1, 2, 3, 4, 8, 16))
            per_track = self.rng.choice((0, 5, 20, 60, 150))
        out = bytearray(self.header(ntracks))
        for _ in range(ntracks):
            out += self.track(self.rng.randrange(per_track + 1))
        return bytes(out)


def generate(profile, seed):
    """(bytes of the file, set of feature names it uses)."""
    g = Generator(profile, seed)
    data = g.file()
    return data, g.features


def main(argv):
    if len(argv) == 5 and argv[1] == '--count':
        import os
        profile, count, folder = argv[2], int(argv[3]), argv[4]
        os.makedirs(folder, exist_ok=True)
        for seed in range(count):
            data, _ = generate(profile, seed)
            with open(os.path.join(folder, '%s-%04d.mid' % (profile, seed)), 'wb') as f:
                f.write(data)
        return 0
    if len(argv) not in (3, 4):
        sys.stderr.write(__doc__)
        return 2
    data, features = generate(argv[1], int(argv[2]))
    if len(argv) == 4:
        with open(argv[3], 'wb') as f:
            f.write(data)
    else:
        sys.stdout.buffer.write(data)
    sys.stderr.write('features: %s\n' % ' '.join(sorted(features)))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
