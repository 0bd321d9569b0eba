#!/bin/sh
# line_diff of 400 lines against 400 (every third changed) beside GNU diff on
# the same two files, both timed here. Aim: line_diff within twice diff's time.
# Usage: line_diff_vs_diff.sh <path of activity_bench>
set -eu
bench=${1:?give the path of activity_bench}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
awk 'BEGIN { for (i = 1; i <= 400; i++) print "line " i }' >"$dir/old"
awk 'BEGIN { for (i = 1; i <= 400; i++) print (i % 3 == 0 ? "changed " : "line ") i }' >"$dir/new"
runs=200
start=$(date +%s%N)
i=0
while [ $i -lt $runs ]; do
  diff "$dir/old" "$dir/new" >/dev/null || true
  i=$((i + 1))
done
end=$(date +%s%N)
diff_us=$(( (end - start) / runs / 1000 ))
ours_us=$(LINE_DIFF_OLD="$dir/old" LINE_DIFF_NEW="$dir/new" "$bench" --benchmark_filter=BM_LineDiff400 \
  2>/dev/null | awk '$1 == "BM_LineDiff400" { printf "%d", ($3 == "ms" ? $2 * 1000 : $2) }')
echo "GNU diff: ${diff_us} µs a run (process start included); line_diff: ${ours_us} µs"
awk -v a="$ours_us" -v b="$diff_us" 'BEGIN { if (b > 0) printf "ratio: line_diff / diff = %.2fx (aim: at most 2x)\n", a / b }'
