#!/usr/bin/env bash
# Round trip of generated files: list, compile, list again (property.py).
# Args: mtxdis mtxasm. Exit 77 (skipped) without a Python 3.
set -u
here=${0%/*}; [ "$here" = "$0" ] && here=.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3) || { echo "SKIP: no python3"; exit 77; }
exec "$py" "$here/property.py" "$1" "$2"
