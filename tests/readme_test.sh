#!/usr/bin/env bash
# The README as a front page: its first two shell blocks are the two commands
# a newcomer needs (build and list the example; build and run the tests, the
# command CI runs), with what they need said beside them, and the first one
# works in a clean clone of the repository, here as on a machine without
# GoogleTest (with the -DMTX_TESTS=OFF the README gives beside it). Its links
# and those of docs/*.md lead to files, and it stays short.
# Arguments: mtxdis mtxasm (paths). The clean clone needs git and a checkout.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
readme=$src/README.md
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
complain() { echo "$*"; fail=1; }

# The fenced blocks in order: block N (its command lines) and its kind.
awk -v dir="$tmp" '
  fence == "" && /^```/ { n++; fence = substr($0, 4); print fence > (dir "/kind" n); next }
  fence != "" && /^```$/ { fence = ""; next }
  fence != "" { print > (dir "/block" n) }
' "$readme"
for n in 1 2; do
  [ "$(cat "$tmp/kind$n" 2> /dev/null)" = sh ] || complain "README.md: block $n is not a \`\`\`sh block"
done
build=$(cat "$tmp/block1" 2> /dev/null) test=$(cat "$tmp/block2" 2> /dev/null)
[[ $build =~ ^cmake\ -S\ \.\ -B\ build\ [^$'\n']*\&\&\ cmake\ --build\ build[^$'\n']*\&\&\ build/mtxdis\ examples/song\.mid$ ]] ||
  complain "README.md: the first block is not the one line that builds and lists the example: $build"
[[ $test =~ ^cmake\ -S\ \.\ -B\ build\ [^$'\n']*\&\&\ cmake\ --build\ build[^$'\n']*\&\&\ ctest\ --test-dir\ build[^$'\n']*$ ]] ||
  complain "README.md: the second block is not the one line that builds and runs the tests: $test"
[ "${build%% && build/mtxdis*}" = "${test%% && ctest*}" ] ||
  complain "README.md: the two blocks build differently"
# CI runs the second block (its job count aside).
jobs_free() { sed 's/-j[^ ]*/-j/g'; }
ci=$(sed -n "/^# The README's test command:/{n;p}" "$src/.ci/run")
[ "$(jobs_free <<< "$ci")" = "$(jobs_free <<< "$test")" ] ||
  complain ".ci/run does not run the README's test command: $ci"

# What the first block needs, said before it: the packages are those CI
# installs, and the way to build without GoogleTest.
needs=$(awk '/^```/ { exit } { print }' "$readme")
grep -qF -- '-DMTX_TESTS=OFF' <<< "$needs" || complain "README.md: no -DMTX_TESTS=OFF beside the first block"
packages=$(sed -n 's/^packages="\(.*\)"$/\1/p' "$src/.ci/run")
for p in g++ cmake make libgtest-dev; do
  grep -qF -- "\`$p\`" <<< "$needs" || complain "README.md: the first block's needs do not name $p"
  [[ " $packages " == *" $p "* ]] || complain ".ci/run does not install $p, which the README names"
done

lines=$(wc -l < "$readme")
[ "$lines" -le 200 ] || complain "README.md has $lines lines, more than a front page's 200"

# Links to files: relative to the page that has them.
for page in "$readme" "$src"/docs/*.md; do
  for target in $(grep -o '](\([^)#]*\))' "$page" | sed 's/^](//; s/)$//' | grep -v '^[a-z]*:'); do
    [ -e "$(dirname "$page")/$target" ] || complain "${page#"$src"/} links to $target, which does not exist"
  done
done

# The first block in a clean clone, with GoogleTest turned off as the README
# says: it builds the programs and lists the example.
if ! command -v git > /dev/null || ! git -C "$src" rev-parse --git-dir > /dev/null 2>&1; then
  echo "skipped: the clean clone (no git, or not a git checkout)"
elif ! git clone -q "$src" "$tmp/clone" 2> "$tmp/clone.err"; then
  complain "git clone fails: $(cat "$tmp/clone.err")"
else
  command=$(sed 's/^cmake -S \. -B build /&-DMTX_TESTS=OFF /' <<< "$build")
  (cd "$tmp/clone" && bash -c "$command") > "$tmp/out" 2>&1
  status=$?
  want=$(cd "$tmp/clone" && build/mtxdis examples/song.mid 2>&1)
  if [ "$status" != 0 ] || [ "$(tail -n "$(wc -l <<< "$want")" "$tmp/out")" != "$want" ] || [ -z "$want" ]; then
    complain "the README's first block fails in a clean clone (status $status): $command"
    tail -n 30 "$tmp/out"
  else
    echo "the README's first block builds and lists the example in a clean clone"
  fi
fi
exit $fail
