#!/usr/bin/env bash
# Widgets on a virtual display: faces of each native type are shown, then
# clicked and typed into with xdotool; the test reads back their facets and
# the events their actors received.
# torture: once (under torture its many user actions run past any budget;
# actors on events are tortured by tests/gui/events.kel and handlers.kel)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../kel/runner.kel"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() {
    echo "$1"; cat "$dir/out" 2>/dev/null; echo "--- logged:"; cat "$dir/log" 2>/dev/null
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
    exit 1
}

cat > "$dir/faces.kel" <<KEL
Kel [title: "widgets" prelude: %$runner]
log: copy []
logged?: func [entry [block!]] [not none? find log entry]
; Each entry also goes to a file, a line each, for the driver to wait on.
note: func [entry [block!]] [
    append log entry
    write/append %$dir/log append mold entry "^/"
]
logger: func [name] [make object! compose/deep [
    on-click: func [face event] [note reduce [(to lit-word! name) 'click]]
    on-change: func [face event] [note reduce [(to lit-word! name) 'change]]
    on-select: func [face event] [note reduce [(to lit-word! name) 'select event/picked]]
    on-menu: func [face event] [note reduce [(to lit-word! name) 'menu event/picked]]
    on-scroll: func [face event] [
        note reduce [(to lit-word! name) 'scroll event/orientation]
        scrolled-to: event/picked
    ]
]]
win: make face! [type: 'window size: 520x220 offset: 0x0 text: "widgets" pane: reduce [
    b: make face! [type: 'button text: "Go" offset: 10x10 size: 80x24 actors: logger 'b]
    c: make face! [type: 'check text: "Check" offset: 10x40 size: 80x24 data: false actors: logger 'c]
    tri: make face! [type: 'check text: "Tri" offset: 10x70 size: 80x24 flags: [tri-state] actors: logger 'tri]
    tg: make face! [type: 'toggle text: "On" offset: 10x100 size: 80x24 data: 1 actors: logger 'tg]
    f: make face! [type: 'field text: "" offset: 10x130 size: 80x24 actors: logger 'f]
    f2: make face! [type: 'field text: "abc" offset: 10x160 size: 80x24 actors: logger 'f2]
    l: make face! [type: 'text-list data: ["a" 1 %b.txt] offset: 100x10 size: 80x80 actors: logger 'l]
    bs: make face! [type: 'base color: 200.200.200 offset: 200x10 size: 80x40
        menu: [popup "Copy" copy "Paste" paste] actors: logger 'bs]
    sc: make face! [type: 'scroller selected: "x" offset: 100x165 size: 120x16 actors: logger 'sc]
    r1: make face! [type: 'radio text: "One" offset: 200x55 size: 80x20 data: true]
    r2: make face! [type: 'radio text: "Two" offset: 200x78 size: 80x20 data: false]
    tp: make face! [type: 'tab-panel data: ["A" "B" "C"] selected: 7 offset: 100x100 size: 180x60]
    dl: make face! [type: 'drop-list data: ["x" "y"] selected: 2 offset: 10x190 size: 80x24]
    cal: make face! [type: 'calendar data: 1-Jan-1500 offset: 290x10 size: 220x180]
    ar: make face! [type: 'area text: "MMMMMMMM" offset: 100x185 size: 90x30]
    cam: make face! [type: 'camera data: "kept" selected: 1 offset: 460x195 size: 40x20]
]]
scrolled-to: none
view/no-wait win
bar: make scroller! [parent: bs page-size: 10 max-size: 100 position: 1]
platform-update-scroller bar 3
platform-update-scroller bar 0
write %$dir/ready ""
while [not exists? %$dir/done] [do-events/no-wait wait 0.01]
loop 50 [do-events/no-wait wait 0.01]

group "shown faces" [
    expect 3 [tp/selected]
    expect 2 [l/selected]
    cal/data: none
    expect 1-Jan-1601 [cal/data]
    expect "kept" [cam/data]
    expect 10% [sc/selected]
    ; what the screen shows (the window sits at the screen's origin): the
    ; area's white page with dark text, the base's colour inside it only
    shot: face-to-image win/parent
    at: func [x y] [pick shot y * shot/size/x + x + 1]
    expect true [
        light: dark: 0
        repeat y 20 [repeat x 80 [
            p: at 103 + x 187 + y
            either (p/1 + p/2 + p/3) < 200 [dark: dark + 1] [if p/1 > 240 [light: light + 1]]
        ]]
        all [dark > 20 light > 400]
    ]
    expect 200.200.200.0 [at 240 30]
    expect false [200.200.200.0 = at 196 30]
]
group "user actions reach the faces" [
    expect true [logged? [b click]]
    expect true [c/data]
    expect true [logged? [c change]]
    expect false [tri/data]
    expect false [tg/data]
    expect true [logged? [tg change]]
    expect "hi" [f/text]
    ; a click into a field's text puts the cursor there: what is typed next
    ; goes in beside the text, it does not replace it
    expect 4 [length? f2/text]
    expect "abc" [head remove find copy f2/text "d"]
    expect reduce [false true] [reduce [r1/data r2/data]]
    expect true [logged? [l select 2]]
    expect true [logged? [l change]]
    expect true [logged? [bs menu copy]]
    expect true [logged? [bs scroll vertical]]
    expect true [all [integer? scrolled-to scrolled-to > 1 scrolled-to <= 91]]
    expect true [logged? [sc change]]
    expect true [all [float? sc/data sc/data > 0.0]]
]
group "text read back" [
    f2/text: "xyz"
    set-quiet in f2 'text "other"
    system/view/platform/update-text f2
    expect "xyz" [f2/text]
    system/view/platform/update-text dl
    expect "y" [dl/text]
]
; A selection that names no item selects none; the toolkit is asked for
; nothing it refuses (the run's output is checked for its complaints).
group "selections that name no item" [
    foreach value [0 -5 -2147483648 99 "x"] [
        dl/selected: value
        l/selected: value
    ]
    dl/selected: 2
    system/view/platform/update-text dl
    expect "y" [dl/text]
]
unview win
report
KEL

# The driver: each action, then a wait until the program has logged what it
# leads to (X delivers the events in order, so an action that logs nothing
# is handled once the next one's entry shows). A popup menu must be up
# before its item is clicked: the driver waits for its window to show its
# items, by then the menu has the pointer.
logged() { grep -qxF -- "$1" "$dir/log" 2> /dev/null; }
act() {
    local entry="$1"
    shift
    "$@"
    [ -z "$entry" ] || wait_until 30 logged "$entry" || fail "the program did not log $entry"
}
. "$(cd "$(dirname "$0")" && pwd)/../support/screen.sh"
SCREEN_CLEANUP="$dir"
screen_start || exit 0
: > "$dir/log"
timeout "$(test_deadline 300)" "$kel" "$dir/faces.kel" > "$dir/out" 2>&1 &
pid=$!
ready() { [ -e "$dir/ready" ] || ! kill -0 "$pid" 2> /dev/null; }
wait_until 60 ready && [ -e "$dir/ready" ] || fail "the widgets did not come up"
screen_wait_window "^widgets$" > /dev/null || fail "the widgets window does not show"
act "[b click]" xdotool mousemove 50 22 click 1
act "[c change]" xdotool mousemove 20 52 click 1
act "[tri change]" xdotool mousemove 20 82 click 1
act "[tg change]" xdotool mousemove 50 112 click 1
act "" xdotool mousemove 50 142 click 1
act "[f change]" xdotool type --delay 100 hi
act "" xdotool mousemove 16 172 click 1
act "[f2 change]" xdotool type --delay 100 d
act "[l select 2]" xdotool mousemove 130 37 click 1
act "" xdotool mousemove 210 88 click 1
windows=$(screen_windows)
act "" xdotool mousemove 240 30 click 3
screen_wait_popup "$windows" 30 > /dev/null || fail "the context menu did not show"
act "[bs menu copy]" xdotool mousemove 255 42 click 1
act "[bs scroll vertical]" xdotool mousemove 275 40 click 5
act "[sc change]" xdotool mousemove 210 173 click 1
touch "$dir/done"
wait "$pid" || fail "widget run failed"
grep -q " 0 failed" "$dir/out" || fail "widget checks did not pass"
! grep -q "CRITICAL.*combo_box" "$dir/out" || fail "the toolkit refused a selection"
# This machine has no capture device (the test makes none): the camera face says so.
if ! ls /dev/video* >/dev/null 2>&1; then
  grep -q "^No video capture hardware$" "$dir/out" || fail "the camera face did not report the missing hardware"
fi
echo "widgets: ok"
