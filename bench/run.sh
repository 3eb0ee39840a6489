#!/usr/bin/env bash
# The benchmark: builds Release, generates its own MIDI files, and measures
# mtxdis against Debian's midicsv and mtxasm against csvmidi side by side,
# mtxdis -s against the plain listing, start-up time, peak memory, the
# big-data cases and time per byte at 40 and 100 MB. Needs: cmake, g++, python3, midicsv (for csvmidi too), GNU time.
# usage: bench/run.sh [runs]     (results in bench/out/report.md)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
out=bench/out
mkdir -p "$out"
py=/usr/bin/python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMTX_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
dis=build-bench/mtxdis
asm=build-bench/mtxasm

gen() { [ -f "$out/$1.mid" ] || $py bench/gen_smf.py "$2" "$out/$1.mid" ${3:-}; }
gen mixed40 mixed 43
gen mixed100 mixed 107
gen tiny tiny
gen tempos tempos
for k in sysex text tracks events deltas; do gen "$k" "$k"; done

$dis "$out/mixed40.mid" > "$out/mixed40.mtx"
midicsv "$out/mixed40.mid" > "$out/mixed40.csv"
$dis "$out/tiny.mid" > "$out/tiny.mtx"
midicsv "$out/tiny.mid" > "$out/tiny.csv"
$dis "$out/mixed100.mid" > "$out/mixed100.mtx"
$dis "$out/events.mid" > "$out/events.mtx"
midicsv "$out/events.mid" > "$out/events.csv"

report="$out/report.md"
{
  echo "# Benchmark $(date -u +%Y-%m-%d) on $(nproc) cores"
  echo
  echo "| measurement | ours (median s) | other (median s) | median ratio | our peak KiB | other peak KiB |"
  echo "|---|---|---|---|---|---|"
} > "$report"

row() {  # name, json
  $py - "$1" "$2" >> "$report" <<'PY'
import json, sys
r = json.loads(sys.argv[2])
print(f"| {sys.argv[1]} | {r['median_a_s']:.3f} | {r['median_b_s']:.3f} | {r['median_ratio']:.3f} | {r['peak_kib_a']} | {r['peak_kib_b']} |")
PY
}

row "mtxdis vs midicsv, 40 MB" "$($py bench/compare.py "$runs" mtxdis "$dis $out/mixed40.mid" midicsv "midicsv $out/mixed40.mid")"
row "mtxdis -s vs mtxdis, 40 MB (times in seconds)" "$($py bench/compare.py "$runs" seconds "$dis -s $out/mixed40.mid" plain "$dis $out/mixed40.mid")"
# A tempo map of 4 million changes read by 65,535 tracks: -s costs the
# events and the changes once each, whatever the number of tracks (goal: at
# most 3 times the plain listing), and 8 bytes or so per change of memory.
row "mtxdis -s vs mtxdis, 65,535 tracks and 4 M tempo changes" "$($py bench/compare.py "$runs" seconds "$dis -s $out/tempos.mid" plain "$dis $out/tempos.mid")"
row "mtxasm vs csvmidi, 40 MB" "$($py bench/compare.py "$runs" mtxasm "$asm $out/mixed40.mtx $out/asm40.mid" csvmidi "csvmidi $out/mixed40.csv $out/csv40.mid")"
row "mtxasm vs csvmidi, one track of 10 million events" "$($py bench/compare.py "$runs" mtxasm "$asm $out/events.mtx $out/asmev.mid" csvmidi "csvmidi $out/events.csv $out/csvev.mid")"
# The floor: reading the text costs at least what cat of it costs.
row "mtxasm vs cat of its input, 40 MB" "$($py bench/compare.py "$runs" mtxasm "$asm $out/mixed40.mtx $out/asm40.mid" cat "cat $out/mixed40.mtx")"
row "mtxasm vs cat of its input, one track" "$($py bench/compare.py "$runs" mtxasm "$asm $out/events.mtx $out/asmev.mid" cat "cat $out/events.mtx")"
row "start-up: mtxdis vs midicsv, tiny file" "$($py bench/compare.py 200 mtxdis "$dis $out/tiny.mid" midicsv "midicsv $out/tiny.mid")"
row "start-up: mtxasm vs csvmidi, tiny file" "$($py bench/compare.py 200 mtxasm "$asm $out/tiny.mtx $out/tiny2.mid" csvmidi "csvmidi $out/tiny.csv $out/tiny3.mid")"
row "time per byte: mtxdis 100 MB vs 40 MB" "$($py bench/compare.py 3 mtxdis100 "$dis $out/mixed100.mid" mtxdis40 "$dis $out/mixed40.mid")"
row "time per byte: mtxasm 100 MB vs 40 MB" "$($py bench/compare.py 3 mtxasm100 "$asm $out/mixed100.mtx $out/asm100.mid" mtxasm40 "$asm $out/mixed40.mtx $out/asm40.mid")"

{
  echo
  s40=$(stat -c %s "$out/mixed40.mid"); s100=$(stat -c %s "$out/mixed100.mid")
  echo "File sizes: 40 MB case $s40 bytes, 100 MB case $s100 bytes (ratio $($py -c "print(round($s100/$s40,3))"))."
  echo "Linear time means the 100/40 time ratio is within 20% of the size ratio."
  echo
  echo "## Big data (one run each; peak memory)"
  echo
  echo "| case | mtxdis s | mtxdis peak KiB | mtxasm s | mtxasm peak KiB | round trip |"
  echo "|---|---|---|---|---|---|"
} >> "$report"
for k in sysex text tracks events deltas mixed100; do
  d=$( { /usr/bin/time -f "%e %M" $dis "$out/$k.mid" > "$out/$k.mtx"; } 2>&1 | tail -1)
  a=$( { /usr/bin/time -f "%e %M" $asm "$out/$k.mtx" "$out/$k.back.mid"; } 2>&1 | tail -1)
  if $dis "$out/$k.back.mid" | cmp -s - "$out/$k.mtx"; then same=same; else same=DIFFERENT; fi
  set -- $d; ds=$1; dm=$2; set -- $a; as=$1; am=$2
  echo "| $k | $ds | $dm | $as | $am | $same |" >> "$report"
done
cat "$report"
