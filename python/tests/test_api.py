"""The module's interface: what it takes, what it gives back, each kind of
diagnostic as an object, pickling, the round trip and threads."""
import concurrent.futures
import doctest
import inspect
import pathlib
import pickle
import re
import threading
import warnings

import pytest

from conftest import MTXDIS, ROOT, corpus_files, need, run, smfgen

mtx = pytest.importorskip("mtx")

SONG = (b"MFile 1 2 96\nMTrk\n0 Meta SeqName \"lead\"\n0 Tempo 250000\n"
        b"0 On ch=1 n=60 v=64\n48 Off ch=1 n=60 v=0\n96 Meta TrkEnd\nTrkEnd\n"
        b"MTrk\n0 On ch=10 n=36 v=100\n24 On ch=10 n=36 v=0\n24 Meta TrkEnd\nTrkEnd\n")
# A format 0 file whose second note event is cut off: a fault for -k.
CUT = b"MThd\0\0\0\6\0\0\0\1\0\x60MTrk\0\0\0\x0c\0\x90\x3c\x40\x10\x80\x3c"


@pytest.fixture(scope="module")
def song():
    return mtx.asm(SONG)


# ---- What the calls take


@pytest.mark.parametrize("kind", ["bytes", "bytearray", "memoryview", "slice", "strided",
                                  "str-path", "pathlike"])
def test_dis_takes_bytes_like_and_paths(song, kind, tmp_path):
    path = tmp_path / "song.mid"
    path.write_bytes(song)
    padded = b"xx" + song + b"yy"
    doubled = bytes(b for c in song for b in (c, 0))
    data = {
        "bytes": song,
        "bytearray": bytearray(song),
        "memoryview": memoryview(song),
        "slice": memoryview(padded)[2:-2],
        "strided": memoryview(doubled)[::2],  # not contiguous: copied first
        "str-path": str(path),
        "pathlike": path,
    }[kind]
    assert mtx.dis(data) == SONG.decode()
    assert mtx.read(data).notes["pitch"].tolist() == [60, 36]


def test_asm_takes_text_bytes_and_paths(tmp_path):
    path = tmp_path / "song.mtx"
    path.write_bytes(SONG)
    want = mtx.asm(SONG)
    for data in (SONG.decode(), bytearray(SONG), memoryview(SONG), path):
        assert mtx.asm(data) == want
    # A str is always text, never a path.
    with pytest.raises(mtx.Error):
        mtx.asm(str(path))


@pytest.mark.parametrize("call,data", [(lambda d: mtx.dis(d), 3), (lambda d: mtx.read(d), None),
                                       (lambda d: mtx.asm(d), 1.5), (lambda d: mtx.dis(d), ["x"])])
def test_other_types_are_refused(call, data):
    with pytest.raises(TypeError):
        call(data)


def test_missing_file_is_an_os_error(tmp_path):
    with pytest.raises(FileNotFoundError):
        mtx.dis(tmp_path / "none.mid")
    with pytest.raises(FileNotFoundError):
        mtx.read(str(tmp_path / "none.mid"))
    with pytest.raises(FileNotFoundError):
        mtx.asm(tmp_path / "none.mtx")


@pytest.mark.parametrize("fold,bad", [(-1, ValueError), (32768, ValueError), (True, TypeError),
                                      ("80", TypeError), (1.0, TypeError)])
def test_fold_out_of_range(song, fold, bad):
    with pytest.raises(bad):
        mtx.dis(song, fold=fold)


def test_fold_forms(tmp_path):
    """None: no folding; 0: mtxdis -f (80); N: -fN."""
    long_sysex = b"MFile 0 1 96\nMTrk\n0 SysEx f0 " + b"01 " * 60 + b"f7\n0 Meta TrkEnd\nTrkEnd\n"
    midi = mtx.asm(long_sysex)
    path = tmp_path / "long.mid"
    path.write_bytes(midi)
    for fold, flags in ((None, []), (0, ["-f"]), (30, ["-f30"])):
        assert mtx.dis(midi, fold=fold).encode() == run([need(MTXDIS), *flags, path]).out
    assert mtx.dis(midi, fold=0) != mtx.dis(midi) != mtx.dis(midi, fold=30)


def test_keyword_only(song):
    with pytest.raises(TypeError):
        mtx.dis(song, True)
    with pytest.raises(TypeError):
        mtx.asm(SONG, True)


# ---- Diagnostics, one kind at a time


def raised(call, *args, **kwargs):
    with pytest.raises(mtx.Error) as info:
        call(*args, **kwargs)
    return info.value


def test_error_is_a_value_error():
    assert issubclass(mtx.Error, ValueError)
    assert issubclass(mtx.FaultWarning, UserWarning)


def test_reading_error():
    e = raised(mtx.dis, b"not a MIDI file")
    assert e.status == 1
    assert e.partial == ""
    assert [d.kind for d in e.diagnostics] == ["error"]
    assert e.diagnostics[0].message == "Error: expecting MThd"
    assert e.diagnostics[0].line is None
    assert str(e) == "Error: expecting MThd"


def test_strict_fault_raises_with_the_listing_so_far():
    e = raised(mtx.dis, CUT)
    assert e.status != 0
    assert e.partial.startswith("MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n")
    assert [d.kind for d in e.diagnostics] == ["error"]
    assert e.diagnostics[0].message.startswith("Error: ")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert raised(mtx.read, CUT).status != 0


def test_fault_repaired_under_keep_going_is_a_warning():
    with pytest.warns(mtx.FaultWarning) as caught:
        text = mtx.dis(CUT, keep_going=True)
    assert [str(w.message) for w in caught] == ["Error: premature EOF at byte 29"]
    fault = caught[0].message.diagnostic
    assert fault == mtx.Diagnostic("fault", "Error: premature EOF at byte 29", None, 29)
    assert "# error at byte 29: premature EOF" in text
    assert text.endswith("TrkEnd\n")
    with pytest.warns(mtx.FaultWarning):
        score = mtx.read(CUT, keep_going=True)
    # The open note ends at the track's last event time.
    assert score.notes[["pitch", "start", "end"]].tolist() == [(60, 0, 16)]


def test_fault_as_diagnostic_when_another_error_stays():
    """keep_going cannot repair a missing header: an error, not a warning."""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        e = raised(mtx.dis, b"RIFF", keep_going=True)
    assert e.diagnostics and all(d.kind == "error" for d in e.diagnostics)


def test_line_numbered_error_holds_its_lines():
    e = raised(mtx.asm, b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 vv\n0 Meta TrkEnd\nTrkEnd\n")
    d = e.diagnostics[0]
    assert (d.kind, d.line, d.byte) == ("error", 3, None)
    assert d.message.startswith("3: ")
    assert not d.message.endswith("\n")
    # The whole file is compiled all the same.
    assert e.partial.startswith(b"MThd") and e.partial.endswith(b"\xff\x2f\x00")


def test_channel_warning():
    e = raised(mtx.asm, b"MFile 0 1 96\nMTrk\n0 On ch=17 n=60 v=64\n0 Meta TrkEnd\nTrkEnd\n")
    kinds = [d.kind for d in e.diagnostics]
    assert "warning" in kinds
    warning = e.diagnostics[kinds.index("warning")]
    assert warning.message == "error: MIDI channel greater than 16"
    assert e.status == 1
    assert e.partial.startswith(b"MThd")


def test_fatal_error_leaves_no_file():
    e = raised(mtx.asm, b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n")
    assert e.partial == b""
    assert e.diagnostics[-1].message == "Error: Unexpected EOF at line 4"
    assert e.diagnostics[-1].line == 4


def test_out_of_memory_kind():
    """A run out of memory is a diagnostic of its own kind: a child process
    compiles a sysex of 16 MiB from its standard input (a pipe: nothing of
    the text is held before the library reads it) under an address-space
    limit of 8 MiB more than it has."""
    import subprocess
    import sys
    code = r"""
import pathlib, resource, mtx
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + (8 << 20), hard))
try:
    mtx.asm(pathlib.Path("/dev/stdin"))
except mtx.Error as e:
    print(sorted({d.kind for d in e.diagnostics}))
"""
    text = b"MFile 0 1 96\nMTrk\n0 SysEx f0 " + b"01 " * (16 << 20) + b"f7\n0 Meta TrkEnd\nTrkEnd\n"
    p = subprocess.run([sys.executable, "-c", code], input=text, capture_output=True)
    assert p.stdout.decode().strip() == "['out of memory']", p.stderr.decode()


# ---- Pickling: Score and Error with their attributes


def test_pickle(song):
    score = mtx.read(song)
    again = pickle.loads(pickle.dumps(score))
    assert type(again) is mtx.Score
    for name in mtx.Score._fields:
        a, b = getattr(score, name), getattr(again, name)
        if hasattr(a, "dtype"):
            assert a.dtype == b.dtype and a.tobytes() == b.tobytes()
        else:
            assert a == b
    e = raised(mtx.asm, b"MFile 0 1 96\nMTrk\n0 On ch=1 n=60 vv\n0 Meta TrkEnd\nTrkEnd\n")
    e2 = pickle.loads(pickle.dumps(e))
    assert type(e2) is mtx.Error
    assert (str(e2), e2.diagnostics, e2.status, e2.partial) == (str(e), e.diagnostics, e.status, e.partial)
    assert isinstance(e2.diagnostics[0], mtx.Diagnostic)


# ---- Round trip: canonical files come back byte for byte


FLAGS = [{}, {"measures": True, "note_names": True}, {"long_keywords": True, "fold": 0},
         {"seconds": True, "utf8": True, "fold": 40}, {"split_sysex": True}]


# Values that a file holds but the statements do not take (key signatures
# outside -7..7, data bytes above 127): said, and written as they are.
WRITTEN_AS_THEY_ARE = {f"Error: {what} must be between {low} and {high}" for what, low, high in (
    ("Key Sig", -7, 7), ("Note", 0, 127), ("Value", 0, 127), ("Controller", 0, 127),
    ("Program number", 0, 127), ("Value", 0, 16383))}


def compiled(text, running_status):
    try:
        return mtx.asm(text, running_status=running_status)
    except mtx.Error as e:
        # Each message names its line: " at line N".
        assert {d.message.rsplit(" at line ", 1)[0] for d in e.diagnostics} <= WRITTEN_AS_THEY_ARE, e.diagnostics
        return e.partial


@pytest.mark.parametrize("kwargs", FLAGS, ids=lambda k: "-".join(k) or "plain")
@pytest.mark.parametrize("profile", ["canonical", "canonical-r"])
def test_round_trip_generated(profile, kwargs):
    gen = smfgen()
    for seed in range(20):
        data, features = gen.generate(profile, seed)
        if "split_sysex" in features and not kwargs.get("split_sysex"):
            continue  # merged packets compile as one sysex
        back = compiled(mtx.dis(data, **kwargs), running_status=profile == "canonical-r")
        assert back == data, (profile, seed)


@pytest.mark.parametrize("kwargs", FLAGS[:4], ids=lambda k: "-".join(k) or "plain")
def test_round_trip_corpus(kwargs):
    files = corpus_files()
    if not files:
        pytest.skip("no corpus")
    for path in files:
        canonical = mtx.asm(mtx.dis(path))
        assert mtx.asm(mtx.dis(canonical, **kwargs)) == canonical, path.name


# ---- Threads


def test_threads_give_what_one_thread_gives(song):
    files = [p.read_bytes() for p in corpus_files()] or [song] * 8
    jobs = [(data, kwargs) for data in files for kwargs in FLAGS[:3]] + [(CUT, {}), (b"junk", {})]

    def outcome(job):
        data, kwargs = job
        try:
            text = mtx.dis(data, **kwargs)
        except mtx.Error as e:
            return ("error", e.partial, e.status, e.diagnostics)
        score = mtx.read(data)
        return ("ok", text, mtx.asm(text), score.notes.tobytes(), score.texts)

    alone = [outcome(j) for j in jobs]
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            assert list(pool.map(outcome, jobs)) == alone


def test_calls_release_the_gil(song):
    """With a switch interval of a minute no thread takes the GIL from
    another: a thread that counts runs during mtx.dis only if the call lets
    go of the GIL."""
    import sys
    import time
    notes = "".join(f"{t} On ch=1 n=60 v=64\n{t + 1} On ch=1 n=60 v=0\n" for t in range(0, 200000, 2))
    data = mtx.asm(f"MFile 0 1 96\nMTrk\n{notes}200000 Meta TrkEnd\nTrkEnd\n")
    started, finished = threading.Event(), threading.Event()
    counted = [0]

    def count():
        started.set()
        while not finished.is_set():
            counted[0] += 1
            time.sleep(0)  # lets go of the GIL, so the main thread gets it back

    interval = sys.getswitchinterval()
    sys.setswitchinterval(60)
    try:
        t = threading.Thread(target=count)
        t.start()
        started.wait()
        # Held, the GIL would keep the counter still however often the call
        # runs; let go of, it lets the counter run whenever the system
        # schedules its thread, which a busy machine may not do during one
        # call.
        during = 0
        for _ in range(200):
            before = counted[0]
            mtx.dis(data)
            during = counted[0] - before
            if during > 0:
                break
        finished.set()
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert during > 0


# ---- Documentation


def test_docstrings_have_examples_that_run():
    for name in ("dis", "asm", "read", "Error", "FaultWarning"):
        assert ">>>" in inspect.getdoc(getattr(mtx, name)), name
    result = doctest.testmod(mtx, extraglobs={"mtx": mtx}, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0


def test_version_is_the_projects():
    cmake = (ROOT / "CMakeLists.txt").read_text()
    assert mtx.__version__ == re.search(r"project\(mtx VERSION ([0-9.]+)", cmake).group(1)


def test_typing_files_are_installed():
    folder = pathlib.Path(mtx.__file__).parent
    assert (folder / "py.typed").is_file()
    stub = (folder / "__init__.pyi").read_text()
    for name in mtx.__all__:
        assert re.search(rf"^(def|class) {name}\b", stub, re.M), name
