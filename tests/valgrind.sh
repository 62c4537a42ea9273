#!/usr/bin/env bash
# Memcheck over a few MiB through a pipe; the reader leaving then ends the
# program by SIGPIPE, and valgrind must have found nothing on the way.
#   valgrind.sh VALGRIND HELLO [MEMCHECK-OPTION...]
set -uo pipefail
valgrind=$1
hello=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT

bytes=$("$valgrind" --tool=memcheck --log-file="$log" "$@" "$hello" 2>/dev/null | head -c 4194304 | wc -c)
cat "$log"
[ "$bytes" -eq 4194304 ] || { echo "read $bytes bytes, wanted 4194304"; exit 1; }
grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$log" || { echo "memcheck reported errors"; exit 1; }
grep -q 'Process terminating with default action of signal 13 (SIGPIPE)' "$log" ||
    { echo "not ended by SIGPIPE"; exit 1; }
