#!/usr/bin/env bash
# Ctrl+C in the terminal console stops the running command with "(halted)"
# and returns to the prompt (a wait, an HTTP read and the read or write of a
# pipe cut short too); at the prompt it drops the line. The console ends by
# Ctrl+D with its history saved. A script run without the console is ended by Ctrl+C as any program
# is.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

pane_start 100x30 "'$kel' --cli"
pane_wait '^>> *$' || fail "no prompt"
pane_keys -l 'print "running" forever [1]'
pane_keys Enter
pane_wait '^running$' || fail "the command did not start"
pane_keys C-c
pane_wait '(halted)$' || fail "Ctrl+C did not halt forever [1]"
pane_wait '^>> *$' || fail "no prompt after the halt"
pane_keys -l 'print "waiting" wait 30'
pane_keys Enter
pane_wait '^waiting$' || fail "wait did not start"
pane_keys C-c
pane_wait '(halted)$' 2 || fail "Ctrl+C did not cut wait 30 short"
pane_wait_editing || fail "no prompt after the halted wait"
# A read from a server that takes the request and never answers is cut
# short as well, without the error of a failed transfer. The server runs in
# the test's tmux server, which ends it.
if command -v python3 > /dev/null; then
    cat > "$pane_dir/silent.py" <<'PY'
import socket, sys, time
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(4)
open(sys.argv[1] + '/port', 'w').write(str(listener.getsockname()[1]))
connection, _ = listener.accept()
open(sys.argv[1] + '/accepted', 'w').write('yes')
time.sleep(600)
PY
    tmux -S "$pane_socket" new-session -d -s silent "python3 '$pane_dir/silent.py' '$pane_dir'"
    wait_until 10 test -s "$pane_dir/port" || fail "the silent server did not start"
    pane_keys -l "read http://127.0.0.1:$(cat "$pane_dir/port")/"
    pane_keys Enter
    wait_until 20 test -s "$pane_dir/accepted" || fail "the read did not reach the server"
    pane_keys C-c
    pane_wait '(halted)$' 3 || fail "Ctrl+C did not cut the read short"
    grep -q 'connect' "$pane_dir/pane" && fail "the halted read raised an error"
    pane_wait_editing || fail "no prompt after the halted read"
fi
# A read of a pipe whose writer neither writes nor closes, and a write to a
# pipe whose reader does not read, are cut short too. The other ends are
# held by a session of the test's tmux server, which ends them.
mkfifo "$pane_dir/quiet-writer" "$pane_dir/idle-reader"
tmux -S "$pane_socket" new-session -d -s ends \
    "exec 3<> '$pane_dir/quiet-writer' 4<> '$pane_dir/idle-reader'; touch '$pane_dir/ends-open'; sleep 600"
wait_until 20 test -e "$pane_dir/ends-open" || fail "the pipes' other ends were not opened"
# Types the command, which prints the word and then waits, and halts it
# with Ctrl+C: the console says (halted) once more and takes a line again.
halt_after() {
    local word="$1" command="$2" halts
    pane_keys -l "print \"$word\" $command"
    pane_keys Enter
    pane_wait "^$word\$" || fail "$command did not start"
    pane_capture
    halts=$(grep -c -- '(halted)$' "$pane_dir/pane")
    pane_keys C-c
    pane_wait '(halted)$' $((halts + 1)) || fail "Ctrl+C did not cut $command short"
    pane_wait_editing || fail "no prompt after $command halted"
}
halt_after reading "read %$pane_dir/quiet-writer"
halt_after writing "write %$pane_dir/idle-reader append/dup copy {} {x} 1000000"
# A child that takes no notice of Ctrl+C does not hold the console: the
# wait for it ends, and the child with it.
halt_after calling "call/wait {sh -c \"trap '' INT; exec sleep 300\"}"
pane_keys -l '1 + 2'
pane_keys Enter
pane_wait '^== 3$' || fail "the console did not go on after a halt"
pane_wait_editing || fail "no prompt after 1 + 2"
# At the prompt: a typed line is dropped; an open block is ended.
pane_keys -l 'dropped'
pane_keys C-c
pane_wait '^>> dropped^C$' || fail "Ctrl+C did not drop the typed line"
pane_keys -l '[1'
pane_keys Enter
pane_wait '^\[ *$' || fail "no continuation prompt"
pane_keys C-c
pane_wait '^(escape)$' || fail "Ctrl+C did not end the open block"
pane_wait_editing || fail "no prompt after the open block ended"
pane_keys C-d
pane_wait_end 0 || fail "Ctrl+D did not end the console with status 0"
grep -q 'forever \[1\]' "$pane_dir/config/Kel/Kel-Console/console-cfg.kel" ||
    fail "the history was not saved: $(cat "$pane_dir/config/Kel/Kel-Console/console-cfg.kel")"

printf 'Kel []\nprint "running"\nforever [1]\n' > "$pane_dir/forever.kel"
pane_start 100x30 "'$kel' '$pane_dir/forever.kel'"
pane_wait '^running$' || fail "the script did not start"
pane_keys C-c
pane_wait_end 130 || fail "Ctrl+C did not end the script"
printf 'Kel []\nname: ask "name? "\nprint "went on"\n' > "$pane_dir/ask.kel"
pane_start 100x30 "'$kel' '$pane_dir/ask.kel'"
pane_wait '^name?' || fail "the script did not ask"
pane_keys -l 'bob'
pane_keys C-c
pane_wait_end 130 || fail "Ctrl+C during ask did not end the script"
grep -q 'went on' "$pane_dir/pane" && fail "the script went on after Ctrl+C"
exit 0
