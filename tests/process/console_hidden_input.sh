#!/usr/bin/env bash
# ask/hide never shows what is typed: on a terminal each character shows as
# "*", and over a pipe nothing read is echoed. A script whose output goes to
# a file asks on the terminal all the same: what is typed shows as the
# terminal echoes it (hidden input not at all), and the file gets the
# prompts and what the script prints, no editing sequences.
# torture: once (it judges what a display shows; the Kel code it runs is
# tortured by the Kel tests and the screen tests left in the torture pass)
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"

out=$(printf 'length? ask/hide "pw: "\nhunter2\n' | "$kel" --cli 2>&1)
grep -q hunter2 <<<"$out" && { echo "piped hidden input was echoed: $out"; exit 1; }
grep -qx '== 7' <<<"$out" || { echo "piped hidden input was not read: $out"; exit 1; }

pane_init || exit 0
pane_start 100x30 "'$kel' --cli"
pane_wait '^>> *$' || fail "no prompt"
pane_keys -l 'n: length? ask/hide "pw: "'
pane_keys Enter
pane_wait '^pw: *$' || fail "no prompt of ask/hide"
pane_keys -l 'hunter2'
pane_wait '^pw: \*\*\*\*\*\*\*$' || fail "the hidden input did not show as stars"
# Tab completes nothing: "ap" would list the words it begins.
pane_keys C-u
pane_keys -l 'ap'
pane_keys Tab
pane_keys -l 'q'
pane_wait '^pw: \*\*\*$' || fail "typing after Tab does not show as stars"
grep -q 'append' "$pane_dir/pane" && fail "Tab completed the hidden input"
pane_keys C-l
pane_wait '^pw: \*\*\*$' || fail "Ctrl+L did not show the hidden input as stars"
pane_keys C-u
pane_keys -l 'hunter2'
pane_wait '^pw: \*\*\*\*\*\*\*$' || fail "the hidden input did not show as stars"
pane_keys Enter
pane_wait '^== 7$' || fail "the hidden input was not read"
pane_wait_editing || fail "no prompt after the hidden input"
pane_keys -l 'n'
pane_keys Up Up
pane_wait '^>> n: length' || fail "the line before the hidden input was not recalled"
grep -q hunter2 "$pane_dir/pane" && fail "the hidden input appeared in the pane or the history"

printf 'Kel []\nname: ask "Name? "\npw: ask/hide "pw: "\nprint [name length? pw]\n' > "$pane_dir/ask.kel"
pane_start 100x30 "'$kel' '$pane_dir/ask.kel' > '$pane_dir/ask.out'"
pane_keys -l 'Bop'
pane_keys BSpace
pane_keys -l 'b'
pane_wait '^Bob$' || fail "the name typed was not echoed"
pane_keys Enter
pane_wait_echo_off || fail "the terminal still echoes at ask/hide"
pane_keys -l 'hunter2'
pane_keys Enter
pane_wait_end 0 || fail "the script asking with its output in a file did not end with status 0"
grep -q hunter2 "$pane_dir/pane" && fail "the hidden input was echoed"
[ "$(cat "$pane_dir/ask.out")" = "$(printf 'Name? \npw: \nBob 7')" ] ||
    fail "the output file holds $(od -c "$pane_dir/ask.out")"
exit 0
