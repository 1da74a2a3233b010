#!/usr/bin/env bash
# The terminal console on a real terminal (a tmux pane) with commands over
# several lines, typed a line at a time and pasted at once: a function, a
# layout, a block holding a closed block, a multi-line string; a stray "]"
# is an error at once; a paste with CR LF line ends is read as its lines.
# A pane narrowed while a line is typed gives the
# command entered its new width. Ctrl+Left and Ctrl+Right move by words.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

pane_start 80x40 "'$kel' --cli"
pane_wait '^>> *$' || fail "no prompt after the banner"

# Typed a line at a time, each line waiting for the cue of the one before.
typed() {
    local line
    for line in "$@"; do
        pane_keys -l "$line"
        pane_keys Enter
    done
}
typed 'sq: func [' '    n [number!]' '][' '    n * n' ']'
typed 'sq 7'
pane_wait '^== 49$' || fail "a function typed over several lines does not work"
typed 'lay: [' '    button "OK" [print 1]' '    text {a' 'b}' ']'
typed 'length? lay'
pane_wait '^== 5$' || fail "a layout typed over several lines is not one block"
pane_wait_editing || fail "no prompt after the layout"
grep -q 'has no value\|Syntax Error' "$pane_dir/pane" && fail "a typed command was split"

# The same pasted at once: the terminal gets every line before the first is read.
pane_keys C-l
tmux -S "$pane_socket" set-buffer -- $'b: [1 [2] 3\n4]\ns: {one\n  {two}\nthree}\nreduce [length? b length? s]\n'
tmux -S "$pane_socket" paste-buffer -t "$pane_session"
pane_wait '^== \[4 17\]$' || fail "pasted multi-line commands were not read as written"
pane_wait_editing || fail "no prompt after the pasted commands"
grep -q 'has no value\|Syntax Error' "$pane_dir/pane" && fail "a pasted command was split"

# A stray closer: reported at once, and the next command starts afresh.
tmux -S "$pane_socket" set-buffer -- $'x: [1\n2]]\n"after"\n'
tmux -S "$pane_socket" paste-buffer -t "$pane_session"
pane_wait '^== "after"$' || fail "the console did not go on after a stray ]"
grep -q 'Syntax Error.*missing \[ at \]' "$pane_dir/pane" || fail "a stray ] was not reported"
pane_wait_editing || fail "no prompt after the stray ]"

# Pasted as it stands with CR LF line ends (as a file from another system, or
# a program driving the terminal, sends it): each CR LF ends one line, so a
# string over two lines gains no empty line.
pane_keys C-l
tmux -S "$pane_socket" set-buffer -- $'s: {a\r\nb}\r\nlength? s\r\n'
tmux -S "$pane_socket" paste-buffer -r -t "$pane_session"
pane_wait '^== 3$' || fail "a CR LF line end was read as two line ends"
pane_wait_editing || fail "no prompt after the CR LF paste"
[ "$(grep -c '^>>' "$pane_dir/pane")" = 3 ] || fail "a CR LF line end entered an empty line"

# Narrowed from 80 to 40 columns at the prompt: the command sees 40.
pane_keys C-l
pane_keys -l 'system/console/size/x'
pane_wait '^>> system/console/size/x$' || fail "the typed line does not show"
pane_resize 40 40 || fail "the pane did not narrow"
pane_keys Enter
pane_wait '^== 40$' || fail "the command did not see the narrowed width"
pane_wait_editing || fail "no prompt after the narrowed width"

# Ctrl+Left twice goes back over two words, Ctrl+Right once forward over one.
pane_keys -l 'print [1 + 2 "ab"]'
pane_keys C-Left C-Left
pane_keys -l 'x'
pane_keys C-Right
pane_keys -l 'y'
pane_wait '^>> print \[1 + x2y "ab"\]$' || fail "Ctrl+Left and Ctrl+Right did not move by words"
pane_keys C-e C-u C-d
pane_wait_end 0 || fail "Ctrl+D on an empty line did not end the console with status 0"
exit 0
