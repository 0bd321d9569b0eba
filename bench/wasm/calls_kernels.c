// Integer kernels of many small calls and short loops, the shape of programs
// that walk lists, scan bytes through a state machine, checksum bit by bit
// and sort through a comparator: each turn of an outer loop calls a helper
// whose own loop turns a few to a few dozen times, or none, so what a call
// and a loop's way in cost weighs more than in numeric loops. Built at -O2
// for wasm32 and natively into the benchmark as the yardstick; each run_*
// returns a checksum.

typedef unsigned int u32;
typedef unsigned char u8;

#define EXPORT __attribute__((visibility("default")))
#define HELPER static __attribute__((noinline))
// clang unrolls a loop of eight turns whole at -O2; the CRC's stays a loop.
#if defined(__clang__)
#define KEEP_LOOP _Pragma("clang loop unroll(disable)")
#else
#define KEEP_LOOP
#endif

static u32 next(u32* x) { return *x = *x * 1664525u + 1013904223u; }

// Sorted singly linked lists, one a bucket, in an arena of nodes: an insert
// walks to its key's place, a find walks to a key, a sum walks a whole list.
#define BUCKETS 64
#define NODES 2048
struct node {
    int key, next;
};
static struct node nodes[NODES];
static int heads[BUCKETS];

HELPER int list_insert(int head, int at, int key) {
    int* link = &head;
    while (*link >= 0 && nodes[*link].key < key) link = &nodes[*link].next;
    nodes[at].key = key;
    nodes[at].next = *link;
    *link = at;
    return head;
}
HELPER int list_find(int head, int key) {
    int steps = 0;
    for (int at = head; at >= 0 && nodes[at].key <= key; at = nodes[at].next, ++steps)
        if (nodes[at].key == key) return steps;
    return -1;
}
HELPER u32 list_sum(int head) {
    u32 h = 0;
    for (int at = head; at >= 0; at = nodes[at].next) h = h * 31 + (u32)nodes[at].key;
    return h;
}

EXPORT int run_lists(void) {
    u32 x = 7, h = 2166136261u;
    for (int round = 0; round < 300; ++round) {
        for (int b = 0; b < BUCKETS; ++b) heads[b] = -1;
        // Up to 32 nodes a bucket, 16 on average.
        for (int at = 0; at < BUCKETS * 16; ++at) {
            const int key = (int)(next(&x) >> 12);
            const int b = key & (BUCKETS - 1);
            heads[b] = list_insert(heads[b], at, key);
            h = (h ^ (u32)list_find(heads[b], (int)(next(&x) >> 12))) * 16777619u;
        }
        for (int b = 0; b < BUCKETS; ++b) h = (h ^ list_sum(heads[b])) * 16777619u;
    }
    return (int)h;
}

// A tokenizer: a switch over a state in a loop over the bytes of one token,
// each byte's class asked of a helper; the caller takes token after token.
enum { BLANK, DIGIT, LETTER, MARK };
HELPER int class_of(u8 ch) {
    if (ch >= '0' && ch <= '9') return DIGIT;
    if ((ch | 32) >= 'a' && (ch | 32) <= 'z') return LETTER;
    return ch == ' ' || ch == '\n' ? BLANK : MARK;
}
// The token starting at p[0] (blanks before it skipped): its length, and its
// kind and value through `out`.
HELPER int scan_token(const u8* p, int n, u32* out) {
    int state = 0, i = 0;
    u32 value = 0;
    for (; i < n; ++i) {
        const int c = class_of(p[i]);
        switch (state) {
        case 0: // before a token
            if (c == DIGIT) state = 1, value = p[i] - '0';
            else if (c == LETTER) state = 2, value = p[i];
            else if (c == MARK) {
                *out = 3u << 28 | p[i];
                return i + 1;
            }
            break;
        case 1: // a number
            if (c == DIGIT) value = value * 10 + (u32)(p[i] - '0');
            else if (c == LETTER) state = 3;
            else {
                *out = 1u << 28 | (value & 0xFFFFFFF);
                return i;
            }
            break;
        case 2: // a word
            if (c == LETTER || c == DIGIT) value = value * 33 + p[i];
            else {
                *out = 2u << 28 | (value & 0xFFFFFFF);
                return i;
            }
            break;
        default: // a number running into letters: skipped to its end
            if (c == BLANK || c == MARK) {
                *out = 0;
                return i;
            }
            break;
        }
    }
    *out = state == 1 ? 1u << 28 | (value & 0xFFFFFFF) : state == 2 ? 2u << 28 | (value & 0xFFFFFFF) : 0;
    return n;
}

#define TEXT 8192
static u8 text[TEXT];
EXPORT int run_tokens(void) {
    u32 x = 11, h = 2166136261u;
    for (int i = 0; i < TEXT; ++i) {
        const u32 pick = next(&x) >> 27;
        text[i] = (u8)(pick < 9 ? 'a' + (x >> 8) % 26 : pick < 16 ? '0' + (x >> 8) % 10 : pick < 28 ? ' ' : pick < 30 ? '\n' : ",.;:=+-*"[(x >> 8) & 7]);
    }
    for (int round = 0; round < 240; ++round) {
        text[round] = (u8)('a' + round % 26);
        for (int at = 0; at < TEXT;) {
            u32 token = 0;
            const int len = scan_token(text + at, TEXT - at, &token);
            at += len > 0 ? len : 1;
            h = (h ^ token) * 16777619u;
        }
    }
    return (int)h;
}

// CRC-32 a bit at a time: eight turns a byte, a call a byte, and a call for
// each short record of 12 to 27 bytes.
HELPER u32 crc_byte(u32 crc, u8 b) {
    crc ^= b;
    KEEP_LOOP
    for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    return crc;
}
HELPER u32 crc_record(const u8* p, int n) {
    u32 crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; ++i) crc = crc_byte(crc, p[i]);
    return ~crc;
}

#define RECORDS 16384
static u8 records[RECORDS];
EXPORT int run_crc(void) {
    u32 x = 13, h = 0;
    for (int i = 0; i < RECORDS; ++i) records[i] = (u8)(next(&x) >> 24);
    for (int round = 0; round < 64; ++round) {
        for (int at = 0; at + 27 <= RECORDS;) {
            const int n = 12 + (int)((next(&x) >> 28));
            h ^= crc_record(records + at, n);
            h = h << 5 | h >> 27;
            at += n;
        }
        records[round] ^= (u8)h;
    }
    return (int)h;
}

// A merge sort of records through a comparator passed by pointer, a call a
// merge step: runs of 1, 2, 4, ... merged bottom up between two arrays, the
// comparator (by key then by order, or by the low bits first) taken in turn
// each round, so neither build can call it directly.
struct item {
    u32 key, order;
};
HELPER int by_key(const struct item* a, const struct item* b) {
    if (a->key != b->key) return a->key < b->key ? -1 : 1;
    return a->order < b->order ? -1 : a->order > b->order;
}
HELPER int by_low_bits(const struct item* a, const struct item* b) {
    const u32 x = a->key & 1023, y = b->key & 1023;
    if (x != y) return x < y ? -1 : 1;
    return a->key < b->key ? -1 : a->key > b->key;
}
typedef int (*compare)(const struct item*, const struct item*);
#if defined(__clang__)
#define OPAQUE HELPER
#else
// Kept from being cloned for each comparator, which would make its calls direct.
#define OPAQUE static __attribute__((noipa))
#endif
// Sorts `n` items of `a`, using `spare` as much again; the sorted items end
// in the array returned.
OPAQUE struct item* merge_sort(struct item* a, struct item* spare, int n, compare cmp) {
    for (int run = 1; run < n; run *= 2) {
        for (int lo = 0; lo < n; lo += 2 * run) {
            const int mid = lo + run < n ? lo + run : n, hi = lo + 2 * run < n ? lo + 2 * run : n;
            int i = lo, j = mid, k = lo;
            while (i < mid && j < hi) spare[k++] = cmp(&a[j], &a[i]) < 0 ? a[j++] : a[i++];
            while (i < mid) spare[k++] = a[i++];
            while (j < hi) spare[k++] = a[j++];
        }
        struct item* t = a;
        a = spare, spare = t;
    }
    return a;
}

#define ITEMS 4096
static struct item items[ITEMS], spare_items[ITEMS];
static const compare comparators[2] = {by_key, by_low_bits};
EXPORT int run_sort(void) {
    u32 x = 17, h = 2166136261u;
    for (int round = 0; round < 24; ++round) {
        for (int i = 0; i < ITEMS; ++i) items[i] = (struct item){next(&x) >> 16, (u32)i};
        const struct item* sorted = merge_sort(items, spare_items, ITEMS, comparators[round & 1]);
        for (int i = 0; i < ITEMS; i += 7) h = (h ^ sorted[i].key ^ sorted[i].order << 16) * 16777619u;
    }
    return (int)h;
}
