#!/usr/bin/python3
"""Speed of the module (not a test): mtx.dis against the mtxdis program
writing to a pipe, mtx.asm against mtxasm, mtx.read against mido.MidiFile on
the same bytes, and 8 threads listing 8 files against one thread listing
them in turn.

usage: python/bench.py [--runs N] [--mido-runs N] [--mtxdis PATH] [--mtxasm PATH] [--no-mido]
  (run with the Python that has mtx installed, e.g. .venv/bin/python)
Inputs: bench/out/mixed40.mid (made by bench/gen_smf.py, as bench/run.sh
does) and bench/out/corpus-tracks.mid, the tracks of the sample collection
(../shared/corpus) repeated into one format 1 file of about 13 MB.
Prints a Markdown table of medians.
"""
import argparse
import os
import statistics
import struct
import subprocess
import sys
import threading
import time
from pathlib import Path

# This folder holds the package's sources, without the built extension:
# import the installed module instead.
sys.path = [p for p in sys.path if Path(p or ".").resolve() != Path(__file__).resolve().parent]
import mtx  # noqa: E402

ROOT = Path(__file__).resolve().parents[1]
OUT = ROOT / "bench" / "out"
CORPUS = Path(os.environ.get("MTX_CORPUS", ROOT.parent / "shared" / "corpus"))


def median_time(call, runs):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
    return statistics.median(times)


def tracks_of(data):
    """The MTrk chunks of a file, whole."""
    pos, out = 0, []
    while pos + 8 <= len(data):
        kind, size = data[pos:pos + 4], struct.unpack(">I", data[pos + 4:pos + 8])[0]
        if kind == b"MTrk":
            out.append(data[pos:pos + 8 + size])
        pos += 8 + size
    return out


def corpus_tracks_file(path, target=13 << 20):
    """The corpus's tracks in turn until the file holds about target bytes
    (division 192: most of the corpus's)."""
    if path.exists():
        return path
    tracks = [t for p in sorted(CORPUS.glob("*.mid")) for t in tracks_of(p.read_bytes())]
    if not tracks:
        return None
    body, count = [], 0
    while sum(map(len, body)) < target and count < 65535:
        body.append(tracks[count % len(tracks)])
        count += 1
    path.write_bytes(b"MThd" + struct.pack(">IHHH", 6, 1, count, 192) + b"".join(body))
    return path


def bench_file(path):
    if not path.exists():
        subprocess.run([sys.executable, str(ROOT / "bench" / "gen_smf.py"), "mixed", str(path), "43"],
                       check=True)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--mido-runs", type=int, default=1)
    ap.add_argument("--mtxdis", default=str(ROOT / "build" / "mtxdis"))
    ap.add_argument("--mtxasm", default=str(ROOT / "build" / "mtxasm"))
    ap.add_argument("--no-mido", action="store_true")
    args = ap.parse_args()
    OUT.mkdir(parents=True, exist_ok=True)
    files = [("40 MB bench file", bench_file(OUT / "mixed40.mid"))]
    corpus = corpus_tracks_file(OUT / "corpus-tracks.mid")
    if corpus:
        files.append(("corpus tracks", corpus))
    rows = []
    for name, path in files:
        data = path.read_bytes()
        size = f"{len(data) / 1e6:.1f} MB"
        program = median_time(lambda: subprocess.run(
            f"'{args.mtxdis}' '{path}' | cat > /dev/null", shell=True, check=True), args.runs)
        module = median_time(lambda: mtx.dis(data), args.runs)
        rows.append((f"mtx.dis vs mtxdis to a pipe, {name} ({size})", module, program))
        module = median_time(lambda: mtx.dis(data, seconds=True), args.runs)
        program = median_time(lambda: subprocess.run(
            f"'{args.mtxdis}' -s '{path}' | cat > /dev/null", shell=True, check=True), args.runs)
        rows.append((f"mtx.dis(seconds=True) vs mtxdis -s to a pipe, {name}", module, program))
        # Compiling back: the listing as a str, against mtxasm on its file.
        text = mtx.dis(data)
        listing = OUT / f"{path.stem}.bench.mtx"
        listing.write_text(text)
        module = median_time(lambda: mtx.asm(text), args.runs)
        program = median_time(lambda: subprocess.run(
            [args.mtxasm, str(listing), str(OUT / f"{path.stem}.bench.mid")], check=True), args.runs)
        rows.append((f"mtx.asm vs mtxasm to a file, the listing of {name}", module, program))
        del text
        read = median_time(lambda: mtx.read(data), args.runs)
        if not args.no_mido:
            import io
            import mido
            other = median_time(lambda: mido.MidiFile(file=io.BytesIO(data)), args.mido_runs)
            rows.append((f"mtx.read vs mido.MidiFile, {name}", read, other))
        else:
            rows.append((f"mtx.read, {name}", read, float("nan")))
    # Threads: 8 files (the bench file's 8 copies as separate objects).
    data = files[0][1].read_bytes()
    inputs = [bytes(data) for _ in range(8)]

    def one_thread():
        for d in inputs:
            mtx.dis(d)

    def eight_threads():
        threads = [threading.Thread(target=mtx.dis, args=(d,)) for d in inputs]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    rows.append(("8 threads vs 1 thread, 8 x mtx.dis of the 40 MB file",
                 median_time(eight_threads, args.runs), median_time(one_thread, args.runs)))
    print(f"# python/bench.py on {os.cpu_count()} cores, median of {args.runs} runs "
          f"(mido: {args.mido_runs})\n")
    print("| measurement | this (s) | other (s) | other / this |")
    print("|---|---|---|---|")
    for what, this, other in rows:
        print(f"| {what} | {this:.3f} | {other:.3f} | {other / this:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
