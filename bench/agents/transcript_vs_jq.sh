#!/bin/sh
# A 200 MB synthetic transcript (prompts, words, tool uses, 40 KB results)
# through the tail, the summary and the item buffer, beside `jq -c .` over
# the same file, both timed here. Aim: the full reader not slower than jq.
# Usage: transcript_vs_jq.sh <path of transcript_bench> [MB]
set -eu
bench=${1:?give the path of transcript_bench}
mb=${2:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bench" --write "$dir/t.jsonl" "$mb"
bytes=$(wc -c <"$dir/t.jsonl")
start=$(date +%s%N)
jq -c . "$dir/t.jsonl" >/dev/null
end=$(date +%s%N)
jq_rate=$(awk -v b="$bytes" -v ns="$((end - start))" 'BEGIN { printf "%.0f", b / 1e6 / (ns / 1e9) }')
out=$("$bench" "$dir/t.jsonl")
echo "$out"
echo "jq -c . ${jq_rate} MB/s"
ours=$(echo "$out" | awk '$1 == "tail+summary+items" { print $2 }')
awk -v a="$ours" -v b="$jq_rate" 'BEGIN { if (b > 0) printf "ratio: reader / jq = %.2fx (aim: at least 1x)\n", a / b }'
