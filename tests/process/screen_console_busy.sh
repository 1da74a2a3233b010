#!/usr/bin/env bash
# The graphical console while a command runs that never lets the window
# handle its events: the caret is off the screen from the moment the command
# starts until its end, when it shows again at the next prompt, and what the
# command prints shows as it goes.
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

# A command that prints as it runs shows its lines before it ends: 40 lines,
# 20 ms apart, scroll the window to its last row while the command spins on.
rm stop done
cat > print.kel <<'KEL'
Kel []
repeat i 40 [
    print ["step" i]
    t: now/precise
    while [0:00:00.02 > difference now/precise t] []
]
while [not exists? %stop] [x: 1]
write %done ""
KEL
command='do %print.kel'
xdotool type --delay 20 "$command"
console_shot_until "$id" typed2.png console_caret_after "${#command}" || fail "the printing command does not show"
xdotool key Return
last_row_inked_while_busy() {
    local height
    height=$(identify -format %h "$1")
    [ "$(input_dark_count "$1" 0 $((height - 2 * CONSOLE_LINE_H)) 300 "$CONSOLE_LINE_H")" -gt 20 ] && [ ! -e done ]
}
console_shot_until "$id" printing.png last_row_inked_while_busy ||
    fail "the lines printed by a running command do not show before it ends"
touch stop
console_shot_until "$id" after2.png console_at_prompt || fail "no caret at the prompt after the printing command"
echo "ok"
