#!/usr/bin/env bash
# Events sent to faces on a real display reach their widgets after the
# handlers had them, as the system's own input does: a press and release
# sent to a button clicks it, to a check ticks it; characters sent as key
# events go into a field (its on-change runs); a base face gets its down
# actor once; an event a global handler stops never reaches the widget; an
# event sent with /no-wait arrives when the loop runs; a move sent with the
# button down drags a field's selection, and a face that follows every move
# gets each sent over event once; and an alt-down opens
# the face's context menu, whose item chosen with keys sends its menu event.
# torture: once
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
runner="$here/../kel/runner.kel"
. "$here/../support/screen.sh"
screen_start 640x480 || exit 0
dir=$(mktemp -d)
SCREEN_CLEANUP="$dir"
screen_leak_suppressions "$dir/lsan.supp"
fail() { echo "$1"; cat "$dir/out" 2>/dev/null; exit 1; }

cat > "$dir/send.kel" <<KEL
Kel [title: "Sent events" prelude: %$runner]
log: copy []
win: layout [
    title "sent events"
    b: button "press" [append log 'click]
    f: field 120x24 on-change [append log 'change]
    c: check "tick"
    bs: base 40x40 on-down [append log 'base-down]
    sel: field 200x24 "hello world again"
    moved: base 40x40 all-over on-over [append log event/away?]
]
view/no-wait win
send-to: func [face type /with key /queued] [
    event: compose [type: (to lit-word! type) face: (face) offset: 5x5]
    if key [append event compose [key: (key)]]
    either queued [send-event/no-wait event] [send-event event]
]
group "mouse events reach the widget" [
    expect true [all [send-to b 'down send-to b 'up]]
    expect [click] [log]
    send-to c 'down send-to c 'up
    expect true [c/data]
    clear log
    send-to bs 'down
    expect [base-down] [log]
]
group "key events type into a field" [
    clear log
    foreach ch "hi" [send-to/with f 'key ch]
    expect "hi" [f/text]
    expect [change change] [log]
    insert-event-func 'no-x [if all [event/type = 'key event/key = #"x"] ['stop]]
    send-to/with f 'key #"x"
    expect "hi" [f/text]
    remove-event-func 'no-x
]
group "mouse moves reach the widget" [
    moves: func [face offsets flags] [
        foreach offset offsets [
            send-event compose/deep [type: 'over face: (face) offset: (offset) flags: [(flags)]]
        ]
    ]
    send-to sel 'down
    moves sel [20x5 40x5] [down]
    send-to sel 'up
    expect 1x6 [sel/selected]
    clear log
    moves moved [5x5 10x5] []
    moves moved [10x5] [away]
    expect reduce [false false true] [log]
]
group "a queued event arrives when the loop runs" [
    clear log
    expect true [send-to/queued b 'down]
    expect true [send-to/queued b 'up]
    expect [] [log]
    deadline: now/precise + to time! $(test_deadline 20)
    while [all [empty? log now/precise < deadline]] [do-events/no-wait wait 0.01]
    expect [click] [log]
]
unview win
report
KEL
timeout "$(test_deadline 60)" "$kel" "$dir/send.kel" > "$dir/out" 2>&1
status=$?
cat "$dir/out"
[ $status -eq 0 ] && grep -q " 0 failed" "$dir/out" || exit 1

# The context menu: the script sends the alt-down once the test has noted
# the windows shown, then runs its loop until an item is chosen.
cat > "$dir/menu.kel" <<KEL
Kel []
chosen: none
win: layout [title "sent menu" bs: base 80x40 with [menu: ["Copy" copy "Paste" paste]] on-menu [chosen: event/picked]]
view/no-wait win
write %$dir/shown ""
until-done: func [done [block!] /local deadline] [
    deadline: now/precise + to time! $(test_deadline 20)
    while [all [not do done now/precise < deadline]] [do-events/no-wait wait 0.01]
]
until-done [exists? %$dir/go]
print ["sent" send-event compose [type: 'alt-down face: (bs) offset: 10x10]]
until-done [word? chosen]
print ["chosen" mold chosen]
KEL
"$kel" "$dir/menu.kel" > "$dir/out" 2>&1 &
wait_until 20 test -e "$dir/shown" || fail "the menu window was not shown"
screen_wait_window "sent menu" > /dev/null || fail "no menu window"
before=$(screen_windows)
touch "$dir/go"
screen_wait_popup "$before" > /dev/null || fail "the sent alt-down opened no context menu"
xdotool key Down Return
wait $! || fail "the menu script failed"
grep -q "^chosen copy$" "$dir/out" || fail "choosing Copy sent no menu event"
