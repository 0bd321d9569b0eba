#!/usr/bin/env bash
# Runs the built program's command-line-only flags as a user would and checks
# that they answer exactly and create no file.
set -u
bin="$1"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
failed=0
check() { # name, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL $1: expected [$2] got [$3]"; failed=1; fi
}
export TALLOWIN_HOME="$home" HOME="$home"
check "-V" "tallowin 0.15.0" "$("$bin" -V)"
check "--version status" "0" "$("$bin" --version >/dev/null; echo $?)"
check "--help --version" "tallowin 0.15.0" "$("$bin" --help --version)"
check "--help first line" "tallowin 0.15.0 — power-efficient terminal built for agents" "$("$bin" --help | head -1)"
themes=$("$bin" --themes)
check "--themes line 2" "  · obrix" "$(sed -n 2p <<<"$themes")"
check "--themes drop" "drop your own at: $home/config/tallowin/themes/<name>.toml" "$(sed -n 10p <<<"$themes")"
check "--check-jit" "jit ok" "$("$bin" --check-jit 2>/dev/null)"
check "--check-jit status" "0" "$("$bin" --check-jit >/dev/null 2>&1; echo $?)"
check "no file created" "" "$(ls -A "$home")"
if [ $failed = 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $failed
