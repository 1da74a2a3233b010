#!/usr/bin/env bash
# Ctrl+C in the terminal console stops a reaction that runs for ever, and the
# reactions of later changes still run: the halt does not leave the stopped
# reaction waiting in the queue, where every later change would only queue
# its own after it. Halting the body of no-react leaves the reactions on,
# and halting that of do-no-sync the automatic synchronisation.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

pane_start 100x30 "'$kel' --cli"
pane_wait '^>> *$' || fail "no prompt"
pane_keys -l 'r: reactor [a: 0 b: 0]'
pane_keys Enter
pane_keys -l 'react/later [if r/a = 1 [print "looping" forever [r/a]] r/b: r/a * 10]'
pane_keys Enter
pane_keys -l 'r/a: 1'
pane_keys Enter
pane_wait '^looping$' || fail "the reaction did not start"
pane_keys C-c
pane_wait '(halted)$' || fail "Ctrl+C did not halt the reaction"
pane_wait_editing || fail "no prompt after the halt"
pane_keys -l 'r/a: 2 print ["b is" r/b]'
pane_keys Enter
pane_wait '^b is 20$' || fail "the reaction did not run after the halt"
pane_keys -l 'no-react [print "quiet" forever [r/a]]'
pane_keys Enter
pane_wait '^quiet$' || fail "the body of no-react did not start"
pane_keys C-c
pane_wait '(halted)$' 2 || fail "Ctrl+C did not halt the body of no-react"
pane_wait_editing || fail "no prompt after the halted no-react"
pane_keys -l 'r/a: 3 print ["b is" r/b]'
pane_keys Enter
pane_wait '^b is 30$' || fail "the reactions stayed off after the halted no-react"
pane_keys -l 'do-no-sync [print "unsynced" forever [r/a]]'
pane_keys Enter
pane_wait '^unsynced$' || fail "the body of do-no-sync did not start"
pane_keys C-c
pane_wait '(halted)$' 3 || fail "Ctrl+C did not halt the body of do-no-sync"
pane_wait_editing || fail "no prompt after the halted do-no-sync"
pane_keys -l 'print ["auto-sync" system/view/auto-sync?]'
pane_keys Enter
pane_wait '^auto-sync true$' || fail "auto-sync? stayed off after the halted do-no-sync"
pane_keys C-d
pane_wait_end 0 || fail "Ctrl+D did not end the console with status 0"
exit 0
