// Loops a compiler vectorises, built by clang --target=wasm32 -O2 with and
// without -msimd128 (and -fno-builtin, so the byte loops stay loops). Each
// export returns a checksum of what it computed; both builds must agree.

typedef unsigned char u8;
typedef signed char i8;
typedef unsigned short u16;
typedef short i16;
typedef unsigned int u32;
typedef int i32;
typedef unsigned long long u64;
typedef long long i64;

#define EXPORT __attribute__((visibility("default")))
#define N 1024

static u8 b8a[N], b8b[N], b8c[N];
static i16 h16a[N], h16b[N];
static i32 w32a[N], w32b[N], w32c[N];
static i64 d64a[N], d64b[N];
static float f32a[N], f32b[N], f32c[N];
static double f64a[N], f64b[N];

static u32 mix(u32 h, u32 v) { return (h ^ v) * 16777619u; }

// Pseudo-random inputs, negative numbers, zeros and extremes among them.
static void fill(u32 seed) {
    u32 x = seed;
    for (int i = 0; i < N; ++i) {
        x = x * 1103515245u + 12345u;
        b8a[i] = (u8)(x >> 24);
        b8b[i] = (u8)(x >> 16);
        h16a[i] = (i16)(x >> 8);
        h16b[i] = (i16)(x >> 15);
        w32a[i] = (i32)x;
        w32b[i] = (i32)(x >> 7) - 4096;
        d64a[i] = (i64)x * (i64)(x >> 3) - 77;
        d64b[i] = (i64)(x >> 5) << 20;
        f32a[i] = (float)(i32)(x >> 9) / 1024.0f;
        f32b[i] = (float)(i % 17) - 8.0f;
        f64a[i] = (double)(i32)x / 3.0;
        f64b[i] = (double)(i % 29) * 0.125 - 1.0;
    }
}

// memset and memcpy as loops, then bytes added with and without saturation.
EXPORT int bytes(void) {
    fill(1);
    for (int i = 0; i < N; ++i) b8c[i] = 0x5A;
    for (int i = 0; i < N; i += 2) b8c[i] = b8a[i];
    u32 h = 0;
    for (int rep = 0; rep < 4; ++rep) {
        for (int i = 0; i < N; ++i) {
            u32 s = (u32)b8a[i] + b8c[i];
            b8c[i] = s > 255 ? 255 : (u8)s;
        }
        for (int i = 0; i < N; ++i) b8b[i] = (u8)(b8b[i] + b8c[i]);
        for (int i = 0; i < N; ++i) b8a[i] = b8a[i] < b8b[i] ? b8a[i] : b8b[i];
    }
    for (int i = 0; i < N; ++i) h = mix(h, (u32)b8a[i] | (u32)b8b[i] << 8 | (u32)b8c[i] << 16);
    return (int)h;
}

// Widening products and sums of 16-bit lanes, and a clamp back to bytes.
EXPORT int halves(void) {
    fill(2);
    i32 dot = 0;
    for (int i = 0; i < N; ++i) dot += (i32)h16a[i] * h16b[i];
    for (int i = 0; i < N; ++i) {
        i32 v = (h16a[i] >> 4) + 100;
        b8c[i] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    for (int i = 0; i < N; ++i) h16a[i] = (i16)(h16a[i] * 3 - (h16b[i] >> 2));
    u32 h = (u32)dot;
    for (int i = 0; i < N; ++i) h = mix(h, (u32)(u16)h16a[i] ^ (u32)b8c[i] << 16);
    return (int)h;
}

// 32-bit lanes: multiply, shift, xor, min, max, abs and compares.
EXPORT int words(void) {
    fill(3);
    for (int i = 0; i < N; ++i) w32c[i] = (w32a[i] * 7 + (w32b[i] >> 3)) ^ ((u32)w32a[i] >> 11);
    for (int i = 0; i < N; ++i) w32a[i] = w32a[i] < w32b[i] ? w32b[i] : w32a[i];
    for (int i = 0; i < N; ++i) w32b[i] = w32b[i] < 0 ? -w32b[i] : w32b[i];
    i32 count = 0;
    for (int i = 0; i < N; ++i) count += w32c[i] > w32b[i];
    u32 h = (u32)count;
    for (int i = 0; i < N; ++i) h = mix(h, (u32)(w32a[i] + w32b[i] + w32c[i]));
    return (int)h;
}

// 64-bit lanes: add, subtract, multiply and shift.
EXPORT int doubles(void) {
    fill(4);
    for (int i = 0; i < N; ++i) d64a[i] = d64a[i] * 5 + (d64b[i] >> 9) - (i64)((u64)d64a[i] >> 33);
    u64 h = 0;
    for (int i = 0; i < N; ++i) h = (h ^ (u64)d64a[i]) * 1099511628211ull;
    return (int)(h ^ h >> 32);
}

// Float lanes: a dot product in four sums, products, divisions, minimum and
// maximum by compare, and conversions both ways.
EXPORT int floats(void) {
    fill(5);
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (int i = 0; i < N; i += 4) {
        s0 += f32a[i] * f32b[i];
        s1 += f32a[i + 1] * f32b[i + 1];
        s2 += f32a[i + 2] * f32b[i + 2];
        s3 += f32a[i + 3] * f32b[i + 3];
    }
    for (int i = 0; i < N; ++i) f32c[i] = (f32a[i] - f32b[i]) / (f32b[i] == 0.0f ? 1.0f : f32b[i]);
    for (int i = 0; i < N; ++i) f32c[i] = f32c[i] < f32a[i] ? f32a[i] : f32c[i];
    for (int i = 0; i < N; ++i) w32c[i] = (i32)(f32c[i] * 16.0f);
    for (int i = 0; i < N; ++i) f32a[i] = (float)w32a[i] + (float)(u32)w32b[i];
    u32 h = mix(0, (u32)(i32)((s0 + s1) + (s2 + s3)));
    for (int i = 0; i < N; ++i) {
        union { float f; u32 u; } a = {f32a[i]}, c = {f32c[i]};
        h = mix(mix(h, a.u ^ c.u), (u32)w32c[i]);
    }
    return (int)h;
}

// f64 lanes: a scaled sum of two arrays and their minimum.
EXPORT int wides(void) {
    fill(6);
    for (int i = 0; i < N; ++i) f64a[i] = f64a[i] * 0.5 + f64b[i] * 3.0;
    for (int i = 0; i < N; ++i) f64b[i] = f64a[i] < f64b[i] ? f64a[i] : f64b[i];
    u64 h = 0;
    for (int i = 0; i < N; ++i) {
        union { double d; u64 u; } a = {f64a[i]}, b = {f64b[i]};
        h = (h ^ a.u ^ (b.u << 1)) * 1099511628211ull;
    }
    return (int)(h ^ h >> 32);
}

// Big-endian words assembled from bytes, as hashes read their input.
EXPORT int gather(void) {
    fill(7);
    u32 h = 0;
    for (int i = 0; i + 4 <= N; i += 4) {
        u32 w = (u32)b8a[i] << 24 | (u32)b8a[i + 1] << 16 | (u32)b8a[i + 2] << 8 | b8a[i + 3];
        w32c[i / 4] = (i32)w;
    }
    for (int i = 0; i < N / 4; ++i) h = mix(h, (u32)w32c[i]);
    return (int)h;
}

// The same through a pointer, as a hash reads each block of its input.
static void __attribute__((noinline)) be_words(u32* w, const u8* p) {
    for (int i = 0; i < 16; ++i)
        w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
}
EXPORT int gather_from(void) {
    fill(8);
    u32 h = 0, w[16];
    for (int i = 0; i + 64 <= N; i += 64) {
        be_words(w, b8a + i);
        for (int k = 0; k < 16; ++k) h = mix(h, w[k]);
    }
    return (int)h;
}
