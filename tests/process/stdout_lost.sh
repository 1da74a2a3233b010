#!/usr/bin/env bash
# Output to standard output that is lost (a reader that went away, a full
# device, a file-size limit) ends a script or the terminal console with status
# 1 and one line on standard error that says why: no report of where, no
# runtime error, no crash. A script that catches the error and ends, or
# quits, still ends with status 1.
kel="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

# Runs "$@" with standard output to the device or file $to, standard error
# to $dir/err, and the status in $status; SIGXFSZ is ignored and files are
# limited to 1 KiB, which the banner fits in but no long output.
run_lost() {
  local to="$1"; shift
  (trap '' XFSZ; ulimit -f 1; "$@" > "$to" 2> "$dir/err"); status=$?
}
one_line() {
  [ "$status" -eq 1 ] || fail "$1: status $status, stderr: $(cat "$dir/err")"
  [ "$(cat "$dir/err")" = "*** Access Error: cannot open: [\"standard output\" \"$2\"]" ] ||
    fail "$1: stderr is not the one line for \"$2\": $(cat "$dir/err")"
}

# A reader that takes one line and goes: the pipe breaks mid-run.
printf 'Kel []\nloop 100000 [print "line of text"]\nprint "end"\n' > "$dir/many.kel"
"$kel" "$dir/many.kel" 2> "$dir/err" | head -n 1 > "$dir/first"; status=${PIPESTATUS[0]}
[ "$(cat "$dir/first")" = "line of text" ] || fail "head read: $(cat "$dir/first")"
one_line "script into head" "Broken pipe"
"$kel" --cli < "$dir/many.kel" 2> "$dir/err" | head -n 1 > /dev/null; status=${PIPESTATUS[0]}
one_line "console into head" "Broken pipe"

# The terminal console: its banner to a full device; a result too long for
# the limit; a prompt after a command that swallowed the error of its output.
printf 'print 1\n' > "$dir/print.txt"
run_lost /dev/full "$kel" --cli < "$dir/print.txt"
one_line "console to /dev/full" "No space left on device"
printf 'x: 5\nappend/dup copy "" "x" 20\nloop 500 [prin "ab "]\nprint "after"\n' > "$dir/long.txt"
run_lost "$dir/out" "$kel" --cli < "$dir/long.txt"
one_line "console output past the limit" "File too large"
grep -qx '== "xxxxxxxxxxxxxxxxxxxx"' "$dir/out" || fail "the console's output before the limit: $(cat "$dir/out")"
grep -q after "$dir/out" && fail "the console read on after its output was lost"
printf 'attempt [loop 500 [prin "ab "]]\nprint "after"\n' > "$dir/swallowed.txt"
run_lost "$dir/out" "$kel" --cli < "$dir/swallowed.txt"
one_line "console prompt past the limit" "File too large"
printf 'Kel []\nprint 1\n' > "$dir/print.kel"
run_lost /dev/full "$kel" --catch "$dir/print.kel"
one_line "script with --catch to /dev/full" "No space left on device"

# A script that catches the error: it goes on, and ends with status 1 and
# nothing on standard error, whether it ends or quits.
for ending in '' 'quit' 'quit/return 0'; do
  printf 'Kel []\ntry [write-stdout "lost"]\nwrite %%%s "went on"\n%s\n' "$dir/went-on" "$ending" > "$dir/caught.kel"
  rm -f "$dir/went-on"
  run_lost /dev/full "$kel" "$dir/caught.kel"
  [ "$status" -eq 1 ] && [ ! -s "$dir/err" ] && [ "$(cat "$dir/went-on")" = "went on" ] ||
    fail "caught error, then '$ending': status $status, stderr: $(cat "$dir/err")"
done
printf 'Kel []\nquit/return 3\n' > "$dir/three.kel"
run_lost /dev/full "$kel" "$dir/three.kel"
[ "$status" -eq 3 ] || fail "quit/return 3 with no output lost ended with $status"
exit 0
