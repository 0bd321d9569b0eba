// Kernels over the vendored libraries in vendor/: compression, hashing,
// block sorting and Lua's bytecode interpreter, loop shapes the hand-written
// kernels in kernels.c lack.
// Built for wasm32 at -O1, -O2 and -Os, each a module whose exports are
// run_<kernel>, and natively at the same three levels into the benchmark,
// where each export carries its level (run_<kernel>_O2) so that the three
// builds link side by side.
// Each run returns a checksum of its output, which the benchmark compares
// with the native run's; output that does not decode back to the input, or
// a Lua sort out of order, traps (unreachable) in every tier.

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "blake2.h"
#include "bzlib.h"
#include "lua.h"
#include "lz4.h"
#include "zlib.h"
#define XXH_INLINE_ALL
#include "xxhash.h"

typedef unsigned int u32;
typedef unsigned long long u64;
typedef unsigned char u8;

// Built with -fvisibility=hidden: the kernels are all that is exported.
#define EXPORT __attribute__((visibility("default")))
#ifdef __wasm__
#define KERNEL(name) EXPORT int run_##name(void)
#else
#define KERNEL_NAME(name, level) run_##name##_##level
#define KERNEL_AT(name, level) KERNEL_NAME(name, level)
#define KERNEL(name) EXPORT int KERNEL_AT(name, KERNEL_LEVEL)(void)
#endif

#define CHECK(condition) ((condition) ? (void)0 : __builtin_trap())

// The input of every kernel: text made of words from a small vocabulary, which
// compresses about as well as prose does.
#define TEXT_BYTES (1 << 20)
static u8 text[TEXT_BYTES];
static int text_ready;

static const u8* input_text(void) {
    static const char* const words[] = {
        "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be", "by", "on",
        "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have", "an", "had", "they", "you",
        "were", "their", "one", "all", "we", "can", "her", "has", "there", "been", "if", "more", "when", "will",
        "would", "who", "so", "no", "engine", "module", "memory", "table", "function", "stack", "compile", "value",
        "branch", "loop", "block", "local", "global", "import"};
    if (text_ready) return text;
    u32 seed = 12345;
    size_t at = 0;
    while (at < TEXT_BYTES) {
        seed = seed * 1103515245u + 12345u;
        const char* w = words[(seed >> 16) % (sizeof words / sizeof *words)];
        while (*w && at < TEXT_BYTES) text[at++] = (u8)*w++;
        if (at < TEXT_BYTES) text[at++] = (seed >> 8) % 13 == 0 ? '\n' : (seed >> 8) % 7 == 0 ? ',' : ' ';
    }
    text_ready = 1;
    return text;
}

// FNV-1a over every byte.
static u32 fold(const u8* p, size_t n) {
    u32 h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

static void check_same(const u8* a, const u8* b, size_t n) {
    for (size_t i = 0; i < n; ++i) CHECK(a[i] == b[i]);
}

// Each compressor writes here; each decompressor packs the input once into
// a buffer of its own and decodes into `unpacked`.
#define PACKED_BYTES (TEXT_BYTES + TEXT_BYTES / 8 + 4096)
static u8 scratch[PACKED_BYTES];
static u8 unpacked[TEXT_BYTES];

// LZ4: a hash-table match finder over the whole input, then its decoder, a
// copy loop of literals and matches. Its hash differs with the pointer's
// width, so the compressor's output is checked by decoding it, not by
// comparing it with the native run's.
KERNEL(lz4_compress) {
    const u8* in = input_text();
    int n = 0;
    for (int rep = 0; rep < 4; ++rep) {
        n = LZ4_compress_default((const char*)in, (char*)scratch, TEXT_BYTES, PACKED_BYTES);
        CHECK(n > 0);
    }
    CHECK(LZ4_decompress_safe((const char*)scratch, (char*)unpacked, n, TEXT_BYTES) == TEXT_BYTES);
    check_same(in, unpacked, TEXT_BYTES);
    return (int)fold(unpacked, TEXT_BYTES);
}

static u8 lz4_packed[PACKED_BYTES];
static int lz4_packed_bytes;
KERNEL(lz4_decompress) {
    const u8* in = input_text();
    if (!lz4_packed_bytes)
        lz4_packed_bytes = LZ4_compress_default((const char*)in, (char*)lz4_packed, TEXT_BYTES, PACKED_BYTES);
    u32 sum = 0;
    for (int rep = 0; rep < 10; ++rep) {
        int n = LZ4_decompress_safe((const char*)lz4_packed, (char*)unpacked, lz4_packed_bytes, TEXT_BYTES);
        CHECK(n == TEXT_BYTES);
        sum += unpacked[rep * 4099];
    }
    check_same(in, unpacked, TEXT_BYTES);
    return (int)(sum ^ fold(unpacked, TEXT_BYTES));
}

// xxHash: XXH64's four 64-bit multiply-rotate lanes, and XXH3's
// 64x64->128-bit multiplies over 8-byte pairs.
KERNEL(xxh64) {
    const u8* in = input_text();
    u64 h = 0;
    for (int rep = 0; rep < 24; ++rep) h ^= XXH64(in, TEXT_BYTES, h + (u64)rep);
    return (int)(h ^ (h >> 32));
}

KERNEL(xxh3) {
    const u8* in = input_text();
    u64 h = 0;
    for (int rep = 0; rep < 24; ++rep) h ^= XXH3_64bits_withSeed(in, TEXT_BYTES, h + (u64)rep);
    return (int)(h ^ (h >> 32));
}

// zlib: deflate's lazy matcher over hash chains and Huffman coder, and
// inflate's bit reader and table decoder.
static voidpf zlib_alloc(voidpf opaque, uInt items, uInt size) {
    (void)opaque;
    return malloc((size_t)items * size);
}
static void zlib_free(voidpf opaque, voidpf p) {
    (void)opaque;
    free(p);
}

#define DEFLATE_BYTES (TEXT_BYTES / 4)
static size_t deflate_into(const u8* in, size_t n, u8* out, size_t cap) {
    z_stream z = {.zalloc = zlib_alloc, .zfree = zlib_free};
    CHECK(deflateInit(&z, 6) == Z_OK);
    z.next_in = (Bytef*)in;
    z.avail_in = (uInt)n;
    z.next_out = out;
    z.avail_out = (uInt)cap;
    CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    size_t bytes = z.total_out;
    CHECK(deflateEnd(&z) == Z_OK);
    return bytes;
}

KERNEL(deflate) {
    size_t n = deflate_into(input_text(), DEFLATE_BYTES, scratch, PACKED_BYTES);
    return (int)(n ^ fold(scratch, n));
}

static u8 deflate_packed[PACKED_BYTES];
static size_t deflate_packed_bytes;
KERNEL(inflate) {
    const u8* in = input_text();
    if (!deflate_packed_bytes) deflate_packed_bytes = deflate_into(in, TEXT_BYTES, deflate_packed, PACKED_BYTES);
    u32 sum = 0;
    for (int rep = 0; rep < 3; ++rep) {
        z_stream z = {.zalloc = zlib_alloc, .zfree = zlib_free};
        CHECK(inflateInit(&z) == Z_OK);
        z.next_in = deflate_packed;
        z.avail_in = (uInt)deflate_packed_bytes;
        z.next_out = unpacked;
        z.avail_out = TEXT_BYTES;
        CHECK(inflate(&z, Z_FINISH) == Z_STREAM_END);
        CHECK(z.total_out == TEXT_BYTES);
        sum += (u32)z.adler;
        CHECK(inflateEnd(&z) == Z_OK);
    }
    check_same(in, unpacked, TEXT_BYTES);
    return (int)sum;
}

// BLAKE2b: twelve rounds of 64-bit add-rotate-xor over each 128-byte block.
KERNEL(blake2b) {
    const u8* in = input_text();
    u8 digest[BLAKE2B_OUTBYTES] = {0};
    for (int rep = 0; rep < 4; ++rep) {
        CHECK(blake2b(digest, in, digest, BLAKE2B_OUTBYTES, TEXT_BYTES, rep ? BLAKE2B_KEYBYTES : 0) == 0);
    }
    return (int)fold(digest, sizeof digest);
}

// bzip2: the Burrows-Wheeler block sort (string comparisons over a suffix
// array), then its decoder's Huffman tables and inverse transform.
void bz_internal_error(int code) {
    (void)code;
    __builtin_trap();
}

#define BZIP2_BYTES (TEXT_BYTES / 4)
KERNEL(bzip2_compress) {
    unsigned int n = PACKED_BYTES;
    CHECK(BZ2_bzBuffToBuffCompress((char*)scratch, &n, (char*)input_text(), BZIP2_BYTES, 3, 0, 30) == BZ_OK);
    return (int)(n ^ fold(scratch, n));
}

static u8 bzip2_packed[BZIP2_BYTES + BZIP2_BYTES / 8 + 4096];
static unsigned int bzip2_packed_bytes;
KERNEL(bzip2_decompress) {
    const u8* in = input_text();
    if (!bzip2_packed_bytes) {
        bzip2_packed_bytes = sizeof bzip2_packed;
        CHECK(BZ2_bzBuffToBuffCompress((char*)bzip2_packed, &bzip2_packed_bytes, (char*)in, BZIP2_BYTES, 3, 0, 30) ==
              BZ_OK);
    }
    unsigned int n = BZIP2_BYTES;
    CHECK(BZ2_bzBuffToBuffDecompress((char*)unpacked, &n, (char*)bzip2_packed, bzip2_packed_bytes, 0, 0) == BZ_OK);
    CHECK(n == BZIP2_BYTES);
    check_same(in, unpacked, BZIP2_BYTES);
    return (int)fold(unpacked, n);
}

// Lua: its interpreter's dispatch loop (a br_table in wasm) over a script of
// integer arithmetic, table reads and writes, calls and closures. Lua
// allocates from an arena that each run starts afresh, so that every build
// allocates alike.
#define LUA_ARENA_BYTES (4u << 20)
static _Alignas(16) u8 lua_arena[LUA_ARENA_BYTES];
static size_t lua_arena_used;
static void* lua_arena_alloc(void* ud, void* p, size_t old_size, size_t size) {
    (void)ud;
    if (size == 0) return NULL;
    if (!p) old_size = 0;
    // The newest block grows or shrinks in place.
    if (p && (u8*)p + ((old_size + 15) & ~(size_t)15) == lua_arena + lua_arena_used &&
        (u8*)p - lua_arena + size <= LUA_ARENA_BYTES) {
        lua_arena_used = (size_t)((u8*)p - lua_arena) + ((size + 15) & ~(size_t)15);
        return p;
    }
    size_t rounded = (size + 15) & ~(size_t)15;
    if (rounded > LUA_ARENA_BYTES - lua_arena_used) return NULL;
    u8* q = lua_arena + lua_arena_used;
    lua_arena_used += rounded;
    if (p) memcpy(q, p, old_size < size ? old_size : size);
    return q;
}

static const char lua_script[] =
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
    "local function sort(t, lo, hi)\n"
    "  while lo < hi do\n"
    "    local p, i, j = t[(lo + hi) // 2], lo, hi\n"
    "    while i <= j do\n"
    "      while t[i] < p do i = i + 1 end\n"
    "      while t[j] > p do j = j - 1 end\n"
    "      if i <= j then t[i], t[j] = t[j], t[i]; i = i + 1; j = j - 1 end\n"
    "    end\n"
    "    if j - lo < hi - i then sort(t, lo, j); lo = i else sort(t, i, hi); hi = j end\n"
    "  end\n"
    "end\n"
    "local function counter() local c = 0 return function(k) c = c + k return c end end\n"
    "local t, seed, sum = {}, 42, 0\n"
    "for round = 1, 12 do\n"
    "  for i = 1, 3000 do seed = (seed * 1103515245 + 12345) % 2147483648; t[i] = seed % 10007 end\n"
    "  sort(t, 1, #t)\n"
    "  for i = 2, #t do if t[i - 1] > t[i] then return -1 end end\n"
    "  for i = 1, #t, 97 do sum = sum + t[i] * round end\n"
    "end\n"
    "local add = counter()\n"
    "for i = 1, 200000 do sum = sum + add(i & 7) % 5 end\n"
    "return sum + fib(20)\n";

static const char* lua_read_script(lua_State* L, void* ud, size_t* size) {
    (void)L;
    int* done = ud;
    if (*done) {
        *size = 0;
        return NULL;
    }
    *done = 1;
    *size = sizeof lua_script - 1;
    return lua_script;
}

KERNEL(lua) {
    lua_arena_used = 0;
    lua_State* L = lua_newstate(lua_arena_alloc, NULL);
    CHECK(L != NULL);
    int done = 0;
    CHECK(lua_load(L, lua_read_script, &done, "kernel", "t") == LUA_OK);
    CHECK(lua_pcall(L, 0, 1, 0) == LUA_OK);
    int valid = 0;
    lua_Integer sum = lua_tointegerx(L, -1, &valid);
    CHECK(valid && sum > 0);
    lua_close(L);
    return (int)sum;
}
