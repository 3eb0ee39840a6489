"""Shared helpers of the script tests: a parser of mtxdis listings (ticks or
measure:beat:tick prefixes, short or long forms, folded data), the decoding of
raw SMF events into the same event tuples, and a child-process runner.
Which files to check and what to compare is left to the scripts that import it.
"""

import os
import re
import subprocess

# Event tuples shared by every source (listing, midicsv, mido):
#   ('On'|'Off'|'PoPr', ch, key, value)   ch 0-15
#   ('Par', ch, controller, value)  ('PrCh', ch, program)  ('ChPr', ch, value)
#   ('Pb', ch, value 0-16383)
#   ('SysEx', bytes incl. F0)  ('Arb', packet bytes after the F7)
#   ('SeqNr', n)  ('Text', word, bytes)  ('EOT',)  ('Tempo', t)
#   ('SMPTE', h, m, s, f, ff)  ('TimeSig', nn, d, cc, bb)  ('KeySig', sf, mode)
#   ('SeqSpec', bytes)  ('Meta', type, bytes)
# A track is a list of (absolute time, tuple); a file is
# {'header': (format, ntracks, division), 'tracks': [track, ...]}.

TEXT_WORDS = {1: 'Text', 2: 'Copyright', 3: 'TrkName', 4: 'InstrName',
              5: 'Lyric', 6: 'Marker', 7: 'Cue', 8: 'Unrec'}
WORD_TYPES = {w: t for t, w in TEXT_WORDS.items()}
WORD_TYPES['SeqName'] = 3

# Data bytes these meta types need before the lister decodes them; shorter
# events are listed raw, as "Meta 0x..".
FIXED_LAYOUTS = {0x00: 2, 0x51: 3, 0x54: 5, 0x58: 4, 0x59: 2}

CHANNEL_KINDS = {0x80: 'Off', 0x90: 'On', 0xA0: 'PoPr', 0xB0: 'Par',
                 0xC0: 'PrCh', 0xD0: 'ChPr', 0xE0: 'Pb'}


def s8(b):
    return b - 256 if b >= 128 else b


def text_word(meta_type, track_no):
    """The word mtxdis prints for a text event (track_no counts from 1)."""
    if meta_type == 3 and track_no == 1:
        return 'SeqName'
    return TEXT_WORDS.get(meta_type, '0x%02x' % meta_type)


def channel_event(status, d1, d2):
    kind = CHANNEL_KINDS[status & 0xF0]
    ch = status & 0x0F
    if kind == 'Pb':
        return (kind, ch, d1 + 128 * d2)
    if kind in ('PrCh', 'ChPr'):
        return (kind, ch, d1)
    return (kind, ch, d1, d2)


def meta_event(meta_type, data, track_no):
    """A meta event as mtxdis reports it, from its type and raw data."""
    data = bytes(data)
    need = FIXED_LAYOUTS.get(meta_type)
    if need is not None and len(data) < need:
        return ('Meta', meta_type, data)
    if meta_type == 0x00:
        return ('SeqNr', data[0] * 256 + data[1])
    if 1 <= meta_type <= 15:
        return ('Text', text_word(meta_type, track_no), data)
    if meta_type == 0x2F:
        return ('EOT',)
    if meta_type == 0x51:
        return ('Tempo', data[0] << 16 | data[1] << 8 | data[2])
    if meta_type == 0x54:
        return ('SMPTE',) + tuple(s8(b) for b in data[:5])
    if meta_type == 0x58:
        power = data[1]
        if 15 <= power <= 127:  # no 16-bit denominator: its four bytes raw
            return ('Meta', 0x58, data[:4])
        d = 1 if power >= 128 else 1 << power
        return ('TimeSig', s8(data[0]), d, s8(data[2]), s8(data[3]))
    if meta_type == 0x59:
        return ('KeySig', s8(data[0]), 'minor' if data[1] else 'major')
    if meta_type == 0x7F:
        return ('SeqSpec', data)
    return ('Meta', meta_type, data)


class Packets:
    """Joins sysex packets the way the reader does with merging on: an F0
    packet that does not end in F7 waits for F7 continuations; one still
    waiting at the next other event or at the track end is reported as is."""

    def __init__(self, merge):
        self.merge = merge
        self.pending = None  # (time, bytearray)

    def f0(self, out, time, payload):
        self.flush(out)
        msg = bytearray(b'\xf0') + payload
        last = payload[-1] if payload else 0xF0
        if last == 0xF7 or not self.merge:
            out.append((time, ('SysEx', bytes(msg))))
        else:
            self.pending = (time, msg)

    def f7(self, out, time, payload):
        if self.pending is None:
            out.append((time, ('Arb', bytes(payload))))
            return
        msg = self.pending[1] + payload
        last = payload[-1] if payload else 0xF7
        if last == 0xF7:
            out.append((time, ('SysEx', bytes(msg))))
            self.pending = None
        else:
            self.pending = (time, msg)

    def flush(self, out):
        if self.pending is not None:
            out.append((self.pending[0], ('SysEx', bytes(self.pending[1]))))
            self.pending = None


# ---------------------------------------------------------------- listing

NOTE_STEPS = {'c': 0, 'c#': 1, 'd': 2, 'd#': 3, 'e': 4, 'f': 5, 'f#': 6,
              'g': 7, 'g#': 8, 'a': 9, 'a#': 10, 'b': 11}

# keyword -> (kind, labels of its values): short and long forms.
CHANNEL_FORMS = {
    'On': ('On', [('n=', 'note=', ), ('v=', 'vol=')]),
    'Off': ('Off', [('n=', 'note='), ('v=', 'vol=')]),
    'PoPr': ('PoPr', [('n=',), ('v=',)]),
    'PolyPr': ('PoPr', [('note=',), ('val=',)]),
    'Par': ('Par', [('c=',), ('v=',)]),
    'Param': ('Par', [('con=',), ('val=',)]),
    'Pb': ('Pb', [('v=', 'val=')]),
    'PrCh': ('PrCh', [('p=',)]),
    'ProgCh': ('PrCh', [('prog=',)]),
    'ChPr': ('ChPr', [('v=',)]),
    'ChanPr': ('ChPr', [('val=',)]),
}

INT = r'-?\d+'
HEX_RUN = re.compile(r'(?:(?: |\\\n\t)[0-9a-f]{2})*')
STRING_BODY = re.compile(r' "((?:[ !#-\[\]-~]|\\[0nr"\\ ]|\\x[0-9a-f]{2}|\\\n\t)*)"')
PREFIX = re.compile(r'(-?\d+)(?::(-?\d+):(-?\d+))? ')


class ListingError(Exception):
    pass


def logical_lines(text):
    """Physical lines joined at folds: a line that ends in an odd number of
    backslashes goes on with the next one (the line end is kept)."""
    lines = text.split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    else:
        raise ListingError('listing does not end with a line end')
    out, cur = [], None
    for ln in lines:
        cur = ln if cur is None else cur + '\n' + ln
        trailing = len(cur) - len(cur.rstrip('\\'))
        if trailing % 2 == 0:
            out.append(cur)
            cur = None
    if cur is not None:
        raise ListingError('listing ends inside a fold')
    return out


def decode_hex(run):
    return bytes(int(x, 16) for x in re.findall(r'[0-9a-f]{2}', run))


def decode_string(body):
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != '\\':
            out.append(ord(c))
            i += 1
            continue
        n = body[i + 1]
        if n == '\n':
            i += 3  # backslash, line end, tab of a fold
        elif n == 'x':
            out.append(int(body[i + 2:i + 4], 16))
            i += 4
        else:
            out.append({'0': 0, 'n': 10, 'r': 13}.get(n, ord(n)))
            i += 2
    return bytes(out)


def note_value(text):
    m = re.fullmatch(r'([a-g]#?)(\d+)', text)
    if m:
        return NOTE_STEPS[m.group(1)] + 12 * int(m.group(2))
    if re.fullmatch(r'\d+', text):
        return int(text)
    raise ListingError('bad note %r' % text)


def parse_body(body):
    """One event statement as printed (after the time prefix) -> tuple."""
    word = re.match(r'[A-Za-z]*', body).group(0)
    rest = body[len(word) + 1:]
    form = CHANNEL_FORMS.get(word)
    if form is not None:
        kind, labels = form
        m = re.fullmatch(r'ch=(\d+)' + ''.join(
            r' (%s)(\S+)' % '|'.join(re.escape(a) for a in alts) for alts in labels), rest)
        if not m:
            raise ListingError('bad channel line %r' % body)
        vals = [int(m.group(1)) - 1]
        for k in range(len(labels)):
            v = m.group(3 + 2 * k)
            vals.append(note_value(v) if m.group(2 + 2 * k) in ('n=', 'note=') else int(v))
        return (kind,) + tuple(vals)
    for kw, kind in (('SysEx', 'SysEx'), ('Arb', 'Arb'), ('SeqSpec', 'SeqSpec')):
        if word == kw:
            tail = body[len(kw):]
            if not HEX_RUN.fullmatch(tail):
                raise ListingError('bad hex data %r' % body)
            data = decode_hex(tail)
            if kind == 'Arb':
                # The line carries the F7 that opens the packet in the file.
                if data[:1] != b'\xf7':
                    raise ListingError('Arb line without its F7 %r' % body)
                data = data[1:]
            return (kind, data)
    if word == 'Meta':
        m = re.match(r'Meta (\w+)', body)
        if not m:
            raise ListingError('bad meta %r' % body)
        name, tail = m.group(1), body[m.end():]
        if name == 'TrkEnd' and tail == '':
            return ('EOT',)
        sm = STRING_BODY.fullmatch(tail)
        if sm and (name in WORD_TYPES or re.fullmatch(r'0x0[1-9a-f]', name)):
            return ('Text', name, decode_string(sm.group(1)))
        if re.fullmatch(r'0x[0-9a-f]{2}', name) and HEX_RUN.fullmatch(tail):
            return ('Meta', int(name, 16), decode_hex(tail))
        raise ListingError('bad meta %r' % body)
    fixed = [
        (r'SeqNr (\d+)', 'SeqNr'), (r'Tempo (\d+)', 'Tempo'),
        (r'TimeSig (%s)/(\d+) (%s) (%s)' % (INT, INT, INT), 'TimeSig'),
        (r'SMPTE (%s) (%s) (%s) (%s) (%s)' % ((INT,) * 5), 'SMPTE'),
    ]
    for pattern, kind in fixed:
        m = re.fullmatch(pattern, body)
        if m:
            return (kind,) + tuple(int(g) for g in m.groups())
    m = re.fullmatch(r'KeySig (%s) (major|minor)' % INT, body)
    if m:
        return ('KeySig', int(m.group(1)), m.group(2))
    raise ListingError('unknown line %r' % body)


def parse_listing(text, prefix_ok=False):
    """A whole listing -> {'header', 'tracks', 'lines'}; every event carries
    its time (ticks, or the (measure, beat, tick) triple) and the number of
    its first physical line. With prefix_ok a listing cut short is accepted."""
    header, tracks, track, lineno = None, [], None, 1
    for ln in logical_lines(text):
        first = lineno
        lineno += ln.count('\n') + 1
        if header is None:
            m = re.fullmatch(r'MFile (\d+) (\d+) (%s)(?: (\d+))?' % INT, ln)
            if not m:
                raise ListingError('bad header %r' % ln)
            f, n, d, sub = m.groups()
            div = int(d) if sub is None else ((int(d) & 0xFF) << 8 | int(sub))
            header = (int(f), int(n), div)
            continue
        if ln == 'MTrk':
            if track is not None:
                raise ListingError('MTrk inside a track')
            track = []
            continue
        if ln == 'TrkEnd':
            if track is None:
                raise ListingError('TrkEnd outside a track')
            tracks.append(track)
            track = None
            continue
        if track is None:
            raise ListingError('event outside a track: %r' % ln)
        m = PREFIX.match(ln)
        if not m:
            raise ListingError('no time prefix: %r' % ln)
        t = int(m.group(1)) if m.group(2) is None else tuple(int(g) for g in m.groups())
        track.append((t, parse_body(ln[m.end():]), first))
    if track is not None:
        if not prefix_ok:
            raise ListingError('listing ends inside a track')
        tracks.append(track)
    return {'header': header, 'tracks': tracks}


def not_carried(listing, merging=True):
    """Why a listing of a readable file (ticks prefixes) cannot compile back
    to the same listing, or None. Every listed form compiles back; what the
    text cannot carry is some structure of the file: a track count other
    than the header's (the writer writes the announced tracks), a track that
    does not end with an end of track (the writer closes it), a merged SysEx
    without its final F7 (compiled as one packet, which a merging reader
    expects to be continued), times that go back or jump by 2^28 ticks or
    more (from wrapped or over-long delta times), and a bend above 32767
    (second data byte 0xFF, first 0x80 or more: value div 128 is no byte)."""
    if len(listing['tracks']) != listing['header'][1]:
        return 'track count'
    for tr in listing['tracks']:
        if not tr or tr[-1][1] != ('EOT',):
            return 'no closing end of track'
        previous = 0
        for t, ev, _ in tr:
            if merging and ev[0] == 'SysEx' and ev[1][-1:] != b'\xf7':
                return 'sysex without its final F7'
            if ev[0] == 'Pb' and ev[2] > 32767:
                return 'bend above 32767'
            if not 0 <= t - previous < 2**28:
                return 'time'
            previous = t
    return None


def strip_lines(listing):
    """Drops the line numbers: tracks of (time, event)."""
    return [[(t, e) for t, e, _ in tr] for tr in listing['tracks']]


# ---------------------------------------------------------------- models

def wrap32(v):
    return (v + 2**31) % 2**32 - 2**31


def wrap16(v):
    return (v + 2**15) % 2**16 - 2**15


def tdiv(a, b):
    """Signed division truncating toward zero, and its remainder."""
    q = abs(a) // abs(b)
    q = q if (a < 0) == (b < 0) else -q
    return q, a - q * b


class Meter:
    """Measure:beat:tick arithmetic of the listing, in 16 and 32 bits; an
    update that would leave a zero divisor is skipped whole."""

    def __init__(self, division):
        self.division = wrap16(division)
        self.tpb, self.bpm, self.base, self.time = 96, 4, 0, 0

    def split(self, t):
        beats, tick = tdiv(wrap32(t - self.time), self.tpb)
        measures, beat = tdiv(beats, self.bpm)
        return (wrap32(measures + self.base), beat, tick)

    def update(self, t, nn, d):
        if d == 0:
            return
        tpb = wrap16(tdiv(wrap16(self.division * 4), d)[0])
        if tpb == 0 or nn == 0 or wrap16(tpb * nn) == 0:
            return
        measures = tdiv(wrap32(t - self.time), wrap16(self.tpb * self.bpm))[0]
        self.base = wrap16(self.base + wrap16(measures))
        self.time, self.bpm, self.tpb = t, wrap16(nn), tpb


def render_hex(data, width):
    """The data part of a hex-data line, folded at `width` (0: never)."""
    out, col = [], 25
    for b in data:
        if width and col >= width:
            out.append('\\\n\t%02x' % b)
            col = 14
        else:
            out.append(' %02x' % b)
            col += 3
    return ''.join(out)


def render_string(data, width):
    """A quoted string as the listing prints it, folded at `width`."""
    out, col = ['"'], 25
    for b in data:
        if width and col >= width:
            out.append('\\\n\t')
            col = 13
            if b == 0x20:
                out.append('\\')
                col = 14
        if b in (0, 10, 13):
            out.append({0: '\\0', 10: '\\n', 13: '\\r'}[b])
            col += 2
        elif b in (0x22, 0x5C):
            out.append('\\' + chr(b))
            col += 2
        elif 0x20 <= b <= 0x7E:
            out.append(chr(b))
            col += 1
        else:
            out.append('\\x%02x' % b)
            col += 4
    return ''.join(out) + '"'


# ---------------------------------------------------------------- processes

class Run:
    def __init__(self, out, err, status):
        self.out, self.err, self.status = out, err, status


def run(cmd, stdin=b'', timeout=60):
    """Runs a command; a hang shows as status 'timeout'."""
    try:
        p = subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return Run(b'', b'', 'timeout')
    status = p.returncode if p.returncode >= 0 else 128 - p.returncode
    return Run(p.stdout, p.stderr, status)


def corpus_dir():
    """The shared folder of sample files, or None where it is absent."""
    here = os.path.dirname(os.path.abspath(__file__))
    d = os.path.normpath(os.path.join(here, '..', '..', 'shared', 'corpus'))
    return d if os.path.isdir(d) else None


def corpus_files():
    d = corpus_dir()
    if d is None:
        return []
    return sorted(os.path.join(d, f) for f in os.listdir(d) if f.endswith('.mid'))


def workers():
    return max(2, min(16, os.cpu_count() or 2))
