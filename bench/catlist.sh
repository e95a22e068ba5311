#!/usr/bin/env bash
# Lists a day index file of RECORDS records (default one million) with catlist
# into /dev/null and reports CPU time and peak memory over RUNS runs.
#   bash bench/catlist.sh [RECORDS] [RUNS]
source "$(dirname "$0")/../scripts/lib.sh"
records=${1:-1000000}
runs=${2:-3}
make_work_dir

cmake --build "$build" --target catlist mkbigindex flushbaseline >/dev/null
"$build/bench/mkbigindex" "$work/01.idx" "$records"
echo "catlist on $records records ($(stat -c %s "$work/01.idx") bytes), $runs runs:"
for i in $(seq "$runs"); do
  /usr/bin/time -f "  user %Us  system %Ss  elapsed %es  peak %MkB" \
    "$build/catlist/catlist" "$work/01.idx" > /dev/null
done
echo "baseline: $records flushed lines of 104 bytes, nothing else:"
/usr/bin/time -f "  user %Us  system %Ss  elapsed %es" "$build/bench/flushbaseline" "$records" > /dev/null
