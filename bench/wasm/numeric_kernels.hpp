// The kernels of numeric_kernels.c, each exported as run_<name>: one list for
// the numeric bench, which runs them natively too, and wasm_bench's metering
// rows, which only name them.
#pragma once

#define WASM_BENCH_NUMERIC_KERNELS(X)                                                                            \
    X(gemm_ijk) X(gemm_ikj) X(stencil5) X(coupled) X(stencil9) X(lu) X(cholesky) X(tri_solve) X(norms)          \
        X(filter_f32) X(stencil9_print) X(align) X(clamp) X(mac_f32) X(mac_i32) X(stencil5_f32) X(spmv) X(mixed) \
            X(all_pairs)

namespace wasm_bench {

#define WASM_BENCH_NUMERIC_NAME(name) "run_" #name,
inline constexpr const char* kNumericKernels[] = {WASM_BENCH_NUMERIC_KERNELS(WASM_BENCH_NUMERIC_NAME)};
#undef WASM_BENCH_NUMERIC_NAME

} // namespace wasm_bench
