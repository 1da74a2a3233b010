#!/usr/bin/env bash
# A filter that reads a pipe and writes to a terminal: system/console/size
# follows the terminal when it changes between two lines read.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/tmux.sh"
pane_init || exit 0

printf 'Kel []\nwhile [line: input] [print [line system/console/size]]\n' > "$pane_dir/size.kel"
mkfifo "$pane_dir/in"
pane_start 100x20 "'$kel' '$pane_dir/size.kel' < '$pane_dir/in'"
exec 3> "$pane_dir/in"
echo one >&3
pane_wait '^one 100x20$' || fail "the first line does not show the terminal's size"
pane_resize 60 20 || fail "the pane did not narrow"
echo two >&3
pane_wait '^two 60x20$' || fail "the size did not follow the narrowed terminal"
exec 3>&-
pane_wait_end 0 || fail "the filter did not end at the end of its input"
