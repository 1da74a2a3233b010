#!/usr/bin/env bash
# Faces that leave a shown pane in place leave the screen and can come back:
# a face poked over is unrealised and unparented as a removed one is, and
# shows again when it is appended; a face moved out of the pane into another
# block goes at the pane's next change and shows again when it returns.
# None of it makes the toolkit complain on stderr.
# torture: once (it judges what a display shows; the pane handling it runs
# is tortured by tests/gui/faces.kel)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen_faces.sh"
screen_test_start 640x480 || exit 0

cat > panes.kel <<KEL
Kel []
$SCREEN_KEL_PRELUDE
win: layout [
    title "Panes" size 300x100
    at 10x10 a: base 50x50 255.0.0
    at 70x10 b: base 50x50 0.128.0
    at 130x10 c: base 50x50 0.0.255
]
view/no-wait/options win [offset: 0x0]
d: make-face/spec 'base [50x50 255.255.0]
d/offset: 190x10
poke win/pane 3 d
print ["poked" mold c/state none? c/parent]
settle
signal 'poked
await 'looked
append win/pane c
settle
signal 'appended
await 'looked-again
kept: copy []
move find win/pane b kept
append win/pane make-face/offset/size/spec 'base 250x60 20x20 [0.0.0]
print ["moved" mold b/state]
append win/pane b
settle
signal 'returned
await 'done
KEL

# The colour at the middle of each of the four places (10, 70, 130, 190),
# a letter for each: r(ed), g(reen), b(lue), y(ellow) or - (none of them).
places() {
    local x colour out=""
    for x in 35 95 155 215; do
        case "$(screen_pixel "$1" $x 35)" in
        ff0000) out="${out}r" ;; 008000) out="${out}g" ;; 0000ff) out="${out}b" ;; ffff00) out="${out}y" ;; *) out="${out}-" ;;
        esac
    done
    echo "$out"
}
poked_fault() { [ "$(places "$1")" = rg-y ] || echo "after the poke the window shows $(places "$1"), not rg-y"; }
appended_fault() { [ "$(places "$1")" = rgby ] || echo "after the append the window shows $(places "$1"), not rgby"; }

screen_kel_start "$kel" panes.kel
screen_await poked || fail "the window did not come up"
id=$(screen_wait_window "Panes") || fail "no window"
fault=$(screen_shot_judged "$id" poked.png poked_fault) || fail "$fault"
grep -qx "poked none true" out || fail "a face poked over keeps its view or parent: $(grep poked out)"
screen_signal looked
screen_await appended || fail "the script did not append the face"
fault=$(screen_shot_judged "$id" appended.png appended_fault) || fail "$fault"
screen_signal looked-again
screen_await returned || fail "the script did not move the face back"
grep -qx "moved none" out || fail "a face moved out of the pane keeps its view: $(grep moved out)"
fault=$(screen_shot_judged "$id" returned.png appended_fault) || fail "$fault"
screen_signal done
screen_kel_end || fail "the script failed"
grep -q "CRITICAL\|WARNING" out && fail "the toolkit complained"
echo ok
