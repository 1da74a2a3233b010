#!/usr/bin/env bash
# Native resources of the GUI are released with the values that hold them: a
# program that makes and drops rich-text faces, or keeps changing one, runs in
# flat memory. Each case runs n times to warm up, then n and 8n times more;
# the resident memory after the 8n must stay within a small margin of the one
# after the first n. The collector's torture mode copies every buffer it
# moves, so the figures mean nothing there.
# torture: once
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
[ -n "${KEL_GC_TORTURE:-}" ] && [ "$KEL_GC_TORTURE" != 0 ] && test_skip "memory figures under torture"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export LSAN_OPTIONS="detect_leaks=0"
# The address sanitizer holds freed memory back (up to 256 MB) before it
# reuses it, which would read as growth: here it reuses it at once.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=0"
fail() { echo "$1"; exit 1; }

cat > "$dir/grow.kel" <<'KEL'
Kel []
; The resident memory now, in KB.
rss: func [/local status kb] [
    status: read %/proc/self/status
    parse status [thru "VmRSS:" any [" " | "^-"] copy kb to " " to end]
    to integer! kb
]
args: split system/script/args " "
n: to integer! args/1
kept: rtd-layout ["x"]
cases: [
    rich-text-dropped [
        face: rtd-layout reduce ["ab" 'b reduce [form i]]
        caret-to-offset face 2
    ]
    rich-text-changed [
        rtd-layout/with reduce ["ab" 'b reduce [form i]] kept
        caret-to-offset kept 2
    ]
]
body: select cases to word! args/2
run: func [n] [repeat i n bind body 'i recycle]
run n
before: rss
run n
warm: rss
run 8 * n
print [before warm rss]
KEL

n=3000
for case in rich-text-dropped rich-text-changed; do
    out=$(timeout "$(test_deadline 120)" "$kel" "$dir/grow.kel" "$n" "$case" 2>&1) || fail "$case failed: $out"
    read -r before warm after <<< "$out"
    [[ "$after" =~ ^[0-9]+$ ]] || fail "$case printed: $out"
    # 2 MB for the allocator's own rounding; a leak of even 100 bytes a
    # round passes it by far over 8n rounds.
    [ $((after - warm)) -lt 2048 ] || fail "$case grew from $warm KB to $after KB over $((8 * n)) rounds"
    echo "$case: $before $warm $after KB"
done
exit 0
