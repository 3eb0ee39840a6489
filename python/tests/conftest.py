"""Shared fixtures of the module's tests: the programs to compare with, the
corpus, generated files, and the import of mtx itself.

Where the extension cannot be imported the tests skip; CI sets
MTX_REQUIRE_EXTENSION=1, and then they fail instead.
Environment: MTXDIS, MTXASM, MTXBATCH (default: build/ of the tree),
MTX_CORPUS (default: ../shared/corpus beside the tree).
"""
import os
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
CORPUS = Path(os.environ.get("MTX_CORPUS", ROOT.parent / "shared" / "corpus"))

if os.environ.get("MTX_REQUIRE_EXTENSION") == "1":
    import mtx  # noqa: F401  (an import error fails the run)


def program(variable, name):
    return Path(os.environ.get(variable, ROOT / "build" / name))


MTXDIS = program("MTXDIS", "mtxdis")
MTXASM = program("MTXASM", "mtxasm")
MTXBATCH = program("MTXBATCH", "mtxbatch")


def need(path):
    if not path.is_file():
        pytest.skip(f"{path} is not built")
    return path


def corpus_files():
    """The corpus's MIDI files; none where the folder is absent."""
    if not CORPUS.is_dir():
        return []
    return sorted(p for p in CORPUS.iterdir() if p.suffix.lower() in (".mid", ".midi"))


def corpus_params():
    files = corpus_files()
    if not files:
        return [pytest.param(None, marks=pytest.mark.skip(reason=f"no corpus at {CORPUS}"))]
    return [pytest.param(p, id=p.name) for p in files]


class Run:
    def __init__(self, status, out, err):
        self.status, self.out, self.err = status, out, err

    def __repr__(self):
        return f"Run(status={self.status}, out={self.out[:80]!r}..., err={self.err!r})"


def run(argv, stdin=None, program_name=None):
    """A program's (status, stdout, stderr); program_name is its argv[0], so
    that its messages name it as python -m mtx does."""
    argv = [str(a) for a in argv]
    executable = argv[0]
    if program_name:
        argv[0] = program_name
    p = subprocess.run(argv, executable=executable, input=stdin, capture_output=True)
    return Run(p.returncode, p.stdout, p.stderr)


def smfgen():
    """The generator of the C++ tests (tests/smfgen.py), or a skip."""
    folder = ROOT / "tests"
    if not (folder / "smfgen.py").is_file():
        pytest.skip("tests/smfgen.py is not in this tree")
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))
    import smfgen as generator
    return generator
