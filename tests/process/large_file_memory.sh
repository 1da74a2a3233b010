#!/usr/bin/env bash
# A large file is held once: the peak memory of a read (as text, with
# characters beyond ASCII, and as binary) grows by about the file's size,
# not twice that, and the text comes out whole. Writing it back adds no
# copy of a binary! and only the UTF-8 form of such a text. The collector's torture
# mode copies every buffer it moves, so the figure means nothing there.
# torture: once
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
[ -n "${KEL_GC_TORTURE:-}" ] && [ "$KEL_GC_TORTURE" != 0 ] && test_skip "memory peaks under torture"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

# 5,000,000 lines of 24 bytes, 23 characters each: 120,000,000 bytes.
yes 'a line of text, café ∑' | head -n 5000000 > "$dir/big.txt"
sed -i 's/ ∑$/ab/' "$dir/big.txt"
size=$(stat -c %s "$dir/big.txt")
[ "$size" -eq 120000000 ] || fail "the fixture has $size bytes"

cat > "$dir/peak.kel" <<KEL
Kel []
; The highest resident memory so far, in KB.
peak: func [/local status kb] [
    status: read %/proc/self/status
    parse status [thru "VmHWM:" any [" " | "^-"] copy kb to " " to end]
    to integer! kb
]
how: system/script/args
before: peak
data: either how = "binary" [read/binary %$dir/big.txt] [read %$dir/big.txt]
print [length? data (peak - before) * 1024]
before: peak
write %$dir/copy data
print (peak - before) * 1024
if how = "text" [print mold reduce [copy/part data 24 copy/part skip data 23 * 4999999 23]]
KEL
for how in text binary; do
    out=$("$kel" "$dir/peak.kel" "$how" 2>&1) || fail "peak.kel $how failed: $out"
    read -r length growth <<< "${out%%$'\n'*}"
    want=$size
    [ "$how" = text ] && want=$((size - 5000000))
    [ "$length" = "$want" ] || fail "read as $how gave $length elements, not $want: $out"
    [ "$growth" -lt $((size * 3 / 2)) ] || fail "read as $how took $growth bytes for a file of $size"
    { read -r; read -r written; read -r text; } <<< "$out"
    limit=$((size * 3 / 2))
    [ "$how" = binary ] && limit=$((size / 2))
    [ "$written" -lt "$limit" ] || fail "writing the $how back took $written bytes"
    cmp -s "$dir/big.txt" "$dir/copy" || fail "the $how written back differs"
    [ "$how" = binary ] || [ "$text" = '["a line of text, caféab^/a" "a line of text, caféab^/"]' ] ||
        fail "the text read back as: $text"
done
exit 0
