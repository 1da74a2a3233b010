#!/usr/bin/env bash
# A terminal that takes no escape sequences (TERM=dumb) reads the console's
# lines in its own line mode: no cursor query, no redraw, no erase, no
# window title. Typing is echoed by the terminal, Ctrl+C at the prompt drops
# the line, Ctrl+C in a command halts it, ask/hide shows nothing, a command
# goes on over several lines, Ctrl+D ends the console.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

# The terminal is in its line mode ("icanon", not "-icanon").
line_mode() { stty -F "$(pane_tty)" -a 2> /dev/null | grep -qE '(^|[ ;])icanon([ ;]|$)'; }
# What is typed before a prompt shows is echoed ahead of it: each line is
# typed once its prompt, a row of its own, shows.
fresh_prompt() { pane_wait '^>> *$' || fail "no prompt after $1"; }

pane_start 100x30 "TERM=dumb '$kel' --cli"
fresh_prompt "the banner"
wait_until 20 line_mode || fail "the prompt of a dumb terminal is not read in line mode"
pane_keys -l 'print 1 + 2'
pane_keys Enter
pane_wait '^3$' || fail "the command typed was not run"
fresh_prompt "the command"
pane_keys -l 'dropped'
pane_keys C-c
pane_wait '^>> dropped^C$' || fail "Ctrl+C at the prompt was not echoed"
fresh_prompt "Ctrl+C at the prompt"
pane_keys -l 'print "running" forever [1]'
pane_keys Enter
pane_wait '^running$' || fail "the loop did not start"
pane_keys C-c
pane_wait '(halted)$' || fail "Ctrl+C did not halt the loop"
fresh_prompt "the halt"
pane_keys -l 'x: ask/hide "pw: "'
pane_keys Enter
pane_wait '^pw: *$' || fail "no prompt of ask/hide"
pane_wait_echo_off || fail "the terminal still echoes at ask/hide"
pane_keys -l 'hunter2'
pane_keys Enter
pane_wait '^== "hunter2"$' || fail "the hidden line was not read"
fresh_prompt "the hidden line"
pane_keys -l 'print ["got" [1'
pane_keys Enter
pane_wait '^\[ *$' || fail "no continuation cue"
pane_keys -l '2]]'
pane_keys Enter
pane_wait '^got 1 2$' || fail "the command over two lines was not run"
grep -q 'dropped' <(grep -v '\^C' "$pane_dir/pane") && fail "the dropped line was run"
grep -c 'hunter2' "$pane_dir/pane" | grep -qx 1 || fail "the hidden input was echoed"
fresh_prompt "the command over two lines"
pane_keys C-d
pane_wait_end 0 || fail "Ctrl+D did not end the console"

# script(1), when present, keeps every byte the console writes: none of them
# is an escape sequence.
if command -v script > /dev/null; then
    pane_start 100x30 "TERM=dumb script -q -f -c \"'$kel' --cli\" '$pane_dir/log'"
    fresh_prompt "the banner under script"
    pane_keys -l 'console-title-set "title" print 1 + 2'
    pane_keys Enter
    pane_wait '^3$' || fail "the command typed under script was not run"
    fresh_prompt "the command under script"
    pane_keys -l 'abc'
    pane_keys BSpace Left
    pane_keys C-c
    pane_wait '^>> ab.*^C$' || fail "Ctrl+C under script was not echoed"
    fresh_prompt "Ctrl+C under script"
    pane_keys C-d
    pane_wait_end 0 || fail "Ctrl+D did not end the console under script"
    grep -q $'\x1b' "$pane_dir/log" && fail "escape sequences reached the dumb terminal: $(od -c "$pane_dir/log" | head -20)"
fi
exit 0
