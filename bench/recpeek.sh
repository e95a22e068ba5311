#!/usr/bin/env bash
# recpeek against dd conv=ascii cbs=136 on the same file of SIZE_MIB MiB
# (default 256), both writing to /dev/null. Best of RUNS runs each.
#   bash bench/recpeek.sh [SIZE_MIB] [RUNS]
source "$(dirname "$0")/../scripts/lib.sh"
size_mib=${1:-256}
runs=${2:-3}
make_work_dir

cmake --build "$build" --target recpeek >/dev/null
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/records.dat"
cat "$work/records.dat" > /dev/null   # both start from a warm page cache

best() { # prints the best elapsed seconds of a command over $runs runs
  local best_time=
  for _ in $(seq "$runs"); do
    local t
    /usr/bin/time -o "$work/time" -f %e "$@" > /dev/null 2>&1
    t=$(tail -n 1 "$work/time")
    if [ -z "$best_time" ] || awk -v a="$t" -v b="$best_time" 'BEGIN{exit !(a<b)}'; then best_time=$t; fi
  done
  echo "$best_time"
}

r=$(best "$build/recpeek/recpeek" "$work/records.dat" 0)
d=$(best dd if="$work/records.dat" of=/dev/null conv=ascii cbs=136)
dbig=$(best dd if="$work/records.dat" of=/dev/null conv=ascii cbs=136 bs=1M)
echo "file: $size_mib MiB, best of $runs runs"
echo "  recpeek                          ${r}s"
echo "  dd conv=ascii cbs=136            ${d}s   (dd / recpeek = $(awk -v a="$d" -v b="$r" 'BEGIN{printf "%.1f", a/b}'))"
echo "  dd conv=ascii cbs=136 bs=1M      ${dbig}s   (dd / recpeek = $(awk -v a="$dbig" -v b="$r" 'BEGIN{printf "%.1f", a/b}'))"
