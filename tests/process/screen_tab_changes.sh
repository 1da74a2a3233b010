#!/usr/bin/env bash
# A shown tab panel follows in-place changes of its tabs: after a tab is
# renamed by poke, the last one removed and one appended (its text and its
# page), and after its font is changed, it looks as one made with the final
# tabs and font; after the removal of the first tab and its page, in either
# order, it shows the page of the tab selected. Appending 8n tabs (a text
# and a page each) to a shown tab panel takes about 8 times the processor
# time of appending n (each change made every tab again, so 400 tabs took
# 22 s); a run past 32 times the time for n is stopped, so a slow panel
# fails here rather than hangs.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
input_test_start 640x480 || exit 0

{ echo "Kel [prelude: %$here/../kel/runner.kel]"; input_app_kel "$dir"; cat <<'KEL'
win: layout [
    title "tab changes"
    at 10x10 t1: tab-panel 300x80 ["A" [text "a"] "B" [text "b"] "C" [text "c"]]
    at 10x100 t2: tab-panel 300x80 ["A" [text "a"] "Xy" [text "b"] "D" [text "d"]]
    at 10x190 f1: tab-panel 300x80 ["A" [text "a"] "B" [text "b"]]
    at 10x280 f2: tab-panel 300x80 ["A" [text "a"] "B" [text "b"]] font [size: 14 style: 'bold]
    at 330x10 g: tab-panel 200x80 ["G" [text "g"]]
    at 330x100 h1: tab-panel 200x80 ["A" [text "a"] "B" [text "b"] "C" [text "c"]]
    at 330x190 h2: tab-panel 200x80 ["A" [text "a"] "B" [text "b"] "C" [text "c"]]
    at 330x280 h3: tab-panel 200x80 ["B" [text "b"] "C" [text "c"]]
]
; Appends n tabs, each with a page, to g (emptied first, which is left out
; of the time); none past the limit of the run.
add-tabs: func [n] [
    clear g/data
    clear g/pane
    growth-start: processor-seconds
    repeat i n [
        append g/data rejoin ["T" i]
        append g/pane make-face/spec 'panel [[text "x"]]
        if past-limit? [return none]
    ]
    true
]
screen-steps: [
    [
        poke t1/data 2 "Xy"
        remove back tail t1/data remove back tail t1/pane
        append t1/data "D" append t1/pane make-face/spec 'panel [[text "d"]]
        f1/font: make font! [size: 14 style: 'bold]
        foreach panel reduce [h1 h2 h3] [panel/selected: 2]
    ]
    [
        ; The first tab and its page removed in either order, the second tab
        ; selected: the panel shows the tab at that place and its page.
        remove h1/data remove h1/pane
        remove h2/pane remove h2/data
    ]
]
view/no-wait win
screen-run
print ["tabs" mold t1/data length? t1/pane t1/selected]
print either growth-within? [add-tabs 50] [add-tabs 400] 32 ["linear"] ["slow"]
KEL
} > "$dir/app.kel"

input_app_start "$kel" "$dir/app.kel" "$dir" || fail "the program did not start"
id=$(input_focus_window "tab changes") || fail "no window"
read -r x y _ < <(screen_window_geometry "$id")
input_sync 1 || fail "the tab changes were not handled"
input_sync 2 || fail "the removals of tabs and pages were not handled"
# What a shot shows wrong, or nothing: each changed panel (x y) looks like
# the one made with its final tabs (x y).
tabs_fault() {
    local unlike
    unlike=$(input_regions_unlike "$1" "$x" "$y" "10 10 10 100 300 80 renames, removes and appends" \
        "10 190 10 280 300 80 a font change" "330 100 330 280 200 80 the removal of a tab and then its page" \
        "330 190 330 280 200 80 the removal of a page and then its tab")
    [ -z "$unlike" ] || echo "the tab panel does not show its tabs and the selected page after $unlike"
}
fault=$(screen_shot_judged "" "$dir/tabs.png" tabs_fault) || fail "$fault"
input_app_finish || fail "the program failed"

grep -qF 'tabs ["A" "Xy" "D"] 3 1' "$dir/out" || fail "the tabs are not as the changes left them"
grep -qx linear "$dir/out" || fail "appending tabs to a shown panel does not grow linearly: $(grep growth "$dir/out" | tail -1)"
echo "tab changes: ok"
