#!/usr/bin/env bash
# CI for the page in the browser: installs emscripten, Chromium, Node.js and
# npm when missing, the pinned npm package (from the lock file, from npm's
# cache where it has it), and runs the web test of the native build tree
# given ($1, built already) with its skip turned into a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export DEBIAN_FRONTEND=noninteractive
missing=""
for p in emscripten chromium nodejs npm; do
  dpkg -s "$p" > /dev/null 2>&1 || missing="$missing $p"
done
if [ -n "$missing" ]; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
(cd web && npm ci --prefer-offline --no-audit --no-fund)
MTX_WEB_TEST_REQUIRED=1 ctest --test-dir "$build" --output-on-failure -R '^web_test$'
