#!/usr/bin/env bash
# Runs scripts/check-includes on copies of real files, each missing one
# include that its unity batch or the precompiled header would have given it.
#   check_includes_check.sh BUILD_DIR
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0

records=src/hub/kilnor_repos/tests/forge_records_test.cpp
ranges=src/plugins/torvane/tests/reads_test.cpp

# A copy of `source` without the line `drop` (a whole line), named `name`.
without() { # source, line to drop, name
  grep -vxF "$2" "$root/$1" >"$work/$3"
  if cmp -s "$root/$1" "$work/$3"; then
    echo "FAIL: $1 has no line '$2' to drop"
    failed=$((failed + 1))
  fi
}

check() { # case, flags of, file, expected exit status
  local out status
  out=$("$root/scripts/check-includes" --build "$build" -j 2 --flags-of "$root/$2" "$3" 2>&1)
  status=$?
  if [ "$status" != "$4" ]; then
    echo "FAIL: $1: exit $status, expected $4"; echo "$out" | tail -5
    failed=$((failed + 1))
  elif [ "$4" = 1 ] && ! grep -qxF "  $3" <<<"$out"; then
    echo "FAIL: $1: the file is not named"; echo "$out" | tail -5
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

without "$records" '#include "hub/kilnor_repos/records_diff.hpp"' no_records_diff_test.cpp
without "$ranges" '#include <algorithm>' no_algorithm_test.cpp
cp "$root/$records" "$work/whole_test.cpp"

check "a records header left out" "$records" "$work/no_records_diff_test.cpp" 1
check "<algorithm> left out, which the precompiled header holds" "$ranges" "$work/no_algorithm_test.cpp" 1
check "the file as it stands" "$records" "$work/whole_test.cpp" 0

# Bad use is said, not taken for a pass.
out=$("$root/scripts/check-includes" --build "$work/nowhere" 2>&1)
if [ $? = 2 ] && grep -q "does not exist" <<<"$out"; then passed=$((passed + 1)); else
  echo "FAIL: a build tree that is not there: $out"; failed=$((failed + 1)); fi

echo "check-includes: $passed passed, $failed failed"
[ "$failed" = 0 ]
