#!/usr/bin/env bash
# Memcheck over a few MiB through a pipe; the reader leaving then ends the
# program by SIGPIPE, and valgrind must have found nothing on the way.
#   valgrind.sh VALGRIND HELLO STATIC-SUPPRESSIONS
# The suppressions are used only when HELLO is static. It is skipped (status
# 77) for a program built with AddressSanitizer, which memcheck cannot run
# beside, and without /proc.
set -uo pipefail
valgrind=$1
hello=$2
static_suppressions=$3
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# A program with a PT_INTERP (type 3) program header is started by the loader.
interpreted() {
    local phoff size count i
    phoff=$(od -An -tu8 -j32 -N8 "$1") size=$(od -An -tu2 -j54 -N2 "$1") count=$(od -An -tu2 -j56 -N2 "$1")
    for ((i = 0; i < count; i++)); do
        (($(od -An -tu4 -j$((phoff + i * size)) -N4 "$1") == 3)) && return 0
    done
    return 1
}

[ -r "$hello" ] || { echo "cannot read $hello"; exit 1; }
[ -r /proc/self/maps ] || { echo "skipped: /proc is not mounted, and valgrind needs it"; exit 77; }
if LC_ALL=C grep -qa __asan_init "$hello"; then
    echo "skipped: $hello is built with AddressSanitizer"
    exit 77
fi
options=()
interpreted "$hello" || options=(--suppressions="$static_suppressions")

bytes=$("$valgrind" --tool=memcheck --log-file="$log" "${options[@]}" "$hello" 2>/dev/null | head -c 4194304 | wc -c)
cat "$log"
[ "$bytes" -eq 4194304 ] || { echo "read $bytes bytes, wanted 4194304"; exit 1; }
grep -q 'ERROR SUMMARY: 0 errors from 0 contexts' "$log" || { echo "memcheck reported errors"; exit 1; }
grep -q 'Process terminating with default action of signal 13 (SIGPIPE)' "$log" ||
    { echo "not ended by SIGPIPE"; exit 1; }
