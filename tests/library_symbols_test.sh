#!/usr/bin/env bash
# The parts under the programs are a library any caller can use at once from
# many threads: no defined symbol of theirs lives in a writable section (no
# global mutable state), and none of them calls what belongs to the process
# (exit, signals, the umask, the standard streams, non-local jumps).
# Arguments: mtxdis mtxasm (paths inside the build tree). Exit 77 without nm.
set -u
command -v nm > /dev/null || { echo "skipped: nm not found"; exit 77; }
. "$(dirname "$0")/build_tree.bash" "$1"
# The sanitizers add state and calls of their own to every object.
if grep -qE '^MTX_(SANITIZE|TSAN|FUZZ):BOOL=ON' "$build/CMakeCache.txt"; then
  echo "skipped: a sanitizer build, whose instrumentation adds state of its own"; exit 77
fi
fail=0
# .rodata and .data.rel.ro are read-only after relocation: constant tables.
# DW.ref.__gxx_personality_v0 is the compiler's own pointer to the C++
# runtime's exception personality routine, which every function that can
# unwind refers to in position-independent code; it is written once, at load.
writable='^\.(data|bss|tdata|tbss)(\.|$)'
readonly='^\.data\.rel\.ro(\.|$)'
forbidden='exit _exit abort sigaction signal umask dup dup2 longjmp _setjmp setjmp siglongjmp stdin stdout stderr'
for lib in smf/libmtxsmf.a lister/libmtxlister.a compiler/libmtxscanner.a compiler/libmtxcompiler.a; do
  a=$build/$lib
  [ -f "$a" ] || { echo "missing $a"; fail=1; continue; }
  # sysv format: name | value | class | type | size | line | section
  state=$(nm --format=sysv --defined-only "$a" 2>/dev/null |
    awk -F'|' -v re="$writable" -v ro="$readonly" 'NF >= 7 { s = $7; gsub(/ /, "", s); n = $1; gsub(/ /, "", n)
      if (s ~ re && s !~ ro && n !~ /^DW\.ref\./) print n " (" s ")" }')
  if [ -n "$state" ]; then
    echo "$lib: defined in a writable section:"; echo "$state" | c++filt | sed 's/^/  /'; fail=1
  fi
  undefined=$(nm -u "$a" 2>/dev/null | awk '{ print $NF }' | sort -u)
  for name in $forbidden; do
    if echo "$undefined" | grep -qx "$name"; then echo "$lib: uses $name"; fail=1; fi
  done
done
[ $fail = 0 ] && echo "libraries: no writable state, nothing process-wide"
exit $fail
