#!/usr/bin/env bash
# Shown widgets follow every change, on a real screen: a colour given to a
# shown field, text, area and text list shows, and so does a change back; a
# text list with nothing selected reads selected as none when shown (in a
# window, a panel, a tab page, added to a shown pane), refilled, cleared and
# appended to, sends no select or change for any of that, and a guarded
# delete removes nothing; x, Control+Tab, y in an area gives "x^-y" with the
# focus still there; an area without para keeps its long line unwrapped and
# End scrolls it sideways; the arrow keys move a focused calendar's day,
# from the end of a month into the next, and setting dates from code warns
# of nothing, though a day of one month has no place in the next;
# lines appended to a shown area are what its widget holds, and so is the
# text its on-change gives it for a key typed; to image! of a
# camera with no device is none; a menu's shortcut texts share one column.
# Nothing of this, nor narrow checks, radios and lists, prints on stderr.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen.sh"
. "$here/../support/screen_input.sh"
input_test_start 800x600 || exit 0

{ echo 'Kel []'; input_app_kel "$dir"; cat <<'KEL'
log: copy []
noted: func [word] [append log word]
win: layout [
    title "changes" size 540x400
    at 10x10 f: field 100x24 "abc"
    at 10x40 t: text 100x24 "label"
    at 10x70 a: area 120x60 on-unfocus [noted 'unfocus]
    at 10x140 tl: text-list 100x60 data ["a" "b" "c"] on-select [noted 'select] on-change [noted 'change]
    at 140x10 w: area 100x50 "a long line that is much wider than its area"
    at 140x70 pn: panel 110x70 [at 0x0 pl: text-list 100x60 data ["x" "y"] on-select [noted 'select]]
    at 260x10 cal: calendar 1-Mar-2026 on-change [noted 'cal]
    at 260x200 tp: tab-panel 150x100 ["A" [tt: text-list 100x50 data ["x"] on-select [noted 'select]]]
    at 10x220 ap: area 200x80 "" on-change [if find face/text "Z" [face/text: replace copy face/text "Z" "z"]]
    at 420x180 c1: check 80x24 "c"
    at 420x210 r1: radio 40x24 "r"
    at 420x240 nt: text-list 110x40 data ["a" "b" "c" "d"]
    at 430x290 st: text-list 60x30 data ["a" "b" "c" "d"]
    at 10x310 cam: camera 40x30
]
selections: does [mold reduce [tl/selected pl/selected tt/selected nl/selected]]
colour: func [value] [foreach face reduce [f t a tl] [face/color: value]]
menus: layout [title "menus" size 260x120]
menus/menu: ["Edit" ["Copy^-Ctrl+C" copy "Paste everything here^-Ctrl+V" paste "Undo^-Ctrl+Z" undo]]
screen-steps: [
    [
        nl: first layout/only [at 430x320 text-list 60x40 data ["n" "m"] on-select [noted 'select]]
        append win/pane nl
    ]
    [print ["shown" selections] colour 255.0.0 c1/text: "checked!" r1/text: "radio"]
    [
        colour none
        tl/data: ["p" "q" "r"]
        print ["refilled" mold tl/selected]
        clear tl/data
        print ["cleared" mold tl/selected]
        append tl/data "s"
        print ["appended" mold tl/selected]
        if i: tl/selected [remove at tl/data i]
        print ["deleted" mold tl/data]
        print ["fills" mold log]
        win/selected: a
    ]
    [clear log]
    [
        print ["tab" mold a/text same? win/selected a mold log]
        win/selected: w
    ]
    [
        ; Dates set from code in turn, each a day the month before has no
        ; place for, and the keys start from the end of a month.
        foreach day [31-Mar-2026 29-Feb-2024 31-Jan-2026 15-Feb-2026 31-Jan-2026] [cal/data: day]
        win/selected: cal
    ]
    [
        print ["day" cal/data]
        repeat i 200 [append ap/text rejoin ["line " i "^/"]]
        win/selected: ap
    ]
    [
        print ["appends" ap/text = rejoin [rejoin collect [repeat i 200 [keep rejoin ["line " i "^/"]]] "z"]]
        print ["camera" mold to image! cam]
        print ["log" mold log]
        view/no-wait/options menus [offset: 0x420]
    ]
]
view/no-wait/options win [offset: 0x0]
screen-run
KEL
} > "$dir/app.kel"

# As input_app_start, with the program's stderr kept apart.
rm -f "$dir"/ready "$dir"/done "$dir"/sync-*
INPUT_DIR="$dir"
(cd "$dir" && exec timeout $(($(input_wait_limit) * 4)) "$kel" app.kel > out 2> err) &
INPUT_PID=$!
input_wait_file "$dir/ready" || fail "the program did not start"
id=$(input_focus_window changes) || fail "no window"
read -r x y _ < <(screen_window_geometry "$id")
input_sync 1 || fail "the list was not added"

# The rectangles inside the four faces coloured (x y width height, window
# coordinates): field, text, area, text list.
faces="14 14 90 16|12 42 96 20|14 74 100 40|14 170 90 26"
red_count() { screen_count_colour "$1" $((x + $2)) $((y + $3)) "$4" "$5" ff0000 40; }
red_fault() {
    local rect
    IFS='|' read -ra rects <<< "$faces"
    for rect in "${rects[@]}"; do
        set -- "$1" $rect
        [ "$(red_count "$1" "$2" "$3" "$4" "$5")" -gt $(($4 * $5 / 2)) ] || { echo "the face at $2,$3 is not red"; return; }
    done
}
unred_fault() {
    local rect
    IFS='|' read -ra rects <<< "$faces"
    for rect in "${rects[@]}"; do
        set -- "$1" $rect
        [ "$(red_count "$1" "$2" "$3" "$4" "$5")" = 0 ] || { echo "the face at $2,$3 stays red"; return; }
    done
}
input_sync 2 || fail "the colour change was not handled"
fault=$(screen_shot_judged "" "$dir/red.png" red_fault) || fail "after a colour change: $fault"
input_sync 3 || fail "the change back was not handled"
fault=$(screen_shot_judged "" "$dir/back.png" unred_fault) || fail "after the change back: $fault"

input_sync 4 || fail "the area did not take the focus"
xdotool type x
xdotool key ctrl+Tab
xdotool type y
input_sync 5 || fail "the keys in the area were not handled"

# The long line of the area without para: one line of text, whose start
# scrolls out of view on End.
screen_shot "$dir/long.png"
bands=$(convert "$dir/long.png" -crop "96x30+$((x + 142))+$((y + 12))" +repage -colorspace Gray -threshold 70% \
    -negate -scale "1x30!" -depth 8 txt:- | awk -F'[(,:)]' 'NR > 1 { if ($4 > 0) { if (!on) n++; on = 1 } else on = 0 } END { print n + 0 }')
[ "$bands" = 1 ] || fail "the area without para shows $bands lines, not one"
xdotool key End
input_sync 6 || fail "End in the long area was not handled"
screen_shot "$dir/end.png"
convert "$dir/long.png" -crop "60x16+$((x + 142))+$((y + 12))" +repage "$dir/start-before.png"
convert "$dir/end.png" -crop "60x16+$((x + 142))+$((y + 12))" +repage "$dir/start-after.png"
[ "$(compare -metric AE "$dir/start-before.png" "$dir/start-after.png" null: 2>&1)" -gt 20 ] ||
    fail "End did not scroll the area without para sideways"

xdotool key Right Down
input_sync 7 || fail "the arrow keys on the calendar were not handled"
xdotool key ctrl+End
xdotool type Z
input_sync 8 || fail "typing after the appended lines was not handled"

# The shortcut texts of the menu start at one column: in each item's band
# of rows holding ink, the last stretch of ink columns after a gap of more
# than 15 pixels starts at the same x.
menus=$(screen_wait_window menus) || fail "no menus window"
before=$(screen_windows)
xdotool mousemove --window "$menus" 20 10 click 1
popup=$(screen_wait_popup "$before") || fail "the Edit menu did not open"
screen_shot "$dir/menu.png" "$popup"
columns=$(convert "$dir/menu.png" -colorspace Gray -threshold 70% -negate -depth 8 txt:- | awk -F'[(,:)]' '
    NR > 1 && $4 > 0 { ink[$2 "," $1] = 1; if ($1 > maxx) maxx = $1; if ($2 > maxy) maxy = $2 }
    END {
        for (row = 0; row <= maxy + 1; row++) {
            any = 0
            for (col = 0; col <= maxx; col++) if ((row "," col) in ink) { any = 1; used[col] = 1 }
            if (any) { band = 1; continue }
            if (!band) continue
            last = -100; start = -1
            for (col = 0; col <= maxx; col++) if (col in used) { if (col - last > 15) start = col; last = col }
            print start
            delete used; band = 0
        }
    }')
xdotool key Escape
screen_wait_gone "$popup" || fail "Escape did not close the menu"
input_app_finish || fail "the program failed"

out="$dir/out"
grep -qx 'shown \[none none none none\]' "$out" || fail "a shown text list does not read none"
grep -qx 'refilled none' "$out" && grep -qx 'cleared none' "$out" && grep -qx 'appended none' "$out" ||
    fail "a refilled, cleared or appended text list does not read none"
grep -qx 'deleted \["s"\]' "$out" || fail "a guarded delete removed an item"
grep -qxF 'tab "x^-y" true []' "$out" || fail "Control+Tab in an area did not type a Tab, keeping the focus"
grep -qx 'day 8-Feb-2026' "$out" || fail "the arrow keys did not move the calendar's day"
grep -qx 'appends true' "$out" || fail "the appended lines are not what the area holds"
if ls /dev/video* > /dev/null 2>&1; then :; else
    grep -qx 'camera none' "$out" || fail "to image! of a camera without a device is not none"
fi
grep -qxF 'fills []' "$out" || fail "filling the text lists sent events: $(grep '^fills' "$out")"
grep -qxF 'log [unfocus cal cal]' "$out" || fail "the calendar's keys sent no change: $(grep '^log' "$out")"
[ "$(echo "$columns" | wc -l)" = 3 ] && [ "$(echo "$columns" | sort -u | wc -l)" = 1 ] ||
    fail "the menu's shortcut texts do not share a column (starts: $(echo $columns))"
[ ! -s "$dir/err" ] || fail "the program wrote on stderr: $(head -5 "$dir/err")"
echo "ok"
