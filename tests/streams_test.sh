#!/usr/bin/env bash
# The command line as a script uses it, on real processes: exit status after
# any diagnostic, outputs that are complete or untouched (files, links,
# standard output as a file, in append mode, a pipe, a FIFO, /dev/full),
# closed descriptors, same-file and too many names, --help
# and --version. Arguments: mtxdis mtxasm (paths).
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }

# run CMD...: its status in $st, standard output in out, standard error in err.
run() { "$@" > out 2> err; st=$?; }
# expect WHAT STATUS ERR: the last run's status and standard error.
expect() {
  [ "$st" = "$2" ] || complain "$1: status $st, expected $2"
  [ "$(cat err)" = "$3" ] || complain "$1: standard error $(printf %q "$(cat err)"), expected $(printf %q "$3")"
}
same() { cmp -s "$2" "$3" || complain "$1: $2 differs from $3"; }
no_temp() {
  local left
  left=$(find . -name '.mtxasm-*')
  [ -z "$left" ] || complain "$1: temporary file left: $left"
}

printf 'MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n' > good.mtx
printf 'MFile 0 1 96\nMTrk\n0 On ch=1 v=64 n=60\n0 On ch=1 n=60 v=64\nTrkEnd\n' > faulty.mtx
printf 'MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\n' > cut.mtx  # ends inside its track
"$mtxasm" good.mtx good.mid || complain "good.mtx does not compile"
printf 'not a MIDI file\n' > text.txt
syntax_err=$'3: Syntax error\n*** v= ***'

# ---- mtxasm: status 1 after any diagnostic, the file still complete.
run "$mtxasm" faulty.mtx faulty-out.mid
expect "faulty text" 1 "$syntax_err"
same "faulty text" faulty-out.mid good.mid
printf 'MFile 0 1 96\nMTrk\nTrkEnd\nx\n' > trailing.mtx
run "$mtxasm" trailing.mtx trailing.mid
expect "text after the last track" 1 "Error: Text after the last track ignored at line 4"
[ -s trailing.mid ] || complain "text after the last track: no output"
run "$mtxasm" good.mtx clean.mid
expect "clean text" 0 ""

# ---- mtxasm: after 1,000 diagnostics (a message and its token line count
# once) the rest are counted, and said on the last line; the message that
# ends a run fatally and an output failure are always shown, and not counted.
bad=$(printf '0 On ch=1 v=64 n=60\n%.0s' $(seq 1500))
printf 'MFile 0 1 96\nMTrk\n%s\nTrkEnd\n' "$bad" > many.mtx
printf 'MFile 0 1 96\nMTrk\n%s\n' "$bad" > many-cut.mtx
for n in $(seq 3 1002); do printf '%s: Syntax error\n*** v= ***\n' "$n"; done > first.err
# Each case: the names, then the lines after the first 1,000 messages.
while IFS='|' read -r names last; do
  run "$mtxasm" $names
  [ "$st" = 1 ] || complain "1,500 diagnostics, $names: status $st"
  head -n 2000 err | cmp -s - first.err || complain "1,500 diagnostics, $names: not the first 1,000 messages"
  [ "$(tail -n +2001 err)" = "$(printf '%b' "$last")" ] ||
    complain "1,500 diagnostics, $names: last lines $(tail -n +2001 err | head -c 300 | od -c | head -5)"
done << 'EOF'
many.mtx many.mid|Error: 500 more messages not shown
many-cut.mtx many.mid|Error: Unexpected EOF at line 1503\nError: 500 more messages not shown
many.mtx /dev/full|Error: Output file error\nError: 500 more messages not shown
EOF
[ -s many.mid ] || complain "1,500 diagnostics: no output"

# ---- mtxasm: a fatal error leaves an existing output as it was and makes no new one.
echo keep > kept.mid
for text in cut.mtx /dev/null; do
  run "$mtxasm" "$text" kept.mid
  [ "$st" = 1 ] || complain "$text: status $st"
  [ "$(cat kept.mid)" = keep ] || complain "$text: existing output changed"
  run "$mtxasm" "$text" new.mid
  [ ! -e new.mid ] || complain "$text: a new output appeared"
done
run "$mtxasm" cut.mtx kept.mid
expect "end of input inside a track" 1 "Error: Unexpected EOF at line 4"
no_temp "fatal errors"

# ---- mtxasm: modes, links, folders.
for mask in 022 027 077 000; do
  rm -f mode.mid
  (umask "$mask" && "$mtxasm" good.mtx mode.mid)
  want=$(printf '%o' $((0666 & ~8#$mask)))
  [ "$(stat -c %a mode.mid)" = "$want" ] || complain "umask $mask: new file mode $(stat -c %a mode.mid), expected $want"
done
for mode in 604 640 444 755; do
  cp text.txt old.mid && chmod "$mode" old.mid
  "$mtxasm" good.mtx old.mid
  [ "$(stat -c %a old.mid)" = "$mode" ] || complain "existing file mode $mode became $(stat -c %a old.mid)"
  same "existing file mode $mode" old.mid good.mid
done
mkdir sub
cp text.txt sub/target.mid && ln -s sub/target.mid link.mid && ln -s target.mid sub/link2.mid && ln -s sub/link2.mid chain.mid
"$mtxasm" good.mtx chain.mid
[ -L chain.mid ] && [ -L sub/link2.mid ] || complain "a symbolic link was replaced instead of its target"
same "link chain" sub/target.mid good.mid
ln -s sub/later.mid dangling.mid
"$mtxasm" good.mtx dangling.mid
[ -L dangling.mid ] || complain "a dangling link was replaced"
same "dangling link" sub/later.mid good.mid
run "$mtxasm" good.mtx sub
expect "output is a folder" 1 $'*** ERROR *** Cannot open \'sub\'!\n************* Reason: Is a directory'
run "$mtxasm" good.mtx no/such.mid
expect "output folder missing" 1 $'*** ERROR *** Cannot open \'no/such.mid\'!\n************* Reason: No such file or directory'
no_temp "modes and links"

# Permissions only bind a user who is not root: run those as nobody.
as_user=()
if [ "$(id -u)" = 0 ]; then
  command -v setpriv > /dev/null && as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
if [ "$(id -u)" != 0 ] || [ ${#as_user[@]} -gt 0 ]; then
  mkdir open locked && chmod 777 open && cp good.mtx open/ && chmod 644 open/good.mtx
  echo keep > open/readonly.mid && chmod 444 open/readonly.mid
  echo keep > locked/file.mid && chmod 666 locked/file.mid && chmod 755 locked
  chmod o+x "$tmp"
  run "${as_user[@]}" "$mtxasm" open/good.mtx open/readonly.mid
  expect "output the user may not write" 1 \
    $'*** ERROR *** Cannot open \'open/readonly.mid\'!\n************* Reason: Permission denied'
  [ "$(cat open/readonly.mid)" = keep ] || complain "a read-only output was replaced"
  run "${as_user[@]}" "$mtxasm" open/good.mtx locked/file.mid
  expect "output in a folder the user may not write" 1 \
    $'*** ERROR *** Cannot open \'locked/file.mid\'!\n************* Reason: Permission denied'
  [ "$(cat locked/file.mid)" = keep ] || complain "a file in a locked folder changed"
fi

# ---- mtxasm: standard output as a file (in place, cut back), appended, a pipe.
(echo head; "$mtxasm" good.mtx) > std.mid
{ echo head; cat good.mid; } | cmp -s - std.mid || complain "standard output as a file: wrong contents"
(echo head; "$mtxasm" cut.mtx 2> /dev/null) > std.mid
[ "$(cat std.mid)" = head ] || complain "standard output as a file: not cut back after a fatal error"
echo head > app.mid
"$mtxasm" good.mtx >> app.mid
{ echo head; cat good.mid; } | cmp -s - app.mid || complain "appending standard output: wrong contents"
"$mtxasm" cut.mtx >> app.mid 2> /dev/null
{ echo head; cat good.mid; } | cmp -s - app.mid || complain "appending standard output: changed by a fatal error"
[ "$("$mtxasm" cut.mtx 2> /dev/null | wc -c)" = 0 ] || complain "a pipe received bytes of a failed run"
"$mtxasm" < good.mtx | cmp -s - good.mid || complain "a pipe did not receive the whole file"
"$mtxasm" < faulty.mtx 2> /dev/null | cmp -s - good.mid || complain "a pipe after a diagnostic"

# A FIFO or a device as the named output gets the whole file at the end.
mkfifo fifo.mid
cat fifo.mid > from-fifo.mid &
"$mtxasm" good.mtx fifo.mid
wait
same "FIFO output" from-fifo.mid good.mid
# /dev/stdout on a pipe links to no path ("pipe:[N]"): the pipe gets the file.
"$mtxasm" good.mtx /dev/stdout | cmp -s - good.mid || complain "/dev/stdout on a pipe"
"$mtxasm" good.mtx /dev/stdout > stdout.mid && same "/dev/stdout on a file" stdout.mid good.mid
run "$mtxasm" faulty.mtx /dev/full
expect "/dev/full, after the other messages" 1 "$syntax_err"$'\nError: Output file error'

# (The stopping signals: tests/signals_test.sh.)

# ---- mtxdis: the output is made only once a header has been read.
echo keep > listing.mtx
run "$mtxdis" text.txt listing.mtx
expect "input that is no MIDI file" 1 "Error: expecting MThd"
[ "$(cat listing.mtx)" = keep ] || complain "mtxdis changed its output for an input that is no MIDI file"
run "$mtxdis" text.txt no/such/dir.mtx
expect "no header: the output is never opened" 1 "Error: expecting MThd"
run "$mtxdis" text.txt new.mtx
[ ! -e new.mtx ] || complain "mtxdis made an output for an input that is no MIDI file"
run "$mtxdis" good.mid no/such/dir.mtx
expect "output that cannot be made" 1 "Error: Can't open output file"
[ ! -s out ] || complain "mtxdis listed to standard output"
run "$mtxdis" good.mid listing.mtx
expect "mtxdis to a file" 0 ""
"$mtxdis" good.mid | cmp -s - listing.mtx || complain "mtxdis to a file: wrong listing"

# ---- Both: same file, too many names (before any file is opened).
cp good.mid s.mid && ln s.mid hard.mid && ln -s s.mid soft.mid && cp good.mtx s.mtx
for pair in "$mtxdis s.mid s.mid" "$mtxdis s.mid hard.mid" "$mtxdis soft.mid s.mid" "$mtxdis s.mid soft.mid" \
            "$mtxasm s.mtx s.mtx" "$mtxasm -r ./s.mtx $tmp/s.mtx"; do
  run $pair
  expect "$pair" 1 "Error: Input and output are the same file"
  [ ! -s out ] || complain "$pair: printed a listing"
done
same "same file" s.mid good.mid
same "same file" s.mtx good.mtx
for program in "$mtxdis" "$mtxasm"; do
  cp s.mid b.mid
  run "$program" missing s.mid b.mid
  expect "$program: three names" 1 "Error: Too many arguments"
  same "three names" b.mid good.mid
done

# ---- Both: closed descriptors are never reused for data.
"$mtxasm" faulty.mtx closed2.mid 2>&-
[ $? = 1 ] || complain "2>&-: status"
same "2>&-: diagnostics in the output" closed2.mid good.mid
"$mtxdis" good.mid closed2.mtx 2>&- <&-
same "mtxdis 2>&- <&-" closed2.mtx listing.mtx
run "$mtxasm" <&-
expect "<&-" 1 "1: Missing MFile - can't continue"
for cmd in "$mtxasm good.mtx" "$mtxasm --version" "$mtxdis good.mid" "$mtxdis --help"; do
  $cmd >&- 2> err
  st=$?
  expect ">&- ($cmd)" 1 "Error: Output file error"
done
no_temp "closed descriptors"

# ---- Both: --help and --version as the first argument.
version=$(sed -n 's/^project([^)]* VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
for program in mtxdis mtxasm; do
  path=$mtxdis
  [ $program = mtxasm ] && path=$mtxasm
  run "$path" --version
  expect "$program --version" 0 ""
  [ "$(cat out)" = "$program $version" ] || complain "$program --version: $(cat out)"
  run "$path" --help
  expect "$program --help" 0 ""
  grep -q "^Usage: $program " out && grep -qF "$program(1)" out ||
    complain "$program --help: no synopsis or page name"
  run "$path" --help extra words
  expect "$program --help with more words" 0 ""
  "$path" --version > /dev/full 2> err
  st=$?
  expect "$program --version to /dev/full" 1 "Error: Output file error"
  # Only the first argument, and only exactly: anything else is as before.
  run "$path" -- --help
  [ "$st" = 1 ] && ! grep -q Usage out || complain "$program -- --help was taken for --help"
done

echo "streams: $( [ $fail = 0 ] && echo passed || echo FAILED)"
exit $fail
