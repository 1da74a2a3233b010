#!/usr/bin/env bash
# Files that are no plain files. A file of the kernel's (under /proc) is
# written in place, as a request, not replaced; so are the standard streams
# through /dev/stdout and /dev/stderr. Opening a FIFO never waits
# for the other side. One that nothing writes reads as empty, and its size is 0; one that a
# writer holds open reads to the writer's end. Writing one that nothing reads
# raises cannot-open saying why; with a reader the bytes arrive. call's file
# redirections open them the same way. Every case runs under a deadline, so
# a hang fails the test instead of holding it.
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
dir=$(mktemp -d)
trap 'exec 3>&- 4>&-; rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }
deadline=$(test_deadline 20)
mkfifo "$dir/idle" "$dir/fed" "$dir/sink" || test_skip "mkfifo failed"

cat > "$dir/idle.kel" <<KEL
Kel []
why: func [code] [either error? err: try code [reduce [err/id last err/arg1]] [:err]]
print mold reduce [
    read %$dir/idle
    read/binary %$dir/idle
    read/lines %$dir/idle
    size? %$dir/idle
    why [write %$dir/idle "x"]
    why [write/append %$dir/idle "x"]
    call/wait/input "cat" %$dir/idle
    call/wait/output "echo x" %$dir/idle
]
KEL
out=$(timeout "$deadline" "$kel" "$dir/idle.kel" 2>&1); status=$?
[ "$status" -eq 0 ] || fail "idle.kel exited with $status: $out"
expected='["" #{} [] 0 [cannot-open "No such device or address"] [cannot-open "No such device or address"] 0 -1]'
[ "$out" = "$expected" ] || fail "idle.kel printed: $out"

cat > "$dir/proc.kel" <<KEL
Kel []
write %/proc/self/comm "renamed"
print mold read %/proc/self/comm
KEL
out=$(timeout "$deadline" "$kel" "$dir/proc.kel" 2>&1); status=$?
[ "$status" -eq 0 ] && [ "$out" = '"renamed^/"' ] || fail "proc.kel: status $status, output: $out"

# /dev/stdout and /dev/stderr lead through the kernel's links to the open
# pipes: the bytes go down them.
cat > "$dir/streams.kel" <<KEL
Kel []
write %/dev/stdout "out "
write %/dev/stderr "err "
write %/proc/self/fd/1 "fd"
KEL
out=$(timeout "$deadline" "$kel" "$dir/streams.kel" 2>&1 | cat)
[ "$out" = 'out err fd' ] || fail "streams.kel printed: $out"

# A writer that holds the FIFO open (read-write, so that opening it does not
# wait either) and has written into it: the reader gets what was written once
# the writer closes its end, which it does when the reader has the FIFO open.
exec 3<> "$dir/fed"
printf 'line 1\nline 2' >&3
cat > "$dir/fed.kel" <<KEL
Kel []
print mold read/lines %$dir/fed
KEL
"$kel" "$dir/fed.kel" > "$dir/fed.out" 2>&1 3>&- &
reader=$!
opened() { readlink "/proc/$reader/fd/"* 2> /dev/null | grep -qFx "$dir/fed" || ! kill -0 "$reader" 2> /dev/null; }
ended() { ! kill -0 "$reader" 2> /dev/null; }
wait_until 20 opened || { kill "$reader"; fail "fed.kel never opened the FIFO"; }
exec 3>&-
wait_until 20 ended || { kill "$reader"; fail "fed.kel did not end once the writer closed"; }
wait "$reader"; status=$?
[ "$status" -eq 0 ] || fail "fed.kel exited with $status: $(cat "$dir/fed.out")"
[ "$(cat "$dir/fed.out")" = '["line 1" "line 2"]' ] || fail "fed.kel printed: $(cat "$dir/fed.out")"

# A reader already there: the write goes through.
exec 4<> "$dir/sink"
cat > "$dir/sink.kel" <<KEL
Kel []
write %$dir/sink "to the reader"
KEL
out=$(timeout "$deadline" "$kel" "$dir/sink.kel" 2>&1) || fail "sink.kel failed: $out"
IFS= read -r -t "$deadline" -N 13 got <&4 || fail "nothing arrived through the FIFO"
[ "$got" = "to the reader" ] || fail "the FIFO carried: $got"
exit 0
