#!/usr/bin/env bash
# Memory exhausted, on real processes under a limit of address space: each
# program says so with its own message and exits 1, wherever the memory runs
# out (mtxdis -k loading its input whole, from a file or a pipe, a large
# event read whole, the -s pass; mtxasm holding a string), and mtxasm leaves
# no file behind. The limit is low so that the files stay small (4 MB).
# Under the same limit mtxasm compiles a 4 MB comment line and a 4-million-
# digit numeral, from a file and from a pipe (kept in a nameless scratch file
# in TMPDIR, of which nothing is left), and rescans the 4 MB after a '#' that
# has no line end.
# Arguments: mtxdis mtxasm (prlimit from util-linux sets the limit).
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
# A sanitizer reserves terabytes of address space: no limit can hold it.
grep -qs '^MTX_SANITIZE:BOOL=ON' "$(dirname "$mtxdis")/CMakeCache.txt" && { echo "skipped: sanitizer build"; exit 77; }
prlimit --as=100000000 true 2> /dev/null || { echo "skipped: no prlimit"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }
limit=3000  # KiB: a small file lists and compiles within it, 4 MB held whole do not

PYTHONPATH=$(cd "$(dirname "$0")" && pwd) /usr/bin/python3 - << 'PY'
import struct
from smfgen import varlen
def smf(events):
    body = events + b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(body)) + body
data = bytes(4_000_000)
open("big.mid", "wb").write(smf(b"\x00\xf0" + varlen(len(data) + 1) + data + b"\xf7"))
open("small.mid", "wb").write(smf(b"\x00\x90\x3c\x40\x60\x80\x3c\x00"))
open("big.mtx", "w").write('MFile 0 1 96\nMTrk\n0 Meta Text "' + "x" * 4_000_000 + '"\nTrkEnd\n')
open("small.mtx", "w").write("MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64\nTrkEnd\n")
open("comment.mtx", "w").write("MFile 0 1 96\nMTrk\n# " + "c" * 4_000_000 + "\n0 On ch=1 n=60 v=64\nTrkEnd\n")
open("numeral.mtx", "w").write("MFile 0 1 96\nMTrk\n" + "0" * 4_000_000 + " On ch=1 n=60 v=64\nTrkEnd\n")
open("wide.mtx", "w").write("MFile 0 1 96\nMTrk\n" + "1" * 4_000_000 + " On ch=1 n=60 v=64\nTrkEnd\n")
# No line end after the '#': the rest is tokens again, a number and a string.
open("lone.mtx", "w").write("MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64 #" + " " * 4_000_000 + "99999999999 \"abc")
PY
mkdir scratch
"$mtxasm" small.mtx small.mid || complain "small.mtx does not compile"

# capped CMD...: CMD under the limit (and only CMD: a cat beside it keeps its memory).
capped() { prlimit --as=$((limit * 1024)) "$@"; }
# limited WHAT STATUS ERR COMMAND: runs the shell command, its status and standard error.
limited() {
  local err
  err=$(eval "$4" 2>&1 > /dev/null)
  local st=$?
  [ "$st" = "$2" ] || complain "$1: status $st, expected $2"
  [ "$err" = "$3" ] || complain "$1: standard error $(printf %q "$err"), expected $(printf %q "$3")"
}
oom_dis='Error: malloc error!'
lone_err=$'3: Garbage deleted\n*** # ***\nError: Number too large at line 3\nError: EOF in string'
while IFS='|' read -r what status err command; do
  limited "$what" "$status" "$err" "$command"
done << TABLE
small file, the limit leaves room|0||capped "$mtxdis" -k small.mid
small text, the limit leaves room|0||capped "$mtxasm" small.mtx small-out.mid
-k, the input loaded whole from a file|1|$oom_dis|capped "$mtxdis" -k big.mid
-k, the input loaded whole from a pipe|1|$oom_dis|cat big.mid | capped "$mtxdis" -k
-k to a named output|1|$oom_dis|capped "$mtxdis" -k big.mid big.mtx-out
a large event read whole|1|$oom_dis|capped "$mtxdis" big.mid
-s, its first pass|1|$oom_dis|capped "$mtxdis" -s big.mid
-s from a pipe|1|$oom_dis|cat big.mid | capped "$mtxdis" -s
a string held whole|1|out of dynamic memory in yy_create_buffer()|capped "$mtxasm" big.mtx big-out.mid
a long comment line from a file|0||capped "$mtxasm" comment.mtx comment-file.mid
a long comment line from a pipe|0||cat comment.mtx | TMPDIR=scratch capped "$mtxasm" > comment-pipe.mid
a long numeral from a file|0||capped "$mtxasm" numeral.mtx numeral-file.mid
a long numeral from a pipe|0||cat numeral.mtx | TMPDIR=scratch capped "$mtxasm" > numeral-pipe.mid
TABLE
wide_err=$'Error: Number too large at line 3\nError: Event time before the previous event, delta 0 used at line 3'
limited "a long numeral too large" 1 "$wide_err" 'capped "$mtxasm" wide.mtx wide-file.mid'
limited "a long numeral too large, from a pipe" 1 "$wide_err" 'cat wide.mtx | TMPDIR=scratch capped "$mtxasm" > wide-pipe.mid'
limited "no line end after '#', from a file" 1 "$lone_err" 'capped "$mtxasm" lone.mtx lone.mid'
limited "no line end after '#', from a pipe" 1 "$lone_err" 'cat lone.mtx | TMPDIR=scratch capped "$mtxasm" > lone.mid'
for f in comment-file comment-pipe numeral-file numeral-pipe; do
  cmp -s "$f.mid" small.mid || complain "$f.mid: not the file of the text without the long token"
done
[ -z "$(ls -A scratch)" ] || complain "a scratch file was left in TMPDIR"
# Without a scratch file a pipe's long token is held, as any other token is.
limited "no scratch folder, no limit" 1 "$lone_err" 'cat lone.mtx | TMPDIR=scratch/none "$mtxasm" > /dev/null' 
[ ! -e big-out.mid ] || complain "mtxasm out of memory: an output appeared"
[ -z "$(find . -name '.mtxasm-*')" ] || complain "mtxasm out of memory: temporary file left"

exit "$fail"
