#!/usr/bin/env bash
# write and save keep a file's extended attributes: its access list (which
# grants another user what the mode bits alone do not) and the user's own
# attributes come through a replacing write unchanged, and a file the
# writer's attributes cannot be given to keeps them by being written in
# place. A new file takes the access list a folder gives new files, as a
# file the shell makes there does; a program keeps its capability. Needs
# python3 to set and read attributes, and a file system that keeps them;
# otherwise skipped (status 77).
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/time.sh"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }
command -v python3 > /dev/null || test_skip "python3 is missing"

printf old > "$dir/listed"
printf old > "$dir/noted"
# An access list: owner rw, user 65534 r, group r, mask r, others nothing;
# the mode bits follow it (0640).
python3 - "$dir" <<'PY' || test_skip "the file system keeps no extended attributes"
import os, struct, sys
d = sys.argv[1]
none = 0xFFFFFFFF
acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in [
    (0x01, 6, none), (0x02, 4, 65534), (0x04, 4, none), (0x10, 4, none), (0x20, 0, none)])
os.setxattr(d + "/listed", "system.posix_acl_access", acl)
os.setxattr(d + "/noted", "user.origin", b"kept")
os.setxattr(d + "/noted", "user.second", b"")
# A folder whose default access list grants user 65534 read and write.
os.mkdir(d + "/shared")
os.setxattr(d + "/shared", "system.posix_acl_default", struct.pack("<I", 2) + b"".join(
    struct.pack("<HHI", *e) for e in [
        (0x01, 7, none), (0x02, 6, 65534), (0x04, 5, none), (0x10, 7, none), (0x20, 5, none)]))
PY
attributes() {
    python3 - "$1" <<'PY'
import os, sys
p = sys.argv[1]
print(sorted((n, os.getxattr(p, n).hex()) for n in os.listxattr(p)))
PY
}
listed_before=$(attributes "$dir/listed")
noted_before=$(attributes "$dir/noted")
mode_before=$(stat -c %a "$dir/listed")

# A file of the shell's in that folder: a new file takes its access list
# from the folder as this one does.
: > "$dir/shared/by-shell"
# A program given a capability: root's write keeps it, though the system
# takes it away when the file is written to.
capable=no
if command -v setcap > /dev/null && command -v getcap > /dev/null && [ "$(id -u)" = 0 ]; then
    printf old > "$dir/capable" && setcap cap_net_raw+ep "$dir/capable" 2> /dev/null && capable=yes
fi
capability_before=$(getcap "$dir/capable" 2> /dev/null)

cat > "$dir/write.kel" <<KEL
Kel []
write %$dir/listed "new list"
save %$dir/noted [1 2]
write %$dir/shared/by-kel "new"
write %$dir/capable "new"
KEL
out=$("$kel" "$dir/write.kel" 2>&1) || fail "write.kel failed: $out"
[ "$(cat "$dir/listed")" = "new list" ] || fail "the listed file holds: $(cat "$dir/listed")"
[ "$(cat "$dir/noted")" = "1 2" ] || fail "the noted file holds: $(cat "$dir/noted")"
[ "$(attributes "$dir/listed")" = "$listed_before" ] ||
    fail "the access list changed: $listed_before -> $(attributes "$dir/listed")"
[ "$(stat -c %a "$dir/listed")" = "$mode_before" ] || fail "the mode changed: $(stat -c %a "$dir/listed")"
[ "$(attributes "$dir/noted")" = "$noted_before" ] ||
    fail "the attributes changed: $noted_before -> $(attributes "$dir/noted")"
[ "$(attributes "$dir/shared/by-kel"):$(stat -c %a "$dir/shared/by-kel")" = \
  "$(attributes "$dir/shared/by-shell"):$(stat -c %a "$dir/shared/by-shell")" ] ||
    fail "a new file in a folder with a default access list: $(attributes "$dir/shared/by-kel")" \
         "$(stat -c %a "$dir/shared/by-kel"), made by the shell: $(attributes "$dir/shared/by-shell")" \
         "$(stat -c %a "$dir/shared/by-shell")"
if [ "$capable" = yes ]; then
    [ "$(getcap "$dir/capable")" = "$capability_before" ] ||
        fail "the capability changed: $capability_before -> $(getcap "$dir/capable")"
fi
left=$(find "$dir" -name '*.tmp-*')
[ -z "$left" ] || fail "temporary files left: $left"
exit 0
