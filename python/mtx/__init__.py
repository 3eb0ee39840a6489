"""Standard MIDI Files as MIDI text and back, and as numpy tables.

The calls of the mtx library, in-process: ``dis`` lists a MIDI file as the
text ``mtxdis`` prints, ``asm`` compiles MIDI text as ``mtxasm`` does, and
``read`` gives a file's notes, controllers, tempos and texts as numpy
structured arrays. The calls release the GIL, so threads convert files in
parallel. A run the program would end with a nonzero exit status raises
``mtx.Error``.

>>> import mtx
>>> midi = mtx.asm("MFile 0 1 96\\nMTrk\\n0 On ch=1 n=60 v=64\\n96 On ch=1 n=60 v=0\\n96 Meta TrkEnd\\nTrkEnd\\n")
>>> print(mtx.dis(midi), end="")
MFile 0 1 96
MTrk
0 On ch=1 n=60 v=64
96 On ch=1 n=60 v=0
96 Meta TrkEnd
TrkEnd
>>> score = mtx.read(midi)
>>> score.notes[["pitch", "start", "end"]].tolist()
[(60, 0, 96)]
"""
import os
import warnings
from dataclasses import dataclass
from typing import List, Optional, Union

from . import _mtx

__version__ = _mtx.version()
__all__ = ["dis", "asm", "read", "Score", "Error", "Diagnostic", "FaultWarning"]

Source = Union[bytes, bytearray, memoryview, str, "os.PathLike[str]", "os.PathLike[bytes]"]


class FaultWarning(UserWarning):
    """A fault of the file that ``keep_going=True`` repaired.

    Its message is the fault's text, as the program prints it; ``.diagnostic``
    is the fault as an mtx.Diagnostic (kind "fault", with its byte offset):

    >>> import warnings
    >>> with warnings.catch_warnings(record=True) as caught:
    ...     warnings.simplefilter("always")
    ...     text = mtx.dis(b"MThd\\0\\0\\0\\6\\0\\0\\0\\1\\0\\x60MTrk\\0\\0\\0\\4\\0\\x90\\x3c", keep_going=True)
    >>> [str(w.message) for w in caught]
    ['Error: premature EOF at byte 25']
    >>> caught[0].message.diagnostic.byte
    25
    """

    def __init__(self, message: str, diagnostic: "Optional[Diagnostic]" = None):
        super().__init__(message)
        self.diagnostic = diagnostic


@dataclass(frozen=True)
class Diagnostic:
    """One message of a run, as a value.

    kind: "error", "fault", "warning" or "out of memory".
    message: the text the program prints, every line of it (a line-numbered
        error holds its token line too), without the final line end.
    line: the line of the text (compiling), from 1; None when there is none.
    byte: the offset in the file (reading), from 0; None when there is none.
    """

    kind: str
    message: str
    line: Optional[int] = None
    byte: Optional[int] = None


class Error(ValueError):
    """A run that the program would end with a nonzero exit status.

    diagnostics: the run's messages, a list of ``mtx.Diagnostic``.
    status: the program's exit status.
    partial: what the program leaves: the listing so far (``dis``), the
        compiled bytes (``asm``; the file is compiled whole even when the
        text holds errors), the score read so far (``read``).

    >>> try:
    ...     mtx.asm("MFile 0 1 96\\nMTrk\\n0 On ch=1 n=60 vv\\n0 Meta TrkEnd\\nTrkEnd\\n")
    ... except mtx.Error as e:
    ...     d = e.diagnostics[0]
    ...     print(e.status, d.kind, d.line, repr(d.message), len(e.partial))
    1 error 3 '3: Syntax error\\n*** vv ***' 26
    """

    def __init__(self, message: str, diagnostics=(), status: int = 1, partial=None):
        super().__init__(message)
        self.diagnostics: List[Diagnostic] = list(diagnostics)
        self.status: int = status
        self.partial = partial

    def __reduce__(self):
        return (type(self), (str(self), self.diagnostics, self.status, self.partial))


class Score:
    """A MIDI file's events as tables (made by ``mtx.read``).

    format, division (the header's word as it is: negative for SMPTE),
    track_count (track chunks read), events (events read); numpy structured
    arrays notes, controls, pitch_bends, programs, tempos, time_signatures,
    key_signatures; and texts, a list of (track, time, time_s, type, text,
    raw). Times are in ticks (int64) and in seconds (float64, ``_s``).
    """

    _fields = ("format", "division", "track_count", "events", "notes", "controls",
               "pitch_bends", "programs", "tempos", "time_signatures", "key_signatures",
               "texts")

    def __init__(self, **fields):
        for name in self._fields:
            setattr(self, name, fields[name])

    def __repr__(self):
        return (f"<mtx.Score format {self.format}, division {self.division}, "
                f"{self.track_count} tracks, {len(self.notes)} notes>")


def _diagnostics(values) -> List[Diagnostic]:
    return [Diagnostic(kind, message, line, byte) for kind, message, line, byte in values]


def _error(diagnostics: List[Diagnostic], status: int, partial) -> Error:
    message = "\n".join(d.message for d in diagnostics) or f"exit status {status}"
    return Error(message, diagnostics, status, partial)


def _outcome(status: int, values, partial, keep_going: bool):
    """The result, or Error; under keep_going repaired faults are warnings."""
    diagnostics = _diagnostics(values)
    if status == 0:
        return partial
    if keep_going and diagnostics and all(d.kind == "fault" for d in diagnostics):
        for d in diagnostics:
            warnings.warn(FaultWarning(d.message, d), stacklevel=3)
        return partial
    raise _error(diagnostics, status, partial)


class _opened:
    """The data of a call: a bytes-like object as it is, a path as an open
    file whose descriptor the library reads."""

    def __init__(self, data, str_is_path: bool):
        self.file = None
        if isinstance(data, (bytes, bytearray)):
            self.value = data
        elif isinstance(data, memoryview):
            self.value = data if data.c_contiguous else data.tobytes()
        elif isinstance(data, os.PathLike) or (str_is_path and isinstance(data, str)):
            self.file = open(data, "rb")
            self.value = self.file.fileno()
        else:
            kinds = "bytes, bytearray, memoryview, str or os.PathLike" if str_is_path else \
                "str, bytes, bytearray, memoryview or os.PathLike"
            raise TypeError(f"expected {kinds}, not {type(data).__name__}")

    def __enter__(self):
        return self.value

    def __exit__(self, *exc):
        if self.file:
            self.file.close()


def _list_options(measures, fold, keep_going, split_sysex, note_names, seconds, utf8,
                  long_keywords):
    o = _mtx.ListOptions()
    o.measures = bool(measures)
    if fold is None:
        o.fold = 0
    elif isinstance(fold, bool) or not isinstance(fold, int):
        raise TypeError("fold must be None or an int")
    elif not 0 <= fold <= 32767:
        raise ValueError("fold must be None, 0 (80) or a width up to 32767")
    else:
        o.fold = fold if fold else 80
    o.keep_going = bool(keep_going)
    o.split_sysex = bool(split_sysex)
    o.note_names = bool(note_names)
    o.seconds = bool(seconds)
    o.utf8 = bool(utf8)
    o.long_keywords = bool(long_keywords)
    return o


def dis(data: Source, *, measures: bool = False, fold: Optional[int] = None,
        keep_going: bool = False, split_sysex: bool = False, note_names: bool = False,
        seconds: bool = False, utf8: bool = False, long_keywords: bool = False) -> str:
    """Lists a Standard MIDI File as MIDI text, as ``mtxdis`` does.

    data: the file's bytes (bytes, bytearray, memoryview) or its path (str or
    os.PathLike). The flags are mtxdis's: measures -b, fold -f (None: no
    folding, 0: width 80, N: width N), keep_going -k, split_sysex -m,
    note_names -n, seconds -s, utf8 -u, long_keywords -v.

    Raises mtx.Error where mtxdis exits nonzero (``.partial``: the listing so
    far); with keep_going=True each repaired fault is an mtx.FaultWarning and
    the repaired listing is returned.

    >>> midi = mtx.asm("MFile 0 1 96\\nMTrk\\n0 On ch=1 n=60 v=64\\n96 Meta TrkEnd\\nTrkEnd\\n")
    >>> print(mtx.dis(midi, note_names=True, long_keywords=True), end="")
    MFile 0 1 96
    MTrk
    0 On ch=1 note=c5 vol=64
    96 Meta TrkEnd
    TrkEnd
    """
    options = _list_options(measures, fold, keep_going, split_sysex, note_names, seconds,
                            utf8, long_keywords)
    with _opened(data, str_is_path=True) as source:
        text, status, values = _mtx.list(source, options)
    return _outcome(status, values, text, options.keep_going)


def asm(text: Union[str, bytes, bytearray, memoryview, "os.PathLike[str]"], *,
        running_status: bool = False) -> bytes:
    """Compiles MIDI text into a Standard MIDI File, as ``mtxasm`` does.

    text: the text (str, or its bytes) or the path of a text file
    (os.PathLike; a str is always text). running_status: mtxasm's -r.

    Raises mtx.Error where mtxasm exits nonzero, after the whole text is
    compiled: ``.diagnostics`` holds every message, ``.partial`` the bytes.

    >>> mtx.asm("MFile 0 1 96\\nMTrk\\n0 Meta TrkEnd\\nTrkEnd\\n")
    b'MThd\\x00\\x00\\x00\\x06\\x00\\x00\\x00\\x01\\x00`MTrk\\x00\\x00\\x00\\x04\\x00\\xff/\\x00'
    """
    options = _mtx.CompileOptions()
    options.running_status = bool(running_status)
    if isinstance(text, str):
        # Its UTF-8 bytes; a listing's undecodable bytes (surrogate escapes)
        # compile as they were.
        midi, status, values, _complete = _mtx.compile(text, options)
    else:
        with _opened(text, str_is_path=False) as source:
            midi, status, values, _complete = _mtx.compile(source, options)
    return _outcome(status, values, midi, False)


def read(data: Source, *, keep_going: bool = False) -> Score:
    """Reads a Standard MIDI File into tables (an mtx.Score).

    data as for mtx.dis. Notes are paired per (track, channel, pitch), first
    in first out: a note-off or a note-on of velocity 0 ends the earliest
    open note, a note still open at its track's end ends at the track's last
    event time; in order of track, then start, then place in the file.
    Seconds follow mtxdis -s (formats 0 and 1: the tempo of every track;
    format 2: each track its own; NaN for a division of 0). keep_going as in
    mtx.dis (``.partial`` of an Error: the Score read so far).

    >>> midi = mtx.asm("MFile 0 1 96\\nMTrk\\n0 Tempo 250000\\n0 On ch=2 n=64 v=90\\n48 Off ch=2 n=64 v=0\\n48 Meta TrkEnd\\nTrkEnd\\n")
    >>> score = mtx.read(midi)
    >>> score.notes[0]["channel"], score.notes[0]["end"], score.notes[0]["end_s"]
    (1, 48, 0.125)
    >>> score.tempos["bpm"].tolist()
    [240.0]
    """
    with _opened(data, str_is_path=True) as source:
        fields, status, values = _mtx.read(source, bool(keep_going))
    return _outcome(status, values, Score(**fields), bool(keep_going))
