#!/usr/bin/env bash
# call: a child's output and error that are not redirected go to /dev/null,
# not to kel's own streams; its input is kel's own standard input; a child
# started without waiting runs on after kel's call returns and is reaped once
# it ends; a command line is split into words as the shell splits them, and
# the child's status returned.
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

cat > "$dir/quiet.kel" <<KEL
Kel []
call/wait/shell "echo leaked; echo leaked >&2"
print call/wait/shell {read line; test "\$line" = fed}
KEL
out=$(echo fed | "$kel" "$dir/quiet.kel" 2>"$dir/err"); status=$?
[ "$status" -eq 0 ] || fail "quiet.kel exited with $status: $(cat "$dir/err")"
[ "$out" = "0" ] || fail "quiet.kel printed: $out"
[ ! -s "$dir/err" ] || fail "quiet.kel wrote to stderr: $(cat "$dir/err")"

cat > "$dir/detached.kel" <<KEL
Kel []
print integer? call/shell "sleep 0.2; touch $dir/ran"
KEL
out=$("$kel" "$dir/detached.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = "true" ] || fail "detached.kel: status $status, output: $out"
wait_until 5 test -e "$dir/ran" || fail "the child started without waiting did not run"

# A child not waited for is reaped once it ends, while the script goes on
# and starts no other: no zombie of it stays behind kel.
cat > "$dir/reaped.kel" <<KEL
Kel []
call/shell "touch $dir/child-ran"
while [not exists? %$dir/release] [wait 0.02]
KEL
"$kel" "$dir/reaped.kel" & kel_pid=$!
# Whether kel has no child process at all, running or ended.
childless() {
    local stat line fields
    for stat in /proc/[0-9]*/stat; do
        read -r line < "$stat" 2> /dev/null || continue
        read -r -a fields <<< "${line##*) }"  # state, parent, ...
        [ "${fields[1]}" = "$kel_pid" ] && return 1
    done
    return 0
}
wait_until 10 test -e "$dir/child-ran" || { kill "$kel_pid"; fail "the child of reaped.kel did not run"; }
wait_until 10 childless || { kill "$kel_pid"; fail "the ended child stays a zombie of kel"; }
touch "$dir/release"
wait "$kel_pid" || fail "reaped.kel exited with $?"

cat > "$dir/words.kel" <<'KEL'
Kel []
print call/wait "sh -c 'exit 3'"
out: copy ""
call/wait/output {printf '%s|' 'a b' "c\"d" e\ f ''} out
print out
print select try [call/wait "echo 'open"] 'id
KEL
out=$("$kel" "$dir/words.kel" 2>&1); status=$?
[ "$status" -eq 0 ] || fail "words.kel exited with $status: $out"
[ "$out" = $'3\na b|c"d|e f||\ninvalid-arg' ] || fail "words.kel printed: $out"
exit 0
