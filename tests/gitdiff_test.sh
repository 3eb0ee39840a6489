#!/usr/bin/env bash
# git diff of MIDI files through mtxdis-textconv: the setup lines of the
# README's "MIDI files in git" section, run as written in a scratch repository
# (no global or system git configuration), then a commit of the bundled
# example, a tempo and a note changed, and the exact diff, hunk headers naming
# the track included. Then a damaged file and a .mid that is no MIDI file in
# the history: git diff, git log -p and git show succeed and show the damage,
# and the older commits too. The docs show this one recipe and no other
# textconv line. Arguments: mtxdis mtxasm (paths); mtxdis-textconv is built
# beside mtxdis. Exit 77 when git is missing.
set -u
command -v git > /dev/null || { echo "skipped: git not found"; exit 77; }
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/home" "$tmp/repo"
ln -s "$(realpath "$1")" "$tmp/bin/mtxdis"
ln -s "$(realpath "$2")" "$tmp/bin/mtxasm"
ln -s "$(dirname "$(realpath "$1")")/mtxdis-textconv" "$tmp/bin/mtxdis-textconv"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
unset GIT_DIR GIT_WORK_TREE GIT_CONFIG_GLOBAL

# The README's setup block: the first ```sh block of its section.
awk '/^## / { on = ($0 == "## MIDI files in git") } on && /^```sh$/ { f = 1; next } f && /^```$/ { exit } f' \
  "$src/README.md" > "$tmp/setup.sh"
grep -q 'diff.mtx.textconv' "$tmp/setup.sh" || { echo "README.md: no setup block under ## MIDI files in git"; exit 1; }

# The pages give the same lines, and nothing in the docs another textconv.
texts=("$src/README.md" "$src"/docs/*.md)
if command -v groff > /dev/null; then
  for page in mtxtext.5 mtxdis.1 mtxdis-textconv.1; do
    groff -man -Tascii -rLL=4000n -P-c -P-b -P-o -P-u "$src/docs/$page" 2> /dev/null > "$tmp/$page.txt"
    while IFS= read -r line; do
      grep -qF -- "$line" "$tmp/$page.txt" || { echo "$page does not show: $line"; exit 1; }
    done < "$tmp/setup.sh"
  done
  texts+=("$tmp"/*.txt)
fi
recipe=$(grep 'textconv' "$tmp/setup.sh")
others=$(grep -h 'config diff\.[a-z]*\.textconv\|textconv *=' "${texts[@]}" | sed 's/^ *//' | grep -vxF -- "$recipe")
[ -z "$others" ] || { echo "the docs show another textconv line: $others"; exit 1; }

cd "$tmp/repo" || exit 1
git init -q . && git config user.name Test && git config user.email test@example.com || exit 1
bash -e "$tmp/setup.sh" || { echo "the README's setup lines fail:"; cat "$tmp/setup.sh"; exit 1; }
cp "$src/examples/song.mid" song.mid
git add .gitattributes song.mid && git commit -qm song || exit 1
old=$(git rev-parse HEAD:song.mid)
mtxdis song.mid | sed 's/^0 Tempo 500000$/0 Tempo 400000/; s/^192 On ch=1 n=69 v=80$/192 On ch=1 n=71 v=80/' |
  mtxasm > new.mid && mv new.mid song.mid || exit 1
new=$(git hash-object song.mid)

cat > "$tmp/want" <<EOF
diff --git a/song.mid b/song.mid
index $old..$new 100644
--- a/song.mid
+++ b/song.mid
@@ -3,7 +3,7 @@ MTrk
 0 Meta SeqName "Example song"
 0 TimeSig 4/4 24 8
 0 KeySig 1 major
-0 Tempo 500000
+0 Tempo 400000
 768 TimeSig 3/4 24 8
 768 Meta TrkEnd
 TrkEnd
@@ -15,7 +15,7 @@ 0 Meta TrkName "Piano"
 90 On ch=1 n=67 v=0
 96 On ch=1 n=67 v=80
 186 On ch=1 n=67 v=0
-192 On ch=1 n=69 v=80
+192 On ch=1 n=71 v=80
 282 On ch=1 n=69 v=0
 288 On ch=1 n=67 v=80
 378 On ch=1 n=67 v=0
EOF
git diff --full-index --no-color > "$tmp/got" 2> "$tmp/err"
if ! diff -u "$tmp/want" "$tmp/got" || [ -s "$tmp/err" ]; then
  echo "git diff differs from the expected output"; cat "$tmp/err"; exit 1
fi
echo "git diff: 2 hunks as expected"

# Every MIDI name, in lower and upper case, has the driver.
names="a.mid A.MID b.midi B.MIDI c.kar C.KAR d.rmi D.RMI e.smf E.SMF"
attrs=$(git check-attr diff -- $names | grep -c ': diff: mtx$')
[ "$attrs" -eq 10 ] || { echo "not every MIDI name has diff=mtx:"; git check-attr diff -- $names; exit 1; }

# The wrapper: the listing of -k and status 0 on a damaged file, one line for
# a file that is no MIDI file.
git commit -qam "faster, higher" || exit 1
head -c 150 song.mid > damaged.MID
printf 'This is not a MIDI file.\n' > text.mid
mtxdis -k damaged.MID > "$tmp/repaired" 2> /dev/null
[ $? = 1 ] && grep -q '^# error at byte 150: ' "$tmp/repaired" || { echo "mtxdis -k: no repair to show"; exit 1; }
mtxdis-textconv damaged.MID > "$tmp/shown" || { echo "mtxdis-textconv fails on a damaged file"; exit 1; }
cmp -s "$tmp/repaired" "$tmp/shown" || { echo "mtxdis-textconv does not show the listing of -k"; exit 1; }
[ "$(mtxdis-textconv text.mid)" = "# not a MIDI file: Error: expecting MThd" ] ||
  { echo "mtxdis-textconv on a text file: $(mtxdis-textconv text.mid 2>&1)"; exit 1; }
git add damaged.MID text.mid && git commit -qm "a damaged file and a text" || exit 1
head -c 120 song.mid > damaged.MID  # cut shorter still, not committed

# run NAME COMMAND...: succeeds with nothing on standard error, output in NAME.
run() {
  local name=$1
  shift
  "$@" > "$tmp/$name" 2> "$tmp/$name.err" && [ ! -s "$tmp/$name.err" ] ||
    { echo "$* fails:"; cat "$tmp/$name.err"; exit 1; }
}
# shows NAME TEXT...: the output holds each text as a whole line.
shows() {
  local name=$1 text
  shift
  for text; do
    grep -qxF -- "$text" "$tmp/$name" || { echo "$name does not show: $text"; cat "$tmp/$name"; exit 1; }
  done
}
run diff git diff --no-color
shows diff "-# error at byte 150: premature EOF; track ended here" "+# error at byte 120: premature EOF; track ended here"
run log git log -p --no-color
shows log "+# error at byte 150: premature EOF; track ended here" "+# not a MIDI file: Error: expecting MThd" \
  "+0 Tempo 400000" "+192 On ch=1 n=71 v=80" "+0 Tempo 500000"
run show git show --no-color HEAD
shows show "+# error at byte 150: premature EOF; track ended here" "+# not a MIDI file: Error: expecting MThd"
echo "git diff, log -p, show: damaged and non-MIDI files shown"
