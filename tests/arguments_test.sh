#!/usr/bin/env bash
# The command line on real processes: "--" ends the flags (names after it may
# begin with '-', and count toward the two names; after a name, or a second
# time, it is a name), and a refused flag is followed by the hint at --help,
# with the program's name as it was called. Arguments: mtxdis mtxasm.
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }
mkdir bin && ln -s "$mtxdis" bin/mtxdis && ln -s "$mtxasm" bin/mtxasm
text=$'MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n'
printf '%s' "$text" > ./-odd.mtx
"$mtxasm" ./-odd.mtx ./-odd.mid || complain "mtxasm could not make the sample"
missing() { printf "*** ERROR *** Cannot open '%s'!\n************* Reason: No such file or directory" "$1"; }

# Each row: the command (run in $tmp, words split at blanks), its status,
# its standard error.
cases=(
  "$mtxdis -- -odd.mid|0|"
  "$mtxdis -n -- -odd.mid -odd.txt|0|"
  "$mtxdis -- a b c|1|Error: Too many arguments"
  "$mtxdis -- --help|1|$(missing --help)"
  "$mtxdis -- -- x|1|$(missing --)"
  "$mtxdis --x|1|$mtxdis: no such flag: -x"$'\n'"Try '$mtxdis --help' for more information."
  "bin/mtxdis -nq|1|bin/mtxdis: no such flag: q"$'\n'"Try 'bin/mtxdis --help' for more information."
  "$mtxasm -r -- -odd.mtx -r.mid|0|"
  "$mtxasm -odd.mtx|1|$mtxasm: no such flag: odd.mtx"$'\n'"Try '$mtxasm --help' for more information."
  "bin/mtxasm -x|1|bin/mtxasm: no such flag: x"$'\n'"Try 'bin/mtxasm --help' for more information."
  "$mtxasm ./-odd.mtx --|0|"
  "$mtxasm -- a b c|1|Error: Too many arguments"
)
for row in "${cases[@]}"; do
  IFS='|' read -r cmd want_status _ <<< "$row"
  want_err=${row#*|*|}
  # shellcheck disable=SC2086
  $cmd > out 2> err < /dev/null
  st=$?
  [ "$st" = "$want_status" ] || complain "$cmd: status $st, expected $want_status"
  [ "$(cat err)" = "$want_err" ] || complain "$cmd: standard error $(printf %q "$(cat err)")"
done
# What the names after "--" wrote: a listing, a file named -r.mid, one named --.
[ "$(cat ./-odd.txt 2> /dev/null)" = "$("$mtxdis" -n ./-odd.mid)" ] || complain "-odd.txt is not the listing"
cmp -s ./-r.mid <("$mtxasm" -r ./-odd.mtx) || complain "-r.mid is not the compiled file"
cmp -s ./-- ./-odd.mid || complain "the output named -- is not the compiled file"
[ "$("$mtxdis" -- ./--)" = "$("$mtxdis" ./-odd.mid)" ] || complain "mtxdis -- ./-- does not list the file named --"
echo "arguments: ${#cases[@]} cases, $( [ $fail = 0 ] && echo passed || echo FAILED)"
exit $fail
