#!/usr/bin/env bash
# git diff of MIDI files through mtxdis: the setup lines of the README's "MIDI
# files in git" section, run as written in a scratch repository (no global or
# system git configuration), then a commit of the bundled example, a tempo and
# a note changed, and the exact diff, hunk headers naming the track included.
# Arguments: mtxdis mtxasm (paths). Exit 77 when git is missing.
set -u
command -v git > /dev/null || { echo "skipped: git not found"; exit 77; }
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin" "$tmp/home" "$tmp/repo"
ln -s "$(realpath "$1")" "$tmp/bin/mtxdis"
ln -s "$(realpath "$2")" "$tmp/bin/mtxasm"
export PATH="$tmp/bin:$PATH" HOME="$tmp/home" GIT_CONFIG_NOSYSTEM=1 LC_ALL=C
unset GIT_DIR GIT_WORK_TREE GIT_CONFIG_GLOBAL

# The README's setup block: the first ```sh block of its section.
awk '/^## / { on = ($0 == "## MIDI files in git") } on && /^```sh$/ { f = 1; next } f && /^```$/ { exit } f' \
  "$src/README.md" > "$tmp/setup.sh"
grep -q 'diff.mtx.textconv' "$tmp/setup.sh" || { echo "README.md: no setup block under ## MIDI files in git"; exit 1; }

# The format page and mtxdis.1 give the same lines.
if command -v groff > /dev/null; then
  for page in mtxtext.5 mtxdis.1; do
    groff -man -Tascii -rLL=4000n -P-c -P-b -P-o -P-u "$src/docs/$page" 2> /dev/null > "$tmp/$page.txt"
    while IFS= read -r line; do
      grep -qF -- "$line" "$tmp/$page.txt" || { echo "$page does not show: $line"; exit 1; }
    done < "$tmp/setup.sh"
  done
fi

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
