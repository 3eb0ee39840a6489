#!/usr/bin/env bash
# Configuring without GoogleTest: the README's test command must stop at the
# configure step with a message that names the package to install, and with
# -DMTX_TESTS=OFF it must configure, register every script test and run them.
# Scratch build trees only; the source tree is not written. Exit 77 without cmake.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
command -v cmake > /dev/null || { echo "skipped: cmake not found"; exit 77; }
command -v ctest > /dev/null || { echo "skipped: ctest not found"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
complain() { echo "$*"; fail=1; }
no_gtest=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON

# As the README says it, with GoogleTest out of reach.
if cmake -S "$src" -B "$tmp/default" -DCMAKE_BUILD_TYPE=Release "$no_gtest" > "$tmp/default.log" 2>&1; then
  complain "configuring without GoogleTest succeeds"
fi
for text in "GoogleTest not found" "libgtest-dev" "-DMTX_TESTS=OFF"; do
  grep -qF -- "$text" "$tmp/default.log" || complain "the configure failure does not say '$text'"
done
[ "$fail" = 0 ] || cat "$tmp/default.log"

# Without the unit tests: the script tests alone, all of them.
b=$tmp/scripts
cmake -S "$src" -B "$b" -DCMAKE_BUILD_TYPE=Debug -DMTX_STATIC=OFF -DMTX_TESTS=OFF "$no_gtest" \
  > "$tmp/scripts.log" 2>&1 || { cat "$tmp/scripts.log"; complain "configuring with -DMTX_TESTS=OFF fails"; exit 1; }
ctest --test-dir "$b" -N | sed -n 's/^ *Test *#[0-9]*: //p' | sort > "$tmp/registered"
(cd "$src/tests" && ls *.sh | sed 's/\.sh$//' | sort) | diff - "$tmp/registered" ||
  complain "with -DMTX_TESTS=OFF the registered tests are not the script tests"

# And they run: the tutorial needs only the programs.
cmake --build "$b" -j4 --target mtxdis mtxasm mtxbatch > "$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; complain "building without GoogleTest fails"; exit 1; }
ctest --test-dir "$b" -R '^tutorial_test$' > "$tmp/ctest.log" 2>&1 &&
  grep -q '100% tests passed, 0 tests failed out of 1' "$tmp/ctest.log" ||
  { cat "$tmp/ctest.log"; complain "ctest without GoogleTest does not run the tutorial test"; }
exit $fail
