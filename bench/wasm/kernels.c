// Compute kernels for the interpreter benchmark, built with
//   clang --target=wasm32 -O2 -nostdlib -mbulk-memory -Wl,--no-entry -Wl,--export-dynamic
// once more without bulk memory (memset and memcpy are then loops below),
// both once more with -msimd128, and natively into the benchmark itself as
// the yardstick.
// Each run_* returns a checksum so the work cannot be optimised away.

typedef unsigned int u32;
typedef unsigned long long u64;
typedef unsigned char u8;

#define EXPORT __attribute__((visibility("default")))

// As written, fib(27) = 196418 takes 635621 calls, since no result is remembered.
static int fib(int n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }
EXPORT int run_fib(void) { return fib(27); }

static u8 sieve_buf[1 << 21];
EXPORT int run_sieve(void) {
    const int n = 1 << 21;
    int count = 0;
    for (int rep = 0; rep < 3; ++rep) {
        count = 0;
        // The pass before left composites at 0, so every flag is set again; count restarts too,
        // and the result is that of one pass.
        for (int i = 0; i < n; ++i) sieve_buf[i] = 1;
        for (int i = 2; i < n; ++i) {
            if (!sieve_buf[i]) continue;
            ++count;
            for (int j = i + i; j < n; j += i) sieve_buf[j] = 0;
        }
    }
    return count;
}

#define N 96
static double ma[N * N], mb[N * N], mc[N * N];
EXPORT int run_matmul(void) {
    for (int i = 0; i < N * N; ++i) {
        // Entries are multiples of 0.5 here and 0.25 below, so every product and sum is exact in a
        // double and the checksum does not depend on the order of additions.
        ma[i] = (double)(i % 7) * 0.5;
        mb[i] = (double)(i % 5) * 0.25;
    }
    for (int rep = 0; rep < 3; ++rep)
        for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j) {
                double s = 0;
                for (int k = 0; k < N; ++k) s += ma[i * N + k] * mb[k * N + j];
                mc[i * N + j] = s;
            }
    double t = 0;
    for (int i = 0; i < N * N; ++i) t += mc[i];
    return (int)t;
}

static const u32 K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
// x is evaluated twice and must be an unsigned 32-bit value; n must be 1 to 31, as 0 would shift
// by 32, which C leaves undefined.
#define ROR(x, n) (((x) >> (n)) | ((x) << (32 - (n))))
// SHA-256's compression of one 64-byte block. The result is added into h, which chains the blocks,
// so they must be fed in order.
static void sha_block(u32* h, const u8* p) {
    u32 w[64];
    // Big-endian load: the first bytes of run_sha256, 7, 38, 69 and 100, become 0x07264564. The
    // casts come first because a byte of 128 or more shifted by 24 would not fit in an int.
    for (int i = 0; i < 16; ++i) w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 64; ++i) {
        u32 s0 = ROR(w[i - 15], 7) ^ ROR(w[i - 15], 18) ^ (w[i - 15] >> 3);
        u32 s1 = ROR(w[i - 2], 17) ^ ROR(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        u32 t1 = hh + (ROR(e, 6) ^ ROR(e, 11) ^ ROR(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
        u32 t2 = (ROR(a, 2) ^ ROR(a, 13) ^ ROR(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        // Runs from hh down to a so that each variable takes its neighbour's value from before
        // this round.
        hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
}
static u8 sha_data[1 << 20];
EXPORT int run_sha256(void) {
    for (int i = 0; i < (1 << 20); ++i) sha_data[i] = (u8)(i * 31 + 7);
    u32 h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    // The data is exactly 16384 blocks and no padding block follows, so the result is a checksum,
    // not the standard digest.
    for (int i = 0; i < (1 << 20); i += 64) sha_block(h, sha_data + i);
    return (int)(h[0] ^ h[7]);
}

// A tiny stack machine: counts down while summing, the shape of any bytecode loop.
enum { PUSH, ADD, SUB, DUP, JNZ, SWAP, OVER, DROP, HALT };
// Operands sit inline after PUSH and JNZ. The 4 after JNZ is the index of the first SWAP, so
// inserting anything before that moves the target. Each jump finds the stack as sum, counter; a
// counter starting at 3 would leave 3 + 2 + 1 = 6.
static const int program[] = {PUSH, 0, PUSH, 3000000, SWAP, OVER, ADD, SWAP, PUSH, 1, SUB, DUP, JNZ, 4,
                              DROP, HALT};
EXPORT int run_vm(void) {
    int stack[64];
    int sp = 0, pc = 0;
    for (;;) {
        switch (program[pc++]) {
        case PUSH: stack[sp++] = program[pc++]; break;
        case ADD: sp--; stack[sp - 1] += stack[sp]; break;
        case SUB: sp--; stack[sp - 1] -= stack[sp]; break;
        case DUP: stack[sp] = stack[sp - 1]; sp++; break;
        // The target is read before the test so that pc is past it either way. The tested value is
        // popped, hence the DUP before it in the program.
        case JNZ: { int t = program[pc++]; if (stack[--sp]) pc = t; break; }
        case SWAP: { int t = stack[sp - 1]; stack[sp - 1] = stack[sp - 2]; stack[sp - 2] = t; break; }
        case OVER: stack[sp] = stack[sp - 2]; sp++; break;
        case DROP: sp--; break;
        case HALT: return stack[sp - 1];
        }
    }
}

#if defined(__wasm__) && !defined(__wasm_bulk_memory__)
// Built with -fno-builtin, so these loops stay loops.
EXPORT void* memset(void* d, int v, unsigned long n) {
    u8* p = (u8*)d;
    while (n--) *p++ = (u8)v;
    return d;
}
EXPORT void* memcpy(void* d, const void* s, unsigned long n) {
    u8* p = (u8*)d;
    const u8* q = (const u8*)s;
    while (n--) *p++ = *q++;
    return d;
}
#endif

static u8 buf_a[1 << 16], buf_b[1 << 16];
EXPORT int run_memops(void) {
    u32 sum = 0;
    for (int rep = 0; rep < 4000; ++rep) {
        __builtin_memset(buf_a, rep & 0xFF, sizeof buf_a);
        __builtin_memcpy(buf_b, buf_a, sizeof buf_a);
        // The byte read is rep & 0xFF, taken from the copy, so both the fill and the copy count in
        // the checksum.
        sum += buf_b[rep & 0xFFFF];
    }
    return (int)sum;
}

// A float dot product. Four sums, each over its own lane of every four
// elements, let a compiler vectorise it without reordering any addition.
#define DOT_N 4096
static float dot_a[DOT_N], dot_b[DOT_N];
EXPORT int run_dot(void) {
    for (int i = 0; i < DOT_N; ++i) {
        dot_a[i] = (float)(i % 13) * 0.25f;
        dot_b[i] = (float)(i % 7) * 0.5f;
    }
    float total = 0;
    for (int rep = 0; rep < 400; ++rep) {
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        // DOT_N must be a multiple of 4, or the last step would read past the arrays.
        for (int i = 0; i < DOT_N; i += 4) {
            s0 += dot_a[i] * dot_b[i];
            s1 += dot_a[i + 1] * dot_b[i + 1];
            s2 += dot_a[i + 2] * dot_b[i + 2];
            s3 += dot_a[i + 3] * dot_b[i + 3];
        }
        total += (s0 + s1) + (s2 + s3);
        // Makes the passes differ: once rep 1 has raised dot_a[1] by 1, each later pass gains
        // dot_b[1] = 0.5. The fill at the top undoes this for the next run.
        dot_a[rep] += 1.0f;
    }
    return (int)total;
}
