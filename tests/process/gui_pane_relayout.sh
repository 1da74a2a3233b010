#!/usr/bin/env bash
# Laying out a shown window's pane again, as a resize of the window does,
# takes time in proportion to the faces: for 8n faces about 8 times the time
# for n (each face's place was looked up through the toolkit's list of all
# the container's children, so ten resizes of a window of 8,000 faces took
# 1.8 s where 1,000 faces took 0.07 s). The larger run stops once it passes
# 64 times the time for n, so a slow layout fails here rather than hangs.
# torture: once (it times the toolkit's work; the faces it shows are
# tortured by tests/gui/faces.kel and screen_pane_changes.sh)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen_faces.sh"
screen_test_start 1000x800 || exit 0

cat > relayout.kel <<'KEL'
Kel []
; Seconds for ten resizes of a shown window of n faces, each followed by the
; events that lay the window out again, or none when that ran past the limit.
relayout: func [n limit /local win t0 s] [
    win: layout [title "Relayout" size 400x300]
    repeat i n [append win/pane make-face/offset/size 'base as-pair i // 300 i // 200 10x10]
    view/no-wait/options win [offset: 0x0]
    loop 20 [do-events/no-wait]
    t0: now/precise
    repeat i 10 [
        win/size: as-pair 400 + i 300
        loop 3 [do-events/no-wait]
        if limit < s: to float! difference now/precise t0 [unview/only win return none]
    ]
    unview/only win
    s
]
n: 1000
; Linear work grows about 8 times; work that grows with the square of the
; faces grows 64 times. Up to 16 times passes. The load of a busy machine
; comes and goes, and a run of 8n that meets more of it than the runs of n
; measures a linear layout as slow: so the sizes take turns, round after
; round, and the best times of each are compared after every round until
; they pass or five rounds are done; a quadratic layout fails every round.
; A run of 8n stops past 64 times the best time for n (more on a loaded
; machine) and counts as slow.
factor: any [attempt [to integer! get-env "KEL_TEST_TIME_FACTOR"] 1]
verdict: "slow"
small: large: none
repeat i 5 [
    ; a time for n of at least a twentieth of a second
    small: min any [small 1e9] max 0.05 relayout n 60
    if t: relayout 8 * n 64 * factor * small [large: min any [large 1e9] t]
    print ["small" small "large" large]
    if all [large large < (16 * small)] [verdict: "linear" break]
]
print verdict
KEL

screen_kel_start "$kel" relayout.kel
screen_kel_end || fail "the script failed"
grep -qx linear out || fail "laying out a shown pane again does not grow linearly: $(grep small out | tail -1)"
echo ok
