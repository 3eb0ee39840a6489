#!/usr/bin/python3
"""Hostile input: truncated and corrupted MIDI files for mtxdis, damaged
listings for mtxasm. Neither may crash or hang; each ends with one of its own
diagnostics and statuses, and mtxdis prints nothing before an error that a
whole file would not have printed. A corrupted file that still lists compiles
back to the same listing (data bytes above 127 give range messages and are
written as they are) wherever the text can carry its structure. Usage: hostile.py MTXDIS MTXASM [SCALE]
(SCALE multiplies the number of cases; sanitizer builds want less). The
corpus part is skipped where the sample folder is absent.
"""

import concurrent.futures
import os
import random
import re
import shutil
import struct
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listing as L  # noqa: E402
import smfgen  # noqa: E402

# ---------------------------------------------------------------- mtxdis

READER_TEXTS = ['expecting MThd', 'expecting MTrk', 'premature EOF',
                'unexpected running status',
                "didn't find expected continuation of a sysex", 'malloc error!',
                'Garbage at end']
LISTER_STDERR = re.compile(
    r"(?:Error: (?:%s|unexpected byte: 0x[0-9a-f]{2})\n|Can't deal with format \d+ files\n)\Z"
    % '|'.join(re.escape(t) for t in READER_TEXTS))

FLAG_SETS = [[], [], ['-m'], ['-b'], ['-n', '-v'], ['-f'], ['-f30'], ['-bmnv', '-f1']]


def chunk_bounds(data):
    """(start, end, kind) of each chunk that the bytes frame."""
    out, pos = [], 0
    while pos + 8 <= len(data):
        size = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        out.append((pos, pos + 8 + size, data[pos:pos + 4]))
        pos += 8 + size
    return out


def truncation_expect(data, cut):
    """(status, stderr) of listing the first `cut` bytes of a valid file."""
    fmt, ntracks = struct.unpack('>HH', data[8:12])
    bounds = chunk_bounds(data)
    cut_short = (1, b'Error: premature EOF\n')
    for k, (start, end, _) in enumerate(bounds):
        if start <= cut < start + 4:
            # The input ends at or inside a chunk id: the normal end only
            # once the header and every announced track have been read.
            return cut_short if k == 0 or k - 1 < ntracks else (0, b'')
        if k == 0 and fmt > 2 and cut >= 14:
            return 1, b"Can't deal with format %d files\n" % fmt
        if cut < end:
            # tracks_expected is 1 before the header and then counts down.
            left = 1 if k == 0 else ntracks - (k - 1)
            return 1, b'Error: premature EOF\n' if left > 0 else b'Error: Garbage at end\n'
    return cut_short if len(bounds) - 1 < ntracks else (0, b'')


def is_line_prefix(part, whole):
    return whole.startswith(part) and (part == b'' or part.endswith(b'\n'))


def check_truncations(job):
    mtxdis, path, offsets, flags = job
    with open(path, 'rb') as f:
        data = f.read()
    full = L.run([mtxdis] + flags + [path])
    name = os.path.basename(path)
    if (full.status, full.err) != truncation_expect(data, len(data)):
        return ['%s: the whole file lists with status %s, stderr %r'
                % (name, full.status, full.err)], 0
    problems = []
    for cut in offsets:
        r = L.run([mtxdis] + flags, stdin=data[:cut])
        want = truncation_expect(data, cut)
        if (r.status, r.err) != want:
            problems.append('%s cut at %d (%s): status %s stderr %r, expected %s %r'
                            % (name, cut, ' '.join(flags), r.status, r.err[:200], want[0], want[1]))
        elif not is_line_prefix(r.out, full.out):
            problems.append('%s cut at %d (%s): output is not a prefix of the whole listing'
                            % (name, cut, ' '.join(flags)))
        if len(problems) > 3:
            break
    return problems, len(offsets)


def truncation_jobs(mtxdis, files, rng, scale):
    jobs = []
    sizes = sorted(files, key=os.path.getsize)
    # Every offset of the small files and of three middle-sized ones.
    whole = set(p for p in sizes if os.path.getsize(p) <= 2048)
    whole |= set(sizes[len(sizes) // 2:len(sizes) // 2 + 3])
    for path in files:
        size = os.path.getsize(path)
        flags = rng.choice(FLAG_SETS)
        if path in whole and scale >= 1:
            offsets = list(range(size))
        else:
            with open(path, 'rb') as f:
                bounds = chunk_bounds(f.read())
            near = {b + d for s, e, _ in bounds for b in (s, e) for d in range(-2, 10)}
            offsets = sorted({o for o in near if 0 <= o < size} |
                             set(rng.sample(range(size), min(size, int(150 * scale)))))
        for k in range(0, len(offsets), 400):
            jobs.append((mtxdis, path, offsets[k:k + 400], flags))
    return jobs


def corrupt(data, rng):
    data = bytearray(data)
    for _ in range(rng.choice((1, 1, 2, 3, 8))):
        op = rng.randrange(6)
        pos = rng.randrange(len(data)) if data else 0
        if op == 0 and data:
            data[pos] ^= rng.randrange(1, 256)
        elif op == 1 and data:
            data[pos] = rng.choice((0x00, 0x7F, 0x80, 0xF0, 0xF7, 0xFF, 0xF8, 0xF1, 0x2F))
        elif op == 2:
            data.insert(pos, rng.randrange(256))
        elif op == 3 and data:
            del data[pos]
        elif op == 4 and len(data) > pos + 4:
            data[pos:pos + 4] = rng.choice((b'\xff\xff\xff\xff', b'\x7f\xff\xff\xff',
                                            b'\x8f\xff\xff\x7f', b'\x00\x00\x00\x00'))
        elif op == 5:
            data += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 12)))
    return bytes(data)


def check_flips(job):
    mtxdis, mtxasm, path, seeds = job
    with open(path, 'rb') as f:
        data = f.read()
    problems = []
    name = os.path.basename(path)
    for seed in seeds:
        rng = random.Random('flip:%s:%d' % (name, seed))
        bad = corrupt(data, rng)
        flags = rng.choice(FLAG_SETS)
        r = L.run([mtxdis] + flags, stdin=bad)
        what = '%s flip %d (%s)' % (name, seed, ' '.join(flags))
        if r.status not in (0, 1) or (r.status == 0) != (r.err == b'') or \
                r.status == 1 and not LISTER_STDERR.match(r.err.decode('latin-1')):
            problems.append('%s: status %s, stderr %r' % (what, r.status, r.err[:300]))
            continue
        if r.err.startswith(b"Can't deal") and r.out.count(b'\n') != 1:
            problems.append('%s: more than the MFile line before the format error' % what)
        try:
            L.parse_listing(r.out.decode('latin-1'), prefix_ok=True)
        except L.ListingError as e:
            if r.out:
                problems.append('%s: listing line of no known form: %s' % (what, e))
        if r.status == 0 and seed % 4 == 0:
            problems += compile_and_check(mtxasm, mtxdis, r.out, rng, what)
        if r.status == 0 and seed % 4 == 1:
            problems += round_trip(mtxasm, mtxdis, r.out, flags, what)
        if len(problems) > 3:
            break
    return problems, len(seeds)

# ---------------------------------------------------------------- mtxasm


PLAIN_TEXTS = [
    'Chan must be between 1 and 16', 'Note must be between 0 and 127',
    'Value must be between 0 and 127', 'Controller must be between 0 and 127',
    'Program number must be between 0 and 127', 'Value must be between 0 and 16383',
    'Value must be between 0 and 65535', 'Key Sig must be between -7 and 7',
    'Illegal TimeSig', 'Unexpected EOF', 'Out of memory',
    'Event time before the previous event, delta 0 used',
    'Text after the last track ignored', 'Number too large',
    'Tempo must be between 0 and 16777215', 'Format must be between 0 and 2',
    'Track count must be between 0 and 65535']
LINE_TEXTS = [
    "Missing MFile - can't continue", 'Syntax error', 'Garbage deleted', 'Missing MTrk',
    'Unexpected MTrk', 'Unknown input', 'Illegal time value', 'Illegal Meta type',
    'Illegal \\x in string', 'Unknown hex input', 'String or hex input expected',
    'Delta time too large', 'SysEx or Arb data must not be empty',
    'SysEx or Arb data must begin with F0 or F7']
DESCRIPTIONS = ['MFile format', 'MFile #tracks', 'MFile Clicks', 'MFile SMPTE division',
                'SMPTE', 'Denom', 'clocks per click', '32nd notes per 24 clocks', 'Keysig']
SEVEN_BIT = ['SMPTE', 'Denom', 'clocks per click', '32nd notes per 24 clocks']

# Every plain message names its line; the scanner's string messages do not.
PLAIN = re.compile(r'Error: (?:(?:%s|Integer expected for (?:%s)|Wrong value \(-?\d+\) for (?:%s)) at line (\d+)'
                   r'|unterminated string|EOF in string)\n'
                   % ('|'.join(map(re.escape, PLAIN_TEXTS)),
                      '|'.join(map(re.escape, DESCRIPTIONS)),
                      '|'.join(map(re.escape, SEVEN_BIT))))
NUMBERED = re.compile(r'(\d+): (%s)\n' % '|'.join(map(re.escape, LINE_TEXTS)))
CHANNEL = re.compile(r'error: MIDI channel greater than 16\n')
JAMMED = re.compile(r'flex scanner jammed\n\Z')
# After 1,000 messages the rest are counted, on the very last line.
MORE = re.compile(r'Error: [1-9]\d* more messages not shown\n\Z')


def stderr_problem(err, lines_in_text, status):
    """Why the compiler's stderr is not made of its documented forms, or None."""
    pos, last = 0, None
    while pos < len(err):
        for pattern in (PLAIN, CHANNEL, JAMMED, MORE):
            m = pattern.match(err, pos)
            if m:
                pos, last = m.end(), m.group(0)
                # The end of input names the line after a final line end.
                if pattern is PLAIN and m.group(1) and not 1 <= int(m.group(1)) <= lines_in_text + 1:
                    return 'line number %s outside 1..%d' % (m.group(1), lines_in_text + 1)
                break
        else:
            m = NUMBERED.match(err, pos)
            if not m:
                return 'unknown diagnostic at %r' % err[pos:pos + 120]
            n, last = int(m.group(1)), m.group(2)
            if not 1 <= n <= lines_in_text:
                return 'line number %d outside 1..%d' % (n, lines_in_text)
            pos = m.end()
            if err.startswith('*** ', pos):
                # The token may hold line ends; it ends at the first " ***"
                # line end after which a diagnostic (or nothing) follows.
                k = pos
                while True:
                    k = err.find(' ***\n', k + 1)
                    if k < 0:
                        return 'unterminated token line at %r' % err[pos:pos + 120]
                    nxt = k + 5
                    if nxt == len(err) or any(p.match(err, nxt) for p in (PLAIN, NUMBERED, CHANNEL, JAMMED, MORE)):
                        break
                pos = nxt
    if last == "Missing MFile - can't continue" and status != 1:
        return 'status %s after Missing MFile' % status
    # Any report at all fails the run; silence is the only success.
    if (status == 0) != (err == ''):
        return 'status %s with %s' % (status, 'diagnostics' if err else 'no diagnostic')
    return None


LONG_LINES = [
    lambda r: b'0 SysEx f0' + b' 7f' * r.randrange(20000, 60000) + b' f7\n',
    lambda r: b'0 Meta Text "' + b'ab\\"cd' * r.randrange(5000, 20000) + b'"\n',
    lambda r: b'0 Meta Text "' + b'x\\\n\t' * r.randrange(2000, 5000) + b'"\n',
    lambda r: b'9' * r.randrange(100, 30000) + b' On ch=1 n=60 v=1\n',
    lambda r: b'0 ' + b'Wordy' * r.randrange(2000, 8000) + b'\n',
    lambda r: b'# ' + b'comment ' * r.randrange(2000, 8000) + b'\n',
    lambda r: b'0 SysEx ' + b'f0' * r.randrange(10000, 40000) + b'\n',
    lambda r: b'0 Tempo 0x' + b'f' * r.randrange(9, 5000) + b'\n',
    lambda r: b'0 Meta 0x01 "' + b'\\' * r.randrange(1, 5) + b'\n',
]
EXTREMES = [b'-2147483648', b'2147483647', b'4294967296', b'0xffffffff', b'0x80000000',
            b'-1', b'0', b'$HHHHHHHHHHHH', b'65536', b'32768', b'268435456', b'99999999999']
NASTY = [b'\r\n', b'\x00', b'\x1a', b'\x80', b'\xff', b'\xe9\xa0', b'"', b'\\', b'#', b'\\\n',
         b':', b'/', b'=', b'$', b'0x', b'ch=', b'n=', b'c#', b'MTrk\n', b'TrkEnd\n',
         b'MFile 1 1 96\n', b'\t', b' ', b'\n']


def edit(text, rng):
    """Applies a few random damaging edits to a listing."""
    lines = text.split(b'\n')
    for _ in range(rng.choice((1, 1, 2, 3, 5))):
        op = rng.randrange(12)
        i = rng.randrange(len(lines))
        toks = lines[i].split(b' ')
        j = rng.randrange(len(toks))
        if op == 0:
            del toks[j]
        elif op == 1:
            toks.insert(j, toks[j])
        elif op == 2 and len(toks) > 1:
            k = rng.randrange(len(toks))
            toks[j], toks[k] = toks[k], toks[j]
        elif op == 3:
            toks[j] = rng.choice(EXTREMES)
        elif op == 4:
            p = rng.randrange(len(lines[i]) + 1)
            toks = (lines[i][:p] + rng.choice(NASTY) + lines[i][p:]).split(b' ')
        elif op == 5:
            p = rng.randrange(len(lines[i]) + 1)
            noise = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 8)))
            toks = (lines[i][:p] + noise + lines[i][p:]).split(b' ')
        elif op == 6 and len(lines) > 1:
            del lines[i]
            continue
        elif op == 7:
            lines.insert(i, lines[i])
            continue
        elif op == 8:
            k = rng.randrange(len(lines))
            lines[i], lines[k] = lines[k], lines[i]
            continue
        elif op == 9:
            lines.insert(i, rng.choice(LONG_LINES)(rng).rstrip(b'\n'))
            continue
        elif op == 10:
            lines = [ln + b'\r' for ln in lines]
            continue
        elif op == 11:
            return b'\n'.join(lines)[:rng.randrange(len(text) + 1)]
        lines[i] = b' '.join(toks)
    return b'\n'.join(lines)


def compile_and_check(mtxasm, mtxdis, text, rng, what):
    problems = []
    tmp = tempfile.mkdtemp(prefix='hostile.')
    try:
        src, out = os.path.join(tmp, 'a.txt'), os.path.join(tmp, 'g.mid')
        with open(src, 'wb') as f:
            f.write(text)
        flags = ['-r'] if rng.random() < 0.3 else []
        if rng.random() < 0.15:
            r = L.run([mtxasm] + flags, stdin=text)
        else:
            r = L.run([mtxasm] + flags + [src, out])
        lines_in_text = text.count(b'\n') + 1
        why = None
        if r.status not in (0, 1):
            why = 'status %s' % r.status
        else:
            why = stderr_problem(r.err.decode('latin-1'), lines_in_text, r.status)
        if why:
            keep = os.path.join(tempfile.gettempdir(), 'hostile-%s.txt' % re.sub(r'\W', '_', what))
            shutil.copy(src, keep)
            problems.append('%s: mtxasm %s: %s (stderr %r; text kept in %s)'
                            % (what, ' '.join(flags), why, r.err[:300], keep))
        elif os.path.exists(out) and os.path.getsize(out):
            d = L.run([mtxdis, out])
            if d.status not in (0, 1) or (d.status == 1 and not LISTER_STDERR.match(d.err.decode('latin-1'))):
                problems.append('%s: listing the compiled file: status %s, stderr %r'
                                % (what, d.status, d.err[:200]))
    finally:
        shutil.rmtree(tmp)
    return problems


# What mtxasm says about values that a file holds but the statements do not
# take; they are written as they are.
RANGE_MESSAGES = {'Error: %s must be between %s' % m for m in (
    ('Key Sig', '-7 and 7'), ('Note', '0 and 127'), ('Value', '0 and 127'),
    ('Controller', '0 and 127'), ('Program number', '0 and 127'), ('Value', '0 and 16383'))}


def round_trip(mtxasm, mtxdis, text, flags, what):
    """A listing of a (corrupted) file compiles back to the same listing."""
    if any('b' in f.lower().split('f')[0] or 't' in f.lower().split('f')[0] for f in flags):
        return []  # the times are checked in ticks
    try:
        why = L.not_carried(L.parse_listing(text.decode('latin-1')),
                            merging=not any('m' in f.lower().split('f')[0] for f in flags))
    except L.ListingError as e:
        return ['%s: listing line of no known form: %s' % (what, e)]
    if why:
        return []
    tmp = tempfile.mkdtemp(prefix='hostile.')
    try:
        src, out = os.path.join(tmp, 'a.txt'), os.path.join(tmp, 'g.mid')
        with open(src, 'wb') as f:
            f.write(text)
        c = L.run([mtxasm, src, out])
        bad = [ln for ln in c.err.decode('latin-1').splitlines(True)
               if not (m := re.fullmatch(r'(.*) at line [1-9][0-9]*\n', ln)) or m.group(1) not in RANGE_MESSAGES]
        if c.status not in ((0, 1) if c.err else (0,)) or bad:
            return ['%s: compiling the listing: status %s, stderr %r' % (what, c.status, c.err[:300])]
        again = L.run([mtxdis] + flags + [out])
        if (again.out, again.err, again.status) != (text, b'', 0):
            return ['%s: the compiled file lists differently (stderr %r)' % (what, again.err[:200])]
    finally:
        shutil.rmtree(tmp)
    return []


def check_edits(job):
    mtxdis, mtxasm, path, flags, seeds = job
    base = L.run([mtxdis] + flags + [path]).out
    problems = []
    for seed in seeds:
        rng = random.Random('edit:%s:%d' % (os.path.basename(path), seed))
        text = edit(base, rng)
        problems += compile_and_check(mtxasm, mtxdis, text, rng,
                                      '%s edit %d' % (os.path.basename(path), seed))
        if len(problems) > 3:
            break
    return problems, len(seeds)

# ---------------------------------------------------------------- main


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write('usage: hostile.py MTXDIS MTXASM [SCALE]\n')
        return 2
    mtxdis, mtxasm = (os.path.abspath(p) for p in argv[1:3])
    scale = float(argv[3]) if len(argv) == 4 else 1.0
    rng = random.Random(20240601)
    tmp = tempfile.mkdtemp(prefix='hostile-gen.')
    try:
        generated = []
        for profile, count in (('canonical', 12), ('wild', 12), ('reader', 12)):
            for seed in range(count):
                data, _ = smfgen.generate(profile, 1000 + seed)
                if len(data) > 60000:
                    continue
                path = os.path.join(tmp, '%s-%d.mid' % (profile, seed))
                with open(path, 'wb') as f:
                    f.write(data)
                generated.append(path)
        # Headers that disagree with the chunks: fewer tracks announced (an
        # error in a later track is "Garbage at end"), none, more than 32767,
        # and a format the lister refuses.
        for k, path in enumerate(p for p in list(generated) if 'canonical' in p):
            with open(path, 'rb') as f:
                data = bytearray(f.read())
            fmt, n = struct.unpack('>HH', data[8:12])
            if n < 2:
                continue
            fmt, n = [(fmt, n - 1), (fmt, 0), (fmt, 40000), (3, n), (0xFFFF, n)][k % 5]
            data[8:12] = struct.pack('>HH', fmt, n)
            variant = path.replace('.mid', '-header%d.mid' % k)
            with open(variant, 'wb') as f:
                f.write(data)
            generated.append(variant)
        corpus = L.corpus_files()
        if not corpus:
            print('corpus absent: only generated files are used')
        files = corpus + generated
        per_file = max(1, int(40 * scale))
        jobs = [(check_truncations, j) for j in truncation_jobs(mtxdis, files, rng, scale)]
        jobs += [(check_flips, (mtxdis, mtxasm, p, range(k, k + per_file // 2)))
                 for p in files for k in (0, per_file // 2)]
        for p in files:
            flags = rng.choice([[], [], ['-b'], ['-n', '-v'], ['-f40'], ['-m']])
            jobs += [(check_edits, (mtxdis, mtxasm, p, flags, range(k, k + per_file // 2)))
                     for k in (0, per_file // 2)]
        rng.shuffle(jobs)
        totals, failed = {}, 0
        with concurrent.futures.ProcessPoolExecutor(L.workers()) as pool:
            futures = {pool.submit(fn, job): fn.__name__ for fn, job in jobs}
            for fut in concurrent.futures.as_completed(futures):
                problems, cases = fut.result()
                kind = futures[fut]
                totals[kind] = totals.get(kind, 0) + cases
                for p in problems[:4]:
                    print('FAIL', p)
                failed += bool(problems)
        print('hostile: %d truncations, %d corrupted files, %d damaged listings; %d groups failed'
              % (totals.get('check_truncations', 0), totals.get('check_flips', 0),
                 totals.get('check_edits', 0), failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
