#!/usr/bin/env bash
# The clipboard through the GUI module: text (carriage returns kept), file
# lists and images written with write-clipboard (or to clipboard://) come back
# from read-clipboard on a virtual display; values it cannot hold are refused;
# without a display the routines and the scheme answer false. Another
# program's paste is answered while the owner waits.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../kel/runner.kel"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; cat "$dir/out" 2>/dev/null; [ -n "${owner:-}" ] && kill "$owner" 2>/dev/null; exit 1; }

cat > "$dir/nodisplay.kel" <<KEL
Kel [title: "clipboard without a display" prelude: %$runner]
group "no display" [
    expect false [read-clipboard]
    expect false [write-clipboard "x"]
    expect-error 'script 'invalid-arg [write-clipboard 42]
    expect false [read clipboard://]
]
report
KEL
env -u DISPLAY -u WAYLAND_DISPLAY "$kel" "$dir/nodisplay.kel" > "$dir/out" 2>&1 || fail "no-display run failed"
grep -q "^4 passed, 0 failed" "$dir/out" || fail "no-display checks did not pass"

. "$(cd "$(dirname "$0")" && pwd)/../support/screen.sh"
SCREEN_CLEANUP="$dir"
screen_start || exit 0
cat > "$dir/roundtrip.kel" <<KEL
Kel [title: "clipboard round trip" prelude: %$runner]
group "text" [
    expect true [write-clipboard "héllo^/wörld"]
    expect "héllo^/wörld" [read-clipboard]
    expect true [write-clipboard "cr^Mcrlf^M^/lf^/"]
    expect "cr^Mcrlf^M^/lf^/" [read-clipboard]
    ; a NUL character is kept with what follows it
    expect true [write-clipboard "a^@b^@"]
    expect "a^@b^@" [read-clipboard]
    expect true [write-clipboard ""]
]
group "files" [
    expect true [write-clipboard reduce [%/tmp/a.txt %"/tmp/b c.txt" "/tmp/d"]]
    expect [%/tmp/a.txt %"/tmp/b c.txt" %/tmp/d] [read-clipboard]
]
group "bytes that are not UTF-8" [
    ; A file name keeps a byte held as U+DC80-U+DCFF; clipboard text is UTF-8,
    ; where such a character goes out as U+FFFD.
    name: rejoin [%/tmp/a to char! 56575 %.txt]
    expect true [write-clipboard reduce [name]]
    expect reduce [name] [read-clipboard]
    expect true [write-clipboard rejoin ["a" to char! 56575 "é"]]
    expect "a^(FFFD)é" [read-clipboard]
]
group "image" [
    img: make image! 3x2
    img/1: 255.0.0
    img/6: 0.0.255.128
    expect true [write-clipboard img]
    expect reduce [3x2 255.0.0.0 255.255.255.0 0.0.255.128] [
        got: read-clipboard
        reduce [got/size got/1 got/2 got/6]
    ]
]
group "clipboard:// scheme" [
    expect "via the scheme" [write clipboard:// "via the scheme"]
    expect "via the scheme" [read clipboard://]
    expect "via the scheme" [read-clipboard]
    ; a part takes that many characters, or files of a list
    expect "via" [read/part clipboard:// 3]
    expect "" [read/part clipboard:// -2]
    expect "abc" [write/part clipboard:// "abcdef" 3]
    expect "abc" [read-clipboard]
    expect [%/tmp/a] [write/part clipboard:// [%/tmp/a %/tmp/b] 1]
]
group "empty and refused" [
    expect true [write-clipboard none]
    expect none [read-clipboard]
    expect-error 'script 'invalid-arg [write-clipboard 42]
    expect-error 'script 'invalid-arg [write-clipboard [%a.txt 1]]
    expect true [write-clipboard "kept"]
    expect-error 'script 'invalid-arg [write-clipboard [%a.txt 1]]
    expect "kept" [read-clipboard]
]
report
KEL
timeout "$(test_deadline 120)" "$kel" "$dir/roundtrip.kel" > "$dir/out" 2>&1 || fail "round trip failed"
grep -q " 0 failed" "$dir/out" || fail "round trip checks did not pass"

# One program copies and then waits (one long wait, which the test ends once
# the paste is done, so no load makes it end first); another pastes meanwhile
# and must get the text at once (within 3 seconds, scaled), not when the wait
# ends. The paster starts only once the owner holds the clipboard.
factor=$(test_time_scale)
cat > "$dir/owner.kel" <<KEL
Kel []
write-clipboard "owned^Mtext"
write %$dir/owning ""
wait $((120 * factor))
KEL
cat > "$dir/paster.kel" <<KEL
Kel []
start: now/precise
text: read-clipboard
print [mold text to integer! 1000 * to float! difference now/precise start]
KEL
"$kel" "$dir/owner.kel" > "$dir/owner.out" 2>&1 &
owner=$!
owning() { [ -e "$dir/owning" ] || ! kill -0 "$owner" 2> /dev/null; }
wait_until 30 owning && [ -e "$dir/owning" ] || { cat "$dir/owner.out"; fail "the owner did not take the clipboard"; }
timeout "$(test_deadline 60)" "$kel" "$dir/paster.kel" > "$dir/out" 2>&1 || fail "paste while waiting failed"
kill "$owner" 2> /dev/null
wait "$owner" 2> /dev/null
read -r text ms < "$dir/out"
[ "$text" = '"owned^Mtext"' ] || fail "the paste got $text"
[ "$ms" -lt $((3000 * factor)) ] || fail "the paste waited $ms ms for the owner's wait"
echo "paste answered in $ms ms"

# A child that call/wait runs reads the clipboard this program wrote: the
# clipboard is answered while the child runs, with its output captured and
# without.
if command -v xclip > /dev/null; then
    cat > "$dir/child.kel" <<KEL
Kel []
write-clipboard "for the child"
out: copy ""
status: call/wait/output "timeout $((60 * factor)) xclip -selection clipboard -o" out
print mold reduce [status out]
status: call/wait/shell "timeout $((60 * factor)) xclip -selection clipboard -o > $dir/child.out"
print mold reduce [status read %$dir/child.out]
KEL
    timeout "$(test_deadline 150)" "$kel" "$dir/child.kel" > "$dir/out" 2>&1 || fail "the child run failed"
    [ "$(cat "$dir/out")" = '[0 "for the child"]
[0 "for the child"]' ] || fail "the child read: $(cat "$dir/out")"
else
    echo "xclip is not installed: a child's paste is not tried"
fi
echo "clipboard: ok"
