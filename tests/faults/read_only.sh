# shellcheck shell=bash
# A read-only file system under the input and the output, and a directory
# that the (unprivileged) user may not write to.
if [ "$can_mount" = yes ]; then
  ro=$work/ro
  tmpfs "$ro" 1m
  for type in "${types[@]}"; do
    mount -o remount,rw "$ro"
    reset "$ro" "$work/tmp" 5000 "$type"
    mount -o remount,ro "$ro"
    TMPDIR=$work/tmp run "$type" "$ro" env
    check "read-only file system" "$type" "$ro" "$work/tmp" 5000 "Read-only file system"
  done
  mount -o remount,rw "$ro"
else
  skip "read-only file system: needs root and mount -t tmpfs"
fi

if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
  locked=$work/locked open_tmp=$work/open-tmp
  mkdir -p "$locked" "$open_tmp"
  chmod 1777 "$open_tmp"
  for type in "${types[@]}"; do
    reset "$locked" "$open_tmp" 5000 "$type"
    chmod 755 "$locked"
    chmod 644 "$locked"/*
    TMPDIR=$open_tmp run "$type" "$locked" env setpriv --reuid=65534 --regid=65534 --clear-groups
    check "permission denied" "$type" "$locked" "$open_tmp" 5000 "Permission denied"
  done
else
  skip "permission denied: needs root and setpriv to run as an unprivileged user"
fi
