#!/usr/bin/env bash
# Builds another interpreter from sources put in bench/wasm/third_party, for
# the benchmark's comparison columns: wasm3, or WAMR's iwasm with its fast
# interpreter alone (no ahead-of-time or just-in-time tiers).
#   build_other.sh wasm3|wamr <source folder> <binary to write>
set -euo pipefail
name="$1" src="$2" out="$3"
work="$(dirname "$out")/$name-build"
case "$name" in
  wasm3)
    cmake -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$work" -j "$(nproc)" >/dev/null
    cp "$(find "$work" -type f -name wasm3 -perm -u+x | head -n 1)" "$out" ;;
  wamr)
    cmake -S "$src/product-mini/platforms/linux" -B "$work" -DCMAKE_BUILD_TYPE=Release \
      -DWAMR_BUILD_INTERP=1 -DWAMR_BUILD_FAST_INTERP=1 -DWAMR_BUILD_AOT=0 -DWAMR_BUILD_JIT=0 \
      -DWAMR_BUILD_FAST_JIT=0 >/dev/null
    cmake --build "$work" -j "$(nproc)" >/dev/null
    cp "$work/iwasm" "$out" ;;
  *)
    echo "build_other.sh: no recipe for $name" >&2
    exit 2 ;;
esac
