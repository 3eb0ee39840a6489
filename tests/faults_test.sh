#!/usr/bin/env bash
# Injected system-call failures (strace -e inject): every failing write,
# position query, seek, close or rename of the output, at every position in
# the run, ends with "Error: Output file error" and status 1, leaves an
# existing output as it was and no temporary file; a run strace lets through
# gives the whole file. Long comments and numerals whose scratch file or
# re-read fails end with the scanner's message. Arguments: mtxdis mtxasm.
# Exit 77 without strace.
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
command -v strace > /dev/null || { echo "skipped: strace not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
# A sanitizer build's leak check cannot run under ptrace.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
strace -qq -o /dev/null -e inject=write:error=ENOSPC:when=1 true 2> /dev/null ||
  { echo "skipped: strace cannot inject faults here"; exit 77; }
fail=0
complain() { echo "FAIL: $*"; fail=1; }
failure=$'Error: Output file error'

# Twenty small tracks, whose lengths are patched in the writer's output
# block, and three of 40,000 notes (160 kB, more than the block holds), each
# written in several blocks and patched with pwrite.
awk 'BEGIN {
  print "MFile 1 23 96"
  for (t = 1; t <= 23; t++) {
    print "MTrk"
    n = t <= 20 ? 100 : 40000
    for (i = 0; i < n; i++) print i * 40, "On ch=1 n=" 40 + t % 50, "v=64"
    print "TrkEnd"
  }
}' > song.mtx
"$mtxasm" song.mtx song.mid || complain "song.mtx does not compile"
"$mtxdis" song.mid song.lst || complain "song.mid does not list"

# calls SYSCALL CMD...: how often a clean run of CMD makes the call.
calls() {
  local call=$1
  shift
  strace -qq -o trace -e trace="$call" "$@" > /dev/null 2>&1
  grep -c "^$call(" trace
}

# inject SYSCALL ERRNO N CMD...: run CMD with the N-th SYSCALL failing; status in $st.
inject() {
  local call=$1 err=$2 n=$3
  shift 3
  strace -qq -o /dev/null -e inject="$call":error="$err":when="$n" "$@" > out 2> err
  st=$?
}

# check WHAT MUST_FAIL: the last run either failed cleanly or (unless
# MUST_FAIL) made the whole file; kept.mid held "keep" before it.
check() {
  if [ "$st" = 0 ] && [ "$2" = no ]; then
    cmp -s kept.mid song.mid && [ ! -s err ] || complain "$1: status 0 but a wrong file or a message"
  else
    [ "$st" = 1 ] && [ "$(cat err)" = "$failure" ] || complain "$1: status $st, stderr $(printf %q "$(cat err)")"
    [ "$(cat kept.mid)" = keep ] || complain "$1: the existing output changed"
  fi
  local left
  left=$(find . -name '.mtxasm-*')
  [ -z "$left" ] || complain "$1: temporary file left: $left"
}

runs=0
# Every write, pwrite and lseek of the named output is the output's own: each
# must fail the run.
for call in write pwrite64 lseek; do
  count=$(calls "$call" "$mtxasm" song.mtx probe.mid)
  case $call in
    # At least a block for each large track, and its patch.
    write) [ "$count" -ge 3 ] || complain "only $count writes for 3 large tracks" ;;
    pwrite64) [ "$count" -ge 3 ] || complain "only $count patches for 3 large tracks" ;;
    # The position the patches start from.
    lseek) [ "$count" -ge 1 ] || complain "no position query" ;;
  esac
  for n in $(seq "$count"); do
    echo keep > kept.mid
    inject "$call" ENOSPC "$n" "$mtxasm" song.mtx kept.mid
    check "mtxasm $call $n of $count" yes
    runs=$((runs + 1))
  done
done

# Closes and renames: those of the output fail the run, the others may pass.
# The program's own calls begin with the opening of its input; the dynamic
# loader's before it (in a shared build) are left alone.
for call in close rename fchmod; do
  strace -qq -o trace -e trace="openat,$call" "$mtxasm" song.mtx probe.mid > /dev/null 2>&1
  first=$(awk -v c="$call(" 'index($0, "song.mtx") { print n + 1; exit } index($0, c) == 1 { n++ }' trace)
  count=$(grep -c "^$call(" trace)
  failed=0
  err=EIO
  [ "$call" = fchmod ] && err=EPERM
  for n in $(seq "$first" "$count"); do
    echo keep > kept.mid
    inject "$call" "$err" "$n" "$mtxasm" song.mtx kept.mid
    check "mtxasm $call $n of $count" no
    [ "$st" = 1 ] && failed=$((failed + 1))
    runs=$((runs + 1))
  done
  # A mode that cannot be set fails the run too: a file left 0600 is not
  # the file the user asked for.
  [ "$failed" -ge 1 ] || complain "no failed $call failed the run"
done
# A new output whose mode cannot be set is not made at all.
rm -f fresh.mid
inject fchmod EPERM 1 "$mtxasm" song.mtx fresh.mid
[ "$st" = 1 ] && [ "$(cat err)" = "$failure" ] || complain "failed fchmod of a new output: status $st, stderr $(printf %q "$(cat err)")"
[ ! -e fresh.mid ] || complain "failed fchmod of a new output: the file was made"
[ -z "$(find . -name '.mtxasm-*')" ] || complain "failed fchmod of a new output: temporary file left"

# Standard output as a file: cut back to its length at the start.
count=$(calls write "$mtxasm" song.mtx probe.mid)
for n in 1 $((count / 2)) "$count"; do
  (echo head; strace -qq -o /dev/null -e inject=write:error=ENOSPC:when="$n" "$mtxasm" < song.mtx 2> err) > std.mid
  [ "$(cat std.mid)" = head ] && [ "$(cat err)" = "$failure" ] ||
    complain "standard output, write $n: not cut back, or stderr $(cat err)"
  runs=$((runs + 1))
done

# mtxdis: a failed write of the listing is reported, with status 1.
count=$(calls write "$mtxdis" song.mid probe.lst)
for n in $(seq "$count"); do
  inject write ENOSPC "$n" "$mtxdis" song.mid listing.lst
  [ "$st" = 1 ] && [ "$(cat err)" = "$failure" ] || complain "mtxdis write $n: status $st, stderr $(cat err)"
  runs=$((runs + 1))
done

# Long comments and numerals, read again from the file or kept in a scratch
# file for a pipe: a scratch file that cannot take them, or a failed re-read,
# ends the run with the scanner's message, and no output is made; with no
# scratch file at all the text is held and compiles.
long_run=$(head -c 1000000 /dev/zero | tr '\0' c)
printf 'MFile 0 1 96\nMTrk\n#%s\n0 On ch=1 n=60 v=64\nTrkEnd\n' "$long_run" > comment.mtx
printf 'MFile 0 1 96\nMTrk\n0 On ch=1 n=60 v=64 #%s 1' "$long_run" > lone.mtx
printf 'MFile 0 1 96 %s\nMTrk\nTrkEnd\n' "$(head -c 1000000 /dev/zero | tr '\0' 7)" > numeral.mtx
"$mtxasm" comment.mtx comment.mid || complain "comment.mtx does not compile"
# long WHAT STDERR CALL ERRNO N < TEXT: mtxasm on TEXT with the N-th CALL failing.
long() {
  rm -f long.mid
  TMPDIR=$tmp strace -qq -o /dev/null -e inject="$3":error="$4":when="$5" "$mtxasm" /dev/stdin long.mid 2> err
  st=$?
  [ "$st" = 1 ] && [ "$(cat err)" = "$2" ] || complain "$1: status $st, stderr $(printf %q "$(cat err)")"
  [ ! -e long.mid ] && [ -z "$(find . -name '.mtxasm-*')" ] || complain "$1: an output or temporary file was left"
  runs=$((runs + 1))
}
oom='out of dynamic memory in yy_create_buffer()'
long "scratch file full, from a pipe" "$oom" write ENOSPC 1 < <(cat comment.mtx)
# The third seek: after the output's position and the input's.
long "seek back after a lone '#' fails" "read() in flex scanner failed" lseek EIO 3 < lone.mtx
# The last read again (a shared build's loader reads with pread64 too).
n=$(calls pread64 "$mtxasm" /dev/stdin probe.mid < numeral.mtx)
long "numeral read again for its message fails" \
  $'Error: Number too large at line 1\nread() in flex scanner failed' pread64 EIO "$n" < numeral.mtx
# The opening of the scratch file (O_TMPFILE, else mkstemp) fails, and every
# opening after it.
TMPDIR=$tmp strace -qq -o trace -e trace=openat "$mtxasm" /dev/stdin probe.mid < <(cat comment.mtx) 2> /dev/null
n=$(grep '^openat(' trace | grep -n O_TMPFILE | cut -d: -f1)
TMPDIR=$tmp strace -qq -o /dev/null -e inject=openat:error=EACCES:when="$n"+ \
  "$mtxasm" /dev/stdin held.mid 2> err < <(cat comment.mtx)
cmp -s held.mid comment.mid && [ ! -s err ] || complain "no scratch file: the text held did not compile"

# --help and --version: the text is the output.
for program in "$mtxdis" "$mtxasm"; do
  for arg in --help --version; do
    inject write EIO 1 "$program" "$arg"
    [ "$st" = 1 ] && [ "$(cat err)" = "$failure" ] || complain "$program $arg, write fails: status $st"
    runs=$((runs + 1))
  done
done

echo "faults: $runs injected runs, $( [ $fail = 0 ] && echo passed || echo FAILED)"
exit $fail
