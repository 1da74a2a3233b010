#!/usr/bin/env bash
# Values put in place of others in a shown list's data, and item strings
# changed in place, show in their own rows: a text list after poke, after a
# change of two values by two, and after an item string is appended to and
# uppercased, looks as one made with the final data, its selection on the
# same row; a drop-list after a poke of its selected item shows what one made
# with the final data shows. Poking every row of a shown list of 8n rows takes
# about 8 times the processor time of n rows (each poke loaded every row
# again, so 4,000 pokes took two and a half minutes); a run past 32 times the
# time for n is stopped, so a slow list fails here rather than hangs.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
input_test_start 640x480 || exit 0

{ echo "Kel [prelude: %$here/../kel/runner.kel]"; input_app_kel "$dir"; cat <<'KEL'
win: layout [
    title "list replace"
    at 10x10 p1: text-list 70x130 data ["a" "x" "c" "d"] select 2
    at 90x10 c1: text-list 70x130 data ["a" "x" "y" "d"] select 3
    at 170x10 s1: text-list 70x130 data ["a" "b" "c" "d"] select 4
    at 250x10 d1: drop-list 80x24 data ["a" "x" "c"] select 2
    at 10x150 e1: text-list 70x130 data ["a" "b" "c" "d"] select 2
    at 90x150 e2: text-list 70x130 data ["a" "b" "c" "d"] select 3
    at 170x150 e3: text-list 70x130 data ["a" "b" "C!" "d"] select 4
    at 250x150 e4: drop-list 80x24 data ["a" "b" "c"] select 2
    at 350x10 g: text-list 70x130 data []
]
; Fills g with n rows and pokes every row, the filling left out of the
; time; none past the limit of the run.
poke-all: func [n] [
    clear g/data
    repeat i n [append g/data rejoin ["row " i]]
    growth-start: processor-seconds
    repeat i n [
        poke g/data i rejoin ["ROW " i]
        if past-limit? [return none]
    ]
    true
]
screen-steps: [
    [poke p1/data 2 "b" change at c1/data 2 ["b" "c"] append s1/data/3 "!" uppercase s1/data/3 poke d1/data 2 "b"]
]
view/no-wait win
screen-run
print ["replaced" mold p1/data p1/selected mold c1/data c1/selected mold s1/data s1/selected mold d1/data d1/selected]
print either growth-within? [poke-all 300] [poke-all 2400] 32 ["linear"] ["slow"]
KEL
} > "$dir/app.kel"

input_app_start "$kel" "$dir/app.kel" "$dir" || fail "the program did not start"
id=$(input_focus_window "list replace") || fail "no window"
read -r x y _ < <(screen_window_geometry "$id")
input_sync 1 || fail "the list changes were not handled"
# What a shot shows wrong, or nothing: each changed list (x y) looks like the
# one made with its final data (x y), of the width and height.
lists_fault() {
    local unlike
    [ "$(input_region_difference "$1" $((x + 10)) $((y + 150)) $((x + 350)) $((y + 10)) 70 130)" != 0 ] ||
        { echo "the reference text list shows nothing"; return; }
    unlike=$(input_regions_unlike "$1" "$x" "$y" "10 10 10 150 70 130 a poke" \
        "90 10 90 150 70 130 a change of two values" "170 10 170 150 70 130 an item string changed in place" \
        "250 10 250 150 80 24 a drop-list poke")
    [ -z "$unlike" ] || echo "the list does not show its data after $unlike"
}
fault=$(screen_shot_judged "" "$dir/lists.png" lists_fault) || fail "$fault"
input_app_finish || fail "the program failed"

grep -qF 'replaced ["a" "b" "c" "d"] 2 ["a" "b" "c" "d"] 3 ["a" "b" "C!" "d"] 4 ["a" "b" "c"] 2' "$dir/out" ||
    fail "the data or the selections are not as the changes left them"
grep -qx linear "$dir/out" || fail "poking every row of a shown list does not grow linearly: $(grep growth "$dir/out" | tail -1)"
echo "list replace: ok"
