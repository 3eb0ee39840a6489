#!/usr/bin/python3
"""Independent cross-check of mtxdis and mtxasm against two other MIDI file
readers, Debian's midicsv and Python's mido, on the sample corpus and on
generated files. Usage: crosscheck.py MTXDIS MTXASM  (exit 77: a tool is missing).

For each file: the events mtxdis lists (track by track: time, kind, channel,
data, meta type and data) must equal what midicsv and mido read from it, and
the file mtxasm compiles from the listing must hold the same events as the
original, as both readers see it: every listed form compiles back. The only
differences allowed are the ones below, where this system defines things its
own way.
"""

import collections
import concurrent.futures
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listing as L  # noqa: E402
import smfgen  # noqa: E402

# Where the listing differs from a plain event dump, and why.
DIFFERENCES = {
    'merged sysex': 'an F0 packet without a final F7 and the F7 packets that '
                    'continue it are listed as one SysEx at the time of the last '
                    'packet (not with -m); a continuation still open at the end '
                    'of its track is listed with the bytes gathered so far; such a '
                    'SysEx without its final F7 compiles to one packet, which a reader '
                    'that joins packets continues with the Arb packets after it',
    'mido sysex': 'mido keeps neither the F0/F7 status of a packet nor a final '
                  'F7 (nor a first F0 data byte): packets are compared as mido '
                  'shows them',
}

# Features that midicsv misreads even in the compiled file (see
# smfgen.MIDICSV_UNSAFE): the writer supplies the header and the last
# end-of-track, but keeps earlier ones and short or odd meta data.
COMPILED_UNSAFE = {'mid_eot', 'after_eot', 'short_fixed', 'odd_port'}

PROFILES = (('reader', 140), ('wild', 70), ('canonical', 60), ('canonical-r', 50))

# ---------------------------------------------------------------- mido


class RawMeta:
    """A meta event as bytes: mido's decoders reject values that real files
    hold (short tempos, keys of 9 sharps); the raw bytes are decoded below."""
    is_meta = True
    type = 'raw_meta'

    def __init__(self, meta_type, data, time):
        self.meta_type, self.data, self.time = meta_type, bytes(data), time


def mido_read(path):
    import mido
    from mido.midifiles import midifiles
    midifiles.build_meta_message = lambda t, data, delta=0: RawMeta(t, data, delta)
    mid = mido.MidiFile(path)
    tracks = []
    for no, tr in enumerate(mid.tracks, 1):
        t, out = 0, []
        for msg in tr:
            t += msg.time
            if isinstance(msg, RawMeta):
                out.append((t, L.meta_event(msg.meta_type, msg.data, no)))
            elif msg.type == 'sysex':
                out.append((t, ('SysPayload', bytes(msg.data))))
            else:
                b = msg.bytes()
                out.append((t, L.channel_event(b[0], b[1], b[2] if len(b) > 2 else 0)))
        tracks.append(out)
    return {'header': (mid.type, len(mid.tracks), mid.ticks_per_beat & 0xFFFF),
            'tracks': tracks}


def mido_view(tracks):
    """Events as mido shows them: a packet's bytes after its status, without
    a first F0 or a last F7."""
    def view(ev):
        if ev[0] not in ('SysEx', 'Arb'):
            return ev
        data = ev[1][1:] if ev[0] == 'SysEx' else ev[1]
        if data[:1] == b'\xf0':
            data = data[1:]
        if data[-1:] == b'\xf7':
            data = data[:-1]
        return ('SysPayload', data)
    return [[(t, view(e)) for t, e in tr] for tr in tracks]

# ---------------------------------------------------------------- midicsv


def csv_fields(line):
    """Splits one midicsv record; a quoted string stays one field (bytes)."""
    out, i, n = [], 0, len(line)
    while i < n:
        if line[i] == '"':
            i += 1
            s = bytearray()
            while True:
                c = line[i]
                if c == '"':
                    if i + 1 < n and line[i + 1] == '"':
                        s.append(0x22)
                        i += 2
                        continue
                    i += 1
                    break
                if c == '\\':
                    if line[i + 1] == '\\':
                        s.append(0x5C)
                        i += 2
                    else:
                        s.append(int(line[i + 1:i + 4], 8))
                        i += 4
                    continue
                s.append(ord(c))
                i += 1
            out.append(bytes(s))
        else:
            j = line.find(',', i)
            j = n if j < 0 else j
            out.append(line[i:j].strip())
            i = j
        if i < n:
            assert line[i] == ',', line
            i += 1
            while i < n and line[i] == ' ':
                i += 1
    return out


CSV_TEXTS = {'Text_t': 1, 'Copyright_t': 2, 'Title_t': 3, 'Instrument_name_t': 4,
             'Lyric_t': 5, 'Marker_t': 6, 'Cue_point_t': 7}
CSV_CHANNEL = {'Note_off_c': 0x80, 'Note_on_c': 0x90, 'Poly_aftertouch_c': 0xA0,
               'Control_c': 0xB0, 'Program_c': 0xC0, 'Channel_aftertouch_c': 0xD0}


def csv_meta(kind, a):
    """A midicsv meta record -> (type, raw data)."""
    if kind in CSV_TEXTS:
        return CSV_TEXTS[kind], a[0]
    if kind == 'Key_signature':
        return 0x59, bytes([int(a[0]) & 0xFF, 1 if a[1] == b'minor' else 0])
    ints = [int(x) for x in a]
    if kind == 'Sequence_number':
        return 0x00, bytes([ints[0] >> 8, ints[0] & 0xFF])
    if kind == 'Channel_prefix':
        return 0x20, bytes(ints[:1])
    if kind == 'MIDI_port':
        return 0x21, bytes(ints[:1])
    if kind == 'Tempo':
        return 0x51, ints[0].to_bytes(3, 'big')
    if kind == 'SMPTE_offset':
        return 0x54, bytes(ints)
    if kind == 'Time_signature':
        return 0x58, bytes(ints)
    if kind == 'Sequencer_specific':
        return 0x7F, bytes(ints[1:])
    if kind == 'Unknown_meta_event':
        return ints[0], bytes(ints[2:])
    raise ValueError('unknown midicsv record ' + kind)


def midicsv_read(path, merge):
    r = L.run(['midicsv', path])
    if r.status != 0 or r.err:
        raise RuntimeError('midicsv failed on %s: %r' % (path, r.err))
    header, tracks, cur, packets = None, [], None, None
    for line in r.out.decode('latin-1').splitlines():
        f = csv_fields(line)
        no, t, kind, a = int(f[0]), int(f[1]), f[2], f[3:]
        if kind == 'Header':
            fmt, n, div = (int(x) for x in a)
            header = (fmt, n, div & 0xFFFF)
        elif kind == 'Start_track':
            cur, packets = [], L.Packets(merge)
        elif kind == 'End_track':
            packets.flush(cur)
            cur.append((t, ('EOT',)))
            tracks.append(cur)
            cur = None
        elif kind == 'End_of_file':
            pass
        elif kind == 'System_exclusive':
            packets.f0(cur, t, bytes(int(x) for x in a[1:]))
        elif kind == 'System_exclusive_packet':
            packets.f7(cur, t, bytes(int(x) for x in a[1:]))
        else:
            packets.flush(cur)
            if kind == 'Pitch_bend_c':
                cur.append((t, ('Pb', int(a[0]), int(a[1]))))
            elif kind in CSV_CHANNEL:
                v = [int(x) for x in a]
                cur.append((t, L.channel_event(CSV_CHANNEL[kind] | v[0], v[1],
                                               v[2] if len(v) > 2 else 0)))
            else:
                mt, data = csv_meta(kind, a)
                cur.append((t, L.meta_event(mt, data, no)))
    return {'header': header, 'tracks': tracks}

# ---------------------------------------------------------------- compiling


def compile_plan(text):
    """The diagnostics mtxasm must print for a listing, and the events the
    compiled file must hold: the listed ones, each track closed by an end of
    track."""
    parsed = L.parse_listing(text)
    diags, tracks = [], []
    for tr in parsed['tracks']:
        cur = []
        for t, ev, line in tr:
            # Listed as the file holds it, reported with its line, and written the same.
            if ev[0] == 'KeySig' and not -7 <= ev[1] <= 7:
                diags.append('Error: Key Sig must be between -7 and 7 at line %d\n' % line)
            cur.append((t, ev))
        if not cur or cur[-1][1] != ('EOT',):
            cur.append((cur[-1][0] if cur else 0, ('EOT',)))
        tracks.append(cur)
    return ''.join(diags), {'header': parsed['header'], 'tracks': tracks}


def remerged(listing):
    """The events a reader that joins sysex packets sees in the compiled
    file: each SysEx and Arb line is one packet there, so a SysEx without its
    final F7 (merged from packets whose last one is empty, or still open at
    its track's end) takes the Arb packets after it as its continuation."""
    tracks = []
    for tr in listing['tracks']:
        out, packets = [], L.Packets(True)
        for t, ev in tr:
            if ev[0] == 'SysEx':
                packets.f0(out, t, ev[1][1:])
            elif ev[0] == 'Arb':
                packets.f7(out, t, ev[1])
            else:
                packets.flush(out)
                out.append((t, ev))
        packets.flush(out)
        tracks.append(out)
    return {'header': listing['header'], 'tracks': tracks}

# ---------------------------------------------------------------- variants

FOLD_WIDTHS = ['-f', '-f30', '-f1', '-f-2', '-f26', '-f27', '-f100']


def data_text(ev, width):
    """The printed data part of an event line, or None for other events."""
    if ev[0] == 'Text':
        return ' ' + L.render_string(ev[2], width)
    if ev[0] in ('SysEx', 'SeqSpec'):
        return L.render_hex(ev[1], width)
    if ev[0] == 'Arb':
        return L.render_hex(b'\xf7' + ev[1], width)
    if ev[0] == 'Meta':
        return L.render_hex(ev[2], width)
    return None


def check_variants(mtxdis, path, text, lst, problems, name):
    """Measure:beat:tick prefixes against a model of the meter, folded data
    against a model of the column rule, and the -n -v forms."""
    plain = L.strip_lines(lst)
    text_b = listed(mtxdis, path, ['-b'], problems, name)
    if text_b is not None:
        got = L.parse_listing(text_b)
        meter = L.Meter(lst['header'][2])
        smpte = lst['header'][2] & 0x8000
        for no, (tr, tr_b) in enumerate(zip(plain, got['tracks']), 1):
            for k, ((t, ev), (tb, evb, line)) in enumerate(zip(tr, tr_b)):
                want = t if smpte else meter.split(t)
                if (tb, evb) != (want, ev):
                    problems.append('%s -b: track %d event %d (line %d): %r %r, expected %r'
                                    % (name, no, k + 1, line, tb, evb, want))
                    return
                if ev[0] == 'TimeSig':
                    meter.update(t, ev[1], ev[2])
    text_nv = listed(mtxdis, path, ['-n', '-v'], problems, name)
    if text_nv is not None and L.strip_lines(L.parse_listing(text_nv)) != plain:
        problems.append('%s -n -v: events differ from the plain listing' % name)
    flag = FOLD_WIDTHS[sum(map(ord, name)) % len(FOLD_WIDTHS)]
    width = int(flag[2:]) if flag[2:] else 80
    text_f = listed(mtxdis, path, [flag], problems, name)
    if text_f is None:
        return
    lines, lines_f = L.logical_lines(text), L.logical_lines(text_f)
    if len(lines) != len(lines_f):
        problems.append('%s %s: %d statements, expected %d' % (name, flag, len(lines_f), len(lines)))
        return
    for k, (ln, lf) in enumerate(zip(lines, lines_f), 1):
        m = L.PREFIX.match(ln)
        ev = L.parse_body(ln[m.end():]) if m and ln not in ('MTrk', 'TrkEnd') else None
        unfolded = data_text(ev, 0) if ev else None
        if unfolded is None:
            want = ln
        elif not ln.endswith(unfolded):
            problems.append('%s: statement %d: data printed as %r, expected %r'
                            % (name, k, ln[-len(unfolded):][:80], unfolded[:80]))
            return
        else:
            want = ln[:len(ln) - len(unfolded)] + data_text(ev, width)
        if lf != want:
            problems.append('%s %s: statement %d is %r, expected %r' % (name, flag, k, lf[:160], want[:160]))
            return


# ---------------------------------------------------------------- one file


def compare(what, got, want, problems):
    if got['header'] != want['header']:
        problems.append('%s: header %r, expected %r' % (what, got['header'], want['header']))
    if len(got['tracks']) != len(want['tracks']):
        problems.append('%s: %d tracks, expected %d' % (what, len(got['tracks']), len(want['tracks'])))
    for no, (a, b) in enumerate(zip(got['tracks'], want['tracks']), 1):
        if a == b:
            continue
        for k, (x, y) in enumerate(zip(a, b)):
            if x != y:
                problems.append('%s: track %d event %d: %r, expected %r' % (what, no, k + 1, x, y))
                break
        else:
            problems.append('%s: track %d has %d events, expected %d' % (what, no, len(a), len(b)))


def listed(mtxdis, path, flags, problems, what):
    r = L.run([mtxdis] + flags + [path])
    if r.status != 0 or r.err:
        problems.append('%s: mtxdis %s status %s, stderr %r' % (what, ' '.join(flags), r.status, r.err))
        return None
    return r.out.decode('latin-1')


def check_file(job):
    try:
        return check_one(*job)
    except Exception:  # a reader that fails is a finding, not a crash of the check
        import traceback
        return os.path.basename(job[2]), [traceback.format_exc()], False, collections.Counter()


def check_one(mtxdis, mtxasm, path, features):
    use_csv = not features & smfgen.MIDICSV_UNSAFE
    problems = []
    name = os.path.basename(path)
    text = listed(mtxdis, path, [], problems, name)
    text_m = listed(mtxdis, path, ['-m'], problems, name)
    if text is None or text_m is None:
        return name, problems, False, collections.Counter()
    try:
        lst = L.parse_listing(text)
        lst_m = L.parse_listing(text_m)
    except L.ListingError as e:
        return name, ['%s: listing does not parse: %s' % (name, e)], False, collections.Counter()
    check_variants(mtxdis, path, text, lst, problems, name)
    merged = {'header': lst['header'], 'tracks': L.strip_lines(lst)}
    packets = {'header': lst_m['header'], 'tracks': L.strip_lines(lst_m)}
    compare(name + ' vs mido', {'header': packets['header'],
                                'tracks': mido_view(packets['tracks'])}, mido_read(path), problems)
    if use_csv:
        compare(name + ' vs midicsv', merged, midicsv_read(path, True), problems)
        compare(name + ' -m vs midicsv', packets, midicsv_read(path, False), problems)

    # Compile the listing back and read the result with both readers.
    diags, want = compile_plan(text)
    seen = collections.Counter()  # DIFFERENCES keys met
    if merged['tracks'] != packets['tracks']:
        seen['merged sysex'] += 1
    if any(e[0] in ('SysEx', 'Arb') for tr in packets['tracks'] for _, e in tr):
        seen['mido sysex'] += 1
    tmp = tempfile.mkdtemp(prefix='crosscheck.')
    try:
        src, out, out_r = (os.path.join(tmp, n) for n in ('a.txt', 'g.mid', 'gr.mid'))
        with open(src, 'w', encoding='latin-1', newline='') as f:
            f.write(text)
        r = L.run([mtxasm, src, out])
        if r.status != (1 if diags else 0) or r.err.decode('latin-1') != diags:
            problems.append('%s: mtxasm status %s, stderr %r, expected %r'
                            % (name, r.status, r.err, diags))
        r_r = L.run([mtxasm, '-r', src, out_r])
        if r_r.status != r.status or r_r.err != r.err:
            problems.append('%s: mtxasm -r differs from mtxasm' % name)
        compare(name + ' compiled vs mido', mido_read(out),
                {'header': want['header'], 'tracks': mido_view(want['tracks'])}, problems)
        if not features & COMPILED_UNSAFE:
            compare(name + ' compiled vs midicsv', midicsv_read(out, True), remerged(want), problems)
        a, b = L.run([mtxdis, out]), L.run([mtxdis, out_r])
        if (a.out, a.err, a.status) != (b.out, b.err, b.status):
            problems.append('%s: listings of the files compiled with and without -r differ' % name)
    finally:
        shutil.rmtree(tmp)
    return name, problems, use_csv, seen


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: crosscheck.py MTXDIS MTXASM\n')
        return 2
    try:
        import mido  # noqa: F401
    except ImportError:
        print('SKIP: python3-mido is not installed')
        return 77
    if shutil.which('midicsv') is None:
        print('SKIP: midicsv is not installed')
        return 77
    mtxdis, mtxasm = (os.path.abspath(p) for p in argv[1:])
    tmp = tempfile.mkdtemp(prefix='crosscheck-gen.')
    jobs = []
    try:
        if not L.corpus_files():
            print('corpus absent: only generated files are checked')
        for path in L.corpus_files():
            jobs.append((mtxdis, mtxasm, path, set()))
        for profile, count in PROFILES:
            for seed in range(count):
                data, features = smfgen.generate(profile, seed)
                path = os.path.join(tmp, '%s-%d.mid' % (profile, seed))
                with open(path, 'wb') as f:
                    f.write(data)
                jobs.append((mtxdis, mtxasm, path, features))
        failures, both, seen = 0, 0, collections.Counter()
        with concurrent.futures.ProcessPoolExecutor(L.workers()) as pool:
            for name, problems, csv_used, met in pool.map(check_file, jobs, chunksize=4):
                both += bool(csv_used)
                seen.update(met)
                if problems:
                    failures += 1
                    for p in problems[:5]:
                        print('FAIL', p)
        for key, why in DIFFERENCES.items():
            print('allowed (%d times): %s: %s' % (seen[key], key, why))
        generated = len(jobs) - len(L.corpus_files())
        print('crosscheck: %d files (%d corpus, %d generated), %d read by both readers, %d failed'
              % (len(jobs), len(L.corpus_files()), generated, both, failures))
        if both - len(L.corpus_files()) < 200:
            print('FAIL: fewer than 200 generated files were compared with both readers')
            return 1
        return 1 if failures else 0
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
