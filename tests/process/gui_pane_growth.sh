#!/usr/bin/env bash
# Filling a shown window's pane one face at a time, and emptying it again,
# takes time in proportion to the faces: appending 8n faces takes about 8
# times as long as appending n (each append put every widget of the pane
# back into the window, in turn, so 1,000 faces took two minutes), and so
# does removing them from the tail.
# torture: once (it times the toolkit's work; the pane handling it runs is
# tortured by tests/gui/faces.kel and screen_pane_changes.sh)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen_faces.sh"
screen_test_start 640x480 || exit 0

cat > growth.kel <<'KEL'
Kel []
; Seconds to append n faces to the window's pane one at a time and remove
; them again from its tail, or none when that ran past the limit (seconds).
fill: func [win n limit /local t0 s] [
    t0: now/precise
    repeat i n [
        append win/pane make-face/offset/size 'base as-pair i // 300 i // 200 10x10
        if limit < s: to float! difference now/precise t0 [clear win/pane return none]
    ]
    until [
        remove back tail win/pane
        if limit < s: to float! difference now/precise t0 [clear win/pane return none]
        empty? win/pane
    ]
    to float! difference now/precise t0
]
win: layout [title "Growth" size 400x300]
view/no-wait/options win [offset: 0x0]
n: 300
; The load of a busy machine comes and goes: a run of 8n that meets more of
; it than the runs of n measures a linear pane as slow. So the sizes take
; turns, round after round, and the best times of each are compared after
; every round until they show linear growth or five rounds are done; a pane
; that grows with the square of its faces is slow in every round. A run of
; 8n stops past 64 times the best time for n (more on a loaded machine) and
; counts as slow, so a slow pane fails rather than hangs.
factor: any [attempt [to integer! get-env "KEL_TEST_TIME_FACTOR"] 1]
fill win n 60  ; the first fill of a window costs more: it is not counted
small: large: none
rounds: 0
until [
    rounds: rounds + 1
    ; a time for n of at least a tenth of a second
    t: max 0.1 fill win n 60
    small: either small [min small t] [t]
    if t: fill win 8 * n 64 * factor * small [large: either large [min large t] [t]]
    print ["round" rounds "small" small "large" large]
    ; Linear work grows about 8 times; the toolkit's own lists of a
    ; window's children add a little for each face there, so up to 48
    ; times passes: work that grows with the square of the faces grows 64
    ; times.
    any [all [large large < (48 * small)] rounds = 5]
]
print either all [large large < (48 * small)] ["linear"] ["slow"]
unview
KEL

screen_kel_start "$kel" growth.kel
screen_kel_end || fail "the script failed"
grep -qx linear out || fail "filling or emptying a shown pane does not grow linearly: $(grep small out | tail -1)"
echo ok
