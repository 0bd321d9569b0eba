// Floating-point kernels over arrays, in the shapes numeric programs have:
// dense products, stencils over one to three arrays, triangular
// factorisations and solves, reductions with a divide or a square root in
// the chain, and f32 filters along rows and columns; and two i32 kernels of
// compares and selects over matrices. Built at -O2 for wasm32 (scalar) and
// natively as the yardstick.
//
// Each run_* fills its arrays, runs its kernel and folds the result's bits
// into a checksum, so a run that differs from native in one bit shows. The
// filling and folding are calls, as real programs have beside their hot
// loops; with NUMERIC_ALONE each kernel is a call-free function of its own
// instead of being inlined into its run_*, and the two builds must run alike.

typedef unsigned long long u64;
typedef unsigned int u32;

#define EXPORT __attribute__((visibility("default")))
// The scalar native build (-fno-tree-vectorize) links beside the other
// under names of its own.
#ifdef NUMERIC_SCALAR
#define RUN(name) scalar_run_##name
#else
#define RUN(name) run_##name
#endif
#define HELPER __attribute__((noinline))
#ifdef NUMERIC_ALONE
#define KERNEL static __attribute__((noinline))
#else
#define KERNEL static inline __attribute__((always_inline))
#endif

#define N 320
#define M 640

static double a2[M * M], b2[M * M], c2[M * M];
static float f2[M * M], g2[M * M];
static double v1[1 << 20], w1[1 << 20];
static int im[M * M];

// A value in [0.5, 1.5) from an index and a seed, the same in every build.
HELPER static void fill(double* p, u32 n, u32 seed) {
    u32 x = seed * 2654435761u + 1;
    for (u32 i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = 0.5 + (double)(x >> 8) / 16777216.0;
    }
}
HELPER static void fill_f32(float* p, u32 n, u32 seed) {
    u32 x = seed * 2654435761u + 7;
    for (u32 i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        p[i] = 0.5f + (float)(x >> 8) / 16777216.0f;
    }
}
// A matrix whose diagonal outweighs its rows, so that factorising it without
// pivoting stays finite.
HELPER static void fill_dominant(double* p, u32 n, u32 seed) {
    fill(p, n * n, seed);
    for (u32 i = 0; i < n; ++i) p[i * n + i] += (double)n;
}

// FNV-1a over the bytes of `n` values of `size` bytes each.
HELPER static int fold_bytes(const void* p, u32 n, u32 size) {
    const unsigned char* b = (const unsigned char*)p;
    u64 h = 1469598103934665603ull;
    for (u32 i = 0; i < n * size; ++i) h = (h ^ b[i]) * 1099511628211ull;
    return (int)(h ^ (h >> 32));
}
static int fold(const double* p, u32 n) { return fold_bytes(p, n, sizeof *p); }
static int fold_f32(const float* p, u32 n) { return fold_bytes(p, n, sizeof *p); }
// Called only when a row went wrong, which never happens: a cold call
// inside a hot loop's span.
HELPER static void note_bad_row(int row) { a2[0] = (double)row; }

// C = beta*C + alpha*A*B, the sum over k innermost.
KERNEL void gemm_ijk(int n, double alpha, double beta, double* c, const double* a, const double* b) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            double s = 0;
            for (int k = 0; k < n; ++k) s += a[i * n + k] * b[k * n + j];
            c[i * n + j] = beta * c[i * n + j] + alpha * s;
        }
}
EXPORT int RUN(gemm_ijk)(void) {
    fill(a2, N * N, 1), fill(b2, N * N, 2), fill(c2, N * N, 3);
    for (int r = 0; r < 8; ++r) gemm_ijk(N, 1.5, 0.25, c2, a2, b2);
    return fold(c2, N * N);
}

// The same product with j innermost: a multiply-add along C's and B's rows.
KERNEL void gemm_ikj(int n, double alpha, double beta, double* c, const double* a, const double* b) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) c[i * n + j] *= beta;
        for (int k = 0; k < n; ++k) {
            const double s = alpha * a[i * n + k];
            for (int j = 0; j < n; ++j) c[i * n + j] += s * b[k * n + j];
        }
        if (c[i * n] != c[i * n]) note_bad_row(i);
    }
}
EXPORT int RUN(gemm_ikj)(void) {
    fill(a2, N * N, 4), fill(b2, N * N, 5), fill(c2, N * N, 6);
    for (int r = 0; r < 16; ++r) gemm_ikj(N, 1.5, 0.25, c2, a2, b2);
    return fold(c2, N * N);
}

// A five-point average from one array into another, and back.
KERNEL void stencil5(int n, int steps, double* a, double* b) {
    for (int t = 0; t < steps; ++t) {
        for (int i = 1; i < n - 1; ++i)
            for (int j = 1; j < n - 1; ++j)
                b[i * n + j] = 0.2 * (a[i * n + j] + a[i * n + j - 1] + a[i * n + j + 1] + a[(i - 1) * n + j] +
                                      a[(i + 1) * n + j]);
        for (int i = 1; i < n - 1; ++i)
            for (int j = 1; j < n - 1; ++j)
                a[i * n + j] = 0.2 * (b[i * n + j] + b[i * n + j - 1] + b[i * n + j + 1] + b[(i - 1) * n + j] +
                                      b[(i + 1) * n + j]);
    }
}
EXPORT int RUN(stencil5)(void) {
    fill(a2, M * M, 7), fill(b2, M * M, 8);
    stencil5(M, 240, a2, b2);
    return fold(a2, M * M);
}

// Two coupled updates over three arrays: u and v from the differences of
// w, then w from theirs.
KERNEL void coupled(int n, int steps, double* u, double* v, double* w) {
    for (int t = 0; t < steps; ++t) {
        for (int j = 0; j < n; ++j) u[j] = (double)t;
        for (int i = 1; i < n; ++i)
            for (int j = 0; j < n; ++j) u[i * n + j] -= 0.5 * (w[i * n + j] - w[(i - 1) * n + j]);
        for (int i = 0; i < n; ++i)
            for (int j = 1; j < n; ++j) v[i * n + j] -= 0.5 * (w[i * n + j] - w[i * n + j - 1]);
        for (int i = 0; i < n - 1; ++i)
            for (int j = 0; j < n - 1; ++j)
                w[i * n + j] -= 0.7 * (v[i * n + j + 1] - v[i * n + j] + u[(i + 1) * n + j] - u[i * n + j]);
    }
}
EXPORT int RUN(coupled)(void) {
    fill(a2, M * M, 9), fill(b2, M * M, 10), fill(c2, M * M, 11);
    coupled(M, 130, a2, b2, c2);
    return fold(c2, M * M) ^ fold(a2, M * M);
}

// A nine-point average in place: each point reads the ones just written
// before it, a chain carried through the loop, and a divide.
KERNEL void stencil9_in_place(int n, int steps, double* a) {
    for (int t = 0; t < steps; ++t)
        for (int i = 1; i < n - 1; ++i)
            for (int j = 1; j < n - 1; ++j)
                a[i * n + j] = (a[(i - 1) * n + j - 1] + a[(i - 1) * n + j] + a[(i - 1) * n + j + 1] +
                                a[i * n + j - 1] + a[i * n + j] + a[i * n + j + 1] + a[(i + 1) * n + j - 1] +
                                a[(i + 1) * n + j] + a[(i + 1) * n + j + 1]) /
                               9.0;
}
EXPORT int RUN(stencil9)(void) {
    fill(a2, M * M, 12);
    stencil9_in_place(M, 48, a2);
    return fold(a2, M * M);
}

// What a program prints: a label and a value's digits on a line of text,
// which the run folds into its checksum, as a program calls printf once
// its loops are done.
static char out_text[4096];
static u32 out_length;
HELPER static void print_text(const char* s) {
    while (*s && out_length < sizeof out_text) out_text[out_length++] = *s++;
}
HELPER static void print_f64(const char* label, double v) {
    print_text(label);
    char digits[24];
    u64 x = (u64)(v * 1e6);
    int k = 0;
    do digits[k++] = (char)('0' + x % 10), x /= 10;
    while (x && k < 23);
    char line[26];
    int m = 0;
    while (k) line[m++] = digits[--k];
    line[m++] = '\n', line[m] = 0;
    print_text(line);
}

// The nine-point average in place along rows, each point's neighbours
// carried in locals from the one before (the new value on its left among
// them: a chain through the divide), and the sum of each row's last
// point; inlined into a function that prints what it computed. The
// compiler lays the printing out inside the span of the loops' ways back.
KERNEL double stencil9_rows(int n, int steps, double* a) {
    double total = 0;
    for (int t = 0; t < steps; ++t) {
        const double* up = a;
        double* row = a + n;
        const double* down = a + 2 * n;
        for (int i = 1; i < n - 1; ++i) {
            double left = row[0], mid = row[1];
            double ul = up[0], um = up[1], dl = down[0], dm = down[1];
            for (int j = 1; j < n - 1; ++j) {
                const double ur = up[j + 1], right = row[j + 1], dr = down[j + 1];
                const double v = (ul + um + ur + left + mid + right + dl + dm + dr) / 9.0;
                row[j] = v;
                left = v, mid = right, ul = um, um = ur, dl = dm, dm = dr;
            }
            total += left;
            up = row, row += n, down += n;
        }
    }
    return total;
}
EXPORT int RUN(stencil9_print)(void) {
    fill(a2, M * M, 26);
    out_length = 0;
    const double total = stencil9_rows(M, 48, a2);
    print_f64("total ", total);
    print_f64("corner ", a2[M + 1]);
    print_f64("top ", a2[M + M / 2]);
    print_f64("left ", a2[(M / 2) * M + 1]);
    print_f64("centre ", a2[(M / 2) * M + M / 2]);
    print_f64("right ", a2[(M / 2) * M + M - 2]);
    print_f64("bottom ", a2[(M - 2) * M + M / 2]);
    print_f64("last ", a2[(M - 2) * M + M - 2]);
    return fold(a2, M * M) ^ fold_bytes(out_text, out_length, 1);
}

// All-pairs shortest paths over an i32 matrix of distances (Floyd and
// Warshall): for each k, each pair's distance the lesser of its own and
// the way through k, a compare and a select in a triple loop.
HELPER static void fill_distances(int* p, u32 n, u32 seed) {
    u32 x = seed * 2654435761u + 9;
    for (u32 i = 0; i < n * n; ++i) x = x * 1664525u + 1013904223u, p[i] = 1 + (int)(x >> 22);
    for (u32 i = 0; i < n; ++i) p[i * n + i] = 0;
}
KERNEL void all_pairs(int n, int* d) {
    for (int k = 0; k < n; ++k)
        for (int i = 0; i < n; ++i) {
            const int dik = d[i * n + k];
            for (int j = 0; j < n; ++j) {
                const int through = dik + d[k * n + j];
                d[i * n + j] = through < d[i * n + j] ? through : d[i * n + j];
            }
        }
}
EXPORT int RUN(all_pairs)(void) {
    u32 h = 0;
    for (int r = 0; r < 2; ++r) {
        fill_distances(im, 2 * N, 44 + (u32)r);
        all_pairs(2 * N, im);
        h = h * 31 + (u32)fold_bytes(im, 4 * N * N, sizeof(int));
    }
    return (int)h;
}

// Local alignment scores over a matrix (Smith-Waterman with a linear gap):
// each cell the greatest of zero, the diagonal plus the match score and the
// two neighbours less the gap, in i32 compares and selects, the left one
// carried from the cell before; the best cell's score and place kept too.
static int score_rows[M * 2];
static unsigned char seq_a[M], seq_b[M];
// Zeros from a value the compiler cannot know, so the loop stays one: no memset here.
static volatile int zero;
HELPER static void clear_ints(int* p, u32 n) {
    const int z = zero;
    for (u32 i = 0; i < n; ++i) p[i] = z;
}
HELPER static void fill_bases(unsigned char* p, u32 n, u32 seed) {
    u32 x = seed * 2654435761u + 3;
    for (u32 i = 0; i < n; ++i) x = x * 1664525u + 1013904223u, p[i] = (unsigned char)(x >> 30);
}
KERNEL int align(int n, const unsigned char* a, const unsigned char* b, int* rows, int* best_at) {
    int best = 0, where = 0;
    for (int i = 1; i <= n; ++i) {
        int* up = rows + ((i - 1) & 1) * (n + 1);
        int* cur = rows + (i & 1) * (n + 1);
        int left = 0;
        const int ai = a[i - 1];
        cur[0] = 0;
        for (int j = 1; j <= n; ++j) {
            const int diag = up[j - 1] + (ai == b[j - 1] ? 3 : -2);
            const int above = up[j] - 2;
            int h = diag > above ? diag : above;
            h = h > left - 2 ? h : left - 2;
            h = h > 0 ? h : 0;
            cur[j] = h;
            left = h;
            where = h > best ? i * (n + 1) + j : where;
            best = h > best ? h : best;
        }
    }
    *best_at = where;
    return best;
}
EXPORT int RUN(align)(void) {
    u32 h = 0;
    for (int r = 0; r < 120; ++r) {
        fill_bases(seq_a, M, 27 + (u32)r), fill_bases(seq_b, M, 28 + (u32)r);
        int at = 0;
        clear_ints(score_rows, 2 * M);
        const int best = align(M - 1, seq_a, seq_b, score_rows, &at);
        h = h * 31 + (u32)best * 7 + (u32)at + (u32)fold_bytes(score_rows, 2 * M, sizeof(int));
    }
    return (int)h;
}

// Each element of an i32 matrix clamped into a band, each row's largest
// kept, and how many were clamped: compares and selects with few values.
static int om[M * M], row_max[M];
HELPER static void fill_i32(int* p, u32 n, u32 seed) {
    u32 x = seed * 2654435761u + 5;
    for (u32 i = 0; i < n; ++i) x = x * 1664525u + 1013904223u, p[i] = (int)(x >> 12) - (1 << 19);
}
KERNEL int clamp_rows(int n, int lo, int hi, const int* a, int* b, int* maxes) {
    int clamped = 0;
    for (int i = 0; i < n; ++i) {
        int mx = lo;
        for (int j = 0; j < n; ++j) {
            const int v = a[i * n + j];
            int c = v < lo ? lo : v;
            c = c > hi ? hi : c;
            clamped += c != v;
            b[i * n + j] = c;
            mx = c > mx ? c : mx;
        }
        maxes[i] = mx;
    }
    return clamped;
}
EXPORT int RUN(clamp)(void) {
    u32 h = 0;
    fill_i32(im, M * M, 29);
    for (int r = 0; r < 200; ++r) {
        const int clamped = clamp_rows(M, -300000 + r * 1000, 250000 - r * 2000, im, om, row_max);
        h = h * 31 + (u32)clamped + (u32)fold_bytes(row_max, M, sizeof(int));
    }
    return (int)(h ^ (u32)fold_bytes(om, M * M, sizeof(int)));
}

// LU factorisation in place without pivoting.
KERNEL void lu(int n, double* a) {
    for (int k = 0; k < n; ++k) {
        const double pivot = a[k * n + k];
        for (int i = k + 1; i < n; ++i) {
            const double l = a[i * n + k] / pivot;
            a[i * n + k] = l;
            for (int j = k + 1; j < n; ++j) a[i * n + j] -= l * a[k * n + j];
        }
    }
}
EXPORT int RUN(lu)(void) {
    u32 h = 0;
    for (int r = 0; r < 2; ++r) {
        fill_dominant(a2, 2 * N, 13 + (u32)r);
        lu(2 * N, a2);
        h = h * 31 + (u32)fold(a2, 4 * N * N);
    }
    return (int)h;
}

// Cholesky factorisation in place: a square root on the diagonal, a divide below it.
KERNEL void cholesky(int n, double* a) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            double s = a[i * n + j];
            for (int k = 0; k < j; ++k) s -= a[i * n + k] * a[j * n + k];
            a[i * n + j] = s / a[j * n + j];
        }
        double d = a[i * n + i];
        for (int k = 0; k < i; ++k) d -= a[i * n + k] * a[i * n + k];
        a[i * n + i] = __builtin_sqrt(d);
    }
}
EXPORT int RUN(cholesky)(void) {
    u32 h = 0;
    for (int r = 0; r < 4; ++r) {
        fill_dominant(a2, 2 * N, 17 + (u32)r);
        // Symmetric: the upper triangle mirrors the lower.
        for (int i = 0; i < 2 * N; ++i)
            for (int j = 0; j < i; ++j) a2[j * 2 * N + i] = a2[i * 2 * N + j];
        cholesky(2 * N, a2);
        h = h * 31 + (u32)fold(a2, 4 * N * N);
    }
    return (int)h;
}

// Forward then back substitution with a triangular matrix, for many right-hand sides.
KERNEL void tri_solve(int n, int rhs, const double* l, double* x) {
    for (int r = 0; r < rhs; ++r) {
        double* y = x + r * n;
        for (int i = 0; i < n; ++i) {
            double s = y[i];
            for (int j = 0; j < i; ++j) s -= l[i * n + j] * y[j];
            y[i] = s / l[i * n + i];
        }
        for (int i = n - 1; i >= 0; --i) {
            double s = y[i];
            for (int j = i + 1; j < n; ++j) s -= l[j * n + i] * y[j];
            y[i] = s / l[i * n + i];
        }
    }
}
EXPORT int RUN(tri_solve)(void) {
    fill_dominant(a2, M, 21);
    fill(b2, M * 384, 22);
    tri_solve(M, 384, a2, b2);
    return fold(b2, M * 384);
}

// Reductions whose chain runs through a divide and a square root.
KERNEL double norms(int n, int steps, const double* x, const double* y) {
    double total = 0;
    for (int t = 0; t < steps; ++t) {
        double s = 0, q = 0;
        for (int i = 0; i < n; ++i) {
            s += x[i] / (y[i] + (double)t);
            q += __builtin_sqrt(x[i] * y[i] + s);
        }
        total += s / q;
    }
    return total;
}
EXPORT int RUN(norms)(void) {
    fill(v1, 1 << 20, 23), fill(w1, 1 << 20, 24);
    double r = norms(1 << 20, 36, v1, w1);
    return fold(&r, 1);
}

// A recursive f32 filter along each row, both ways, then along each column.
KERNEL void filter_f32(int n, float a0, float a1, float b1, const float* x, float* y) {
    for (int i = 0; i < n; ++i) {
        float yp = 0, xp = 0;
        for (int j = 0; j < n; ++j) {
            const float v = a0 * x[i * n + j] + a1 * xp + b1 * yp;
            y[i * n + j] = v;
            xp = x[i * n + j], yp = v;
        }
        yp = 0, xp = 0;
        for (int j = n - 1; j >= 0; --j) {
            const float v = a0 * y[i * n + j] + a1 * xp + b1 * yp;
            xp = y[i * n + j], yp = v;
            y[i * n + j] = v;
        }
    }
    for (int j = 0; j < n; ++j) {
        float yp = 0, xp = 0;
        for (int i = 0; i < n; ++i) {
            const float v = a0 * y[i * n + j] + a1 * xp + b1 * yp;
            xp = y[i * n + j], yp = v;
            y[i * n + j] = v;
        }
    }
}
EXPORT int RUN(filter_f32)(void) {
    fill_f32(f2, M * M, 25);
    u32 h = 0;
    for (int r = 0; r < 60; ++r) {
        filter_f32(M, 0.25f, 0.125f, 0.5f, f2, g2);
        h = h * 31 + (u32)fold_f32(g2, M * M);
    }
    return (int)h;
}

// f32 products over rows of A and rows of a transposed B, four sums carried
// across the k loop: the multiply-accumulate nest of a dense layer.
KERNEL void mac_f32(int n, float* c, const float* a, const float* bt) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; j += 2) {
            float s0 = c[i * n + j], s1 = c[i * n + j + 1], t0 = 0, t1 = 0;
            for (int k = 0; k < n; k += 2) {
                s0 += a[i * n + k] * bt[j * n + k];
                s1 += a[i * n + k] * bt[(j + 1) * n + k];
                t0 += a[i * n + k + 1] * bt[j * n + k + 1];
                t1 += a[i * n + k + 1] * bt[(j + 1) * n + k + 1];
            }
            c[i * n + j] = s0 + t0, c[i * n + j + 1] = s1 + t1;
        }
}
EXPORT int RUN(mac_f32)(void) {
    fill_f32(f2, N * N, 31), fill_f32(g2, N * N, 32), fill_f32(f2 + N * N, N * N, 33);
    for (int r = 0; r < 8; ++r) mac_f32(N, f2 + N * N, f2, g2);
    return fold_f32(f2 + N * N, N * N);
}

// The same nest over i32, with a shift of each product as quantised layers
// have, and the k loop counting down.
KERNEL void mac_i32(int n, u32* c, const u32* a, const u32* bt) {
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            u32 s = c[i * n + j];
            for (int k = n - 1; k >= 0; --k) s += (a[i * n + k] * bt[j * n + k]) >> 3;
            c[i * n + j] = s;
        }
}
EXPORT int RUN(mac_i32)(void) {
    fill_i32(im, N * N, 34), fill_i32(om, N * N, 35), fill_i32(im + N * N, N * N, 36);
    for (int r = 0; r < 8; ++r) mac_i32(N, (u32*)im + N * N, (const u32*)im, (const u32*)om);
    return fold_bytes(im + N * N, N * N, sizeof(int));
}

// A five-point f32 stencil from one array into the other and back, the
// boundary rows left alone and the inner loop written as a while.
KERNEL void stencil5_f32(int n, int steps, float* a, float* b) {
    for (int t = 0; t < steps; ++t) {
        float* from = t & 1 ? b : a;
        float* to = t & 1 ? a : b;
        for (int i = 1; i < n - 1; ++i) {
            const float* up = from + (i - 1) * n;
            const float* row = from + i * n;
            const float* down = from + (i + 1) * n;
            float* out = to + i * n;
            int j = 1;
            while (j < n - 1) {
                out[j] = 0.5f * row[j] + 0.125f * (row[j - 1] + row[j + 1] + up[j] + down[j]);
                ++j;
            }
        }
    }
}
EXPORT int RUN(stencil5_f32)(void) {
    fill_f32(f2, M * M, 37), fill_f32(g2, M * M, 38);
    stencil5_f32(M, 200, f2, g2);
    return fold_f32(f2, M * M);
}

// A sparse product in rows of a few entries each (compressed rows): an
// inner loop of 3 to 10 turns under an outer one of many.
static int row_start[M * 8 + 1], col_of[M * 8 * 10];
KERNEL void spmv(int rows, const int* start, const int* col, const double* val, const double* x, double* y) {
    for (int i = 0; i < rows; ++i) {
        double s = 0;
        for (int e = start[i]; e < start[i + 1]; ++e) s += val[e] * x[col[e]];
        y[i] = 0.5 * y[i] + s;
    }
}
EXPORT int RUN(spmv)(void) {
    const int rows = M * 8;
    u32 x = 39;
    row_start[0] = 0;
    for (int i = 0; i < rows; ++i) {
        x = x * 1664525u + 1013904223u;
        const int count = 3 + (int)(x >> 29);
        for (int e = row_start[i]; e < row_start[i] + count; ++e)
            x = x * 1664525u + 1013904223u, col_of[e] = (int)((x >> 8) % (u32)rows);
        row_start[i + 1] = row_start[i] + count;
    }
    fill(v1, (u32)row_start[rows], 40), fill(w1, (u32)rows, 41), fill(a2, (u32)rows, 42);
    for (int r = 0; r < 2000; ++r) spmv(rows, row_start, col_of, v1, r & 1 ? a2 : w1, r & 1 ? w1 : a2);
    return fold(w1, (u32)rows) ^ fold(a2, (u32)rows);
}

// Mixed work in one loop: a linked list kept sorted by insertion, a small
// i32 matrix product, and a state machine reading a byte stream (numbers,
// words and blanks), each round feeding the next.
struct node {
    int key, next;
};
static struct node nodes[4096];
static int mat_a[16 * 16], mat_b[16 * 16], mat_c[16 * 16];
static unsigned char stream[8192];
KERNEL u32 mixed(int rounds) {
    u32 h = 2166136261u, x = 43;
    int head = -1, used = 0;
    for (int i = 0; i < 16 * 16; ++i) x = x * 1664525u + 1013904223u, mat_a[i] = (int)(x >> 24), mat_b[i] = (int)(x >> 16 & 255);
    for (int r = 0; r < rounds; ++r) {
        // Insert 16 keys into the sorted list; past 4096 nodes it starts over.
        if (used + 16 > 4096) head = -1, used = 0;
        for (int k = 0; k < 16; ++k) {
            x = x * 1664525u + 1013904223u;
            const int key = (int)(x >> 20);
            int* link = &head;
            while (*link >= 0 && nodes[*link].key < key) link = &nodes[*link].next;
            nodes[used].key = key, nodes[used].next = *link, *link = used++;
        }
        // A 16x16 product, its corner folded into the next round's stream.
        for (int i = 0; i < 16; ++i)
            for (int j = 0; j < 16; ++j) {
                int s = 0;
                for (int k = 0; k < 16; ++k) s += mat_a[i * 16 + k] * mat_b[k * 16 + j];
                mat_c[i * 16 + j] = s;
            }
        mat_a[r & 255] = mat_c[255] & 255;
        // The stream: digits, letters and blanks from the generator.
        for (int i = 0; i < 512; ++i) {
            x = x * 1664525u + 1013904223u;
            const u32 pick = x >> 28;
            stream[i] = (unsigned char)(pick < 6 ? '0' + (x >> 8) % 10 : pick < 13 ? 'a' + (x >> 8) % 26 : ' ');
        }
        int state = 0;
        u32 number = 0, words = 0, numbers = 0;
        for (int i = 0; i < 512; ++i) {
            const unsigned char ch = stream[i];
            switch (state) {
            case 0:
                if (ch >= '0' && ch <= '9') state = 1, number = ch - '0';
                else if (ch != ' ') state = 2;
                break;
            case 1:
                if (ch >= '0' && ch <= '9') number = number * 10 + (ch - '0');
                else numbers += number, state = ch == ' ' ? 0 : 3;
                break;
            case 2:
                if (ch == ' ') ++words, state = 0;
                else if (ch >= '0' && ch <= '9') state = 3;
                break;
            default:
                if (ch == ' ') state = 0;
                break;
            }
        }
        h = (h ^ numbers ^ words << 16 ^ (u32)mat_c[r & 255]) * 16777619u;
    }
    for (int at = head; at >= 0; at = nodes[at].next) h = (h ^ (u32)nodes[at].key) * 16777619u;
    return h;
}
EXPORT int RUN(mixed)(void) { return (int)mixed(6000); }
