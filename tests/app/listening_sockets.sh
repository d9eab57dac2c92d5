#!/usr/bin/env bash
# listening_sockets.sh PID ROOT: one line per socket that the process PID,
# its descendants or the browser of the data root ROOT listen on:
# "tcp ADDRESS", "udp ADDRESS" or "unix PATH". Fails when it cannot read
# a process's descriptors.
set -euo pipefail
pid=$1 root=$2
pids=$(ps -e -o pid=,ppid= | awk -v top="$pid" '
  { parent[$1] = $2 } END {
    keep[top] = 1; changed = 1
    while (changed) { changed = 0; for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; changed = 1 } }
    for (p in keep) print p }')
pids="$pids $(pgrep -f -- "--user-data-dir=$root/wv2" || true)"
# The program is not dumpable: its descriptors are closed to the same
# user's unprivileged processes (root reads them). A process that cannot be
# read is an error, never an empty list; one that ended meanwhile is not.
fds() {
  local out
  if out=$(ls -l "/proc/$1/fd" 2>&1); then
    sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' <<<"$out"
  elif [ -e "/proc/$1" ]; then
    echo "cannot read the descriptors of process $1: $out" >&2
    return 1
  fi
}
inodes=$(for p in $pids; do fds "$p" || exit 1; done | sort -u) || exit 1
has() { grep -qx "$1" <<<"$inodes"; }
for f in /proc/net/tcp /proc/net/tcp6; do
  awk 'NR > 1 && $4 == "0A" { print $10, $2 }' "$f" | while read -r inode addr; do
    if has "$inode"; then echo "tcp $addr"; fi
  done
done
for f in /proc/net/udp /proc/net/udp6; do
  awk 'NR > 1 { print $10, $2 }' "$f" | while read -r inode addr; do
    if has "$inode"; then echo "udp $addr"; fi
  done
done
awk 'NR > 1 && $6 == "01" && $4 == "00010000" { print $7, $8 }' /proc/net/unix | while read -r inode path; do
  if has "$inode"; then echo "unix ${path:-(unnamed)}"; fi
done
