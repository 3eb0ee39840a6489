#!/usr/bin/python3
"""mtxdis -k on the damaged files hostile.py makes (truncations, flipped,
inserted and deleted bytes, broken lengths, lying track counts): each repaired
listing reports every fault twice (standard error, comment line) with status 1,
holds before its first fault exactly the strict listing's events, compiles
as it stands with mtxasm without a word, and the compiled file reads in mido,
midicsv and the strict reader without error. Undamaged files (generated, and
the corpus where present) list byte for byte as without -k. Usage: repair.py MTXDIS MTXASM [SCALE]
"""

import concurrent.futures
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile  # noqa: E402
import listing as L  # noqa: E402
import smfgen  # noqa: E402

try:
    import mido
    from mido.midifiles import midifiles
    # mido's meta decoders reject values real files hold (short tempos, keys
    # of 9 sharps, minute 60): metas are taken raw, as the cross-check does.
    midifiles.build_meta_message = lambda t, data, delta=0: (t, bytes(data), delta)
except ImportError:
    mido = None

FAULT_ERR = re.compile(rb'Error: (.+) at byte (\d+)\n')
FAULT_LINE = re.compile(rb'# error at byte (\d+): (.+); (.+)\n')
FLAGS = [[], ['-n', '-v'], ['-m'], ['-f40']]
# Repairs of values the strict reader lists without a word.
LATE_ACTIONS = {b'data byte clamped to 127', b'listed as raw bytes'}


def events(lines):
    # A track whose length field was cut opens in the repaired listing only.
    return [ln for ln in lines if not ln.startswith((b'MFile ', b'MTrk'))]


def check_one(mtxdis, mtxasm, bad, flags, what, tmp):
    strict = L.run([mtxdis] + flags, stdin=bad)
    k = L.run([mtxdis, '-k'] + flags, stdin=bad)
    if not k.out.startswith(b'MFile ') or re.match(rb'MFile (?:[3-9]|\d\d)', k.out):
        # Nothing to repair (no header, a header cut short, a format above 2).
        if (k.out, k.err, k.status) != (strict.out, strict.err, strict.status):
            return ['%s: unrepairable input fails otherwise with -k: %r' % (what, k.err[:200])]
        return []
    errs = FAULT_ERR.findall(k.err)
    notes = FAULT_LINE.findall(k.out)
    if k.err != b''.join(b'Error: %s at byte %s\n' % e for e in errs):
        return ['%s: stderr of no known form: %r' % (what, k.err[:300])]
    if [(m, int(o)) for m, o in errs] != [(m, int(o)) for o, m, _ in notes]:
        return ['%s: stderr and listing disagree: %r / %r' % (what, errs[:3], notes[:3])]
    if k.status != (1 if errs else 0):
        return ['%s: status %s with %d faults' % (what, k.status, len(errs))]
    if not errs:
        if (k.out, strict.status) != (strict.out, 0):
            return ['%s: no fault found, yet the listing differs from the strict one' % what]
    else:
        lines = k.out.splitlines(keepends=True)
        first = next(i for i, ln in enumerate(lines) if ln.startswith(b'# error at byte'))
        before = events(lines[:first])
        shown = events(strict.out.splitlines(keepends=True))
        # The strict listing goes on past a fault that is not its own error
        # (a value, a time, a header's count, a sysex left open at a track's end).
        late = notes[0][2] in LATE_ACTIONS or strict.err != b'Error: %s\n' % notes[0][1]
        if shown[:len(before)] != before or (not late and len(shown) != len(before)):
            return ['%s: events before the first fault differ from the strict listing' % what]
    src, out = os.path.join(tmp, 'a.mtx'), os.path.join(tmp, 'a.mid')
    with open(src, 'wb') as f:
        f.write(k.out)
    a = L.run([mtxasm, src, out])
    if a.status != 0 or a.err:
        keep = os.path.join(tempfile.gettempdir(), 'repair-%s.mid' % re.sub(r'\W', '_', what))
        with open(keep, 'wb') as f:
            f.write(bad)
        return ['%s: mtxasm %s %r (input kept in %s)' % (what, a.status, a.err[:200], keep)]
    with open(out, 'rb') as f:
        smf = f.read()
    if mido:
        try:
            mido.MidiFile(file=io.BytesIO(smf))
        except Exception as e:  # noqa: BLE001 - any refusal is the finding
            return ['%s: mido: %s' % (what, e)]
    c = L.run(['midicsv', out, os.path.join(tmp, 'a.csv')])
    if c.status != 0 or c.err:
        return ['%s: midicsv %s %r' % (what, c.status, c.err[:200])]
    # The repaired file is undamaged: the strict reader lists it whole.
    again = L.run([mtxdis] + flags + [out])
    if again.status != 0 or again.err:
        return ['%s: the compiled file lists with %s %r' % (what, again.status, again.err[:200])]
    return []


def undamaged(strict, merged, mtxasm, tmp):
    """The strict reader reports nothing, its listing compiles without a word
    (no data byte above 127 in a channel message, no value or time the text
    cannot carry), no sysex data byte is above 127 (but its closing F7), a
    merged sysex ends in F7 and the header counts the tracks."""
    if strict.status != 0:
        return False
    text = strict.out.replace(b'\\\n\t', b' ')
    if re.search(rb'SysEx f0(?: [0-9a-f]{2})*? [89a-f][0-9a-f](?: [0-9a-f]{2})', text):
        return False
    if merged and re.search(rb'SysEx (?:[0-9a-f]{2} )*(?!f7)[0-9a-f]{2}\n', text):
        return False
    m = re.match(rb'MFile \d+ (\d+)', text)
    if m is None or int(m.group(1)) != text.count(b'\nMTrk\n'):
        return False
    src = os.path.join(tmp, 'u.mtx')
    with open(src, 'wb') as f:
        f.write(strict.out)
    a = L.run([mtxasm, src, os.path.join(tmp, 'u.mid')])
    return a.status == 0 and not a.err


def check_file(job):
    mtxdis, mtxasm, path, seeds, cuts = job
    with open(path, 'rb') as f:
        data = f.read()
    name = os.path.basename(path)
    tmp = tempfile.mkdtemp(prefix='repair.')
    problems, cases = [], 0
    try:
        # Undamaged: the listing is the strict one, byte for byte.
        for flags in FLAGS:
            strict = L.run([mtxdis] + flags, stdin=data)
            if undamaged(strict, '-m' not in flags, mtxasm, tmp):
                k = L.run([mtxdis, '-k'] + flags, stdin=data)
                if (k.out, k.err, k.status) != (strict.out, b'', 0):
                    problems.append('%s (%s): -k changes an undamaged listing' % (name, ' '.join(flags)))
        for cut in cuts:
            problems += check_one(mtxdis, mtxasm, data[:cut], FLAGS[cut % len(FLAGS)],
                                  '%s cut at %d' % (name, cut), tmp)
            cases += 1
        for seed in seeds:
            rng = random.Random('repair:%s:%d' % (name, seed))
            problems += check_one(mtxdis, mtxasm, hostile.corrupt(data, rng), rng.choice(FLAGS),
                                  '%s flip %d' % (name, seed), tmp)
            cases += 1
            if len(problems) > 3:
                break
    finally:
        shutil.rmtree(tmp)
    return problems, cases


def main(argv):
    if len(argv) not in (3, 4):
        sys.stderr.write('usage: repair.py MTXDIS MTXASM [SCALE]\n')
        return 2
    if shutil.which('midicsv') is None:
        print('SKIP: midicsv not installed')
        return 77
    mtxdis, mtxasm = (os.path.abspath(p) for p in argv[1:3])
    scale = float(argv[3]) if len(argv) == 4 else 1.0
    if mido is None:
        print('mido absent: the compiled files are read by midicsv only')
    rng = random.Random(20240612)
    tmp = tempfile.mkdtemp(prefix='repair-gen.')
    try:
        files = []
        for profile in ('canonical', 'wild', 'reader'):
            for seed in range(8):
                data, _ = smfgen.generate(profile, 2000 + seed)
                if len(data) > 30000:
                    continue
                if profile == 'canonical' and seed % 2:
                    # A header whose track count lies.
                    data = data[:10] + bytes([0, data[11] ^ 3]) + data[12:]
                path = os.path.join(tmp, '%s-%d.mid' % (profile, seed))
                with open(path, 'wb') as f:
                    f.write(data)
                files.append(path)
        corpus = L.corpus_files()
        if not corpus:
            print('corpus absent: only generated files are used')
        files += rng.sample(corpus, min(len(corpus), int(24 * scale)))
        per_file = max(2, int(12 * scale))
        jobs = []
        for path in files:
            size = os.path.getsize(path)
            cuts = sorted(rng.sample(range(14, size), min(size - 14, per_file))) if size > 14 else []
            jobs.append((mtxdis, mtxasm, path, range(per_file), cuts))
        failed, cases = 0, 0
        with concurrent.futures.ProcessPoolExecutor(L.workers()) as pool:
            for problems, n in pool.map(check_file, jobs):
                cases += n
                for p in problems[:4]:
                    print('FAIL', p)
                failed += bool(problems)
        print('repair: %d damaged files from %d sources; %d sources failed' % (cases, len(files), failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(tmp)


if __name__ == '__main__':
    sys.exit(main(sys.argv))
