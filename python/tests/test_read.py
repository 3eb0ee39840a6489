"""mtx.read: the tables' layout, the note pairing on small cases, and every
table against mido (python3-mido) on every corpus file that mido reads, with
the pairing and the seconds computed here from mido's messages."""
import math
from collections import defaultdict, deque

import numpy as np
import pytest

from conftest import corpus_params

mtx = pytest.importorskip("mtx")

FIELDS = {
    "notes": [("track", "u2"), ("channel", "u1"), ("pitch", "u1"), ("velocity", "u1"),
              ("start", "i8"), ("end", "i8"), ("start_s", "f8"), ("end_s", "f8")],
    "controls": [("track", "u2"), ("channel", "u1"), ("time", "i8"), ("time_s", "f8"),
                 ("number", "u1"), ("value", "u1")],
    "pitch_bends": [("track", "u2"), ("channel", "u1"), ("time", "i8"), ("time_s", "f8"),
                    ("value", "i2")],
    "programs": [("track", "u2"), ("channel", "u1"), ("time", "i8"), ("time_s", "f8"),
                 ("program", "u1")],
    "tempos": [("track", "u2"), ("time", "i8"), ("time_s", "f8"), ("mpq", "u4"), ("bpm", "f8")],
    "time_signatures": [("track", "u2"), ("time", "i8"), ("time_s", "f8"), ("numerator", "u1"),
                        ("denominator", "u4"), ("clocks", "u1"), ("notated_32nds", "u1")],
    "key_signatures": [("track", "u2"), ("time", "i8"), ("time_s", "f8"), ("sharps", "i1"),
                       ("minor", "u1")],
}


def song(*tracks, fmt=1, division=96):
    lines = [f"MFile {fmt} {len(tracks)} {division}"]
    for events in tracks:
        lines += ["MTrk", *events, "TrkEnd"]
    return mtx.asm("\n".join(lines) + "\n")


def test_fields_and_types():
    score = mtx.read(song(["0 Tempo 500000", "0 TimeSig 3/8 24 8", "0 KeySig -3 minor",
                           "0 On ch=16 n=127 v=1", "0 Par ch=1 c=7 v=100", "0 Pb ch=2 v=0",
                           "0 PrCh ch=3 p=5", "0 Meta Text \"x\"", "9 Off ch=16 n=127 v=0",
                           "9 Meta TrkEnd"]))
    for name, fields in FIELDS.items():
        table = getattr(score, name)
        assert isinstance(table, np.ndarray) and table.dtype.names == tuple(f for f, _ in fields)
        assert [table.dtype[f].str[1:] for f, _ in fields] == [t for _, t in fields], name
        assert len(table) == 1, name
    assert score.notes[0].tolist() == (0, 15, 127, 1, 0, 9, 0.0, 9 / 96 * 0.5)
    assert score.pitch_bends["value"].tolist() == [-8192]
    assert score.time_signatures[["numerator", "denominator", "clocks", "notated_32nds"]].tolist() \
        == [(3, 8, 24, 8)]
    assert score.key_signatures[["sharps", "minor"]].tolist() == [(-3, 1)]
    assert score.tempos[["mpq", "bpm"]].tolist() == [(500000, 120.0)]
    assert score.texts == [(0, 0, 0.0, 1, "x", b"x")]
    assert (score.format, score.division, score.track_count) == (1, 96, 1)


def test_padding_is_zero():
    """The bytes between fields are zero, also in memory that held other
    bytes before: equal tables have equal bytes (tobytes, pickles, hashes)."""
    events = []
    for t in range(300):
        events += [f"{t} On ch=1 n={t % 128} v=64", f"{t} Par ch=2 c=7 v=1", f"{t} Pb ch=3 v=5",
                   f"{t} PrCh ch=4 p=1", f"{t} Tempo 500000", f"{t} TimeSig 3/8 24 8",
                   f"{t} KeySig 2 major", f"{t + 1} Off ch=1 n={t % 128} v=0"]
    data = song(events)
    for size in range(64, 1 << 16, 4000):  # freed blocks full of ones for the tables to reuse
        junk = [bytearray(b"\xff" * size) for _ in range(8)]
        del junk
        score = mtx.read(data)
        for name in FIELDS:
            table = getattr(score, name)
            covered = np.zeros(table.dtype.itemsize, bool)
            for field, (dtype, offset) in table.dtype.fields.items():
                covered[offset:offset + dtype.itemsize] = True
            rows = np.frombuffer(table.tobytes(), np.uint8).reshape(len(table), -1)
            assert len(table) == 300 and not rows[:, ~covered].any(), name


# Pairing: (events of one track, the notes as (channel, pitch, start, end)).
PAIRING = [
    pytest.param(["0 On ch=1 n=60 v=64", "10 Off ch=1 n=60 v=0", "20 Meta TrkEnd"],
                 [(0, 60, 0, 10)], id="on-off"),
    pytest.param(["0 On ch=1 n=60 v=64", "10 On ch=1 n=60 v=0", "20 Meta TrkEnd"],
                 [(0, 60, 0, 10)], id="velocity-0-ends"),
    pytest.param(["0 On ch=1 n=60 v=64", "5 On ch=1 n=60 v=70", "10 Off ch=1 n=60 v=0",
                  "20 Off ch=1 n=60 v=0", "30 Meta TrkEnd"],
                 [(0, 60, 0, 10), (0, 60, 5, 20)], id="first-in-first-out"),
    pytest.param(["0 On ch=1 n=60 v=64", "0 On ch=2 n=60 v=64", "0 On ch=1 n=61 v=64",
                  "10 Off ch=2 n=60 v=0", "20 Off ch=1 n=61 v=0", "30 Off ch=1 n=60 v=0",
                  "40 Meta TrkEnd"],
                 [(0, 60, 0, 30), (1, 60, 0, 10), (0, 61, 0, 20)], id="per-channel-and-pitch"),
    pytest.param(["0 On ch=1 n=60 v=64", "10 On ch=1 n=62 v=64", "15 Off ch=1 n=62 v=0",
                  "25 Meta TrkEnd"],
                 [(0, 60, 0, 25), (0, 62, 10, 15)], id="open-at-track-end"),
    pytest.param(["0 Off ch=1 n=60 v=0", "5 On ch=1 n=60 v=64", "9 Off ch=1 n=60 v=0",
                  "9 Meta TrkEnd"],
                 [(0, 60, 5, 9)], id="off-without-on"),
    pytest.param(["10 On ch=1 n=62 v=64", "10 On ch=1 n=60 v=64", "20 Off ch=1 n=60 v=0",
                  "30 Off ch=1 n=62 v=0", "30 Meta TrkEnd"],
                 [(0, 62, 10, 30), (0, 60, 10, 20)], id="order-of-the-file"),
]


@pytest.mark.parametrize("events,want", PAIRING)
def test_pairing(events, want):
    notes = mtx.read(song(events)).notes
    assert notes[["channel", "pitch", "start", "end"]].tolist() == want


def test_order_by_track_then_start():
    score = mtx.read(song(["20 On ch=1 n=60 v=1", "25 Off ch=1 n=60 v=0", "25 Meta TrkEnd"],
                          ["0 On ch=1 n=70 v=1", "5 Off ch=1 n=70 v=0", "5 Meta TrkEnd"]))
    assert score.notes[["track", "pitch", "start"]].tolist() == [(0, 60, 20), (1, 70, 0)]


@pytest.mark.parametrize("fmt,second_track_times", [(1, [0.25]), (2, [0.5])])
def test_seconds_tempo_map(fmt, second_track_times):
    """Formats 0 and 1 take the tempo of every track; format 2 each track its own."""
    score = mtx.read(song(["0 Tempo 250000", "96 Meta TrkEnd"],
                          ["96 On ch=1 n=60 v=1", "96 Off ch=1 n=60 v=0", "96 Meta TrkEnd"],
                          fmt=fmt))
    assert score.notes["start_s"].tolist() == second_track_times


@pytest.mark.parametrize("division,want", [("-25 40", [(0.5, 1.0)]), ("0", "nan")],
                         ids=["smpte", "zero"])
def test_seconds_of_smpte_and_zero_divisions(division, want):
    """25 frames of 40 ticks: 1000 ticks a second; a division of 0: NaN."""
    score = mtx.read(song(["500 On ch=1 n=60 v=1", "1000 Off ch=1 n=60 v=0", "1000 Meta TrkEnd"],
                          division=division))
    times = score.notes[["start_s", "end_s"]].tolist()
    if want == "nan":
        assert len(times) == 1 and all(math.isnan(x) for x in times[0])
    else:
        assert score.division < 0 and times == want


def test_texts_decoding():
    midi = mtx.asm('MFile 0 1 96\nMTrk\n0 Meta Lyric "caf\\xc3\\xa9"\n0 Meta Text "\\xe9t\\xe9"\n'
                   "0 Meta TrkEnd\nTrkEnd\n")
    texts = mtx.read(midi).texts
    assert [(t[3], t[4], t[5]) for t in texts] == [(5, "café", b"caf\xc3\xa9"), (1, "été", b"\xe9t\xe9")]


# ---- Against mido


def mido_tables(path):
    import mido
    mid = mido.MidiFile(str(path))
    merged = mid.type != 2
    tracks = []
    for messages in mid.tracks:
        t, events = 0, []
        for m in messages:
            t += m.time
            events.append((t, m))
        tracks.append(events)

    def tempo_map(events):
        return sorted((t, m.tempo) for t, m in events if m.type == "set_tempo")

    every = sorted(tc for events in tracks for tc in tempo_map(events)) if merged else None

    def seconds(changes):
        """Ticks to seconds: 500,000 microseconds a quarter until the first tempo."""
        def at(tick):
            s, last, mpq = 0.0, 0, 500000
            for t, tempo in changes:
                if t > tick:
                    break
                s += (t - last) * mpq / 1e6 / mid.ticks_per_beat
                last, mpq = t, tempo
            return s + (tick - last) * mpq / 1e6 / mid.ticks_per_beat
        return at

    notes, controls, programs, bends, tempos, signatures = [], [], [], [], [], []
    for no, events in enumerate(tracks):
        sec = seconds(every if merged else tempo_map(events))
        open_notes = defaultdict(deque)
        track_notes = []
        last = events[-1][0] if events else 0
        for place, (t, m) in enumerate(events):
            if m.type == "note_on" and m.velocity > 0:
                open_notes[m.channel, m.note].append(len(track_notes))
                track_notes.append([no, m.channel, m.note, m.velocity, t, None, place])
            elif m.type in ("note_off", "note_on"):
                queue = open_notes[m.channel, m.note]
                if queue:
                    track_notes[queue.popleft()][5] = t
            elif m.type == "control_change":
                controls.append((no, m.channel, t, sec(t), m.control, m.value))
            elif m.type == "program_change":
                programs.append((no, m.channel, t, sec(t), m.program))
            elif m.type == "pitchwheel":
                bends.append((no, m.channel, t, sec(t), m.pitch))
            elif m.type == "set_tempo":
                tempos.append((no, t, sec(t), m.tempo))
            elif m.type == "time_signature":
                signatures.append((no, t, sec(t), m.numerator, m.denominator, m.clocks_per_click,
                                   m.notated_32nd_notes_per_beat))
        for n in track_notes:
            if n[5] is None:
                n[5] = last
        track_notes.sort(key=lambda n: (n[4], n[6]))
        notes += [(a, c, p, v, s, e, sec(s), sec(e)) for a, c, p, v, s, e, _ in track_notes]
    return {"notes": notes, "controls": controls, "programs": programs,
            "pitch_bends": bends, "tempos": tempos, "time_signatures": signatures}


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-9, abs_tol=1e-9)


@pytest.mark.parametrize("path", corpus_params())
def test_against_mido(path):
    pytest.importorskip("mido")
    try:
        want = mido_tables(path)
    except Exception as e:  # mido refuses a few real files
        pytest.skip(f"mido cannot read it: {type(e).__name__}")
    score = mtx.read(path)
    for name, rows in want.items():
        got = getattr(score, name)
        assert len(got) == len(rows), name
        for g, w in zip(got.tolist(), rows):
            ints = [x for x in g if not isinstance(x, float)]
            floats = [x for x in g if isinstance(x, float)]
            w_ints = [x for x in w if not isinstance(x, float)]
            w_floats = [x for x in w if isinstance(x, float)]
            if name == "tempos":
                w_floats = w_floats + [60e6 / w[-1]]
            assert ints == w_ints, (name, g, w)
            assert all(close(a, b) for a, b in zip(floats, w_floats)), (name, g, w)
    # Texts: the meta types that mido names, their bytes as mido's Latin-1.
    texts = [(t[0], t[1], t[3], t[5]) for t in score.texts if t[3] in MIDO_TEXTS.values()]
    assert texts == want_texts(path)


MIDO_TEXTS = {"text": 1, "copyright": 2, "track_name": 3, "instrument_name": 4, "lyrics": 5,
              "marker": 6, "cue_marker": 7}


def want_texts(path):
    import mido
    out = []
    for no, messages in enumerate(mido.MidiFile(str(path)).tracks):
        t = 0
        for m in messages:
            t += m.time
            if m.type in MIDO_TEXTS:
                out.append((no, t, MIDO_TEXTS[m.type], (m.name if m.type in ("track_name", "instrument_name") else m.text).encode("latin-1")))
    return out
