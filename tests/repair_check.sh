#!/usr/bin/env bash
# mtxdis -k on damaged files, their compile and the cross-readers (repair.py).
# Args: mtxdis mtxasm [scale]. Exit 77 (skipped) without a Python 3.
set -u
here=${0%/*}; [ "$here" = "$0" ] && here=.
py=/usr/bin/python3
[ -x "$py" ] || py=$(command -v python3) || { echo "SKIP: no python3"; exit 77; }
exec "$py" "$here/repair.py" "$@"
