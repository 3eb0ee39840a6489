# Sourced by the script tests that need the build tree itself (its install
# rules, its cache): sets `build` to the folder above program $1 that holds
# CMakeCache.txt, or ends the test with status 1.
build=$(cd "$(dirname "$1")" && pwd)
while [ ! -f "$build/CMakeCache.txt" ] && [ "$build" != / ]; do build=$(dirname "$build"); done
[ -f "$build/CMakeCache.txt" ] || { echo "no build tree above $1"; exit 1; }
