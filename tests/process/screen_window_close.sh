#!/usr/bin/env bash
# Windows closed as a person closes them, with the window manager's close
# button: a window shown by a blocking view closes and view returns; the
# next view then waits for its own window, which is still on the screen
# when view returns only if it was not closed; an on-close actor returning
# continue keeps its window open.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/screen_faces.sh"
screen_test_start 800x600 || exit 0

cat > close.kel <<KEL
Kel []
$SCREEN_KEL_PRELUDE
open?: func [title][
    foreach win system/view/screens/1/pane [if win/text = title [return true]]
    false
]
asked: 0
view [title "First" on-close [signal 'asked asked: asked + 1 either asked = 1 ['continue] [none]] base 50x50]
write %first mold reduce [asked open? "First"]
view [title "Second" base 50x50]
write %second mold open? "Second"
KEL

screen_kel_start "$kel" close.kel
first=$(screen_wait_window First) || fail "the first window did not show"
screen_close_window "$first" || fail "the close message was not sent"
screen_await asked || fail "the first close did not reach on-close"
# Closed at once when continue was not heeded: view returns, with one call.
screen_close_window "$first" || fail "on-close returning continue closed the window"
screen_await first || fail "the first view did not return once its window closed"
[ "$(cat first)" = "[2 false]" ] || fail "after the second close: $(cat first) (on-close calls, window open?)"
second=$(screen_wait_window Second) || fail "the second window did not show"
screen_close_window "$second" || fail "the close message was not sent"
screen_await second || fail "the second view did not return once its window closed"
[ "$(cat second)" = "false" ] || fail "the second view returned with its window still open"
screen_kel_end || fail "the script failed"
