#!/usr/bin/env bash
# Tab in the terminal console completes as the graphical console does: a
# word, a file name (in quotes when it holds a space), and with several candidates it lists them after the
# prompt and gives a new prompt holding their common part. A Tab inside
# pasted text is kept as text, not taken for completion.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

mkdir "$pane_dir/sub"
printf 'hello' > "$pane_dir/sub/notes.txt"
printf 'spaced' > "$pane_dir/sub/my notes.txt"
pane_start 200x30 "'$kel' --cli"
pane_wait '^>> *$' || fail "no prompt"
# Pasted lines holding tabs: one answers input, one is a command.
tmux -S "$pane_socket" set-buffer "$(printf 'x: input\nabo\tcd\nprint length? x\nprint mold "a\tb"\n')"
tmux -S "$pane_socket" paste-buffer -t "$pane_session"
pane_keys Enter
pane_wait '^"a^-b"$' || fail "a pasted tab did not stay in the pasted command"
grep -qx '6' "$pane_dir/pane" || fail "a pasted tab did not stay in the line input read"
grep -q 'about' "$pane_dir/pane" && fail "a pasted tab completed a word"
pane_wait_editing || fail "no prompt after the pasted lines"
pane_keys -l 'upperc'
pane_keys Tab
pane_wait '^>> uppercase$' || fail "Tab did not complete a word"
pane_keys -l ' "ab"'
pane_keys Enter
pane_wait '^== "AB"$' || fail "the completed line was not evaluated"
pane_wait_editing || fail "no prompt after the completed line"
pane_keys -l "length? read %$pane_dir/sub/no"
pane_keys Tab
pane_wait "^>> length? read %$pane_dir/sub/notes.txt\$" || fail "Tab did not complete a file name"
pane_keys Enter
pane_wait '^== 5$' || fail "the completed file name was not read"
pane_wait_editing || fail "no prompt after the completed file name"
# A name with a space goes in quotes, so that the line loads back.
pane_keys -l "length? read %$pane_dir/sub/my"
pane_keys Tab
pane_wait "^>> length? read %\"$pane_dir/sub/my notes.txt\"\$" || fail "Tab did not quote a file name with a space"
pane_keys Enter
pane_wait '^== 6$' || fail "the quoted file name was not read"
pane_wait_editing || fail "no prompt after the quoted file name"
pane_keys -l 'prin'
pane_keys Tab
pane_wait '^>> prin print print-to-stdout$' || fail "the candidates were not listed after the prompt"
pane_wait '^>> prin$' || fail "no new prompt with the common part"
pane_keys -l 't 1'
pane_keys Enter
pane_wait '^1$' || fail "the line after a listing was not evaluated"
exit 0
