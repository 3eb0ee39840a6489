#!/usr/bin/env bash
# A terminal on standard input and output (script -qec gives the programs
# one): mtxasm refuses to write MIDI bytes there, before it reads any input
# and after the checks that come first; mtxdis refuses to read MIDI bytes
# from it when no input is named, and lists a named file as usual.
# Arguments: mtxdis mtxasm.
# Exit 77 without script or timeout.
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
command -v script > /dev/null && command -v timeout > /dev/null || { echo "skipped: script or timeout not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }
printf 'MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n' > good.mtx
"$mtxasm" good.mtx good.mid

refusal="Error: MIDI output not written to a terminal"
input_refusal="Error: MIDI input not read from a terminal"
missing=$'*** ERROR *** Cannot open \'missing.mtx\'!\n************* Reason: No such file or directory'
# Each row: the command (run on a terminal), its status, what it shows.
# Without an input name mtxasm would wait on the terminal if it read first:
# the timeout turns that into a failure.
cases=(
  "$mtxasm good.mtx|1|$refusal"
  "$mtxasm|1|$refusal"
  "$mtxasm -r good.mtx /dev/tty|1|$refusal"
  "$mtxasm good.mtx a.mid b.mid|1|Error: Too many arguments"
  "$mtxasm missing.mtx|1|$missing"
  "$mtxasm -x|1|$mtxasm: no such flag: x"$'\n'"Try '$mtxasm --help' for more information."
  "$mtxasm --version|0|mtxasm $("$mtxasm" --version | cut -d' ' -f2)"
  "$mtxdis -n good.mid|0|$("$mtxdis" -n good.mid)"
  # mtxdis refuses a terminal as its input, after the flags and the names.
  "$mtxdis|1|$input_refusal"
  "$mtxdis -n --|1|$input_refusal"
  "$mtxdis -- good.mid|0|$("$mtxdis" good.mid)"
  "$mtxdis a.mid b.mtx c|1|Error: Too many arguments"
  "$mtxdis -x|1|$mtxdis: no such flag: x"$'\n'"Try '$mtxdis --help' for more information."
  "$mtxdis --version|0|mtxdis $("$mtxdis" --version | cut -d' ' -f2)"
)
for row in "${cases[@]}"; do
  IFS='|' read -r cmd want_status _ <<< "$row"
  want_text=${row#*|*|}
  timeout 10 script -qec "$cmd" /dev/null < /dev/null > shown
  st=$?
  shown=$(tr -d '\r' < shown)
  [ "$st" = "$want_status" ] || complain "$cmd: status $st, expected $want_status"
  [ "$shown" = "$want_text" ] || complain "$cmd: showed $(printf %q "$shown")"
done
echo "terminal: ${#cases[@]} cases, $( [ $fail = 0 ] && echo passed || echo FAILED)"
exit $fail
