/* The small runtime of the built-in machine and its programs: freestanding C
 * for wasm32, no libc. One bump region of memory, texts as pointer and
 * length, growing buffers, and the canonical ABI's shapes of lists. */
#ifndef RT_H
#define RT_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef int i32;
typedef unsigned int u32;
typedef long long i64;
typedef unsigned long long u64;
typedef unsigned long usize;

#define RT_IMPORT(module, name) __attribute__((import_module(module), import_name(name)))
#define RT_EXPORT(name) __attribute__((export_name(name)))
#define RT_COUNT(a) ((u32)(sizeof(a) / sizeof((a)[0])))

/* ---- memory: a bump region above the static data; rt_reset empties it */
void *rt_alloc(u32 n, u32 align);
void rt_reset(void);
#define rt_copy(d, s, n) __builtin_memcpy((d), (s), (n))
#define rt_zero(d, n) __builtin_memset((d), 0, (n))

/* ---- texts */
typedef struct {
    const char *p;
    u32 n;
} str;
#define S(lit) ((str){(lit), sizeof(lit) - 1})
u32 rt_strlen(const char *s);
str str_of(const char *s);
int str_eq(str a, str b);
int str_starts(str s, str prefix);
int str_ends(str s, str suffix);
int str_contains(str s, str part);
/* The part after the last '/', or all of it. */
str str_base(str s);
/* A copy in the region, ending in a NUL that n does not count. */
str str_dup(str s);

/* The host's error "fs_not_found: no such file /x" read for a person: the
 * part after the code. */
str why_text(str host_error);

/* A text that grows in the region. */
typedef struct {
    char *p;
    u32 n, cap;
} buf;
buf buf_new(u32 cap);
void buf_add(buf *b, str s);
void buf_addc(buf *b, char c);
void buf_adds(buf *b, const char *s);
void buf_addu(buf *b, u64 v);
void buf_addu_pad(buf *b, u64 v, u32 width, char pad);
/* "1 call", "2 calls": the number and the word that goes with it; an empty word adds none. */
void buf_add_count(buf *b, u64 v, const char *one, const char *many);
str buf_str(const buf *b);

/* Decimal digits only; -1 when s is not such a number or overflows. */
i64 str_to_u(str s);

/* ---- the canonical ABI's lists as the host lays them out */
typedef struct {
    const char *p;
    u32 n;
} list_u8;
typedef struct {
    str key, value;
} pair;
/* A string or a list inside a host's answer: where it is and its length. */
typedef struct {
    const char *p;
    u32 n;
} wire_str;
static inline str wire_text(wire_str w) { return (str){w.p, w.n}; }

/* ---- program cards: the text files in /usr/bin that name a program this
 * computer serves by digest, this line first, then one "key value" line each */
#define CARD_HEADER S("vortel-program 1\n")
#define IMAGE_MAGIC S("\x89QV1\r\n\x1a\n")
/* The value of the line "key value" of a card, or an empty text. */
str card_value(str card, str key);

/* result<response, string> as a `handle` export answers it: the tag, then
 * the response {status: u16, headers, body} at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    u16 status;
    u8 pad2[2];
    const pair *headers;
    u32 headers_n;
    const char *body;
    u32 body_n;
} http_answer;

/* "2026-12-28 14:49:52" for Unix milliseconds, in UTC. */
void buf_add_time(buf *b, u64 unix_ms);

#endif
