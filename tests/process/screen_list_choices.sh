#!/usr/bin/env bash
# A choice made in a shown drop-list costs the same whatever the number of
# its items: ten choices, each followed by the layout it asks for, in a
# drop-list of 16,000 items take about as long as in one of 16 (the chosen
# item's view was measured with every item at each layout, half a second a
# choice at 16,000). The choices show the chosen items.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
input_test_start 640x480 || exit 0

{ echo 'Kel []'; input_app_kel "$dir"; cat <<'KEL'
items: func [n] [collect [repeat i n [keep rejoin ["item " i]]]]
win: layout [
    title "choices"
    at 10x10 few: drop-list 120x24 data (items 16)
    at 10x50 many: drop-list 120x24 data (items 16000)
]
; Seconds for ten choices in the list, each given the time a layout waits
; for (the toolkit lays a window out once a frame).
choose: func [list /local t0] [
    t0: now/precise
    repeat i 10 [
        list/selected: i
        loop 3 [do-events/no-wait]
        wait 0.04
        loop 3 [do-events/no-wait]
    ]
    to float! difference now/precise t0
]
view/no-wait win
screen-settle
; A burst of other work on the machine slows some runs: the lists take
; turns, round after round, and the best times of each are compared after
; every round until they are alike or five rounds are done; a choice whose
; cost grows with the items is slow in every round.
few-time: many-time: none
repeat i 5 [
    few-time: min any [few-time 1e9] choose few
    many-time: min any [many-time 1e9] choose many
    print ["choices" few-time many-time]
    if many-time < (4 * few-time) [break]
]
print either many-time < (4 * few-time) ["steady"] ["slow"]
screen-run
KEL
} > "$dir/app.kel"

input_app_start "$kel" "$dir/app.kel" "$dir" || fail "the program did not start"
id=$(input_focus_window choices) || fail "no window"
read -r x y _ < <(screen_window_geometry "$id")
input_sync 1 || fail "the program did not settle"
# Both lists show their tenth item, the same text at the same place.
choice_fault() {
    local unlike
    unlike=$(input_regions_unlike "$1" "$x" "$y" "10 10 10 50 120 24 the choice")
    [ -z "$unlike" ] || echo "the drop-lists do not show $unlike alike"
}
fault=$(screen_shot_judged "" "$dir/choices.png" choice_fault) || fail "$fault"
input_app_finish || fail "the program failed"
grep -qx steady "$dir/out" || fail "a choice in a long drop-list costs more: $(grep choices "$dir/out" | tail -1)"
echo "list choices: ok"
