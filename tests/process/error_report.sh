#!/usr/bin/env bash
# A script ended by an error prints the error's lines on stderr, the stack
# line included, and exits 1; an error from a script it ran shows where in
# that script it happened, and the script.
kel="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

printf 'Kel []\nf: func [] [do make error! "x"]\nf\n' > "$dir/user.kel"
"$kel" "$dir/user.kel" >/dev/null 2>"$dir/err"; status=$?
[ "$status" -eq 1 ] || fail "user.kel exited with $status"
grep -qx '\*\*\* User Error: x' "$dir/err" || fail "user.kel stderr: $(cat "$dir/err")"
grep -q '^\*\*\* Stack: ' "$dir/err" || fail "no stack line: $(cat "$dir/err")"

printf 'Kel []\nprint "outer"\ndo %%inner.kel\nprint "after"\n' > "$dir/outer.kel"
printf 'Kel []\nf: func [] [1 / 0]\nf\n' > "$dir/inner.kel"
out=$("$kel" "$dir/outer.kel" 2>"$dir/err"); status=$?
[ "$status" -eq 1 ] && [ "$out" = outer ] || fail "outer.kel: status $status, output: $out"
expected='*** Math Error: attempt to divide by zero
*** Where: /
*** Near : [1 / 0]
*** Stack: console-start try-do do-file f
*** Files: [%inner.kel]'
[ "$(cat "$dir/err")" = "$expected" ] || fail "outer.kel stderr: $(cat "$dir/err")"
exit 0
