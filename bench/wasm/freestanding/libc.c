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

// What Lua's core calls. Its parser and error messages compare and scan
// strings.
char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == (char)c) return (char*)s;
        if (!*s) return NULL;
    }
}

char* strcpy(char* restrict dst, const char* restrict src) {
    char* d = dst;
    while ((*d++ = *src++)) {}
    return dst;
}

int strcmp(const char* a, const char* b) {
    for (; *a && *a == *b; ++a, ++b) {}
    return (u8)*a - (u8)*b;
}

// In the C locale, which is the only one here, collation is byte order.
int strcoll(const char* a, const char* b) { return strcmp(a, b); }

size_t strspn(const char* s, const char* accept) {
    size_t n = 0;
    while (s[n] && strchr(accept, s[n])) ++n;
    return n;
}

char* strpbrk(const char* s, const char* accept) {
    for (; *s; ++s)
        if (strchr(accept, *s)) return (char*)s;
    return NULL;
}

void abort(void) { __builtin_trap(); }

// Lua reaches these only to parse, print, hash or raise floats, which the
// Lua kernel's script never does; should it, the kernel traps rather than
// compute a wrong number.
double strtod(const char* s, char** end) {
    (void)s, (void)end;
    __builtin_trap();
}
int snprintf(char* restrict s, size_t n, const char* restrict format, ...) {
    (void)s, (void)n, (void)format;
    __builtin_trap();
}
double pow(double x, double y) {
    (void)x, (void)y;
    __builtin_trap();
}
double fmod(double x, double y) {
    (void)x, (void)y;
    __builtin_trap();
}
double frexp(double x, int* exponent) {
    (void)x, (void)exponent;
    __builtin_trap();
}
double ldexp(double x, int exponent) {
    (void)x, (void)exponent;
    __builtin_trap();
}
