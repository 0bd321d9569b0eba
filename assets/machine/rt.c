/*
 * Hands out memory from one bump pointer that starts at __heap_base and grows the wasm memory on
 * demand; no block is freed alone, and rt_reset takes everything back at once. After a reset the
 * next allocations overwrite what older pointers show, so nothing from the region may be kept
 * across one. Slices such as those of str_base and card_value point into their source instead of
 * copying it. Buffers append through buf_add, which makes room first and may move the text to a
 * larger block.
 */
#include "rt.h"

extern unsigned char __heap_base;

static u32 top;

static u32 heap_start(void) { return (u32)(usize)&__heap_base; }

void rt_reset(void) { top = heap_start(); }

/* Rounds top up by masking, so align must be a power of two: top 13 with align 4 gives (13 + 3) &
   ~3 = 16. The block is not zeroed and may hold bytes from before a reset. */
void *rt_alloc(u32 n, u32 align) {
    /* Zero means that neither an allocation nor a reset has set top yet. */
    if (!top) top = heap_start();
    if (align < 1) align = 1;
    u32 at = (top + align - 1) & ~(align - 1);
    u32 end = at + n;
    u32 have = (u32)__builtin_wasm_memory_size(0) * 65536u;
    if (end > have) {
        /* Whole 64 KiB pages, rounded up: one byte short still asks for one page. A refused growth
           traps, so callers need no null check. */
        u32 pages = (end - have + 65535u) / 65536u;
        if (__builtin_wasm_memory_grow(0, pages) == (usize)-1) __builtin_trap();
    }
    top = end;
    return (void *)(usize)at;
}

/* What the host calls to place arguments and answers: always fresh memory,
 * the old bytes copied when it asks to grow a block. */
RT_EXPORT("cabi_realloc")
void *cabi_realloc(void *old, u32 old_size, u32 align, u32 size) {
    void *p = rt_alloc(size, align);
    if (old && old_size) rt_copy(p, old, old_size < size ? old_size : size);
    return p;
}

/* The compiler may call these for copies of whole structures. */
void *memcpy(void *d, const void *s, usize n) {
    u8 *to = d;
    const u8 *from = s;
    while (n--) *to++ = *from++;
    return d;
}
void *memmove(void *d, const void *s, usize n) {
    u8 *to = d;
    const u8 *from = s;
    /* The direction matters when the blocks overlap: each source byte must be read before the copy
       writes over it. */
    if (to < from) {
        while (n--) *to++ = *from++;
    } else {
        while (n--) to[n] = from[n];
    }
    return d;
}
void *memset(void *d, int c, usize n) {
    u8 *to = d;
    while (n--) *to++ = (u8)c;
    return d;
}

u32 rt_strlen(const char *s) {
    u32 n = 0;
    while (s[n]) ++n;
    return n;
}

str str_of(const char *s) { return (str){s, rt_strlen(s)}; }

int str_eq(str a, str b) {
    if (a.n != b.n) return 0;
    for (u32 i = 0; i < a.n; ++i)
        if (a.p[i] != b.p[i]) return 0;
    return 1;
}

int str_starts(str s, str prefix) { return s.n >= prefix.n && str_eq((str){s.p, prefix.n}, prefix); }

/* The length check comes first because s.n - suffix.n would wrap round for a suffix longer than s. */
int str_ends(str s, str suffix) { return s.n >= suffix.n && str_eq((str){s.p + s.n - suffix.n, suffix.n}, suffix); }

str str_base(str s) {
    u32 i = s.n;
    while (i > 0 && s.p[i - 1] != '/') --i;
    return (str){s.p + i, s.n - i};
}

str card_value(str card, str key) {
    u32 from = 0;
    /* Goes one step past the last byte so that a final line without a newline is looked at too. */
    for (u32 i = 0; i <= card.n; ++i) {
        if (i < card.n && card.p[i] != '\n') continue;
        const str line = {card.p + from, i - from};
        from = i + 1;
        /* The space must follow the key directly, so the key "name" does not match a line "names
           x". */
        if (line.n > key.n && str_starts(line, key) && line.p[key.n] == ' ')
            return (str){line.p + key.n + 1, line.n - key.n - 1};
    }
    return (str){0, 0};
}

str str_dup(str s) {
    char *p = rt_alloc(s.n + 1, 1);
    if (s.n) rt_copy(p, s.p, s.n);
    p[s.n] = 0;
    return (str){p, s.n};
}

str why_text(str e) {
    for (u32 i = 0; i + 1 < e.n; ++i) {
        /* A code holds no space, so the search ends at the first one: "fs_not_found: no such file"
           loses its code, while "bad name: x" stays whole. */
        if (e.p[i] == ' ') break;
        if (e.p[i] == ':' && e.p[i + 1] == ' ') return (str){e.p + i + 2, e.n - i - 2};
    }
    return e;
}

buf buf_new(u32 cap) {
    if (cap < 16) cap = 16;
    return (buf){rt_alloc(cap, 1), 0, cap};
}

static void buf_room(buf *b, u32 more) {
    if (b->n + more <= b->cap) return;
    /* Doubles, or takes the exact need when that is more: cap 16 with 10 bytes held and 30 to add
       gives 40, not 32. The old block stays in the region until a reset. */
    u32 cap = b->cap * 2;
    if (cap < b->n + more) cap = b->n + more;
    char *p = rt_alloc(cap, 1);
    if (b->n) rt_copy(p, b->p, b->n);
    b->p = p;
    b->cap = cap;
}

void buf_add(buf *b, str s) {
    if (!s.n) return;
    buf_room(b, s.n);
    rt_copy(b->p + b->n, s.p, s.n);
    b->n += s.n;
}

void buf_addc(buf *b, char c) { buf_add(b, (str){&c, 1}); }

void buf_adds(buf *b, const char *s) { buf_add(b, str_of(s)); }

void buf_addu_pad(buf *b, u64 v, u32 width, char pad) {
    char digits[24];
    u32 n = 0;
    /* Digits come out lowest first and are added in reverse below. Running once before the test
       makes 0 print as "0"; 24 places hold the 20 digits of the largest u64. */
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (width > n) {
        buf_addc(b, pad);
        --width;
    }
    while (n) buf_addc(b, digits[--n]);
}

void buf_addu(buf *b, u64 v) { buf_addu_pad(b, v, 0, ' '); }

int str_contains(str s, str part) {
    for (u32 i = 0; i + part.n <= s.n; ++i)
        if (str_starts((str){s.p + i, s.n - i}, part)) return 1;
    return 0;
}

void buf_add_count(buf *b, u64 v, const char *one, const char *many) {
    buf_addu(b, v);
    const char *word = v == 1 ? one : many;
    if (!*word) return;
    buf_addc(b, ' ');
    buf_adds(b, word);
}

str buf_str(const buf *b) { return (str){b->p, b->n}; }

i64 str_to_u(str s) {
    /* Eighteen digits always fit an i64, so the loop needs no overflow check. */
    if (!s.n || s.n > 18) return -1;
    i64 v = 0;
    for (u32 i = 0; i < s.n; ++i) {
        if (s.p[i] < '0' || s.p[i] > '9') return -1;
        v = v * 10 + (s.p[i] - '0');
    }
    return v;
}

/* Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm). */
static void civil(i64 days, i64 *y, u32 *m, u32 *d) {
    /* Moves day 0 to 1 March of year 0, which puts the leap day at the end of each counted year.
       Day 0 of 1970 becomes 719468: era 4, yoe 369, doy 306, mp 10, hence 1 January, and 369 +
       1600 + 1 = 1970. */
    days += 719468;
    const i64 era = (days >= 0 ? days : days - 146096) / 146097;
    const u32 doe = (u32)(days - era * 146097);
    const u32 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const u32 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const u32 mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (i64)yoe + era * 400 + (*m <= 2);
}

void buf_add_time(buf *b, u64 unix_ms) {
    const u64 secs = unix_ms / 1000;
    i64 y;
    u32 m, d;
    civil((i64)(secs / 86400), &y, &m, &d);
    const u64 in_day = secs % 86400;
    buf_addu(b, (u64)y);
    buf_addc(b, '-');
    buf_addu_pad(b, m, 2, '0');
    buf_addc(b, '-');
    buf_addu_pad(b, d, 2, '0');
    buf_addc(b, ' ');
    buf_addu_pad(b, in_day / 3600, 2, '0');
    buf_addc(b, ':');
    buf_addu_pad(b, in_day / 60 % 60, 2, '0');
    buf_addc(b, ':');
    buf_addu_pad(b, in_day % 60, 2, '0');
}
