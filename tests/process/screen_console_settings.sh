#!/usr/bin/env bash
# The graphical console's settings and view as a person uses them: each
# field of the settings window given bad text keeps the window open with a
# message instead of ending the console later; good values are taken and
# saved; the background chosen there stays through a Ctrl+wheel zoom; Ctrl+Up
# and Ctrl+Down scroll one row and the view stays where they put it.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
. "$here/../support/screen_console.sh"
console_test_start

# The console as kel starts it; the faces of the settings window are written
# to the file "Settings" as it is centred, before it shows, one a line: "x y
# width height type text".
cat > console.kel <<'KEL'
Kel []
write-faces: func [win [object!] /local lines at parent] [
    lines: make block! 40
    foreach-face win [
        at: face/offset
        parent: face/parent
        while [parent/type <> 'window] [at: at + parent/offset parent: parent/parent]
        append lines rejoin [
            to integer! at/x " " to integer! at/y " " to integer! face/size/x " "
            to integer! face/size/y " " face/type " " either string? face/text [face/text] [""]
        ]
    ]
    write/lines to file! win/text lines
]
; The console calls the library's own center-face, which a global does not reach.
library-word: func [name [word!]] [bind name first find body-of :send-event 'send-event-os]
centre: get library-word 'center-face
set library-word 'center-face func [face [object!] /with parent] [
    if face/type = 'window [write-faces face]
    either with [centre/with face parent] [centre face]
]
console-start
KEL
console_open console.kel
read -r wx wy _ < <(screen_window_geometry "$id")

# Options, then Settings, with the keyboard.
xdotool key F10 Right Down Down Return
settings=$(screen_wait_window "^Settings$" "$(input_wait_limit)") || fail "the keyboard did not open the settings window"
input_wait_file Settings || fail "the settings window's faces were not written"
read -r sx sy _ < <(screen_window_geometry "$settings")
# The fields in their order: background, font colour, buffer lines.
field_rect() { grep ' field ' Settings | sed -n "$1p"; }
click_rect() { xdotool mousemove $((sx + $1 + $3 / 2)) $((sy + $2 + $4 / 2)) click 1; }
read -r px py pw ph _ < <(grep -m1 '^[0-9-]* [0-9-]* 330 [0-9]* text' Settings)
[ -n "$ph" ] || fail "the settings window has no room for a message: $(cat Settings)"
# Gives field n the text; clicks OK.
field_set() {
    click_rect $(field_rect "$1")
    xdotool key ctrl+a
    xdotool type --delay 20 "$2"
}
ok_click() { click_rect $(grep -m1 ' button OK$' Settings); }
settings_open() { xdotool search --onlyvisible --name "^Settings$" > /dev/null 2>&1; }
settings_closed() { ! settings_open; }
message_ink=0
# The window shows a message other than the last one: each field has its own.
new_message() {
    local ink
    screen_shot message.png "$settings" || return 1
    ink=$(input_dark_count message.png "$px" "$py" "$pw" "$ph")
    [ "$ink" -gt 20 ] && [ "$ink" != "$message_ink" ] && message_ink=$ink
}
# Bad text in one field after another, the field before mended.
for round in "3 abc" "3 500 2 red" "2 0.0.128 1 12"; do
    set -- $round
    while [ $# -gt 0 ]; do field_set "$1" "$2"; bad="$2"; shift 2; done
    ok_click
    wait_until 20 new_message || fail "\"$bad\" in the settings shows no message"
    settings_open || fail "\"$bad\" in the settings closed the window"
done
field_set 1 238.232.213
ok_click
wait_until 20 settings_closed || fail "good values did not close the settings window"
kill -0 "$console" || fail "the console ended: $(cat err)"

# The new background shows; printing goes on.
CONSOLE_BACKGROUND=eee8d5
background_shown() { [ "$(screen_pixel "$1" $(($(identify -format %w "$1") - CONSOLE_BAR - 4)) 60)" = eee8d5 ]; }
console_shot_until "$id" coloured.png background_shown || fail "the chosen background does not show"
row_y=$prompt_y
xdotool type --delay 20 'repeat i 60 [print i]'
xdotool key Return
console_shot_until "$id" printed.png console_at_prompt || fail "no prompt after printing"
kill -0 "$console" || fail "printing ended the console: $(cat err)"

# Ctrl+Up: the view goes up a row, the prompt's row below it; it stays there.
bottom=$(((caret_y - CONSOLE_TOP) / CONSOLE_LINE_H))
rows_same() {
    local a b
    a=$(mktemp --suffix=.png) b=$(mktemp --suffix=.png)
    convert "$1" -crop "$(console_row_rect "$1" "$2" | awk '{ print $3 "x" $4 "+" $1 "+" $2 }')" +repage "$a"
    convert "$3" -crop "$(console_row_rect "$3" "$4" | awk '{ print $3 "x" $4 "+" $1 "+" $2 }')" +repage "$b"
    local differ
    differ=$(compare -metric AE "$a" "$b" null: 2>&1)
    rm -f "$a" "$b"
    [ "$differ" = 0 ]
}
xdotool key ctrl+Up
scrolled_up() { rows_same printed.png $((bottom - 1)) "$1" "$bottom" && rows_same printed.png $((bottom - 2)) "$1" $((bottom - 1)); }
console_shot_until "$id" up.png scrolled_up || fail "Ctrl+Up did not scroll the view one row"
for n in 1 2 3 4 5; do
    screen_shot "stay$n.png" "$id"
    scrolled_up "stay$n.png" || fail "the view did not stay where Ctrl+Up put it"
done
xdotool key ctrl+Down
back_down() { rows_same printed.png "$bottom" "$1" "$bottom" && rows_same printed.png $((bottom - 1)) "$1" $((bottom - 1)); }
console_shot_until "$id" down.png back_down || fail "Ctrl+Down did not scroll the view back one row"

# A zoom with Ctrl and the wheel keeps the background chosen.
xdotool mousemove $((wx + 200)) $((wy + 200)) keydown ctrl click 4 keyup ctrl
# The text changes size: the shot differs much from the one before.
zoomed() { [ "$(compare -metric AE down.png "$1" null: 2>&1)" -gt 500 ]; }
console_shot_until "$id" zoomed.png zoomed || fail "Ctrl and the wheel did not zoom"
background_shown zoomed.png || fail "after a zoom the chosen background was lost"

xdotool type --delay 20 "quit"
xdotool key Return
wait "$console" || fail "the console did not quit cleanly"
cfg="$dir/Kel/Kel-Console/console-cfg.kel"
for expected in 'font-color: 0.0.128 background: 238.232.213' 'buffer-lines: 500'; do
    grep -qF "$expected" "$cfg" || fail "the configuration lacks $expected: $(cat "$cfg")"
done
echo "ok"
