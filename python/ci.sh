#!/usr/bin/env bash
# CI for the Python module, after .ci/run's Release build (the tests compare
# with build/mtxdis, build/mtxasm and build/mtxbatch): the Debian packages,
# the venv exactly as docs/python.md says, the tests, and the sdist and wheel.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

packages="python3-dev python3-venv python3-setuptools python3-pybind11 python3-numpy python3-pytest python3-build python3-wheel python3-mido python3-dask python3-distributed"
missing=""
for p in $packages; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi

echo "== Python module: venv, install, tests"
rm -rf .venv
# As docs/python.md says:
/usr/bin/python3 -m venv --system-site-packages .venv && .venv/bin/pip install --no-build-isolation .
# A module that does not import fails here rather than skipping every test.
status=0
MTX_REQUIRE_EXTENSION=1 .venv/bin/python -m pytest -q -p no:cacheprovider python/tests || status=$?
# 5: no test was collected, which is no pass.
if [ "$status" -ne 0 ]; then
  echo "pytest exit status $status" >&2
  exit 1
fi

echo "== Python module: sdist and wheel from it"
rm -rf dist
/usr/bin/python3 -m build --no-isolation --outdir dist . >/dev/null
wheel=$(ls dist/mtx-*.whl)
sdist=$(ls dist/mtx-*.tar.gz)
# The wheel was built from the sdist: every header travelled with it. (The
# listings are taken whole: grep -q on a pipe would stop its writer by SIGPIPE.)
in_wheel=$(/usr/bin/python3 -m zipfile -l "$wheel")
in_sdist=$(tar -tzf "$sdist")
for name in 'mtx/py\.typed' 'mtx/__init__\.pyi' 'mtx-[0-9.]*\.dist-info/LICENSE'; do
  grep -q "^$name " <<<"$in_wheel" || { echo "$name missing from $wheel" >&2; exit 1; }
done
grep -q "/include/mtx/mtx.h$" <<<"$in_sdist" || { echo "include/mtx/mtx.h missing from $sdist" >&2; exit 1; }
check=$(mktemp -d)
/usr/bin/python3 -m venv --system-site-packages "$check/venv"
"$check/venv/bin/pip" install --no-deps --no-index -q "$wheel"
(cd "$check" && venv/bin/python -m mtx dis "$OLDPWD/examples/song.mid") | cmp - <(build/mtxdis examples/song.mid)
rm -rf "$check"
echo "Python module passed"
