#!/usr/bin/python3
"""mtxbatch on real trees, as a user runs it: every report line parsed as JSON,
the same outputs, messages and statuses as mtxdis/mtxasm on the same files,
bad files of every kind, crash, time and memory limits, interruption and
resume, incremental runs, collisions, shards, progress on a terminal.
Usage: batch.py MTXBATCH MTXDIS MTXASM [sanitized]. The corpus cases skip
where the sample folder is absent.
"""

import concurrent.futures
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import listing as L  # noqa: E402

MTXBATCH, MTXDIS, MTXASM = sys.argv[1:4]
SANITIZED = len(sys.argv) > 4 and sys.argv[4] == 'sanitized'
KEYS = ['path', 'output', 'status', 'exit', 'messages', 'bytes_in', 'bytes_out',
        'tracks', 'events', 'ms']
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print('FAIL:', what)


def fs(name):
    """A report string back to the bytes of a file name."""
    return None if name is None else name.encode('utf-8', 'surrogateescape')


def batch(args, stdin=b'', env=None, timeout=60):
    p = subprocess.run([MTXBATCH] + args, input=stdin, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=timeout,
                       env=dict(os.environ, **(env or {})))
    return p.returncode if p.returncode >= 0 else 128 - p.returncode, p.stderr


def read_report(path):
    """Every line parsed as JSON, with exactly the report's keys in order."""
    out = []
    with open(path, 'rb') as f:
        for raw in f:
            check(raw.endswith(b'\n'), 'report line without a line end')
            obj = json.loads(raw.decode('ascii', 'strict') if raw.isascii() else raw.decode('utf-8'))
            check(list(obj) == KEYS, 'report keys %s' % list(obj))
            out.append(obj)
    return out


def by_path(report):
    return {fs(r['path']): r for r in report}


def temporaries(top):
    return [os.path.join(d, n) for d, _, names in os.walk(os.fsencode(top)) for n in names
            if n.startswith(b'.mtxbatch-')]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def smf(tracks):
    """A format 1 file, division 96, one chunk per track body."""
    out = b'MThd\0\0\0\6\0\1' + len(tracks).to_bytes(2, 'big') + b'\0\x60'
    for body in tracks:
        out += b'MTrk' + len(body).to_bytes(4, 'big') + body
    return out


GOOD = smf([b'\0\xff\x51\3\7\xa1\x20\0\xff\x2f\0',
            b'\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0'])
GOOD_LISTING = L.run([MTXDIS], GOOD).out


# ------------------------------------------------------------ the tree

def test_tree(tmp):
    """Good, truncated, garbage and unreadable files, links, odd names."""
    src = os.path.join(tmp, b'src')
    names = {  # file below src: bytes, or None for a non-file entry
        b'a/good.mid': GOOD,
        b'a/b/c/nested.MIDI': GOOD,
        b'a/with space.kar': GOOD,
        b'a/new\nline.smf': GOOD,
        'a/üñï.mid'.encode(): GOOD,
        b'a/latin\xe9.mid': GOOD,
        b'bad/truncated.mid': GOOD[:30],
        b'bad/garbage.mid': b'\x00\x01garbage bytes',
        b'bad/text.mid': b'This is not a MIDI file.\n',
        b'notes.txt': b'skipped: not a MIDI name',
        b'z/removed.mid': GOOD,
    }
    for rel, data in names.items():
        write(os.path.join(src, rel), data)
    os.makedirs(os.path.join(src, b'looks.mid'))  # a folder named like a file
    os.symlink(b'good.mid', os.path.join(src, b'a/link.mid'))
    os.symlink(b'../a', os.path.join(src, b'bad/linked-folder'))
    os.symlink(b'/nonexistent.mid', os.path.join(src, b'bad/dangling.mid'))
    gate = os.path.join(tmp, b'gate.mid')  # a FIFO: its worker waits for the test
    os.mkfifo(gate)
    dest = os.path.join(tmp, b'out')
    report = os.path.join(tmp, b'report.jsonl')
    # One worker: the gate is converted first, after the walk, so z/removed.mid
    # disappears between the walk and its conversion.
    p = subprocess.Popen([MTXBATCH, 'dis', '-j1', '--report', report, gate, src, dest],
                         stderr=subprocess.PIPE)
    with open(gate, 'wb') as g:  # opens once the worker has opened it
        os.unlink(os.path.join(src, b'z/removed.mid'))
        g.write(GOOD)
    err = p.communicate(timeout=60)[1]
    check(p.returncode == 1, 'tree: exit %d' % p.returncode)
    rep = read_report(report)
    paths = [fs(r['path']) for r in rep]
    expected = [gate] + [os.path.join(src, r) for r in [
        b'a/b/c/nested.MIDI', b'a/good.mid', 'a/latin\xe9.mid'.encode('latin-1'), b'a/link.mid',
        b'a/new\nline.smf', b'a/with space.kar', 'a/üñï.mid'.encode(), b'bad/dangling.mid',
        b'bad/garbage.mid', b'bad/text.mid', b'bad/truncated.mid',
        b'z/removed.mid']]
    check(paths == expected, 'tree: walk order %r' % paths)
    status = {os.path.relpath(fs(r['path']), src): r['status'] for r in rep}
    for rel in [b'a/b/c/nested.MIDI', b'a/good.mid', b'a/link.mid', b'a/new\nline.smf',
                b'a/with space.kar', 'a/üñï.mid'.encode(), b'a/latin\xe9.mid']:
        check(status.get(rel) == 'ok', 'tree: %r is %s' % (rel, status.get(rel)))
        out = os.path.join(dest, os.path.splitext(rel)[0] + b'.mtx')
        check(L.run(['cat', out]).out == GOOD_LISTING, 'tree: output of %r' % rel)
    for rel in [b'bad/truncated.mid', b'bad/garbage.mid', b'bad/text.mid', b'bad/dangling.mid',
                b'z/removed.mid']:
        check(status.get(rel) == 'error', 'tree: %r is %s' % (rel, status.get(rel)))
    check(not os.path.exists(os.path.join(dest, b'bad')), 'tree: a folder for failed files only')
    check(not temporaries(dest), 'tree: temporary files left')
    for r in rep[1:]:
        if r['status'] == 'ok':
            check(r['exit'] == 0 and r['messages'] == '' and r['tracks'] == 2 and
                  r['events'] == 5 and r['bytes_in'] == len(GOOD) and
                  r['bytes_out'] == len(GOOD_LISTING) and os.path.isfile(fs(r['output'])),
                  'tree: ok line %r' % r)
        else:
            check(r['output'] is None and r['exit'] == 1 and r['messages'] and
                  r['tracks'] is None, 'tree: failed line %r' % r)
    removed = by_path(rep)[os.path.join(src, b'z/removed.mid')]
    check(removed['messages'].startswith('*** ERROR *** Cannot open'), 'tree: removed %r' % removed)
    check(b'13 of 13 files: 8 ok, 5 error, 0 crashed' in err, 'tree: summary %r' % err)
    check(b'Most frequent first messages:\n       2  Error: expecting MThd\n' in err,
          'tree: triage %r' % err)

    # A folder named like a MIDI file, given as a path on standard input.
    report2 = os.path.join(tmp, b'report2.jsonl')
    status2, _ = batch(['dis', '--from0', '--report', report2, os.path.join(tmp, b'out2')],
                       stdin=os.path.join(src, b'looks.mid') + b'\0')
    r = read_report(report2)
    check(status2 == 1 and len(r) == 1 and r[0]['status'] == 'error' and
          r[0]['messages'] == L.run([MTXDIS, os.path.join(src, b'looks.mid')]).err.decode(),
          'tree: folder as input %r' % r)

    # Links to folders are walked with --follow only; --all takes every file.
    report3 = os.path.join(tmp, b'report3.jsonl')
    batch(['dis', '--follow', '--all', '--report', report3, os.path.join(src, b'bad'),
           os.path.join(tmp, b'out3')])
    rels = [os.path.relpath(fs(r['path']), os.path.join(src, b'bad')) for r in read_report(report3)]
    check(b'linked-folder/good.mid' in rels and b'linked-folder/b/c/nested.MIDI' in rels,
          'tree: --follow %r' % rels)
    batch(['dis', '--all', '--report', report3, src, os.path.join(tmp, b'out3')])
    rels = [os.path.relpath(fs(r['path']), src) for r in read_report(report3)]
    check(b'notes.txt' in rels and not any(r.startswith(b'bad/linked-folder') for r in rels),
          'tree: --all %r' % rels)


# ------------------------------------------------- same result per file

def damaged_files(tmp):
    """Corpus files with a handful of damaged versions of each kind."""
    files = L.corpus_files()
    if not files:
        return []
    folder = os.path.join(tmp, 'damaged')
    os.makedirs(folder)
    write(os.path.join(folder, 'empty.mid'), b'')
    for i, path in enumerate(files[:12]):
        data = open(path, 'rb').read()
        cases = {'cut': data[:len(data) // 2], 'head': data[:20], 'flip': bytearray(data),
                 'junk': data + b'junk after the tracks', 'fmt': data[:9] + b'\x07' + data[10:]}
        cases['flip'][40 + i] ^= 0x55
        for kind, d in cases.items():
            write(os.path.join(folder, '%s-%02d.mid' % (kind, i)), bytes(d))
    return files + sorted(os.path.join(folder, n) for n in os.listdir(folder))


def same_as_programs(tmp, mode, inputs, flags, program):
    dest = os.path.join(tmp, 'same-%s-%s' % (mode, ''.join(flags) or 'plain'))
    report = dest + '.jsonl'
    status, _ = batch([mode] + flags + ['--from0', '--report', report, dest],
                      stdin=b''.join(os.fsencode(p) + b'\0' for p in inputs))
    rep = by_path(read_report(report))
    check(len(rep) == len(inputs), '%s %s: %d lines' % (mode, flags, len(rep)))
    refs = os.path.join(tmp, 'reference-%s-%s' % (mode, ''.join(flags)))
    os.makedirs(refs)

    def reference(i):
        ref_out = os.path.join(refs, str(i))
        ref = L.run([program] + flags + [inputs[i], ref_out])
        return ref, (open(ref_out, 'rb').read() if os.path.exists(ref_out) else None)

    with concurrent.futures.ThreadPoolExecutor(L.workers()) as pool:
        results = list(pool.map(reference, range(len(inputs))))
    any_failed = False
    for path, (ref, ref_bytes) in zip(inputs, results):
        r = rep.get(os.fsencode(path))
        ok = ref.status == 0 and ref.err == b''
        # With -k a complete listing whose only messages are fault reports is kept.
        repaired = ('-k' in flags and ref.status == 1 and ref.err != b'' and
                    all(re.fullmatch(rb'Error: .* at byte \d+', line)
                        for line in ref.err.splitlines()))
        expected = 'ok' if ok else 'repaired' if repaired else 'error'
        any_failed = any_failed or not ok
        what = '%s %s %s' % (mode, flags, path)
        check(r is not None and r['exit'] == ref.status and fs(r['messages']) == ref.err and
              r['status'] == expected,
              '%s: %r, not exit %s %r' % (what, r, ref.status, ref.err))
        if r is not None and (ok or repaired):
            check(open(fs(r['output']), 'rb').read() == ref_bytes, '%s: other output' % what)
        if r is not None and not (ok or repaired):
            check(r['output'] is None, '%s: output of a failed file' % what)
    check(status == (1 if any_failed else 0), '%s %s: exit %d' % (mode, flags, status))
    return dest


def test_same_result(tmp):
    inputs = damaged_files(tmp)
    if not inputs:
        print('skipped: same result per file (no corpus)')
        return
    for flags in [['-k'], [], ['-bnv', '-f'], ['-m', '-f30']]:
        listings = same_as_programs(tmp, 'dis', inputs, flags, MTXDIS)
    # The listings back, plain and with running status, and damaged texts.
    texts = sorted(os.path.join(d, n) for d, _, ns in os.walk(listings) for n in ns)
    bad = os.path.join(tmp, 'badtext')
    for i, t in enumerate([t for t in texts if os.path.getsize(t) > 200][:8]):
        lines = open(t, 'rb').read().split(b'\n')
        write(os.path.join(bad, '%d-cut.mtx' % i), b'\n'.join(lines[:len(lines) // 2]))
        write(os.path.join(bad, '%d-swap.mtx' % i), b'\n'.join([lines[1], lines[0]] + lines[2:]))
        write(os.path.join(bad, '%d-word.mtx' % i), b'\n'.join(lines).replace(b' On ', b' Onn ', 1))
    texts += sorted(os.path.join(bad, n) for n in os.listdir(bad))
    for flags in [[], ['-r']]:
        same_as_programs(tmp, 'asm', texts, flags, MTXASM)


def test_status_byte_in_data(tmp):
    """A status byte where a channel data byte is due: error without -k,
    repaired with it; the summary counts a message at any byte or line once."""
    src = os.path.join(tmp, 'src')
    for i, pad in enumerate([b'', b'\0\x90\x3c\x40', b'\0\x90\x3c\x40\0\x3c\0']):
        write(os.path.join(src, '%d.mid' % i), smf([pad + b'\0\x90\x3c\xff\0\xff\x2f\0']))
    status, err = batch(['dis', src, os.path.join(tmp, 'strict')])
    check(status == 1 and b'3 of 3 files: 0 ok, 3 error' in err and
          b'Most frequent first messages:\n       3  Error: unexpected byte: 0xff\n' in err,
          'status byte in data, strict: %d %r' % (status, err))
    status, err = batch(['dis', '-k', src, os.path.join(tmp, 'kept')])
    check(status == 1 and b'3 of 3 files: 0 ok, 0 error' in err and b', 3 repaired' in err and
          b'Most frequent first messages:\n       3  Error: unexpected byte: 0xff\n' in err,
          'status byte in data, -k: %d %r' % (status, err))
    texts = os.path.join(tmp, 'texts')
    for i in range(3):
        write(os.path.join(texts, '%d.mtx' % i),
              b'MFile 0 1 96\nMTrk\n' + b'0 On ch=1 n=1 v=1\n' * i + b'0 On ch=1 n=200 v=1\nTrkEnd\n')
    status, err = batch(['asm', texts, os.path.join(tmp, 'compiled')])
    check(status == 1 and b'Most frequent first messages:\n       3  Error: Note must be between 0 and 127\n' in err,
          'range messages at three lines: %d %r' % (status, err))


# -------------------------------------------- crash, time and memory limits

def test_limits(tmp):
    src = os.path.join(tmp, 'limits')
    for n in ['1.mid', '2.mid', '3.mid', '4.mid']:
        write(os.path.join(src, n), GOOD)
    slow = os.path.join(tmp, 'slow.mid')
    os.mkfifo(slow)  # opening it waits for a writer forever
    big = os.path.join(tmp, 'big.mid')  # one 24 MiB sysex: needs more than 16 MiB
    body = b'\0\xf0\x8c\x80\x80\x01' + b'\1' * (24 << 20) + b'\xf7\0\xff\x2f\0'
    write(big, smf([body]))
    dest = os.path.join(tmp, 'limits-out')
    report = os.path.join(tmp, 'limits.jsonl')
    args = ['dis', '-j2', '--max-seconds', '1', '--report', report, slow, src, dest]
    if not SANITIZED:  # the sanitizer's shadow memory rules out an address-space limit
        args[1:1] = ['--max-mb', '16']
        args.insert(-2, big)
    status, err = batch(args, env={'MTXBATCH_TEST_CRASH': os.path.join(src, '2.mid')})
    rep = by_path(read_report(report))
    st = {os.path.basename(k): (v['status'], v['exit'], v['output']) for k, v in rep.items()}
    check(status == 1, 'limits: exit %d' % status)
    check(st[b'slow.mid'] == ('timeout', None, None), 'limits: %r' % st)
    check(st[b'2.mid'] == ('crashed', None, None), 'limits: %r' % st)
    check(rep[os.fsencode(os.path.join(src, '2.mid'))]['messages'] ==
          'mtxbatch: the worker died by signal 6 (Aborted)\n', 'limits: crash message')
    for n in [b'1.mid', b'3.mid', b'4.mid']:
        check(st[n][0] == 'ok', 'limits: %r after the crash: %r' % (n, st[n]))
    if not SANITIZED:
        check(st[b'big.mid'] == ('memory', None, None), 'limits: %r' % st)
        # With -k (the whole input loaded at once) too.
        status, _ = batch(['dis', '-k', '--max-mb', '16', '--report', report, big, dest])
        r = read_report(report)[0]
        check(status == 1 and r['status'] == 'memory' and r['messages'], 'limits: -k out of memory %r' % r)
        # The same file converts under the default limit.
        status, _ = batch(['dis', '--report', report, big, dest])
        check(status == 0 and read_report(report)[0]['status'] == 'ok', 'limits: big file')
    check(not temporaries(dest), 'limits: temporary files left')


# ------------------------------------------------ interruption and resume

def test_interrupt_and_resume(tmp):
    src = os.path.join(tmp, 'resume')
    for n in range(6):
        write(os.path.join(src, '%d.mid' % n), GOOD)
    for sig, code in [(signal.SIGINT, 130), (signal.SIGTERM, 143)]:
        dest = os.path.join(tmp, 'resume-out-%d' % sig)
        gate = os.path.join(tmp, 'gate-%d.mid' % sig)
        os.mkfifo(gate)
        report = dest + '.jsonl'
        files = [os.path.join(src, '%d.mid' % n) for n in range(6)]
        order = files[:2] + [gate] + files[2:]
        p = subprocess.Popen([MTXBATCH, 'dis', '-j1', '--report', report] + order + [dest],
                             stderr=subprocess.PIPE)
        fd = os.open(gate, os.O_WRONLY)  # returns once the worker waits on the gate
        p.send_signal(sig)
        err = p.communicate(timeout=30)[1]
        os.close(fd)
        check(p.returncode == code, 'interrupt %d: exit %d' % (sig, p.returncode))
        earlier = read_report(report)
        done = [r['path'] for r in earlier]
        check(done == files[:2], 'interrupt %d: report %r' % (sig, done))
        check(sorted(os.listdir(dest)) == ['0.mtx', '1.mtx'], 'interrupt %d: %r' % (sig, os.listdir(dest)))
        check(b'stopped by' in err, 'interrupt %d: summary %r' % (sig, err))
        # The resumed run converts the rest only; the files done keep their records.
        os.unlink(gate)
        write(gate, GOOD)
        status, err = batch(['dis', '--report', report] + order + [dest])
        resumed = read_report(report)
        check(status == 0 and [r['status'] for r in resumed] == ['ok'] * 7 and resumed[:2] == earlier and
              b' 5 ok, ' in err and b' 2 skipped, ' in err, 'resume %d: %d %r %r' % (sig, status, resumed, err))


def test_incremental(tmp):
    src = os.path.join(tmp, 'incr')
    write(os.path.join(src, 'a.mid'), GOOD)
    write(os.path.join(src, 'b.mid'), GOOD)
    dest = os.path.join(tmp, 'incr-out')
    report = dest + '.jsonl'

    def statuses(*extra):
        """Exit status, files skipped by this run, and the report's records."""
        code, err = batch(['dis', '--report', report] + list(extra) + [src, dest])
        skipped = int(re.search(rb' (\d+) skipped,', err).group(1))
        return code, skipped, [(r['status'], r['exit'], r['output'] is None) for r in read_report(report)]

    check(statuses() == (0, 0, [('ok', 0, False)] * 2), 'incremental: first run')
    # Skipped files keep the record of the run that converted them.
    check(statuses() == (0, 2, [('ok', 0, False)] * 2), 'incremental: second run')
    check(statuses('--force') == (0, 0, [('ok', 0, False)] * 2), 'incremental: --force')
    past = time.time() - 100  # b.mid is now newer than its output
    os.utime(os.path.join(dest, 'b.mtx'), (past, past))
    check(statuses() == (0, 1, [('ok', 0, False), ('ok', 0, False)]), 'incremental: newer input')
    # A file that now fails keeps its earlier output unless --delete-failed.
    write(os.path.join(src, 'a.mid'), b'broken')
    got = statuses()
    check(got == (1, 1, [('error', 1, True), ('ok', 0, False)]), 'failed: status %r' % (got,))
    check(os.path.exists(os.path.join(dest, 'a.mtx')), 'failed: earlier output kept')
    statuses('--delete-failed')
    check(not os.path.exists(os.path.join(dest, 'a.mtx')), 'failed: --delete-failed')
    check(os.path.exists(os.path.join(dest, 'b.mtx')), 'failed: --delete-failed took another')
    # Without an earlier record a skipped file is described by its output.
    os.unlink(report)
    got = statuses()
    check(got == (1, 1, [('error', 1, True), ('skipped', None, False)]), 'no earlier report: %r' % (got,))
    b = read_report(report)[1]
    check((b['output'], b['bytes_out'], b['tracks'], b['events'], b['messages']) ==
          (os.path.join(dest, 'b.mtx'), len(GOOD_LISTING), 2, 5, ''), 'skipped, from its output: %r' % b)


def test_resumed_report(tmp):
    """An interrupted run and its resumption leave one complete report: the
    same records and exit status as one uninterrupted run, whatever was done
    before the interruption, finished as it came, or is not reached again."""
    src = os.path.join(tmp, 'src')
    files = [os.path.join(src, '%d.mid' % n) for n in range(4)]
    for f in files:
        write(f, GOOD)
    damaged = os.path.join(src, 'cut.mid')
    write(damaged, GOOD[:-3])
    gate = os.path.join(src, 'gate.mid')
    dest = os.path.join(tmp, 'out')
    report = os.path.join(tmp, 'report.jsonl')
    order = [files[0], damaged, gate, files[1], files[2], files[3]]

    def interrupted(sig):
        """The run with a FIFO at the gate, stopped by sig while it waits there."""
        if os.path.exists(gate):
            os.unlink(gate)
        os.mkfifo(gate)
        p = subprocess.Popen([MTXBATCH, 'dis', '-k', '-j1', '--report', report] + order + [dest],
                             stderr=subprocess.PIPE)
        fd = os.open(gate, os.O_WRONLY)  # returns once the worker waits on the gate
        p.send_signal(sig)
        p.communicate(timeout=30)
        os.close(fd)
        os.unlink(gate)
        write(gate, GOOD)
        return p.returncode

    check(interrupted(signal.SIGINT) == 130, 'resumed: first run')
    first = read_report(report)
    check([r['status'] for r in first] == ['ok', 'repaired'], 'resumed: before %r' % first)
    with open(report, 'ab') as f:  # the run was killed inside a line
        f.write(b'{"path":"' + os.fsencode(files[3]) + b'","output":nu')
    # Renamed into place just as the run stopped: an output without a record.
    later = time.time() + 10
    write(os.path.join(dest, '1.mtx'), GOOD_LISTING)
    os.utime(os.path.join(dest, '1.mtx'), (later, later))

    status, err = batch(['dis', '-k', '--report', report] + order + [dest])
    resumed = read_report(report)
    check(status == 1, 'resumed: exit %d, not that of one run (1: a file was repaired)' % status)
    check([r['path'] for r in resumed] == order, 'resumed: one record each %r' % resumed)
    check(resumed[:2] == first, 'resumed: the earlier records %r' % resumed[:2])
    one = resumed[3]
    check((one['status'], one['output'], one['bytes_out'], one['tracks'], one['events']) ==
          ('skipped', os.path.join(dest, '1.mtx'), len(GOOD_LISTING), 2, 5), 'resumed: from its output %r' % one)
    check(b'2 skipped files keep their earlier record, 1 of them failed' in err, 'resumed: summary %r' % err)

    # The same work in one go: the same records but for the file without one.
    status1, _ = batch(['dis', '-k', '--report', report + '1'] + order + [dest + '1'])
    fields = ['path', 'status', 'exit', 'messages', 'bytes_in', 'bytes_out', 'tracks', 'events']
    once = [{k: r[k] for k in fields} for r in read_report(report + '1')]
    now = [{k: r[k] for k in fields} for r in resumed]
    once[3]['status'], once[3]['exit'] = 'skipped', None
    check(status1 == status and once == now, 'resumed vs one run: %d %r' % (status1, now))

    # Stopped again at the gate: the files not reached keep their records,
    # the gate its earlier one; a killed run leaves the earlier report as it was.
    with open(report, 'rb') as f:
        before = f.read()
    for sig, code in [(signal.SIGINT, 130), (signal.SIGKILL, -signal.SIGKILL)]:
        check(interrupted(sig) == code, 'resumed, stopped by %d: exit' % sig)
        with open(report, 'rb') as f:
            check(f.read() == before, 'resumed, stopped by %d: the report changed' % sig)
    for name in os.listdir(tmp):
        if name.startswith('report.jsonl.mtxbatch-'):
            os.unlink(os.path.join(tmp, name))  # what the killed run left


def test_collisions_and_asm(tmp):
    src = os.path.join(tmp, 'coll')
    riff = b'RIFF' + (len(GOOD) + 12).to_bytes(4, 'little') + b'RMIDdata' + len(GOOD).to_bytes(4, 'little') + GOOD
    for n, data in [('w.mid', GOOD), ('w.rmi', riff), ('x.mid', GOOD), ('x.MID', GOOD), ('y.kar', GOOD),
                    ('z.rmi', riff)]:
        write(os.path.join(src, n), data)
    dest = os.path.join(tmp, 'coll-out')
    report = dest + '.jsonl'
    status, _ = batch(['dis', '--report', report, src, dest])
    rep = read_report(report)
    check(status == 1 and [(r['status'], r['output']) for r in rep] ==
          [('error', None)] * 4 + [('ok', os.path.join(dest, 'y.mtx')), ('ok', os.path.join(dest, 'z.mtx'))],
          'collision: %r' % rep)
    for a, b in [(0, 1), (1, 0), (2, 3)]:
        check(rep[a]['messages'] == 'mtxbatch: another input has the same output: %s\n' % rep[b]['path'],
              'collision: message %r' % rep[a]['messages'])
    check(sorted(os.listdir(dest)) == ['y.mtx', 'z.mtx'], 'collision: outputs %r' % os.listdir(dest))
    check(L.run(['cat', os.path.join(dest, 'z.mtx')]).out == GOOD_LISTING, 'a .rmi file: its listing')
    # asm: the listing back into a mirrored tree, the same bytes as mtxasm -r.
    back = os.path.join(tmp, 'coll-back')
    status, _ = batch(['asm', '-r', '--report', report, dest, back])
    rep = read_report(report)
    check(status == 0 and rep[0]['output'] == os.path.join(back, 'y.mid') and
          rep[0]['tracks'] == 2 and rep[0]['events'] == 5, 'asm: %r' % rep)
    check(open(os.path.join(back, 'y.mid'), 'rb').read() ==
          L.run([MTXASM, '-r', os.path.join(dest, 'y.mtx')]).out, 'asm: bytes')


def fnv1a_64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
    return h


def test_shards(tmp):
    src = os.path.join(tmp, 'shard')
    rels = ['%s/%d.mid' % (d, n) for d in 'abc' for n in range(7)]
    for rel in rels:
        write(os.path.join(src, rel), GOOD)
    seen = []
    for k in (1, 2, 3):
        report = os.path.join(tmp, 'shard%d.jsonl' % k)
        batch(['dis', '--shard', '%d/3' % k, '--report', report, src + '/', os.path.join(tmp, 'shard-out')])
        mine = [os.path.relpath(r['path'], src) for r in read_report(report)]
        check(mine == [r for r in rels if fnv1a_64(r.encode()) % 3 == k - 1], 'shard %d: %r' % (k, mine))
        check(all(r['path'] == src + '/' + rel for r, rel in zip(read_report(report), mine)),
              'shard: path joins the SOURCE as given')
        seen += mine
    check(sorted(seen) == sorted(rels), 'shards: not a partition')
    report = os.path.join(tmp, 'shard0.jsonl')
    given = b''.join(os.fsencode(os.path.join(src, r)) + b'\0' for r in rels)
    batch(['dis', '--from0', '--shard', '2/2', '--report', report, os.path.join(tmp, 'shard-out0')],
          stdin=given)
    mine = [r['path'] for r in read_report(report)]
    check(mine == [os.path.join(src, r) for r in rels
                   if fnv1a_64(os.fsencode(os.path.join(src, r))) % 2 == 1], '--from0 shard %r' % mine)
    check(all(r['output'] == os.path.join(tmp, 'shard-out0') + os.path.splitext(r['path'])[0] + '.mtx'
              for r in read_report(report)), '--from0 outputs')


def test_usage(tmp):
    for args in [[], ['list', 'a', 'b'], ['dis', '-x', tmp, tmp + '/o'], ['asm', '-n', tmp, tmp + '/o'],
                 ['dis', '--jobs', '0', tmp, tmp + '/o'], ['dis', '--shard', '4/3', tmp, tmp + '/o'],
                 ['dis', '--bogus', tmp, tmp + '/o'], ['dis', tmp + '/o'],
                 ['dis', '--from0', tmp, tmp + '/o']]:
        status, err = batch(args)
        check(status == 2 and err, 'usage %r: %d %r' % (args, status, err))
    status, err = batch(['dis', '-x', tmp, tmp + '/o'])
    check(err == b"mtxdis: no such flag: x\nTry 'mtxdis --help' for more information.\n",
          'usage: the flag message %r' % err)
    # A SOURCE that does not exist, alone or among others: nothing is made.
    real = os.path.join(tmp, 'real')
    write(os.path.join(real, 'a.mid'), GOOD)
    for sources in [['nosuchdir'], [real, 'nosuchdir'], ['nosuchdir', real], [real + '/a.mid/x']]:
        dest, report = os.path.join(tmp, 'made'), os.path.join(tmp, 'made.jsonl')
        status, err = batch(['dis', '--report', report] + sources + [dest])
        missing = [s for s in sources if s != real]
        check(status == 2 and all(("'%s' does not exist" % m).encode() in err for m in missing),
              'missing source %r: %d %r' % (sources, status, err))
        check(not os.path.exists(dest) and not os.path.exists(report), 'missing source %r: made' % sources)
    # --from0 is unchanged: a path that does not exist is a file that fails.
    status, _ = batch(['dis', '--from0', '--report', report, dest], stdin=b'nosuch.mid\0')
    check(status == 1 and [r['status'] for r in read_report(report)] == ['error'], '--from0: a missing path')
    check(batch(['--version'])[0] == 0 and batch(['--help'])[0] == 0, 'usage: --help, --version')


def test_progress(tmp):
    src = os.path.join(tmp, 'prog')
    for n in range(3):
        write(os.path.join(src, '%d.mid' % n), GOOD)
    dest = os.path.join(tmp, 'prog-out')
    if shutil.which('script'):
        cmd = "%s dis --force %s %s" % (MTXBATCH, src, dest)
        out = subprocess.run(['script', '-qec', cmd, '/dev/null'], stdout=subprocess.PIPE,
                             timeout=60).stdout
        check(b'\r3/3 files, ' in out and b'0 failed, ETA' in out and b'\r\x1b[K' in out,
              'progress on a terminal: %r' % out)
        out = subprocess.run(['script', '-qec', cmd + ' --quiet', '/dev/null'],
                             stdout=subprocess.PIPE, timeout=60).stdout
        check(out == b'', 'progress: --quiet on a terminal %r' % out)
    status, err = batch(['dis', '--force', src, dest])
    check(b'files/s' not in err and err.startswith(b'mtxbatch: 3 of 3 files: 3 ok'),
          'progress: none on a pipe %r' % err)
    status, err = batch(['dis', '--force', '--progress', src, dest])
    check(b'\r3/3 files, ' in err, 'progress: --progress %r' % err)


# ------------------------------------------------ attacks and collection scale

def can(cmd):
    """Whether a command (unshare, setpriv, strace) runs here."""
    try:
        return subprocess.run(cmd + ['true'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=30).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


def tree_of(top):
    """Every file below top with its bytes, and every folder (None)."""
    out = {}
    for d, dirs, names in os.walk(top):
        for n in dirs:
            out[os.path.relpath(os.path.join(d, n), top)] = None
        for n in names:
            out[os.path.relpath(os.path.join(d, n), top)] = open(os.path.join(d, n), 'rb').read()
    return out


def many_files(folder, n):
    """n small different files (each listing names its own track text)."""
    for i in range(n):
        track = b'\0\xff\x01' + bytes([len(b'f%d' % i)]) + b'f%d' % i + b'\0\x90\x3c\x64\x60\x80\x3c\0\0\xff\x2f\0'
        write(os.path.join(folder, 'd%d' % (i % 8), 'f%d.mid' % i), smf([track]))


def test_namespaces(tmp):
    """Two runs sharing DEST, each in its own PID namespace (so that their
    workers have the same pids): the tree of one run, every record true."""
    ns = ['unshare', '--pid', '--fork', '--mount-proc']
    if not can(ns):
        print('skipped: two PID namespaces (unshare not permitted here)')
        return
    src, dest, ref = (os.path.join(tmp, n) for n in ('src', 'out', 'ref'))
    many_files(src, 240)
    batch(['dis', '-j4', src, ref])
    runs = [subprocess.Popen(ns + [MTXBATCH, 'dis', '-j4', '--report', dest + '%d.jsonl' % k, src, dest],
                             stderr=subprocess.PIPE) for k in (1, 2)]
    for k, p in enumerate(runs, 1):
        p.communicate(timeout=120)
        rep = read_report(dest + '%d.jsonl' % k)
        check(p.returncode == 0 and len(rep) == 240 and all(r['status'] in ('ok', 'skipped') for r in rep),
              'namespaces: run %d: %d %r' % (k, p.returncode, [r for r in rep if r['status'] not in ('ok', 'skipped')][:3]))
    check(tree_of(dest) == tree_of(ref), 'namespaces: another tree than one run makes')


def test_planted_links(tmp):
    """Links planted in DEST at the temporary names a worker may use, and a
    folder of DEST replaced by a link: nothing outside DEST is written."""
    src, dest, outside = (os.path.join(tmp, n) for n in ('src', 'out', 'outside'))
    for n in range(6):
        write(os.path.join(src, 'sub', '%d.mid' % n), GOOD)
        write(os.path.join(src, 'top%d.mid' % n), GOOD)
    write(os.path.join(outside, 'victim'), b'precious\n')
    os.makedirs(dest)
    ns = ['unshare', '--pid', '--fork', '--mount-proc']
    in_ns = can(ns)  # the workers' pids are then 2, 3, ... whatever runs beside
    first = 2 if in_ns else os.getpid()
    for pid in range(first, first + 300):
        for name in ('.mtxbatch-%d.tmp' % pid, '.mtxbatch-%d-0000000000000000.tmp' % pid):
            os.symlink(os.path.join(outside, 'victim'), os.path.join(dest, name))
    os.symlink(outside, os.path.join(dest, 'sub'))  # DEST/sub leads outside
    report = os.path.join(tmp, 'r.jsonl')
    cmd = [MTXBATCH, 'dis', '-j3', '--report', report, src, dest]
    p = subprocess.run((ns if in_ns else []) + cmd, stderr=subprocess.PIPE, timeout=60)
    rep = by_path(read_report(report))
    check(tree_of(outside) == {'victim': b'precious\n'}, 'planted links: written outside %r' % tree_of(outside))
    check(p.returncode == 1, 'planted links: exit %d' % p.returncode)
    for n in range(6):
        top = rep[os.fsencode(os.path.join(src, 'top%d.mid' % n))]
        sub = rep[os.fsencode(os.path.join(src, 'sub', '%d.mid' % n))]
        check(top['status'] == 'ok' and open(fs(top['output']), 'rb').read() == GOOD_LISTING,
              'planted links: %r' % top)
        check(sub['status'] == 'error' and sub['messages'] ==
              "mtxbatch: cannot create the folder '%s/sub': a symbolic link is in the way\n" % dest,
              'planted links: through a folder link %r' % sub)
    check(len([n for n in os.listdir(dest) if n.startswith('.mtxbatch-')]) == 600, 'planted links: removed')


def test_no_worker(tmp):
    """Workers that cannot start: the run stops with exit 2, reports nothing
    it did not do, and a resumed run does the rest. Nothing needs /tmp."""
    src, dest = os.path.join(tmp, 'src'), os.path.join(tmp, 'out')
    files = [os.path.join(src, '%d.mid' % n) for n in range(5)]
    for f in files:
        write(f, GOOD)
    report = dest + '.jsonl'
    if shutil.which('strace') and can(['strace', '-f', '-qq', '-o', '/dev/null']):
        trace = ['strace', '-f', '-qq', '-o', '/dev/null', '-e']
        # A fork refused once is tried again; no worker at all; then the
        # replacement of a crashed worker fails.
        inject = 'inject=clone,clone3,fork,vfork:error=EAGAIN:when=1'
        p = subprocess.run(trace + [inject, MTXBATCH, 'dis', '-j1', '--report', report] + files + [dest],
                           stderr=subprocess.PIPE, timeout=60, env=dict(os.environ, ASAN_OPTIONS='detect_leaks=0'))
        check(p.returncode == 0 and [r['status'] for r in read_report(report)] == ['ok'] * 5,
              'no worker at the first try: %d %r' % (p.returncode, p.stderr))
        shutil.rmtree(dest)
        os.unlink(report)
        for when, crash, done in [('1+', None, []), ('2+', files[1], ['ok', 'crashed'])]:
            inject = 'inject=clone,clone3,fork,vfork:error=EAGAIN:when=' + when
            p = subprocess.run(trace + [inject, MTXBATCH, 'dis', '-j1', '--report', report] + files + [dest],
                               stderr=subprocess.PIPE, timeout=60,
                               # The leak check at exit needs a thread, which strace refuses too.
                               env=dict(os.environ, MTXBATCH_TEST_CRASH=crash or '', ASAN_OPTIONS='detect_leaks=0'))
            rep = read_report(report)
            check(p.returncode == 2 and [r['status'] for r in rep] == done and
                  b'mtxbatch: cannot start a worker: fork: Resource temporarily unavailable; the run stops\n'
                  in p.stderr and (b'mtxbatch: %d of 5 files' % len(done)) in p.stderr,
                  'no worker (%s): %d %r %r' % (when, p.returncode, rep, p.stderr))
            check(sorted(os.listdir(dest)) == ['0.mtx'] * len(done[:1]), 'no worker: outputs %r' % os.listdir(dest))
            # Resumed: the rest is converted (the crashed file again), the
            # file done keeps its record.
            status, _ = batch(['dis', '--report', report] + files + [dest])
            resumed = read_report(report)
            check(status == 0 and [r['status'] for r in resumed] == ['ok'] * 5 and resumed[:len(rep[:1])] == rep[:1],
                  'no worker: resumed %d %r' % (status, resumed))
            shutil.rmtree(dest)
            os.unlink(report)
    else:
        print('skipped: fork failures (no strace, or it may not trace here)')
    if can(['unshare', '-m']):
        # A full and read-only /tmp changes nothing (the run starts in the
        # test's folder, which may be below /tmp, before the mount hides it;
        # the program, which may be below /tmp too, is opened before and run
        # from its descriptor).
        for opts in ['size=4k,nr_inodes=2', 'ro']:
            script = ('cd "$1" && exec 3< "$2" && shift 2 && mount -t tmpfs -o %s none /tmp && '
                      'exec /proc/self/fd/3 "$@"' % opts)
            p = subprocess.run(['unshare', '-m', 'sh', '-c', script, 'sh', tmp, os.path.abspath(MTXBATCH), 'dis', '-j2',
                                '--report', 'r.jsonl', 'src', 'out'], stderr=subprocess.PIPE, timeout=60)
            rep = read_report(os.path.join(tmp, 'r.jsonl'))
            check(p.returncode == 0 and [r['status'] for r in rep] == ['ok'] * 5,
                  'unusable /tmp (%s): %d %r' % (opts, p.returncode, p.stderr))
            shutil.rmtree(os.path.join(tmp, 'out'))
    else:
        print('skipped: a read-only or full /tmp (unshare -m not permitted)')


def test_walk_errors(tmp):
    """What the walk cannot read or name is recorded, with its reason."""
    src = os.path.join(tmp, 'src')
    write(os.path.join(src, 'a.mid'), GOOD)
    # A path longer than PATH_MAX, made a folder at a time.
    fd = os.open(tmp, os.O_RDONLY)
    os.mkdir('src', dir_fd=fd) if not os.path.isdir(src) else None
    os.close(fd)
    fd = os.open(src, os.O_RDONLY)
    long_name = 'l' * 250
    for _ in range(17):
        os.mkdir(long_name, dir_fd=fd)
        nfd = os.open(long_name, os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = nfd
    with open(os.open('deep.mid', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), 'wb') as f:
        f.write(GOOD)
    os.close(fd)
    report, dest = os.path.join(tmp, 'r.jsonl'), os.path.join(tmp, 'out')
    status, _ = batch(['dis', '--report', report, src, dest])
    rep = read_report(report)
    longest = [r for r in rep if len(fs(r['path'])) >= os.pathconf('/', 'PC_PATH_MAX')]
    check(status == 1 and len(rep) == 2 and rep[0]['status'] == 'ok' and len(longest) == 1 and
          longest[0]['status'] == 'error' and
          longest[0]['messages'] == 'mtxbatch: the path is longer than PATH_MAX (4096 bytes)\n',
          'walk: a path longer than PATH_MAX: %d %r' % (status, [(len(r['path']), r['messages']) for r in rep]))
    # The same path given on standard input.
    if longest:
        status, _ = batch(['dis', '--from0', '--report', report, dest], stdin=fs(longest[0]['path']) + b'\0')
        rep = read_report(report)
        check(status == 1 and [r['messages'] for r in rep] == [longest[0]['messages']],
              'walk: --from0 past PATH_MAX %r' % rep)
    if os.geteuid() != 0 or not can(['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups']):
        print('skipped: unreadable folders (needs root and setpriv)')
        return
    # Run as nobody: a folder it may list but not enter, one it may not list.
    open_tree = os.path.join(tmp, 'shared')
    os.makedirs(open_tree)
    for d in [tmp, os.path.dirname(tmp), os.path.dirname(os.path.dirname(tmp)), open_tree]:
        os.chmod(d, 0o777 if d == open_tree else os.stat(d).st_mode | 0o755)
    src = os.path.join(open_tree, 'src')
    for rel in ['good.mid', 'listed/in.mid', 'listed/below/x.mid', 'shut/y.mid']:
        write(os.path.join(src, rel), GOOD)
    for d, mode in [(src, 0o755), (os.path.join(src, 'listed'), 0o644), (os.path.join(src, 'shut'), 0o000)]:
        os.chmod(d, mode)
    report, dest = os.path.join(open_tree, 'r.jsonl'), os.path.join(open_tree, 'out')
    p = subprocess.run(['setpriv', '--reuid=nobody', '--regid=nogroup', '--clear-groups', MTXBATCH, 'dis',
                        '--report', report, src, dest], stderr=subprocess.PIPE, timeout=60)
    os.chmod(os.path.join(src, 'listed'), 0o755)
    os.chmod(os.path.join(src, 'shut'), 0o755)
    got = [(os.path.relpath(r['path'], src), r['status'], r['messages'].split('\n')[0]) for r in read_report(report)]
    check(p.returncode == 1 and got == [
        ('good.mid', 'ok', ''),
        ('listed/below', 'error', 'mtxbatch: cannot read the entry: Permission denied'),
        ('listed/in.mid', 'error', "*** ERROR *** Cannot open '%s/listed/in.mid'!" % src),
        ('shut', 'error', 'mtxbatch: cannot read the folder: Permission denied')],
        'walk as nobody: %d %r' % (p.returncode, got))


def test_shard_collisions(tmp):
    """Colliding names in two shards: both shards refuse them."""
    src = os.path.join(tmp, 'src')
    # Two names of one output, each in another of two shards.
    stem = next('c%d' % i for i in range(1000)
                if fnv1a_64(b'c%d.mid' % i) % 2 != fnv1a_64(b'c%d.midi' % i) % 2)
    for n in [stem + '.mid', stem + '.midi', 'plain.mid']:
        write(os.path.join(src, n), GOOD)
    dest = os.path.join(tmp, 'out')
    seen = {}
    for k in (1, 2):
        report = os.path.join(tmp, 'shard%d.jsonl' % k)
        status, _ = batch(['dis', '--shard', '%d/2' % k, '--report', report, src, dest])
        for r in read_report(report):
            seen[os.path.basename(r['path'])] = (r['status'], r['messages'].split(': ')[1:2], status)
    check(seen[stem + '.mid'][:2] == ('error', ['another input has the same output']) and
          seen[stem + '.midi'][:2] == ('error', ['another input has the same output']) and
          seen[stem + '.mid'][2] == 1 and seen[stem + '.midi'][2] == 1, 'shard collisions: %r' % seen)
    check(not os.path.exists(os.path.join(dest, stem + '.mtx')), 'shard collisions: an output made')


def test_report_in_source(tmp):
    """A report that would overwrite an input or land in a SOURCE is refused."""
    src = os.path.join(tmp, 'rp')
    write(os.path.join(src, 'a.mid'), GOOD)
    write(os.path.join(src, 'sub', 'b.mid'), GOOD)
    dest = os.path.join(tmp, 'out')
    for report, extra in [(os.path.join(src, 'a.mid'), []), (os.path.join(src, 'sub', 'r.jsonl'), []),
                          (os.path.join(src, 'a.mid'), ['--from0'])]:
        args = ['dis', '--report', report] + extra + ([] if extra else [src]) + [dest]
        status, err = batch(args, stdin=os.fsencode(os.path.join(src, 'a.mid')) + b'\0')
        check(status == 2 and err == b'mtxbatch: the output is also an input: %s\n' % os.fsencode(report),
              'report in the source %r: %d %r' % (args, status, err))
        check(open(os.path.join(src, 'a.mid'), 'rb').read() == GOOD and not os.path.exists(dest) and
              not os.path.exists(os.path.join(src, 'sub', 'r.jsonl')), 'report in the source: a file changed')
    # Inside DEST inside the SOURCE, which the walk leaves out, it is fine.
    inner = os.path.join(src, 'out')
    status, _ = batch(['dis', '--report', os.path.join(inner, 'r.jsonl'), src, inner])
    check(status == 0 and len(read_report(os.path.join(inner, 'r.jsonl'))) == 2, 'report inside DEST: %d' % status)


STOP_SIGNALS = ['SIGHUP', 'SIGINT', 'SIGQUIT', 'SIGTERM', 'SIGPIPE', 'SIGALRM', 'SIGUSR1', 'SIGUSR2',
                'SIGXCPU', 'SIGXFSZ', 'SIGVTALRM', 'SIGPROF']


def test_signals(tmp):
    """Every signal that ends a process by default stops a run in order: the
    workers' temporary files removed, the report whole, then death by that
    signal (SIGINT and SIGTERM: exit 130 and 143)."""
    src = os.path.join(tmp, 'src')
    files = [os.path.join(src, '%d.mid' % n) for n in range(3)]
    for f in files:
        write(f, GOOD)
    for name in STOP_SIGNALS + ['SIGHUP to the group']:
        sig = getattr(signal, name.split()[0])
        dest = os.path.join(tmp, 'out-' + name.replace(' ', '-'))
        gate = dest + '.gate.mid'
        os.mkfifo(gate)
        report = dest + '.jsonl'
        p = subprocess.Popen([MTXBATCH, 'dis', '-j1', '--report', report] + files[:2] + [gate, files[2], dest],
                             stderr=subprocess.PIPE, start_new_session=True)
        fd = os.open(gate, os.O_WRONLY)  # returns once the worker waits on the gate
        check(len(temporaries(dest)) == 1, '%s: no temporary file to remove' % name)
        if name.endswith('group'):
            os.killpg(p.pid, sig)  # as a closed terminal does
        else:
            p.send_signal(sig)
        err = p.communicate(timeout=30)[1]
        os.close(fd)
        expected = {signal.SIGINT: 130, signal.SIGTERM: 143}.get(sig, -sig)
        check(p.returncode == expected, '%s: exit %d' % (name, p.returncode))
        check(not temporaries(dest), '%s: temporary files left %r' % (name, temporaries(dest)))
        check([r['path'] for r in read_report(report)] == files[:2], '%s: report' % name)
        check(('mtxbatch: stopped by %s\n' % name.split()[0]).encode() in err, '%s: summary %r' % (name, err))


def test_follow_dag(tmp):
    """A chain of folders, each with two links to the next: every real folder
    walked once, each second path one record."""
    src = os.path.join(tmp, 'src')
    depth = 14  # 2**14 paths, were links walked again
    for d in range(depth):
        write(os.path.join(src, 'd%d' % d, 'f.mid'), GOOD)
    for d in range(depth - 1):
        for link in ('l1', 'l2'):
            os.symlink(os.path.join(src, 'd%d' % (d + 1)), os.path.join(src, 'd%d' % d, link))
    report, dest = os.path.join(tmp, 'r.jsonl'), os.path.join(tmp, 'out')
    status, _ = batch(['dis', '--follow', '--report', report, os.path.join(src, 'd0'), dest])
    rep = read_report(report)
    ok = [r for r in rep if r['status'] == 'ok']
    again = [r for r in rep if r['status'] == 'error']
    check(status == 1 and len(ok) == depth and len(again) == depth - 1 and len(rep) == 2 * depth - 1,
          '--follow DAG: %d, %d records' % (status, len(rep)))
    first = os.path.join(src, 'd0')
    for r in rep:  # the first path to every folder goes by l1
        if r['status'] == 'error':
            check(r['path'].endswith('/l2') and r['messages'] == 'mtxbatch: folder already walked as %s\n' %
                  (r['path'][:-3] + '/l1'), '--follow DAG: %r' % r)
    check(ok[0]['path'] == os.path.join(first, 'f.mid'), '--follow DAG: walk order')


def test_failed_folders(tmp):
    """Folders made for files that fail are gone, with any number of workers."""
    src = os.path.join(tmp, 'src')
    for n in range(200):
        write(os.path.join(src, 'f%d' % n, 'x', 'bad.mid'), b'not midi')
    write(os.path.join(src, 'f7', 'good.mid'), GOOD)
    dest = os.path.join(tmp, 'out')
    for jobs in ['-j1', '-j8']:
        status, _ = batch(['dis', jobs, '--force', src, dest])
        check(status == 1 and tree_of(dest) == {'f7': None, 'f7/good.mtx': GOOD_LISTING},
              'failed folders %s: %r' % (jobs, sorted(tree_of(dest))[:5]))


def test_spilled_results(tmp):
    """Results that wait for a slow first file go to a spill file past the
    cap (here none): the same report, nothing left in DEST."""
    src = os.path.join(tmp, 'src')
    many_files(src, 40)
    gate = os.path.join(tmp, 'gate.mid')
    os.mkfifo(gate)
    dest, report = os.path.join(tmp, 'out'), os.path.join(tmp, 'r.jsonl')
    p = subprocess.Popen([MTXBATCH, 'dis', '-j3', '--report', report, gate, src, dest],
                         stderr=subprocess.PIPE, env=dict(os.environ, MTXBATCH_TEST_HOLD_BYTES='0'))
    with open(gate, 'wb') as g:
        # All 40 outputs made: their records wait behind the gate.
        while sum(n.endswith('.mtx') for _, _, ns in os.walk(dest) for n in ns) < 40:
            time.sleep(0.01)
        check(os.path.getsize(report) == 0, 'spilled: a line before the first file')
        g.write(GOOD)
    p.communicate(timeout=60)
    rep = read_report(report)
    check(p.returncode == 0 and len(rep) == 41 and all(r['status'] == 'ok' for r in rep) and
          [r['path'] for r in rep[1:]] == sorted((r['path'] for r in rep[1:]), key=os.fsencode),
          'spilled: %d %r' % (p.returncode, [r['path'] for r in rep][:4]))
    check(not temporaries(dest), 'spilled: left in DEST')


def test_message_cap(tmp):
    """A file's diagnostics are cut at 1 MiB as they come, with a note of the
    bytes left out."""
    text = os.path.join(tmp, 'long.mtx')
    write(text, b'MFile 0 1 96\nMTrk\n' + b'0 Meta Text "t" bad%s\n' % (b'x' * 3000) * 600 + b'TrkEnd\n')
    report = os.path.join(tmp, 'r.jsonl')
    status, _ = batch(['asm', '--report', report, text, os.path.join(tmp, 'out')])
    full = L.run([MTXASM, text, os.path.join(tmp, 'ref.mid')]).err
    r = read_report(report)[0]
    kept = fs(r['messages'])
    note = b'\n[mtxbatch: %d more bytes of diagnostics left out]\n' % (len(full) - (1 << 20))
    check(status == 1 and len(full) > 1 << 20 and kept == full[:1 << 20] + note,
          'message cap: %d bytes of %d, ending %r' % (len(kept), len(full), kept[-80:]))


def main():
    tmp = tempfile.mkdtemp(prefix='mtxbatch-test-')
    try:
        for test in [test_tree, test_same_result, test_status_byte_in_data, test_limits, test_interrupt_and_resume,
                     test_incremental, test_resumed_report, test_collisions_and_asm, test_shards, test_usage,
                     test_progress, test_namespaces, test_planted_links, test_no_worker, test_walk_errors,
                     test_shard_collisions, test_report_in_source, test_signals, test_follow_dag,
                     test_failed_folders, test_spilled_results, test_message_cap]:
            start = time.time()
            folder = os.path.join(tmp, test.__name__)
            os.makedirs(folder)
            test(os.fsencode(folder) if test is test_tree else folder)
            print('%-28s %.1f s' % (test.__name__, time.time() - start))
    finally:
        shutil.rmtree(tmp)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
