#!/usr/bin/env bash
# write and save keep what a name points to: another hard link sees the new
# content, a symbolic link is written through (its missing target created,
# a chain of links followed to a file replaced whole),
# a replaced file keeps its mode and group, a file of another user keeps its
# owner and stays writable in a shared folder, a file in a group its writer
# is not a member of keeps that group, a set-id program keeps its mode, and
# no temporary file is left.
# The other-user cases need root to run a second user (uid 65534); without
# it they are skipped (status 77) once the others have passed.
kel="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }
chmod 0755 "$dir"

printf old > "$dir/a"
ln "$dir/a" "$dir/b"
printf old > "$dir/target"
ln -s target "$dir/live"
mkdir "$dir/sub"
ln -s sub/new.txt "$dir/dangling"
printf old > "$dir/private"
chmod 0640 "$dir/private"
other_group=$(id -g)
[ "$(id -u)" = 0 ] && other_group=65534 && chgrp "$other_group" "$dir/private"
inode_a=$(stat -c %i "$dir/a")

cat > "$dir/links.kel" <<KEL
Kel []
write %$dir/b "via the other link"
write %$dir/live "through the link"
save %$dir/dangling [1 2]
write %$dir/private "mode kept"
KEL
out=$("$kel" "$dir/links.kel" 2>&1) || fail "links.kel failed: $out"

[ "$(cat "$dir/a")" = "via the other link" ] || fail "the other hard link kept: $(cat "$dir/a")"
[ "$(stat -c %i,%h "$dir/a")" = "$inode_a,2" ] || fail "the hard links were parted"
[ -L "$dir/live" ] || fail "the live link became a plain file"
[ "$(cat "$dir/target")" = "through the link" ] || fail "the link's target holds: $(cat "$dir/target")"
[ -L "$dir/dangling" ] || fail "the dangling link became a plain file"
[ "$(cat "$dir/sub/new.txt")" = "1 2" ] || fail "the dangling link's target was not created"
[ "$(stat -c %a:%g "$dir/private")" = "640:$other_group" ] ||
    fail "mode and group not kept: $(stat -c %a:%g "$dir/private")"
[ "$(cat "$dir/private")" = "mode kept" ] || fail "the private file holds: $(cat "$dir/private")"
left=$(find "$dir" -name '*.tmp-*')
[ -z "$left" ] || fail "temporary files left: $left"

# A chain of relative links is followed to the file at its end, which is
# replaced whole, as a file named directly is: while a large write runs, the
# file holds its old bytes or all the new ones, never a part of them.
if command -v python3 > /dev/null; then
    mkdir -p "$dir/chain/in"
    printf old > "$dir/chain/target"
    chmod 0640 "$dir/chain/target"
    ln -s ../target "$dir/chain/in/link"
    ln -s in/link "$dir/chain/first"
    python3 - "$kel" "$dir/chain" <<'PY' || fail "a write through links was seen part-way"
import os, subprocess, sys
kel, d = sys.argv[1:]
size = 64 << 20
open(d + "/big.kel", "w").write('Kel []\nwrite %%%s/first append/dup copy "" "n" %d\n' % (d, size))
run = subprocess.Popen([kel, d + "/big.kel"])
seen = set()
while run.poll() is None:
    try:
        seen.add(os.stat(d + "/target").st_size)
    except FileNotFoundError:
        seen.add(-1)
seen.add(os.stat(d + "/target").st_size)
if run.returncode != 0 or not seen <= {3, size}:
    print("status", run.returncode, "sizes seen", sorted(seen)[:5])
    sys.exit(1)
PY
    [ -L "$dir/chain/first" ] && [ -L "$dir/chain/in/link" ] || fail "a link of the chain was replaced"
    [ "$(stat -c %a "$dir/chain/target")" = 640 ] || fail "the chain's target lost its mode: $(stat -c %a "$dir/chain/target")"
    left=$(find "$dir" -name '*.tmp-*')
    [ -z "$left" ] || fail "temporary files left: $left"
fi

# ---- another user ----
[ "$(id -u)" = 0 ] && command -v setpriv > /dev/null ||
    { echo "skipped: writing as a second user needs root and setpriv"; exit 77; }
as_other() { setpriv --reuid 65534 --regid 65534 --clear-groups "$@"; }
as_other true 2> /dev/null || { echo "skipped: setpriv cannot run as uid 65534"; exit 77; }

# A shared folder (sticky, world-writable) holding root's world-writable
# file, and a closed folder where the other user may add nothing.
mkdir -m 1777 "$dir/shared"
printf old > "$dir/shared/theirs"
chmod 0666 "$dir/shared/theirs"
mkdir -m 0755 "$dir/closed"
printf old > "$dir/closed/open"
chmod 0666 "$dir/closed/open"
printf old > "$dir/closed/own"
chown 65534:65534 "$dir/closed/own"
# The other user's file in a group that user is not a member of: a new file
# could not be given that group.
printf old > "$dir/shared/grouped"
chown 65534:0 "$dir/shared/grouped"
chmod 0640 "$dir/shared/grouped"
inode_grouped=$(stat -c %i "$dir/shared/grouped")
# A file of the other user, written by root.
printf old > "$dir/shared/users"
chown 65534:65534 "$dir/shared/users"
inode_users=$(stat -c %i "$dir/shared/users")

# The other user's own program, set-user-id and set-group-id: writing it
# keeps both bits, which the system clears when a file is written to.
mkdir -m 0755 "$dir/own"
chown 65534:65534 "$dir/own"
printf old > "$dir/own/program"
chown 65534:65534 "$dir/own/program"
chmod 6755 "$dir/own/program"

cat > "$dir/other.kel" <<KEL
Kel []
write %$dir/shared/theirs "written by another user"
write %$dir/closed/open "in a closed folder"
write %$dir/closed/own "the writer's own file in a closed folder"
write %$dir/shared/mine "new"
write %$dir/shared/grouped "group kept"
write %$dir/own/program "#!/bin/sh"
KEL
chmod 0644 "$dir/other.kel"
out=$(as_other "$kel" "$dir/other.kel" 2>&1) || fail "other.kel failed as uid 65534: $out"
[ "$(cat "$dir/shared/theirs")" = "written by another user" ] || fail "root's file holds: $(cat "$dir/shared/theirs")"
[ "$(stat -c %u:%a "$dir/shared/theirs")" = "0:666" ] || fail "root's file changed owner or mode"
[ "$(cat "$dir/closed/open")" = "in a closed folder" ] || fail "the closed folder's file holds: $(cat "$dir/closed/open")"
[ "$(cat "$dir/closed/own")" = "the writer's own file in a closed folder" ] ||
    fail "the writer's own file in the closed folder holds: $(cat "$dir/closed/own")"
[ "$(stat -c %u "$dir/shared/mine")" = 65534 ] || fail "a new file is not the writer's"
[ "$(stat -c %u:%g:%a:%i "$dir/shared/grouped")" = "65534:0:640:$inode_grouped" ] ||
    fail "the grouped file changed: $(stat -c %u:%g:%a:%i "$dir/shared/grouped")"
[ "$(cat "$dir/shared/grouped")" = "group kept" ] || fail "the grouped file holds: $(cat "$dir/shared/grouped")"
[ "$(stat -c %a "$dir/own/program")" = 6755 ] || fail "the set-id program lost its mode: $(stat -c %a "$dir/own/program")"
[ "$(cat "$dir/own/program")" = "#!/bin/sh" ] || fail "the set-id program holds: $(cat "$dir/own/program")"

echo "Kel [] write %$dir/shared/users {by root}" > "$dir/root.kel"
out=$("$kel" "$dir/root.kel" 2>&1) || fail "root's write failed: $out"
[ "$(stat -c %u:%i "$dir/shared/users")" = "65534:$inode_users" ] || fail "the other user's file changed owner or was replaced"
[ "$(cat "$dir/shared/users")" = "by root" ] || fail "the other user's file holds: $(cat "$dir/shared/users")"
left=$(find "$dir" -name '*.tmp-*')
[ -z "$left" ] || fail "temporary files left: $left"
exit 0
