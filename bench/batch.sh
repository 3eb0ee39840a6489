#!/usr/bin/env bash
# Collection benchmark: mtxbatch against one process per file (find | xargs -P
# with mtxdis, and with Debian's midicsv) on 20,000 copies of the sample
# corpus, at 1, 2, 4 and all cores, and time per file at 2,000 vs 20,000 files.
# Needs: cmake, g++, python3, hyperfine, midicsv, ../shared/corpus.
# usage: bench/batch.sh [runs]     (results in bench/out/batch.md)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
corpus=../shared/corpus
[ -d "$corpus" ] || { echo "no $corpus"; exit 1; }
out=bench/out
mkdir -p "$out"
py=/usr/bin/python3
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DMTX_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
bin=$(cd build-bench && pwd)
cores=$(nproc)
work=$(mktemp -d /tmp/mtxbatch-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# tree N: N files, copies of the corpus in folders of one copy each.
tree() {
  local dir=$work/src$1 n=0 k=0
  mkdir -p "$dir"
  while [ "$n" -lt "$1" ]; do
    k=$((k + 1))
    mkdir "$dir/copy$k"
    for f in "$corpus"/*.mid; do
      [ "$n" -lt "$1" ] || break
      cp "$f" "$dir/copy$k/"
      n=$((n + 1))
    done
  done
}
tree 20000
tree 2000
src=$work/src20000

# One hyperfine run per group; the output tree is removed before every run.
measure() {  # name, commands...
  local name=$1
  shift
  hyperfine --style basic -w 1 -r "$runs" -N --prepare "rm -rf $work/out $work/report.jsonl" \
    --export-json "$out/batch-$name.json" "$@" > "$out/batch-$name.log"
}
batch() { echo "$bin/mtxbatch dis -j$1 --quiet --report $work/report.jsonl $2 $work/out"; }
xargs_dis() { echo "sh -c 'find $src -name \"*.mid\" -print0 | xargs -0 -P$1 -n1 $bin/mtxdis > /dev/null'"; }
xargs_csv() { echo "sh -c 'find $src -name \"*.mid\" -print0 | xargs -0 -P$1 -n1 midicsv > /dev/null'"; }

measure all "$(batch "$cores" "$src")" "$(xargs_dis "$cores")" "$(xargs_csv "$cores")"
for j in 1 2 4; do
  measure "j$j" "$(batch "$j" "$src")" "$(xargs_dis "$j")"
done
measure linear "$(batch "$cores" "$work/src2000")" "$(batch "$cores" "$src")"

$py - "$out" "$cores" > "$out/batch.md" <<'PY'
import json, sys
out, cores = sys.argv[1], int(sys.argv[2])
def med(name):
    return [r['median'] for r in json.load(open(f'{out}/batch-{name}.json'))['results']]
b, x, c = med('all')
print(f'# Collection benchmark on {cores} cores: 20,000 files\n')
print('| command | median s | mtxbatch faster by |')
print('|---|---|---|')
print(f'| mtxbatch dis -j{cores} (writes 20,000 listings and the report) | {b:.2f} | |')
print(f'| find \\| xargs -0 -P{cores} -n1 mtxdis > /dev/null | {x:.2f} | {x / b:.1f}x |')
print(f'| find \\| xargs -0 -P{cores} -n1 midicsv > /dev/null | {c:.2f} | {c / b:.1f}x |')
print('\n| cores | mtxbatch s | xargs mtxdis s | mtxbatch faster by | mtxbatch speed-up over 1 core |')
print('|---|---|---|---|---|')
one = med('j1')[0]
for j, name in [(1, 'j1'), (2, 'j2'), (4, 'j4'), (cores, None)]:
    bj, xj = med(name) if name else (b, x)
    print(f'| {j} | {bj:.2f} | {xj:.2f} | {xj / bj:.1f}x | {one / bj:.2f} |')
small, big = med('linear')
print(f'\nTime per file: {small / 2000 * 1e6:.0f} µs at 2,000 files, {big / 20000 * 1e6:.0f} µs at 20,000 '
      f'(ratio {big / 20000 / (small / 2000):.2f}; 1.00 is linear).')
PY
cat "$out/batch.md"
