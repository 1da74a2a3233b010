#!/usr/bin/env bash
# Filling a shown window's pane one face at a time, and emptying it again,
# takes time in proportion to the faces: appending 8n faces takes about 8
# times as long as appending n (each append put every widget of the pane
# back into the window, in turn, so 1,000 faces took two minutes), and so
# does removing them from the tail. The script stops a phase that runs past
# 64 times the time for n, so a slow pane fails here rather than hangs.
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
; The better of two runs at each size (the second at 8n only when the first
; ended), a time for n of at least a tenth of a second.
small: max 0.1 min fill win n 60 fill win n 60
limit: 64 * small
if large: fill win 8 * n limit [large: min large any [fill win 8 * n limit large]]
print ["small" small "large" large]
; Linear work grows about 8 times; the toolkit's own lists of a window's
; children add a little for each face there, so up to 48 times passes:
; work that grows with the square of the faces grows 64 times, and a load
; that comes and goes while the larger run goes on must not fail a pane
; that is linear.
print either all [large large < (48 * small)] ["linear"] ["slow"]
unview
KEL

screen_kel_start "$kel" growth.kel
screen_kel_end || fail "the script failed"
grep -qx linear out || fail "filling or emptying a shown pane does not grow linearly: $(grep small out)"
echo ok
