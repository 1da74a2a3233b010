#!/usr/bin/env bash
# A write that overwrites part of a file and meets a full disk part-way
# leaves the file's old bytes: write/seek, and a whole write done in place (a
# file with another hard link). The file holds 8 KiB of data and then a hole
# that the new bytes run into. On tmpfs the room for the hole is reserved
# before anything is written; ext2 cannot reserve room, so the write fails
# after its first 8 KiB and the bytes it overwrote are put back.
# Needs root for the mounts, made in a mount namespace of its own.
kel="$1"
. "$(cd "$(dirname "$0")" && pwd)/../support/mount_namespace.sh"
mount_namespace_enter "mounting a small file system" "$@"
dir=$(mktemp -d)
trap 'umount "$dir/m" 2> /dev/null; rm -rf "$dir"' EXIT
fail() { echo "$1"; exit 1; }
mkdir "$dir/m"

for fs in tmpfs ext2; do
  if [ "$fs" = tmpfs ]; then
    mount -t tmpfs -o size=256k tmpfs "$dir/m" || fail "cannot mount tmpfs"
  else
    truncate -s 2M "$dir/img" && mkfs.ext2 -q -F "$dir/img" > /dev/null 2>&1 || fail "cannot make ext2"
    if ! mount -o loop "$dir/img" "$dir/m" 2> /dev/null; then
      echo "skipped: no loop device for the ext2 case"
      exit 77
    fi
  fi
  for how in seek whole; do
    f="$dir/m/data"
    head -c 8192 /dev/zero | tr '\0' O > "$f"
    truncate -s 1M "$f"
    [ "$how" = whole ] && ln "$f" "$dir/m/other-name"
    # Every free block taken: the hole cannot be filled.
    head -c 8M /dev/zero > "$dir/m/filler" 2> /dev/null
    if [ "$how" = seek ]; then write="write/seek %$f big 0"; else write="write %$f big"; fi
    cat > "$dir/write.kel" <<KEL
Kel []
big: append/dup copy "" "N" 100000
err: try [$write]
print mold either error? err [reduce [err/id last err/arg1]] ['no-error]
KEL
    out=$("$kel" "$dir/write.kel" 2>&1)
    [ "$out" = '[cannot-open "No space left on device"]' ] || fail "$fs $how: $out"
    [ "$(head -c 8192 "$f" | tr -d O | wc -c)" = 0 ] && [ "$(stat -c %s "$f")" = 1048576 ] ||
      fail "$fs $how: the old bytes were changed: $(head -c 16 "$f"), size $(stat -c %s "$f")"
    if [ "$how" = whole ]; then
      [ "$(stat -c %i "$f")" = "$(stat -c %i "$dir/m/other-name")" ] || fail "$fs whole: the link was cut"
    fi
    rm -f "$f" "$dir/m/other-name" "$dir/m/filler"
  done
  umount "$dir/m" || fail "cannot unmount $fs"
done
exit 0
