#!/usr/bin/env bash
# kel FILE runs the script: printed values on stdout, status 0; an error that
# ends the script is formed on stderr with status 1; a header's prelude runs
# first; a file without a Kel header is refused with status 1. A script whose
# last value is an error it caught ends with status 0.
kel="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

printf 'Kel []\nprint 1 + 2\nprin "a"\nprint ["b" 4]\n' > "$dir/ok.kel"
out=$("$kel" "$dir/ok.kel" 2>"$dir/err"); status=$?
[ "$status" -eq 0 ] || fail "ok.kel exited with $status"
[ "$out" = $'3\nab 4' ] || fail "ok.kel printed: $out"
[ ! -s "$dir/err" ] || fail "ok.kel wrote to stderr: $(cat "$dir/err")"

# system/options/boot names the interpreter by its absolute path, however it
# was started, so that a script running in its own folder can start it again.
printf 'Kel []\nprint system/options/boot\ncall/wait/output rejoin [to-local-file system/options/boot " ok.kel"] out: copy ""\nprin out\n' > "$dir/boot.kel"
kel_dir=$(cd "$(dirname "$kel")" && pwd -P); kel_name=$(basename "$kel")
out=$(cd "$kel_dir" && "./$kel_name" "$dir/boot.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = "$kel_dir/$kel_name"$'\n3\nab 4' ] || fail "boot from ./$kel_name: status $status, output: $out"

printf 'Kel []\nprint "before"\ncase [true]\nprint "after"\n' > "$dir/bad.kel"
out=$("$kel" "$dir/bad.kel" 2>"$dir/err"); status=$?
[ "$status" -eq 1 ] || fail "bad.kel exited with $status"
[ "$out" = "before" ] || fail "bad.kel printed: $out"
grep -qx '\*\*\* Script Error: case needs a value' "$dir/err" || fail "bad.kel stderr: $(cat "$dir/err")"

printf 'Kel []\nprint "caught"\nx: try [1 / 0]\n' > "$dir/caught.kel"
out=$("$kel" "$dir/caught.kel" 2>"$dir/err"); status=$?
[ "$status" -eq 0 ] || fail "caught.kel exited with $status"
[ "$out" = "caught" ] || fail "caught.kel printed: $out"
[ ! -s "$dir/err" ] || fail "caught.kel wrote to stderr: $(cat "$dir/err")"

printf 'Kel []\nx: try [1 / 0]\ndo x\n' > "$dir/reraised.kel"
"$kel" "$dir/reraised.kel" >/dev/null 2>"$dir/err"; status=$?
[ "$status" -eq 1 ] || fail "reraised.kel exited with $status"
grep -q 'Math Error' "$dir/err" || fail "reraised.kel stderr: $(cat "$dir/err")"

# A stray NUL byte does not end the script early: loading it fails.
printf 'Kel []\nprint "before"\n\000print "after"\n' > "$dir/nul.kel"
out=$("$kel" "$dir/nul.kel" 2>"$dir/err"); status=$?
[ "$status" -ne 0 ] || fail "nul.kel exited with 0"
[ -z "$out" ] || fail "nul.kel printed: $out"
grep -q '^\*\*\* Syntax Error: .*(line 3)' "$dir/err" || fail "nul.kel stderr: $(cat "$dir/err")"

# A failure the preprocessor reports in a script that the script runs fails
# the run as one at its top does; a halt in it ends only that script.
printf 'Kel []\nprint "outer"\ndo %%inner.kel\nprint "after"\n' > "$dir/outer.kel"
for directive in '#macro bad: func [1] [2]' '#if no-such-word [1]' '#do [1 / 0]'; do
    printf 'Kel []\n%s\nprint "inner"\n' "$directive" > "$dir/inner.kel"
    "$kel" "$dir/inner.kel" >/dev/null 2>&1; status=$?
    [ "$status" -eq 1 ] || fail "$directive at the top exited with $status"
    out=$("$kel" "$dir/outer.kel" 2>&1); status=$?
    [ "$status" -eq 1 ] || fail "$directive in a script run by do exited with $status: $out"
    case "$out" in outer$'\n'\*\*\*\ *) ;; *) fail "$directive in a script run by do printed: $out" ;; esac
    case "$out" in *after*|*inner) fail "$directive in a script run by do went on: $out" ;; esac
done
printf 'Kel []\nhalt\nprint "inner"\n' > "$dir/inner.kel"
out=$("$kel" "$dir/outer.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = $'outer\n(halted)\nafter' ] || fail "halt in a script run by do: status $status, output: $out"

mkdir "$dir/sub"
printf 'Kel [title: "lib"]\ngreeting: "hi"\n' > "$dir/lib.kel"
printf 'Kel [prelude: %%../lib.kel]\nprint greeting\n' > "$dir/sub/main.kel"
out=$("$kel" "$dir/sub/main.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = "hi" ] || fail "prelude: status $status, output: $out"

"$kel" "$dir/missing.kel" 2>/dev/null; status=$?
[ "$status" -eq 1 ] || fail "a missing script exited with $status"

printf 'print 1\n' > "$dir/bare.kel"
"$kel" "$dir/bare.kel" >/dev/null 2>"$dir/err"; status=$?
[ "$status" -eq 1 ] || fail "a script without a header exited with $status"
grep -qx '\*\*\* Error: Kel header not found!' "$dir/err" || fail "bare.kel stderr: $(cat "$dir/err")"

# Started in a folder that was removed: a script named by its full path runs
# in its own folder; one named relative to the removed folder is not found.
mkdir "$dir/gone"
printf 'Kel []\nprint what-dir\n' > "$dir/here.kel"
out=$(cd "$dir/gone" && rmdir "$dir/gone" && "$kel" "$dir/here.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = "$dir/" ] || fail "from a removed folder: status $status, output: $out"
mkdir "$dir/gone"
out=$(cd "$dir/gone" && rmdir "$dir/gone" && "$kel" here.kel 2>&1); status=$?
[ "$status" -eq 1 ] && [ "$out" = $'*** Access Error: cannot open: %here.kel\n*** Where: read\n*** Near : [console-start]' ] ||
    fail "a relative name from a removed folder: status $status, output: $out"

# A script's path is this system's: a ":" or a "\" in it is part of a name.
mkdir "$dir/at 12:30"
printf 'Kel []\nprint "ran"\n' > "$dir/at 12:30/back\\slash.kel"
out=$("$kel" "$dir/at 12:30/back\\slash.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = ran ] || fail "a path with : and \\: status $status, output: $out"
out=$(cd "$dir/at 12:30" && "$kel" 'back\slash.kel' 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = ran ] || fail "a relative name with \\: status $status, output: $out"

# system/options/script names the script by its absolute path: the run moves
# into the script's folder, where the name as given would lead elsewhere.
printf 'Kel []\nprint [system/options/script exists? system/options/script]\n' > "$dir/sub/self.kel"
for name in sub/self.kel ./sub/self.kel sub/../sub/self.kel; do
    out=$(cd "$dir" && "$kel" "$name" 2>&1); status=$?
    [ "$status" -eq 0 ] && [ "$out" = "$dir/sub/self.kel true" ] || fail "options/script of $name: status $status, output: $out"
done
out=$(cd "$dir/at 12:30" && "$kel" ../sub/self.kel 2>&1)
[ "$out" = "$dir/sub/self.kel true" ] || fail "options/script of ../sub/self.kel: $out"

# The script named on the command line runs with a script object of its own:
# its header over the standard one, its folder, the command line's arguments;
# a script it runs has it for parent.
printf 'Kel [title: "main" version: 1.2.3]\nprint [system/script/header/title system/script/header/version system/script/path system/script/args]\nprint none? system/script/header/author\ndo %%parent.kel\n' > "$dir/sub/main2.kel"
printf 'Kel []\nprint system/script/parent/header/title\n' > "$dir/sub/parent.kel"
out=$("$kel" "$dir/sub/main2.kel" "a b" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = "main 1.2.3 $dir/sub/ \"a b\""$'\ntrue\nmain' ] || fail "the script object of the main script: status $status, output: $out"

# system/script/args is the command line after the script's name, also when
# the name or a switch before it holds a line feed (blanks and tabs part the
# arguments, nothing else).
printf 'Kel []\nprint system/script/args\n' > "$dir/line"$'\n'"feed.kel"
for switch in --x $'--x\ny'; do
    out=$("$kel" "$switch" "$dir/line"$'\n'"feed.kel" "a b" c 2>&1)
    [ "$out" = '"a b" c' ] || fail "script/args after a name with a line feed: $out"
done

# The script gets its arguments as given, double quotes of their own too,
# also where the command line's text cannot carry them (the phrase in quotes).
printf 'Kel []\nforeach arg system/options/args [print mold arg]\n' > "$dir/args.kel"
out=$("$kel" "$dir/args.kel" 'a"b' '"quoted"' '' 'say "hi" now' '{"a": 1}' 5\" '"exact phrase"' last 2>&1)
expected='{a"b}
{"quoted"}
""
{say "hi" now}
{{"a": 1}}
{5"}
{"exact phrase"}
"last"'
[ "$out" = "$expected" ] || fail "arguments with double quotes: $out"
exit 0
