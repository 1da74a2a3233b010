#!/usr/bin/env bash
# The graphical console while a command runs that never lets the window
# handle its events: the caret is off the screen from the moment the command
# starts until its end, when it shows again at the next prompt.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
. "$here/../support/screen_console.sh"
console_test_start
console_open

# The command spins until the test creates the file stop, then leaves done.
command='while [not exists? %stop] [x: 1] write %done ""'
xdotool type --delay 20 "$command"
console_shot_until "$id" typed.png console_caret_after "${#command}" || fail "the command does not show"
row_y=$caret_y
xdotool key Return

# No caret in a shot taken while the command still ran (done is not there
# after the shot): not at the end of the command, nor anywhere else.
caret_off_while_busy() {
    read -r _ _ h < <(console_caret "$1")
    [ "$h" -lt $((CONSOLE_LINE_H - 1)) ] && [ ! -e done ]
}
console_shot_until "$id" busy.png caret_off_while_busy || fail "the caret shows while the command runs"
[ -e done ] && fail "the command ended before the test stopped it"

touch stop
console_shot_until "$id" after.png console_at_prompt || fail "no caret at the prompt after the command"
[ -e done ] || fail "the command did not end"
echo "ok"
