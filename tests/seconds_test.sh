#!/usr/bin/env bash
# The seconds of mtxdis -s against mido on the corpus and generated files
# (seconds_check.py). Args: mtxdis mtxasm. Exit 77 (skipped) without
# /usr/bin/python3 or mido.
set -u
here=${0%/*}; [ "$here" = "$0" ] && here=.
py=/usr/bin/python3
if [ ! -x "$py" ]; then echo "SKIP: /usr/bin/python3 is missing"; exit 77; fi
exec "$py" "$here/seconds_check.py" "$1"
