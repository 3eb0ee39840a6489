#!/usr/bin/env bash
# Two mtxasm builds give the same bytes: for every text, with and without -r,
# into a named file, into a pipe (standard output) and into a regular file
# as standard output, the same file, standard error and exit status. The
# texts: the listings of every corpus file in several forms (plain, -v, -n,
# -b, -m, -f, made by the given mtxdis) and every input of the compiler's
# fuzz corpora, each fed whole as text. Not a ctest test (no .sh, which
# tests/CMakeLists.txt registers): a few minutes.
# Arguments: reference-mtxasm new-mtxasm mtxdis [corpus-folder]
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 reference-mtxasm new-mtxasm mtxdis [corpus-folder]" >&2
  exit 2
fi
old=$(realpath "$1") new=$(realpath "$2") dis=$(realpath "$3")
here=$(cd "$(dirname "$0")/.." && pwd)
corpus=${4:-$here/../shared/corpus}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/texts"

n=0
if [ -d "$corpus" ]; then
  for f in "$corpus"/*.mid; do
    [ -e "$f" ] || continue
    for flags in "" -v -n -b -m -f; do
      n=$((n + 1))
      # shellcheck disable=SC2086
      "$dis" $flags "$f" > "$tmp/texts/$n.mtx" 2> /dev/null
    done
  done
fi
listings=$n
for d in compiler_fuzz scanner_fuzz channel_line_fuzz; do
  for f in "$here/fuzz/corpus/$d"/*; do
    n=$((n + 1))
    cp "$f" "$tmp/texts/$n.mtx"
  done
done

# compare TEXT: prints one line per run that differs.
compare() {
  local text=$1 work
  work=$(mktemp -d "$tmp/run.XXXXXX")
  cd "$work" || return
  for flags in "" -r; do
    for mode in named pipe file; do
      for which in old new; do
        local exe=$old
        [ "$which" = new ] && exe=$new
        rm -f out.mid
        case $mode in
          # shellcheck disable=SC2086
          named) "$exe" $flags "$text" out.mid 2> err; echo $? > status ;;
          # shellcheck disable=SC2086
          pipe) { "$exe" $flags < "$text" 2> err; echo $? > status; } | cat > out.mid ;;
          # shellcheck disable=SC2086
          file) "$exe" $flags < "$text" > out.mid 2> err; echo $? > status ;;
        esac
        [ -e out.mid ] || : > out.mid
        mv out.mid "$which.mid"; mv err "$which.err"; mv status "$which.status"
      done
      cmp -s old.mid new.mid && cmp -s old.err new.err && cmp -s old.status new.status ||
        echo "DIFF $text ${flags:-plain} $mode"
      echo "RUN"
    done
  done
  cd "$tmp" && rm -rf "$work"
}
export -f compare
export old new tmp

find "$tmp/texts" -name '*.mtx' -print0 | xargs -0 -n 1 -P 15 bash -c 'compare "$1"' _ > "$tmp/report"
runs=$(grep -c '^RUN' "$tmp/report")
diffs=$(grep -c '^DIFF' "$tmp/report")
grep '^DIFF' "$tmp/report" | head -20
echo "identity: $n texts ($listings listings, $((n - listings)) fuzz inputs), $runs runs compared, $diffs differ"
[ "$diffs" = 0 ]
