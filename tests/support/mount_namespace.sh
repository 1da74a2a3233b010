# Runs the sourcing test again in a mount namespace of its own, where it may
# mount without touching the machine's mounts; skips it (status 77, with the
# reason given) where this process is not root or has no such namespace.
#
#   . "$here/../support/mount_namespace.sh"
#   mount_namespace_enter "mounting a small file system" "$@"
mount_namespace_enter() {
    local why="$1"
    shift
    [ -n "${KEL_MOUNT_NAMESPACE:-}" ] && return 0
    if [ "$(id -u)" != 0 ] || ! unshare -m true 2> /dev/null; then
        echo "skipped: $why needs root and a mount namespace"
        exit 77
    fi
    KEL_MOUNT_NAMESPACE=1 exec unshare -m bash "$0" "$@"
}
