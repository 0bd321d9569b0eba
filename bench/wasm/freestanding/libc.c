// The C library functions the vendored kernels call, for their wasm32 builds
// (-nostdlib); natively they link the system's. With bulk memory the
// builtins below become memory.copy and memory.fill.

#include <stddef.h>

typedef unsigned char u8;

void* memcpy(void* restrict dst, const void* restrict src, size_t n) {
#ifdef __wasm_bulk_memory__
    return __builtin_memcpy(dst, src, n);
#else
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
#endif
}

void* memmove(void* dst, const void* src, size_t n) {
#ifdef __wasm_bulk_memory__
    return __builtin_memmove(dst, src, n);
#else
    u8* d = dst;
    const u8* s = src;
    if (d < s)
        while (n--) *d++ = *s++;
    else
        while (n--) d[n] = s[n];
    return dst;
#endif
}

void* memset(void* dst, int value, size_t n) {
#ifdef __wasm_bulk_memory__
    return __builtin_memset(dst, value, n);
#else
    u8* d = dst;
    while (n--) *d++ = (u8)value;
    return dst;
#endif
}

int memcmp(const void* a, const void* b, size_t n) {
    const u8* p = a;
    const u8* q = b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p - *q;
    return 0;
}

size_t strlen(const char* s) {
    const char* e = s;
    while (*e) ++e;
    return (size_t)(e - s);
}

// A bump allocator over a static arena. The kernels allocate a few buffers
// per run and free them all by its end, so the arena starts over once
// nothing is live.
#define ARENA_BYTES (16u << 20)
static _Alignas(16) u8 arena[ARENA_BYTES];
static size_t arena_used, arena_live;

void* malloc(size_t n) {
    size_t at = (arena_used + 15) & ~(size_t)15;
    if (n > ARENA_BYTES - at) return NULL;
    arena_used = at + n;
    ++arena_live;
    return arena + at;
}

void* calloc(size_t count, size_t n) {
    if (n && count > (size_t)-1 / n) return NULL;
    void* p = malloc(count * n);
    return p ? memset(p, 0, count * n) : NULL;
}

void free(void* p) {
    if (p && --arena_live == 0) arena_used = 0;
}
