#!/usr/bin/env bash
# Every signal whose default action ends the process, on real processes of
# both programs: mtxasm removes its temporary file (or cuts standard output
# back) and then ends by that very signal; mtxdis, which makes no temporary
# file, ends by it too and leaves nothing beside its output. SIGXFSZ also
# comes from the kernel itself, through `ulimit -f`. Arguments: mtxdis mtxasm.
set -u
mtxdis=$(realpath "$1") mtxasm=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp" || exit 1
fail=0
complain() { echo "FAIL: $*"; fail=1; }
no_temp() {
  local left
  left=$(find . -name '.mtxasm-*')
  [ -z "$left" ] || complain "$1: temporary file left: $left"
}
# What an ended mtxasm ($1: how it ended) left of its output ($2: the
# target): no temporary file, an existing output as it was, no new one, and
# standard output cut back to what stood before.
outputs_untouched() {
  no_temp "$1 ($2)"
  [ "$(cat kept.mid)" = keep ] || complain "$1: the existing output changed"
  [ ! -e fresh.mid ] || complain "$1: a new output appeared"
  [ "$2" != std ] || [ "$(cat std.mid)" = head ] || complain "$1: standard output not cut back"
}
# wait_end PID WHAT: waits for PID (two seconds at most), its status in $st.
wait_end() {
  for _ in $(seq 200); do kill -0 "$1" 2> /dev/null || break; sleep 0.01; done
  kill -0 "$1" 2> /dev/null && { complain "$2: still running"; kill -KILL "$1"; }
  wait "$1"
  st=$?
}

signals="HUP INT QUIT TERM PIPE ALRM USR1 USR2 XCPU XFSZ VTALRM PROF"
# A signal ignored on entry stays ignored in both programs, so they start
# with every signal at its default where env can do it; elsewhere a signal
# this shell ignores is not tested.
ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status 2> /dev/null)
defaults=()
if env --default-signal true 2> /dev/null; then defaults=(env --default-signal); ignored=; fi
is_ignored() { [ -n "$ignored" ] && (( (16#$ignored >> ($1 - 1)) & 1 )); }
ulimit -c 0  # SIGQUIT, SIGXCPU and SIGXFSZ dump core by default: no core files

# ---- mtxasm, killed while the text stops inside the second track, after the
# first has reached the file (its 40,000 notes fill the writer's 128 KiB
# block, which then goes out).
notes=$(printf '0 On ch=1 n=60 v=64\n%.0s' $(seq 1000))
{ echo 'MFile 1 2 96'; echo MTrk; for _ in $(seq 40); do echo "$notes"; done; echo TrkEnd; echo MTrk; echo "$notes"; } > long.mtx
exec 4>&2 2> /dev/null  # the shell's own notes on the jobs it saw end
set -m  # background jobs keep SIGINT and SIGQUIT instead of ignoring them
for sig in $signals; do
  number=$(kill -l "$sig")
  is_ignored "$number" && continue
  for target in kept.mid fresh.mid std; do
    rm -f fifo.mtx fresh.mid && mkfifo fifo.mtx
    echo keep > kept.mid
    exec 3<> fifo.mtx  # held open: mtxasm waits for more text
    cat long.mtx > fifo.mtx 3>&- &  # more than the FIFO holds: written as mtxasm reads
    writer=$!
    if [ "$target" = std ]; then
      (echo head; exec "${defaults[@]}" "$mtxasm" < fifo.mtx) > std.mid 2> /dev/null &
    else
      "${defaults[@]}" "$mtxasm" fifo.mtx "$target" 2> /dev/null &
    fi
    pid=$!
    started=
    for _ in $(seq 200); do
      if [ "$target" = std ]; then [ "$(stat -c %s std.mid)" -gt 5 ] && started=1
      else [ -n "$(find . -name '.mtxasm-*' -size +0)" ] && started=1; fi
      [ -n "$started" ] && break
      sleep 0.01
    done
    [ -n "$started" ] || complain "mtxasm SIG$sig ($target): no output under way"
    kill -"$sig" "$pid"
    wait_end "$pid" "mtxasm SIG$sig ($target)"
    exec 3>&-  # the writer, if still at it, now fails and ends
    wait "$writer"
    [ "$st" = $((128 + number)) ] || complain "mtxasm SIG$sig ($target): status $st"
    outputs_untouched "mtxasm SIG$sig" "$target"
  done
done

# ---- mtxdis, killed while its input stops inside a track, once it has read
# what there is: no file appears beside its output.
printf 'MThd\0\0\0\6\0\0\0\1\0\140MTrk\0\0\x0f\xa4' > head.mid
for _ in $(seq 1000); do printf '\0\x90\x3c\x40'; done >> head.mid
for sig in $signals; do
  number=$(kill -l "$sig")
  is_ignored "$number" && continue
  for target in named std; do
    rm -rf run && mkdir run && mkfifo run/fifo.mid
    exec 3<> run/fifo.mid
    cat head.mid >&3
    if [ "$target" = std ]; then
      (cd run && exec "${defaults[@]}" "$mtxdis" < fifo.mid > out.mtx 2> /dev/null) &
    else
      (cd run && exec "${defaults[@]}" "$mtxdis" fifo.mid out.mtx 2> /dev/null) &
    fi
    pid=$!
    size=$(stat -c %s head.mid)
    for _ in $(seq 200); do
      read_so_far=$(sed -n 's/^rchar: //p' /proc/$pid/io 2> /dev/null)
      [ "${read_so_far:-0}" -ge "$size" ] && break
      sleep 0.01
    done
    kill -"$sig" "$pid"
    wait_end "$pid" "mtxdis SIG$sig ($target)"
    exec 3>&-
    [ "$st" = $((128 + number)) ] || complain "mtxdis SIG$sig ($target): status $st"
    left=$(cd run && ls -A | grep -v -x -e fifo.mid -e out.mtx)
    [ -z "$left" ] || complain "mtxdis SIG$sig ($target): left $left"
  done
done
set +m

# ---- SIGXFSZ from the kernel: a file size limit below the output's size.
if ! is_ignored "$(kill -l XFSZ)"; then
  number=$(kill -l XFSZ)
  printf 'MFile 1 2 96\nMTrk\n%s\nTrkEnd\nMTrk\n%s\nTrkEnd\n' "$notes" "$notes" > big.mtx
  "$mtxasm" big.mtx big.mid
  echo keep > kept.mid
  for target in kept.mid fresh.mid std; do
    rm -f fresh.mid
    if [ "$target" = std ]; then
      (ulimit -f 4; echo head; exec "${defaults[@]}" "$mtxasm" big.mtx) > std.mid 2> /dev/null
    else
      (ulimit -f 4; exec "${defaults[@]}" "$mtxasm" big.mtx "$target") 2> /dev/null
    fi
    st=$?
    [ "$st" = $((128 + number)) ] || complain "mtxasm over ulimit -f ($target): status $st"
    outputs_untouched "mtxasm over ulimit -f" "$target"
  done
  (ulimit -f 4; exec "${defaults[@]}" "$mtxdis" big.mid big.lst) 2> /dev/null
  st=$?
  [ "$st" = $((128 + number)) ] || complain "mtxdis over ulimit -f: status $st"
fi
exec 2>&4 4>&-

exit "$fail"
