#!/usr/bin/env bash
# listening_sockets.sh PID ROOT: one line per socket that the process PID,
# its descendants or the browser of the data root ROOT listen on:
# "tcp ADDRESS", "udp ADDRESS" or "unix PATH".
set -euo pipefail
pid=$1 root=$2
pids=$(ps -e -o pid=,ppid= | awk -v top="$pid" '
  { parent[$1] = $2 } END {
    keep[top] = 1; changed = 1
    while (changed) { changed = 0; for (p in parent) if (!(p in keep) && (parent[p] in keep)) { keep[p] = 1; changed = 1 } }
    for (p in keep) print p }')
pids="$pids $(pgrep -f -- "--user-data-dir=$root/wv2" || true)"
inodes=$(for p in $pids; do ls -l "/proc/$p/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p'; done | sort -u)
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
