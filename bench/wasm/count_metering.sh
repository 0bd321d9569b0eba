#!/bin/sh
# Instructions the metering table's rows run, metered over plain, counted by
# callgrind: the same figure however busy the machine, where times drift.
# Usage: count_metering.sh WASM_BENCH [jobs [label...]]
set -eu
bench=$1
jobs=${2:-4}
[ $# -ge 2 ] && shift 2 || shift 1
command -v valgrind >/dev/null || { echo "count_metering.sh: valgrind is not installed." >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if [ $# -gt 0 ]; then printf '%s\n' "$@"; else "$bench" counted; fi >"$out/labels"
i=0
while IFS= read -r label; do
    i=$((i + 1))
    for mode in plain metered; do
        printf '%s\t%s\t%s\n' "$i" "$mode" "$label"
    done
done <"$out/labels" >"$out/jobs"
export bench out
# One callgrind a line, so the rows run side by side.
tr '\n' '\0' <"$out/jobs" | xargs -0 -P "$jobs" -I{} sh -c '
    line="$1"; i=${line%%	*}; rest=${line#*	}; mode=${rest%%	*}; label=${rest#*	}
    n=$(valgrind --tool=callgrind --collect-atstart=no --toggle-collect="*run_row_once*" \
        --callgrind-out-file=/dev/null "$bench" counted "$label" "$mode" 2>&1 >/dev/null |
        sed -n "s/.*Collected : \([0-9]*\).*/\1/p")
    [ -n "$n" ] || { echo "count_metering.sh: $label ($mode) did not run." >&2; exit 255; }
    echo "$n" >"$out/$i.$mode"' _ {}
printf '%-22s %14s %14s %7s\n' "metered over plain" "plain Ir" "metered Ir" "ratio"
i=0
while IFS= read -r label; do
    i=$((i + 1))
    awk -v l="$label" -v p="$(cat "$out/$i.plain")" -v m="$(cat "$out/$i.metered")" \
        'BEGIN { printf "%-22s %14.0f %14.0f %7.3f\n", l, p, m, m / p }'
done <"$out/labels" | tee "$out/table"
awk '{ s += log($NF); n++ } END { if (n) printf "geometric mean of the %d rows: %.3f\n", n, exp(s / n) }' "$out/table"
