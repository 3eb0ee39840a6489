#!/usr/bin/env bash
# Editor and shell support: the TextMate and Vim grammars must classify every
# token of listings of examples/song.mid and of a hand-written sample
# (editors_test.py), and the bash completion must offer the right words.
# Arguments: mtxdis mtxasm (paths). Exit 77 when python3 is missing.
set -u
mtxdis=$1
src=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: $python not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Grammars, on three listing styles (ticks; measures, note names, long forms; folded).
"$mtxdis" "$src/examples/song.mid" > "$tmp/plain.lst" &&
"$mtxdis" -bnv "$src/examples/song.mid" > "$tmp/long.lst" &&
"$mtxdis" -f30 "$src/examples/song.mid" > "$tmp/folded.lst" || { echo "mtxdis failed"; exit 1; }
"$python" "$src/tests/editors_test.py" "$src/editors/textmate/mtx.tmLanguage.json" \
  "$src/editors/vim" "$tmp/plain.lst" "$tmp/long.lst" "$tmp/folded.lst" || fail=1

# Completion: COMP_WORDS as typed -> words offered, in compgen's order.
mkdir "$tmp/files" "$tmp/files/dir"
touch "$tmp/files/"{a.mid,B.MIDI,c.mtx,d.txt,e.wav}
cases=(
  "mtxdis -|-b -f -m -n -v"
  "mtxdis -n|-n"
  "mtxdis |B.MIDI a.mid dir"
  "mtxdis -b a.mid |c.mtx dir"
  "mtxdis a.mid c.mtx |"
  "mtxdis a.mid -|"
  "mtxasm -|-r"
  "mtxasm -r |c.mtx d.txt dir"
  "mtxasm c.mtx |B.MIDI a.mid dir"
)
export LC_ALL=C
for c in "${cases[@]}"; do
  typed=${c%%|*}
  read -ra words <<< "$typed"
  [[ $typed == *" " ]] && words+=("")  # a blank after the last word: complete an empty one
  got=$(cd "$tmp/files" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_$1"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' \
    sh "$src/completion/mtx.bash" "${words[@]}")
  want=$(printf '%s\n' ${c#*|} | sort | paste -sd " ")
  if [ "$got" != "$want" ]; then
    echo "completion '$typed': want '$want', got '$got'"
    fail=1
  fi
done
echo "completion: ${#cases[@]} cases checked"
exit $fail
