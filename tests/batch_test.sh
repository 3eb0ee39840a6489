#!/usr/bin/env bash
# mtxbatch on real trees (batch.py), with mtxdis and mtxasm as the reference.
# Args: mtxdis mtxasm; mtxbatch is built beside them. Exit 77 without a Python 3.
set -u
here=${0%/*}; [ "$here" = "$0" ] && here=.
py=/usr/bin/python3
[ -x "$py" ] || { echo "SKIP: /usr/bin/python3 is missing"; exit 77; }
mtxbatch=$(dirname "$1")/mtxbatch
. "$here/build_tree.bash" "$1"
sanitized=plain
grep -qs '^MTX_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && sanitized=sanitized
exec "$py" "$here/batch.py" "$mtxbatch" "$1" "$2" "$sanitized"
