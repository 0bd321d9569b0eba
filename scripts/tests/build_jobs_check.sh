#!/usr/bin/env bash
# Runs scripts/build-jobs on machines laid out in a temporary folder: which
# control group limit it takes, and the job count that follows.
set -u
script="$(cd "$(dirname "$0")/.." && pwd)/build-jobs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
passed=0
gib=1073741824

# A machine of 16 GiB, 12 free, whose /proc/self/cgroup holds the given lines.
machine() { # name, cgroup lines
  local top="$work/$1"
  mkdir -p "$top/proc/self" "$top/sys/fs/cgroup"
  printf 'MemTotal:       16777216 kB\nMemAvailable:   12582912 kB\n' >"$top/proc/meminfo"
  printf '%s\n' "$2" >"$top/proc/self/cgroup"
}
# A level of the hierarchy: its memory.max ("max" or bytes) and what it uses.
group() { # machine, folder under sys/fs/cgroup, max, current
  local dir="$work/$1/sys/fs/cgroup/$2"
  mkdir -p "$dir"
  echo "$3" >"$dir/memory.max"
  echo "$4" >"$dir/memory.current"
}
check() { # machine, expected total MiB, expected jobs
  local total jobs
  total=$(TALLOWIN_BUILD_JOBS_ROOT="$work/$1" "$script" --total-mib 2>&1)
  jobs=$(TALLOWIN_BUILD_JOBS_ROOT="$work/$1" "$script" 2>&1)
  if [ "$total" != "$2" ] || [ "$jobs" != "$3" ]; then
    echo "FAIL $1: expected $2 MiB and $3 job(s), got [$total] and [$jobs]"
    failed=$((failed + 1))
  else
    passed=$((passed + 1))
  fi
}

# A slice's limit holds for the group in it that sets none of its own.
machine slice "0::/build.slice/ci.scope"
group slice build.slice $((4 * gib)) $((3 * gib))
group slice build.slice/ci.scope max $gib
check slice 4096 1

# The grandparent's is the smallest; the group's own room is the least.
machine nested "0::/a/b/c"
group nested a $((3 * gib)) $gib
group nested a/b $((8 * gib)) $gib
group nested a/b/c $((6 * gib)) $((5 * gib))
check nested 3072 1

# No level limits: the machine's memory, a job per 1.5 GiB free up to a job a core.
machine unlimited "0::/user.slice/session.scope"
group unlimited user.slice max $gib
group unlimited user.slice/session.scope max $gib
check unlimited 16384 "$(( $(nproc) < 8 ? $(nproc) : 8 ))"

# The older memory controller alone, and beside an empty unified hierarchy.
for name in older hybrid; do
  lines="4:memory:/runner"
  [ $name = hybrid ] && lines=$'4:memory:/runner\n0::/'
  machine $name "$lines"
  mkdir -p "$work/$name/sys/fs/cgroup/memory/runner" "$work/$name/sys/fs/cgroup/unified"
  echo $((2 * gib)) >"$work/$name/sys/fs/cgroup/memory/runner/memory.limit_in_bytes"
  echo $((gib / 2)) >"$work/$name/sys/fs/cgroup/memory/runner/memory.usage_in_bytes"
  check $name 2048 1
done

echo "$passed passed, $failed failed"
[ $failed = 0 ]
