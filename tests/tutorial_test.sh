#!/usr/bin/env bash
# Runs the tutorial (docs/tutorial.md) as written: every ```sh block of it,
# in order, in one shell (so cd and files carry over), in a scratch
# copy of the source tree's examples/. A block followed by a ```text block must
# print exactly that (stdout and stderr together); any other block must print
# nothing and succeed. Arguments: mtxdis mtxasm (paths).
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin" "$tmp/blocks" "$tmp/work/examples"
ln -s "$(realpath "$1")" "$tmp/bin/mtxdis"
ln -s "$(realpath "$2")" "$tmp/bin/mtxasm"
ln -s "$(dirname "$(realpath "$1")")/mtxbatch" "$tmp/bin/mtxbatch"
cp "$src/examples/song.mid" "$tmp/work/examples/"

# Block N's commands go to N.sh, the output shown after it to N.want.
tutorial=$src/docs/tutorial.md
awk -v dir="$tmp/blocks" '
  fence == "" && /^```sh$/ { n++; fence = "sh"; last = n; next }
  fence == "" && /^```text$/ && last == n && n > 0 && !shown[n] { fence = "text"; shown[n] = 1; next }
  fence != "" && /^```$/ { fence = ""; next }
  fence == "sh" { print > (dir "/" n ".sh"); next }
  fence == "text" { print > (dir "/" n ".want"); next }
  /[^[:space:]]/ { last = -1 }  # prose between a block and its output: none shown
' "$tutorial"
blocks=$(ls "$tmp/blocks" | grep -c '\.sh$')
if [ "$blocks" -eq 0 ]; then
  echo "$tutorial: no \`\`\`sh blocks"
  exit 1
fi

# One shell for all blocks, as a reader would type them.
# The blocks share this shell's variables: keep its own names out of their way.
(
  tutorial_dir=$tmp/blocks tutorial_count=$blocks
  cd "$tmp/work" || exit 1
  mkdir "$tmp/scratch"
  export PATH="$tmp/bin:$PATH" LC_ALL=C TMPDIR=$tmp/scratch  # mktemp -d lands in $tmp
  for ((tutorial_block = 1; tutorial_block <= tutorial_count; tutorial_block++)); do
    source "$tutorial_dir/$tutorial_block.sh" > "$tutorial_dir/$tutorial_block.got" 2>&1
    echo $? > "$tutorial_dir/$tutorial_block.status"
  done
) < /dev/null

fail=0
for ((i = 1; i <= blocks; i++)); do
  b=$tmp/blocks/$i
  if [ ! -f "$b.status" ]; then
    echo "block $i did not finish:"; cat "$b.sh"; fail=1; break
  elif [ -f "$b.want" ]; then
    if ! diff -u "$b.want" "$b.got" > "$b.diff"; then
      echo "block $i prints other output than the tutorial shows:"
      cat "$b.sh" "$b.diff"; fail=1
    fi
  elif [ -s "$b.got" ] || [ "$(cat "$b.status")" != 0 ]; then
    echo "block $i failed (status $(cat "$b.status")) or printed something:"
    cat "$b.sh" "$b.got"; fail=1
  fi
done
echo "tutorial: $blocks blocks run"
exit $fail
