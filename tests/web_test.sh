#!/usr/bin/env bash
# The page in the browser (web/test.mjs): builds build-web/mtx.html inside
# this build tree with emscripten, then drives it in headless Chromium with
# playwright-core against the programs of this build.
# Arguments: mtxdis mtxasm (paths inside the build tree). Exit 77, with the
# reason, when emscripten, node, Chromium or the npm package is missing;
# MTX_WEB_TEST_REQUIRED=1 (set by CI) makes that a failure.
set -u
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/tests/build_tree.bash" "$1"
skip() {
  echo "skipped: $1"
  if [ "${MTX_WEB_TEST_REQUIRED:-0}" = 1 ]; then echo "MTX_WEB_TEST_REQUIRED=1: a skip is a failure"; exit 1; fi
  exit 77
}
command -v emcmake > /dev/null && command -v emcc > /dev/null ||
  skip "emscripten not found (Debian package emscripten)"
command -v node > /dev/null || skip "node not found (Debian package nodejs)"
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-headless-shell || true)}
[ -n "$chromium" ] && [ -x "$chromium" ] || skip "Chromium not found (Debian package chromium; or set CHROMIUM)"
[ -f "$src/web/node_modules/playwright-core/package.json" ] ||
  skip "playwright-core not installed: run 'npm ci' in $src/web"

# Debian's emcc finds its JavaScript modules only there.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
web=$build/web
{ emcmake cmake -S "$src" -B "$web" -DMTX_WEB=ON -DCMAKE_BUILD_TYPE=Release > "$web.log" 2>&1 &&
  cmake --build "$web" -j"$(nproc)" >> "$web.log" 2>&1; } || { cat "$web.log"; echo "the page did not build"; exit 1; }
size=$(wc -c < "$web/mtx.html")
packed=$(gzip -9c "$web/mtx.html" | wc -c)
echo "mtx.html: $size bytes, $packed gzipped"
fail=0
[ "$size" -le 409600 ] || { echo "mtx.html is over 400 KB"; fail=1; }
[ "$packed" -le 153600 ] || { echo "mtx.html is over 150 KB gzipped"; fail=1; }
CHROMIUM=$chromium node "$src/web/test.mjs" "$web/mtx.html" "$1" "$2" "$build" || fail=1
exit $fail
