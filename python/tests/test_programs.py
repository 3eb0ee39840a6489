"""mtx.dis, mtx.asm and python -m mtx give what the programs give: the same
text or bytes, the same messages and the same exit status, on the corpus and
on generated files (valid, damaged, cut short) under a table of flag sets."""
import os
import subprocess
import sys
import warnings

import pytest

from conftest import MTXASM, MTXDIS, corpus_files, corpus_params, need, run, smfgen

mtx = pytest.importorskip("mtx")

# Keyword arguments and the same flags on the command line: together every
# flag of mtxdis (b f k m n s u v), and fold in its three forms.
FLAG_SETS = [
    pytest.param({}, [], id="plain"),
    pytest.param({"measures": True, "note_names": True, "long_keywords": True}, ["-b", "-n", "-v"], id="bnv"),
    pytest.param({"fold": 0, "split_sysex": True, "utf8": True}, ["-f", "-m", "-u"], id="f-m-u"),
    pytest.param({"seconds": True, "fold": 40}, ["-s", "-f40"], id="s-f40"),
    pytest.param({"keep_going": True, "seconds": True, "measures": True}, ["-k", "-s", "-b"], id="k-s-b"),
]


def encoded(text):
    return text.encode("utf-8", "surrogateescape")


def messages(diagnostics):
    return b"".join(encoded(m) + b"\n" for m in diagnostics)


def dis_outcome(data, kwargs):
    """(listing, status or None when it returned, the messages said)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        try:
            text = mtx.dis(data, **kwargs)
            raised = None
        except mtx.Error as e:
            raised = e
    said = [str(w.message) for w in caught if issubclass(w.category, mtx.FaultWarning)]
    assert all(issubclass(w.category, mtx.FaultWarning) for w in caught)
    if raised is None:
        return text, None, said
    assert isinstance(raised.status, int) and raised.status != 0
    return raised.partial, raised.status, said + [d.message for d in raised.diagnostics]


def check_dis(path, kwargs, flags):
    want = run([need(MTXDIS), *flags, path])
    data = path.read_bytes()
    for source in (path, str(path), data, bytearray(data), memoryview(data)):
        text, status, said = dis_outcome(source, kwargs)
        assert encoded(text) == want.out
        assert messages(said) == want.err
        if status is None:
            # Returned: nothing said, or only faults repaired by keep_going.
            assert want.status == 0 or (kwargs.get("keep_going") and said)
        else:
            assert status == want.status


@pytest.mark.parametrize("kwargs,flags", FLAG_SETS)
@pytest.mark.parametrize("path", corpus_params())
def test_dis_corpus(path, kwargs, flags):
    check_dis(path, kwargs, flags)


GENERATED = [(profile, seed) for profile in ("canonical", "wild", "reader", "reader+damaged")
             for seed in range(6)]


@pytest.fixture(scope="module")
def generated(tmp_path_factory):
    """Generated files, and files cut short or with no MIDI at all."""
    gen = smfgen()
    folder = tmp_path_factory.mktemp("generated")
    files = {}
    for profile, seed in GENERATED:
        data, _features = gen.generate(profile, seed)
        files[f"{profile}-{seed}"] = data
        # Cut inside a track, and inside the header.
        files[f"{profile}-{seed}-cut"] = data[: len(data) * 2 // 3]
    files["header-only"] = data[:14]
    files["cut-header"] = data[:9]
    files["empty"] = b""
    files["text"] = b"MFile 0 1 96\n"
    paths = {}
    for name, data in files.items():
        paths[name] = folder / f"{name}.mid"
        paths[name].write_bytes(data)
    return paths


GENERATED_NAMES = [f"{p}-{s}{cut}" for p, s in GENERATED for cut in ("", "-cut")] + \
    ["header-only", "cut-header", "empty", "text"]


@pytest.mark.parametrize("kwargs,flags", FLAG_SETS)
@pytest.mark.parametrize("name", GENERATED_NAMES)
def test_dis_generated(generated, name, kwargs, flags):
    check_dis(generated[name], kwargs, flags)


def check_asm(text, flags, tmp_path):
    """mtx.asm of the text against mtxasm writing a named file."""
    source = tmp_path / "in.mtx"
    source.write_bytes(text)
    out = tmp_path / "out.mid"
    if out.exists():
        out.unlink()
    want = run([need(MTXASM), *flags, source, out])
    want_bytes = out.read_bytes() if out.exists() else b""
    kwargs = {"running_status": "-r" in flags}
    for data in (text.decode("utf-8", "surrogateescape"), text, memoryview(text), source):
        try:
            got, status, said = mtx.asm(data, **kwargs), 0, []
        except mtx.Error as e:
            got, status, said = e.partial, e.status, [d.message for d in e.diagnostics]
            assert status != 0
        assert got == want_bytes
        assert status == want.status
        assert messages(said) == want.err


@pytest.mark.parametrize("running_status", [False, True], ids=["plain", "r"])
@pytest.mark.parametrize("kwargs,flags", FLAG_SETS[:3])
@pytest.mark.parametrize("path", corpus_params())
def test_asm_corpus(path, kwargs, flags, running_status, tmp_path):
    listing = run([need(MTXDIS), *flags, path]).out
    check_asm(listing, ["-r"] if running_status else [], tmp_path)


# Texts with every kind of message, fatal ones included.
BAD_TEXTS = [
    pytest.param(b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 vv\n0 Meta TrkEnd\nTrkEnd\n", id="syntax"),
    pytest.param(b"MFile 0 1 96\nMTrk\n0 On ch=17 n=60 v=64\n0 Meta TrkEnd\nTrkEnd\n", id="channel"),
    pytest.param(b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=200\n0 Meta TrkEnd\nTrkEnd\n", id="value"),
    pytest.param(b"MFile 0 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\nxx\n", id="after-last-track"),
    pytest.param(b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n", id="eof-in-track"),
    pytest.param(b"MTrk\nTrkEnd\n", id="no-mfile"),
    pytest.param(b"", id="empty"),
    pytest.param(b"MFile 3 1 96\nMTrk\n0 Meta TrkEnd\nTrkEnd\n", id="format"),
    pytest.param(b"MFile 1 2 96\nMTrk\n0 Meta Text \"\xff\xfe\"\n0 Meta TrkEnd\nTrkEnd\n", id="not-utf8"),
    pytest.param(b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 \xff\xfe\n0 Meta TrkEnd\nTrkEnd\n", id="syntax-not-utf8"),
]


@pytest.mark.parametrize("text", BAD_TEXTS)
def test_asm_messages(text, tmp_path):
    check_asm(text, [], tmp_path)


# ---- python -m mtx against the programs


def module_run(argv, stdin=None, cwd=None):
    p = subprocess.run([sys.executable, "-m", "mtx", *map(str, argv)], input=stdin,
                       capture_output=True, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


def some_file():
    files = corpus_files()
    if not files:
        pytest.skip("no corpus")
    return files[0]


# (command, arguments, id); a single input name is also given on standard input.
CLI_CASES = [
    ("dis", ["{mid}"], "dis"),
    ("dis", ["-nv", "-f30", "{mid}"], "dis-flags"),
    ("dis", ["-k", "{cut}"], "dis-k-cut"),
    ("dis", ["{cut}"], "dis-cut"),
    ("dis", ["-z", "{mid}"], "dis-bad-flag"),
    ("dis", ["--help"], "dis-help"),
    ("dis", ["--version"], "dis-version"),
    ("dis", ["{mid}", "{out}", "extra"], "dis-too-many"),
    ("dis", ["{missing}"], "dis-missing"),
    ("dis", ["{odd}"], "dis-name-not-utf8"),
    ("dis", ["{oddmissing}"], "dis-missing-not-utf8"),
    ("dis", ["{mid}", "{mid}"], "dis-same-file"),
    ("dis", ["{mid}", "{out}"], "dis-named-output"),
    ("dis", ["{mtx}", "{out}"], "dis-no-midi-named-output"),
    ("asm", ["{mtx}"], "asm"),
    ("asm", ["-r", "{mtx}", "{out}"], "asm-r-named-output"),
    ("asm", ["{bad}"], "asm-errors"),
    ("asm", ["{fatal}", "{out}"], "asm-fatal"),
    ("asm", ["{bad}", "{nofolder}"], "asm-no-folder"),
    ("asm", ["-q"], "asm-bad-flag"),
    ("asm", ["--help"], "asm-help"),
    ("asm", ["{missing}"], "asm-missing"),
]


def cli_params():
    inputs = ("{mid}", "{cut}", "{mtx}", "{bad}", "{fatal}", "{odd}")
    for command, argv, name in CLI_CASES:
        yield pytest.param(command, argv, False, id=name)
        if argv and argv[-1] in inputs and all(a.startswith("-") for a in argv[:-1]):
            yield pytest.param(command, argv, True, id=name + "-stdin")


@pytest.mark.parametrize("command,argv,stdin", cli_params())
def test_module_command(command, argv, stdin, tmp_path):
    mid = some_file()
    program = need(MTXDIS if command == "dis" else MTXASM)
    files = {
        "mid": mid,
        "cut": tmp_path / "cut.mid",
        "mtx": tmp_path / "song.mtx",
        "bad": tmp_path / "bad.mtx",
        "fatal": tmp_path / "fatal.mtx",
        "missing": tmp_path / "missing.mid",
        "nofolder": tmp_path / "none" / "out.mid",
        "odd": tmp_path / os.fsdecode(b"caf\xe9.mid"),
        "oddmissing": tmp_path / os.fsdecode(b"\xff.mid"),
    }
    files["odd"].write_bytes(mid.read_bytes())
    files["cut"].write_bytes(mid.read_bytes()[:-30])
    files["mtx"].write_bytes(run([need(MTXDIS), mid]).out)
    files["bad"].write_bytes(BAD_TEXTS[1].values[0])
    files["fatal"].write_bytes(BAD_TEXTS[4].values[0])
    results = []
    for who in ("program", "module"):
        out = tmp_path / f"out-{who}"
        args = [a.format(out=out, **files) for a in argv]
        feed = None
        if stdin:
            feed = open(args[-1], "rb").read()
            args = args[:-1]
        if who == "program":
            r = run([program, *args], stdin=feed, program_name=f"mtx{command}")
            got = (r.status, r.out, r.err)
        else:
            got = module_run([command, *args], stdin=feed)
        results.append((got, out.read_bytes() if out.exists() else None))
    assert results[1] == results[0]


def test_module_without_command():
    status, out, err = module_run([])
    assert status == 2 and out == b"" and b"python -m mtx dis" in err
