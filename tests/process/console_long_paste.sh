#!/usr/bin/env bash
# A long line pasted into the terminal console at its prompt is read in time
# that grows with its length: the keys that come before the terminal answers
# where its cursor is (here a terminal that never answers) are taken one by
# one from where the last was taken, and the line is drawn when no key waits.
kel="$1"
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/time.sh"
command -v python3 > /dev/null || test_skip "python3 is not installed"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

timeout "$(test_deadline 60)" python3 - "$kel" "$dir" <<'PY' || { echo "the pasted line was not read in time"; exit 1; }
import os, pty, select, sys
kel, home = sys.argv[1], sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.environ.update(HOME=home, XDG_CONFIG_HOME=home + "/config", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    os.environ.pop("DISPLAY", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    os.execv(kel, [kel, "--cli"])

def read_until(text):
    seen = b""
    while text not in seen:
        select.select([fd], [], [])
        seen += os.read(fd, 65536)
    return seen

read_until(b">> ")
line = b'length? "' + b"x" * 200000 + b'"\r'
for at in range(0, len(line), 4096):
    os.write(fd, line[at:at + 4096])
    # What the console writes meanwhile is read, so that it never blocks.
    while select.select([fd], [], [], 0)[0]:
        os.read(fd, 65536)
read_until(b"== 200000")
os.write(fd, b"\x04")
PY
exit 0
