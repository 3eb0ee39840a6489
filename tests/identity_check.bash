#!/usr/bin/env bash
# Compares two mtxdis binaries byte for byte: standard output, standard error
# and exit status on every corpus file and every fuzz seed of the listing
# fuzzers, under several flag sets, listing both to a file and to a pipe.
# usage: tests/identity_check.bash NEW_MTXDIS REFERENCE_MTXDIS [CORPUS_DIR]
# Prints the counts; exits 1 on any difference (the first ones are shown).
set -u
new=$1 ref=$2
corpus=${3:-$(dirname "$0")/../../shared/corpus}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
flag_sets=("" "-k" "-s" "-b" "-n -v" "-m -f" "-u -f40" "-k -s")
inputs=()
[ -d "$corpus" ] && for f in "$corpus"/*.mid; do inputs+=("$f"); done
for d in lister_fuzz repair_fuzz block_fuzz roundtrip_fuzz; do
  [ -d "$root/fuzz/corpus/$d" ] && for f in "$root/fuzz/corpus/$d"/*; do [ -f "$f" ] && inputs+=("$f"); done
done
runs=0 diffs=0
# One run: to a file ($4 = file) or through a pipe (stdin from the input too).
run() {  # binary flags input mode prefix
  local bin=$1 flags=$2 input=$3 mode=$4 p=$5
  if [ "$mode" = file ]; then
    # shellcheck disable=SC2086
    "$bin" $flags "$input" >"$p.out" 2>"$p.err" </dev/null
  else
    # shellcheck disable=SC2086
    "$bin" $flags <"$input" 2>"$p.err" | cat >"$p.out"
    return "${PIPESTATUS[0]}"
  fi
}
for input in "${inputs[@]}"; do
  for flags in "${flag_sets[@]}"; do
    for mode in file pipe; do
      run "$new" "$flags" "$input" "$mode" "$work/a"; sa=$?
      run "$ref" "$flags" "$input" "$mode" "$work/b"; sb=$?
      runs=$((runs + 1))
      if [ $sa != $sb ] || ! cmp -s "$work/a.out" "$work/b.out" || ! cmp -s "$work/a.err" "$work/b.err"; then
        diffs=$((diffs + 1))
        [ $diffs -le 10 ] && echo "DIFF: $input [$flags] $mode (status $sa vs $sb)"
      fi
    done
  done
done
echo "inputs: ${#inputs[@]}, flag sets: ${#flag_sets[@]}, runs: $runs, differences: $diffs"
[ $diffs -eq 0 ]
