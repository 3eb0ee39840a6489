#!/usr/bin/python3
"""Round-trip property on generated files: list, compile and list again gives
the same text, for every file, with and without mtxasm -r and under a mix of
mtxdis flags; a file written the way the writer writes comes back byte for
byte (a split sysex from a listing made with -m, which keeps its packets).
Usage: property.py MTXDIS MTXASM. The generator is smfgen.py; the corpus round
trip is the compiler's own test.
"""

import concurrent.futures
import os
import random
import re
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listing as L  # noqa: E402
import smfgen  # noqa: E402

PROFILES = (('canonical', 200), ('canonical-r', 150), ('wild', 150),
            ('canonical+damaged', 40), ('canonical-r+damaged', 40), ('wild+damaged', 40))

# mtxdis flag sets besides the plain listing.
FLAG_SETS = [['-n'], ['-v'], ['-b'], ['-f'], ['-f40'], ['-f1'], ['-f-3'],
             ['-bnv', '-f60'], ['-t', '-f26'], ['-N', '-V', '-B', '-F80'],
             ['-m'], ['-mb', '-f30'], ['-M', '-n', '-f20'],
             ['-s'], ['-u'], ['-su', '-f30'], ['-S', '-U', '-bnv', '-f1']]

# What mtxasm may say while compiling a listing of these files: values that
# the file holds but the statements do not take (key signatures outside
# -7..7) are reported with their line and written as they are.
ALLOWED_DIAGNOSTICS = {'Error: %s must be between %s' % m for m in (
    ('Key Sig', '-7 and 7'), ('Note', '0 and 127'), ('Value', '0 and 127'),
    ('Controller', '0 and 127'), ('Program number', '0 and 127'), ('Value', '0 and 16383'))}


def allowed(line):
    m = re.fullmatch(r'(.*) at line [1-9][0-9]*\n', line)
    return bool(m) and m.group(1) in ALLOWED_DIAGNOSTICS


def lists_packets(flags):
    """Whether the flags hold -m (letters before an -f value count)."""
    return any(f.startswith('-') and 'm' in f[1:].lower().split('f')[0] for f in flags)


def first_difference(a, b):
    la, lb = a.split(b'\n'), b.split(b'\n')
    for k, (x, y) in enumerate(zip(la, lb)):
        if x != y:
            return 'line %d: %r vs %r' % (k + 1, x[:120], y[:120])
    return 'lengths %d and %d lines' % (len(la), len(lb))


def round_trip(mtxdis, mtxasm, original, flags, tmp, exact_with):
    """Problems found for one file under one flag set; exact_with names the
    mtxasm flags that must give back the original bytes (None: none do)."""
    problems = []
    a = L.run([mtxdis] + flags + [original])
    if a.status != 0 or a.err:
        return ['mtxdis %s: status %s, stderr %r' % (' '.join(flags), a.status, a.err[:200])]
    text = os.path.join(tmp, 'a.txt')
    with open(text, 'wb') as f:
        f.write(a.out)
    with open(original, 'rb') as f:
        orig_bytes = f.read()
    for asm_flags in ([], ['-r']):
        out = os.path.join(tmp, 'g%s.mid' % ''.join(asm_flags))
        c = L.run([mtxasm] + asm_flags + [text, out])
        what = 'mtxasm %s (mtxdis %s)' % (' '.join(asm_flags), ' '.join(flags))
        bad = [ln for ln in c.err.decode('latin-1').splitlines(True) if not allowed(ln)]
        # Any diagnostic, an allowed one too, makes the run end with status 1.
        if c.status != (1 if c.err else 0) or bad:
            problems.append('%s: status %s, stderr %r' % (what, c.status, c.err[:300]))
            continue
        b = L.run([mtxdis] + flags + [out])
        if (b.out, b.err, b.status) != (a.out, b'', 0):
            problems.append('%s: second listing differs: %s (stderr %r)'
                            % (what, first_difference(a.out, b.out), b.err[:200]))
        with open(out, 'rb') as f:
            got = f.read()
        if asm_flags == exact_with and got != orig_bytes:
            k = next((i for i, (x, y) in enumerate(zip(got, orig_bytes)) if x != y),
                     min(len(got), len(orig_bytes)))
            problems.append('%s: bytes differ from the original at offset %d (%d vs %d bytes)'
                            % (what, k, len(got), len(orig_bytes)))
    return problems


def pipes(mtxdis, mtxasm, original, tmp):
    """The same through standard input and a pipe on standard output."""
    with open(original, 'rb') as f:
        data = f.read()
    a = L.run([mtxdis], stdin=data)
    c = L.run([mtxasm], stdin=a.out)
    text, out = os.path.join(tmp, 'p.txt'), os.path.join(tmp, 'p.mid')
    with open(text, 'wb') as f:
        f.write(a.out)
    L.run([mtxasm, text, out])
    with open(out, 'rb') as f:
        via_file = f.read()
    if c.status != (1 if c.err else 0) or c.out != via_file:
        return ['mtxasm from stdin to a pipe: status %s, %d bytes, expected %d'
                % (c.status, len(c.out), len(via_file))]
    # -s reads a pipe into memory and a file twice: the same times either way.
    s_pipe, s_file = L.run([mtxdis, '-s'], stdin=data), L.run([mtxdis, '-s', original])
    if (s_pipe.out, s_pipe.status) != (s_file.out, s_file.status):
        return ['mtxdis -s from a pipe differs from a file: %s'
                % first_difference(s_file.out, s_pipe.out)]
    return []


def check(job):
    mtxdis, mtxasm, profile, seed = job
    data, features = smfgen.generate(profile, seed)
    rng = random.Random('flags:%s:%d' % (profile, seed))
    tmp = tempfile.mkdtemp(prefix='property.')
    problems = []
    try:
        original = os.path.join(tmp, 'orig.mid')
        with open(original, 'wb') as f:
            f.write(data)
        # The mtxasm flags that must give back the original bytes.
        exact_with = {'canonical': [], 'canonical-r': ['-r']}.get(profile.partition('+')[0])
        # A channel data byte above 127 is a status byte: mtxdis stops there.
        strict = L.run([mtxdis, original])
        if profile.endswith('+damaged') and (strict.status, strict.err) != (0, b''):
            if strict.status != 1 or not re.fullmatch(rb'Error: unexpected byte: 0x[89a-f][0-9a-f]\n', strict.err):
                problems.append('mtxdis on damaged data: status %s, stderr %r' % (strict.status, strict.err[:200]))
            return profile, seed, problems
        for flags in ([], rng.choice(FLAG_SETS)):
            # mtxdis flags change only the text: the compiled bytes stay exact,
            # except that a split sysex is merged unless -m keeps its packets.
            exact = exact_with if 'split_sysex' not in features or lists_packets(flags) else None
            found = round_trip(mtxdis, mtxasm, original, flags, tmp, exact)
            problems += found
            if found:
                break
        if not problems and seed % 10 == 0:
            problems += pipes(mtxdis, mtxasm, original, tmp)
    finally:
        shutil.rmtree(tmp)
    return profile, seed, problems


def main(argv):
    if len(argv) != 3:
        sys.stderr.write('usage: property.py MTXDIS MTXASM\n')
        return 2
    mtxdis, mtxasm = (os.path.abspath(p) for p in argv[1:])
    jobs = [(mtxdis, mtxasm, p, s) for p, n in PROFILES for s in range(n)]
    failed = 0
    with concurrent.futures.ProcessPoolExecutor(L.workers()) as pool:
        for profile, seed, problems in pool.map(check, jobs, chunksize=4):
            if problems:
                failed += 1
                print('FAIL %s %d (make it with: tests/smfgen.py %s %d file.mid)'
                      % (profile, seed, profile, seed))
                for p in problems[:3]:
                    print('    ' + p)
    print('property: %d generated files, %d failed' % (len(jobs), failed))
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
