#!/usr/bin/env bash
# Cross-check of mtxdis and mtxasm against midicsv and mido (crosscheck.py).
# Args: mtxdis mtxasm. Exit 77 (skipped) without /usr/bin/python3, mido or midicsv.
set -u
here=${0%/*}; [ "$here" = "$0" ] && here=.
py=/usr/bin/python3
if [ ! -x "$py" ]; then echo "SKIP: /usr/bin/python3 is missing"; exit 77; fi
exec "$py" "$here/crosscheck.py" "$1" "$2"
