// The kernels over the vendored libraries (library_kernels.c): their names
// and their native builds at each optimisation level, which the benchmark
// runs beside the same C built for wasm32 at that level.
#pragma once

#define WASM_BENCH_LIBRARY_KERNELS(level)                                                                         \
    int run_lz4_compress_##level(void);                                                                          \
    int run_lz4_decompress_##level(void);                                                                        \
    int run_xxh64_##level(void);                                                                                 \
    int run_xxh3_##level(void);                                                                                  \
    int run_deflate_##level(void);                                                                               \
    int run_inflate_##level(void);                                                                               \
    int run_blake2b_##level(void);                                                                               \
    int run_bzip2_compress_##level(void);                                                                        \
    int run_bzip2_decompress_##level(void);                                                                      \
    int run_lua_##level(void);

extern "C" {
WASM_BENCH_LIBRARY_KERNELS(O1)
WASM_BENCH_LIBRARY_KERNELS(O2)
WASM_BENCH_LIBRARY_KERNELS(Os)
}
#undef WASM_BENCH_LIBRARY_KERNELS

namespace wasm_bench {

using NativeKernel = int (*)();

// One kernel: its export's name and its native build at -O1, -O2 and -Os.
struct LibraryKernel {
    const char* name;
    NativeKernel native[3];
};

inline constexpr const char* kLibraryLevels[3] = {"O1", "O2", "Os"};

#define WASM_BENCH_LIBRARY_KERNEL(name) {"run_" #name, {run_##name##_O1, run_##name##_O2, run_##name##_Os}}
inline constexpr LibraryKernel kLibraryKernels[] = {
    WASM_BENCH_LIBRARY_KERNEL(lz4_compress),   WASM_BENCH_LIBRARY_KERNEL(lz4_decompress),
    WASM_BENCH_LIBRARY_KERNEL(xxh64),          WASM_BENCH_LIBRARY_KERNEL(xxh3),
    WASM_BENCH_LIBRARY_KERNEL(deflate),        WASM_BENCH_LIBRARY_KERNEL(inflate),
    WASM_BENCH_LIBRARY_KERNEL(blake2b),        WASM_BENCH_LIBRARY_KERNEL(bzip2_compress),
    WASM_BENCH_LIBRARY_KERNEL(bzip2_decompress), WASM_BENCH_LIBRARY_KERNEL(lua),
};
#undef WASM_BENCH_LIBRARY_KERNEL

} // namespace wasm_bench
