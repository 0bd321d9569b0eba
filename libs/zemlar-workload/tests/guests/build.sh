#!/usr/bin/env bash
# Rebuilds the committed workload guests from their sources. Needs clang for
# wasm32-wasi, wabt and jco in the tools folder (scripts/setup installs all three).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../../../.." && pwd)"
tools="${TOOLS:-$root/tools}"
reference="${WASI_REFERENCE:-$root/wit/wasi-0.2.12}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
# The C guests carry their own allocator and need no libc.
for c in kv_echo; do
  clang --target=wasm32-wasi -Os -mbulk-memory -nostdlib -Wl,--no-entry -Wl,--strip-all \
    -o "$tmp/$c.core.wasm" "$here/$c.c"
done
for w in kv_u32 session_drop clock_spin; do
  wat2wasm "$here/$w.wat" -o "$tmp/$w.core.wasm"
done
node "$here/build.mjs" "$tools" "$reference" "$root/wit/obrix-net.wit" "$tmp"
cp "$tmp"/kv_echo.wasm "$tmp"/kv_u32.wasm "$tmp"/session_drop.wasm "$tmp"/clock_spin.wasm "$here/"
