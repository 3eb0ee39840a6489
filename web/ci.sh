#!/usr/bin/env bash
# CI for the page in the browser: installs emscripten, Chromium, Node.js and
# npm where missing, the pinned npm package (from the lock file, from npm's
# cache where it has it), and runs the web test of the native build tree
# given ($1, built already) with its skip turned into a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
export DEBIAN_FRONTEND=noninteractive
# By command: a Node.js from elsewhere may bring its own npm, which Debian's
# npm package conflicts with.
missing=""
command -v emcc > /dev/null || missing="$missing emscripten"
command -v chromium > /dev/null || command -v chromium-headless-shell > /dev/null || missing="$missing chromium"
command -v node > /dev/null || missing="$missing nodejs"
command -v npm > /dev/null || missing="$missing npm"

if [ -n "$missing" ]; then
  apt-get update
  apt-get install -y --no-install-recommends $missing
fi
(cd web && npm ci --prefer-offline --no-audit --no-fund)
MTX_WEB_TEST_REQUIRED=1 ctest --test-dir "$build" --output-on-failure -R '^web_test$'
