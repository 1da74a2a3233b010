#!/usr/bin/env bash
# A file bound over another name (as a container is given /etc/hosts) cannot
# be replaced by renaming: write and save write it in place, so the bound
# file takes the bytes and the name under the mount keeps its own.
# Needs root for the mount, made in a mount namespace of its own.
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/mount_namespace.sh"
mount_namespace_enter "binding a file" "$@"
dir=$(mktemp -d)
trap 'umount "$dir/bound" 2> /dev/null; rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }

printf 'bound file\n' > "$dir/source"
printf 'under the mount\n' > "$dir/bound"
mount --bind "$dir/source" "$dir/bound" || fail "cannot bind a file"
cat > "$dir/write.kel" <<KEL
Kel []
write %$dir/bound "written^/"
save/all %$dir/bound [saved]
write/append %$dir/bound "appended^/"
KEL
out=$("$kel" "$dir/write.kel" 2>&1) || fail "write.kel failed: $out"
[ "$(cat "$dir/bound")" = "$(printf 'saved\nappended')" ] || fail "the bound file holds: $(cat "$dir/bound")"
umount "$dir/bound" || fail "cannot unbind the file"
[ "$(cat "$dir/source")" = "$(printf 'saved\nappended')" ] || fail "the source holds: $(cat "$dir/source")"
[ "$(cat "$dir/bound")" = "under the mount" ] || fail "the name under the mount holds: $(cat "$dir/bound")"
left=$(find "$dir" -name '*.tmp-*')
[ -z "$left" ] || fail "temporary files left: $left"
exit 0
