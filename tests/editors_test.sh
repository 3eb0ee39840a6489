#!/usr/bin/env bash
# Editor and shell support: the TextMate and Vim grammars must classify every
# token of listings of examples/song.mid and of a hand-written sample
# (editors_test.py), the way mtxtext(5) gives to use the Vim files from the
# source tree must work, and the bash completion must offer the right words.
# Arguments: mtxdis mtxasm (paths). Exit 77 when python3 is missing.
set -u
mtxdis=$1 mtxasm=$2
src=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
[ -x "$python" ] || { echo "skipped: $python not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0

# Grammars, on four listing styles (ticks; measures, note names, long forms;
# folded; times in seconds and UTF-8, on a file with text and data events).
printf '%s\n' 'MFile 1 2 96' MTrk '0 Meta SeqName "Gr\xc3\xbc\xc3\x9fe"' '0 SysEx f0 41 10 42 f7' \
  '10 Meta Text "a long text that folds, after a string"' '20 Meta 0x09 "nine"' '30 SeqSpec 00 01' \
  '30 Meta 0x21 00' '40 Tempo 400000' TrkEnd MTrk '0 On ch=1 n=60 v=64' '96 On ch=1 n=60 v=0' TrkEnd |
  "$2" > "$tmp/texts.mid" || { echo "mtxasm failed"; exit 1; }
"$mtxdis" "$src/examples/song.mid" > "$tmp/plain.lst" &&
"$mtxdis" -bnv "$src/examples/song.mid" > "$tmp/long.lst" &&
"$mtxdis" -f30 "$src/examples/song.mid" > "$tmp/folded.lst" &&
"$mtxdis" -su -f30 "$tmp/texts.mid" > "$tmp/seconds.lst" || { echo "mtxdis failed"; exit 1; }
"$python" "$src/tests/editors_test.py" "$src/editors/textmate/mtx.tmLanguage.json" \
  "$src/editors/vim" "$tmp/plain.lst" "$tmp/long.lst" "$tmp/folded.lst" "$tmp/seconds.lst" || fail=1

# The source tree's Vim files as mtxtext(5) says, for a user with no ~/.vimrc:
# its command, run at the top of the tree, on a listing in a scratch folder.
if command -v vim > /dev/null; then
  cmd=$(sed -n 's/\\-/-/g; /^vim --cmd .* song\.mtx$/p' "$src/docs/mtxtext.5")
  if [ -z "$cmd" ]; then
    echo "mtxtext.5 shows no 'vim --cmd ... song.mtx' command"; fail=1
  else
    mkdir "$tmp/home"
    eval "set -- ${cmd#vim }"  # the words as a shell at the top of the tree takes them
    cp "$tmp/plain.lst" "$tmp/home/song.mtx"
    set -- "${@:1:$#-1}" "$tmp/home/song.mtx"
    (cd "$src" && HOME=$tmp/home timeout 60 vim --not-a-term -i NONE \
      -c "call writefile([&filetype, synIDattr(synID(1, 1, 1), 'name')], '$tmp/vim.out')" \
      -c 'qa!' "$@" < /dev/null > /dev/null 2>&1)
    printf '%s\n' mtx mtxStructure | diff - "$tmp/vim.out" > /dev/null 2>&1 ||
      { echo "vim as mtxtext(5) says: filetype and highlighting: $(paste -sd ' ' "$tmp/vim.out" 2>&1)"; fail=1; }
  fi
fi

# :make in a MIDI text buffer compiles its file; both forms of mtxasm's
# messages become entries at their lines, the token line none.
if command -v vim > /dev/null; then
  mkdir -p "$tmp/bin" && ln -s "$(realpath "$mtxasm")" "$tmp/bin/mtxasm"
  printf '%s\n' 'MFile 0 1 96' MTrk '0 On ch=1 n=200 v=64' '0 Foo' '0 Tempo 99999999' '0 KeySig' TrkEnd > "$tmp/errors.mtx"
  (PATH=$tmp/bin:$PATH timeout 60 vim -Es -N -u NONE -i NONE --cmd "set rtp^=$src/editors/vim" \
    -c 'filetype plugin on' -c "edit $tmp/errors.mtx" -c 'silent make' \
    -c "call writefile(map(getqflist(), {_, e -> e.lnum . ' ' . e.valid . ' ' . e.text}), '$tmp/qf.out')" \
    -c 'qa!' < /dev/null > /dev/null 2>&1)
  printf '%s\n' '3 1 Note must be between 0 and 127' '4 1 Unknown input' '5 1 Tempo must be between 0 and 16777215' \
    '6 1 Integer expected for Keysig' '6 1 Syntax error' | diff - "$tmp/qf.out" ||
    { echo "vim :make: the quickfix list differs"; fail=1; }
fi

# Completion: COMP_WORDS as typed -> words offered, in compgen's order. The
# flags offered are the first letter of each row of the programs' flag
# tables, and mtxbatch's own options, as tests/flag_tables prints them.
tables=$(dirname "$mtxdis")/flag_tables
[ -x "$tables" ] || { echo "$tables not built"; exit 1; }
offered() { "$tables" | sed -n "s/^$1 //p" | tr ' ' '\n' | sed 's/^\([^-]\).*/-\1/' | paste -sd ' '; }
dis_flags=$(offered mtxdis) asm_flags=$(offered mtxasm) batch_options=$(offered mtxbatch)
[ -n "$dis_flags" ] && [ -n "$asm_flags" ] && [ -n "$batch_options" ] ||
  { echo "flag_tables printed no flags: $("$tables" 2>&1)"; exit 1; }
mkdir "$tmp/files" "$tmp/files/dir"
touch "$tmp/files/"{a.mid,B.MIDI,c.mtx,d.txt,e.wav,f.RMI}
cases=(
  "mtxdis -|$dis_flags"
  "mtxdis -n|-n"
  "mtxdis |B.MIDI a.mid dir f.RMI"
  "mtxdis -b a.mid |c.mtx dir"
  "mtxdis a.mid c.mtx |"
  "mtxdis a.mid -|"
  "mtxasm -|$asm_flags"
  "mtxasm -r |c.mtx d.txt dir"
  "mtxasm c.mtx |B.MIDI a.mid dir"
  "mtxbatch |asm dis --help --version"
  "mtxbatch dis -|$dis_flags $batch_options"
  "mtxbatch asm --f|--follow --from0 --force"
  "mtxbatch asm -|$asm_flags $batch_options"
  "mtxbatch dis -n |B.MIDI a.mid dir f.RMI"
  "mtxbatch asm dir |c.mtx dir"
  "mtxbatch dis -j |"
  "mtxdis-textconv |B.MIDI a.mid dir f.RMI"
  "mtxdis-textconv a.mid |"
)
export LC_ALL=C
for c in "${cases[@]}"; do
  typed=${c%%|*}
  read -ra words <<< "$typed"
  [[ $typed == *" " ]] && words+=("")  # a blank after the last word: complete an empty one
  got=$(cd "$tmp/files" && bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    "_${1//-/_}"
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
