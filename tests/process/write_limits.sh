#!/usr/bin/env bash
# A write or save that fails midway (a file-size limit, a full device)
# raises access error cannot-open saying why, and leaves the old file whole
# with no temporary file beside it; an append that fails is cut back to the
# old size, and a file that a failed write would have made is not left.
# Output to standard output that cannot be written is an error, and a
# script that goes on after one still ends with a failure status.
kel="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

printf 'old' > "$dir/data.txt"
cat > "$dir/full.kel" <<KEL
Kel []
big: append/dup copy "" "x" 200000
; the id and the reason of each failure
why: func [code] [either error? err: try code [reduce [err/id last err/arg1]] ['no-error]]
print mold reduce [
    why [write %$dir/data.txt big]
    why [save %$dir/data.txt reduce [big]]
    why [write/lines %$dir/data.txt reduce ["a" big]]
    why [write/append %$dir/data.txt big]
    why [write/seek %$dir/data.txt big 1]
    why [write %/dev/full "x"]
    why [write/append %/dev/full "x"]
    ; a file the failed write would have made is not left behind
    why [write/append %$dir/new-append.txt big]
    why [write/seek %$dir/new-seek.txt big 0]
    why [write %$dir/new-whole.txt big]
]
KEL
# ulimit -f counts blocks of 1,024 bytes: 64 KiB, well short of 200,000 bytes.
# SIGXFSZ, which the limit raises, is ignored here as by a shell that ignores it.
out=$(trap '' XFSZ; ulimit -f 64; "$kel" "$dir/full.kel" 2>&1 > /dev/full); status=$?
[ "$status" -ne 0 ] || fail "output to /dev/full ended with status 0"
out=$(trap '' XFSZ; ulimit -f 64; "$kel" "$dir/full.kel" 2>&1); status=$?
[ "$status" -eq 0 ] || fail "full.kel exited with $status: $out"
big='[cannot-open "File too large"]'
full='[cannot-open "No space left on device"]'
[ "$out" = "[$big $big $big $big $big $full $full $big $big $big]" ] || fail "full.kel printed: $out"
[ "$(cat "$dir/data.txt")" = old ] || fail "the old content was changed: $(head -c 20 "$dir/data.txt")"
left=$(ls -A "$dir" | tr '\n' ' ')
[ "$left" = "data.txt full.kel " ] || fail "files left behind: $left"

# Printing to a full device: the error names the reason, the script that
# catches it goes on, and the status still says the output was lost.
cat > "$dir/print.kel" <<KEL
Kel []
err: try [print "lost"]
err2: try [write-stdout "lost"]
write %$dir/went-on mold reduce [err/id last err/arg1 first err2/arg1 last err2/arg1]
prin "also lost"
KEL
err=$("$kel" "$dir/print.kel" 2>&1 > /dev/full); status=$?
[ "$(cat "$dir/went-on")" = '[cannot-open "No space left on device" "standard output" "No space left on device"]' ] || fail "print's error: $(cat "$dir/went-on")"
[ "$status" -ne 0 ] || fail "a script whose output was lost exited 0"
case "$err" in
*"No space left on device"*) ;;
*) fail "the uncaught print error did not say why: $err" ;;
esac
echo 'Kel [] print "fine"' > "$dir/fine.kel"
[ "$("$kel" "$dir/fine.kel")" = fine ] || fail "print to a working output failed"
exit 0
