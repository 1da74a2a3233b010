#!/usr/bin/env bash
# A check box and a radio button narrower than their box and the ellipsis
# of their text take clicks only inside their face: a click a few pixels
# past the face's right edge, where the button's own layout still reaches,
# changes nothing; a click inside the face checks and picks them.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
input_test_start 640x480 || exit 0

{ echo 'Kel []'; input_app_kel "$dir"; cat <<'KEL'
win: layout [
    title "narrow" size 200x120
    at 20x20 c: check 12x24 "a long label"
    at 20x60 r: radio 12x24 "a long label"
]
screen-steps: [
    []
    [print ["outside" c/data = true r/data = true]]
    [print ["inside" c/data r/data]]
]
view/no-wait/options win [offset: 0x0]
screen-run
KEL
} > "$dir/app.kel"

input_app_start "$kel" "$dir/app.kel" "$dir" || fail "the program did not start"
id=$(input_focus_window narrow) || fail "no window"
read -r x y _ < <(screen_window_geometry "$id")
# The window has handled its first events: its faces are laid out.
input_sync 1 || fail "the window did not settle"
for face_y in 20 60; do
    xdotool mousemove $((x + 20 + 17)) $((y + face_y + 12)) click 1
done
input_sync 2 || fail "the clicks past the faces were not handled"
for face_y in 20 60; do
    xdotool mousemove $((x + 20 + 6)) $((y + face_y + 12)) click 1
done
input_sync 3 || fail "the clicks inside the faces were not handled"
touch "$dir/done"
wait "$INPUT_PID"
grep -qx 'outside false false' "$dir/out" || fail "a click past a narrow check or radio reached it"
grep -qx 'inside true true' "$dir/out" || fail "a click inside a narrow check or radio did not reach it"
echo "ok"
