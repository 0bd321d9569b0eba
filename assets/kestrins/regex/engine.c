/* The pattern engine: a parser that follows JavaScript's grammar for
 * patterns without the u flag (the web's lenient forms included), a code
 * generator, and a backtracking matcher with an undo log. */
#include "engine.h"

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;

/* Stands for "no upper limit" in a repeat. It is the largest int, so it passes the check that max
   is not below min. */
#define INF 0x7fffffff

/* ---- the compiled program */
enum op {
    OP_CHAR,      /* a: the unit, folded when ignoring case */
    OP_ANY,       /* any unit but a line terminator */
    OP_ANY_NL,    /* any unit */
    OP_CLASS,     /* a: the class */
    OP_SPLIT,     /* go to a; on failure b */
    OP_JMP,       /* a */
    OP_OPEN,      /* x: group */
    OP_CLOSE,     /* x: group */
    OP_BOL,
    OP_EOL,
    OP_WORDB,
    OP_NWORDB,
    OP_BACKREF,   /* x: group */
    OP_LOOK,      /* flag: negative; a: what follows the lookahead */
    OP_LOOK_END,
    OP_RPT_INIT,  /* x: repeat */
    OP_RPT_LOOP,  /* x: repeat, flag: greedy, a: exit, b: min, c: max; the body follows */
    OP_RPT_ENTER, /* x: repeat, a: first group inside, b: groups inside */
    OP_RPT_END,   /* x: repeat, a: the loop, b: min */
    OP_STAR,      /* a repeated single unit: flag greedy, a min, b max, c what follows; the unit is next */
    OP_MATCH,
};

/* One instruction. Jump targets are indexes into the code, not pointers. x is 16 bits wide, which
   is why prescan refuses a pattern with more than 0xffff groups. */
typedef struct {
    u8 op, flag;
    u16 x;
    int a, b, c;
} ins;

typedef struct {
    u16 lo, hi;
} range;

/* first and count pick out this class's stretch of the shared ranges array. Indexes are used
   because that array moves when it grows. */
typedef struct {
    u32 first, count;
    int negated;
    u32 ascii[4]; /* the answer for units below 128, case folding and negation included */
} cls;

/* Everything it points to lies in the memory given to rx_compile, so that memory must outlive the
   program. regs is the number of registers an attempt needs, with G groups: 2G for the captures'
   starts and ends, G for starts of groups still open, then two per repeat, its count and where its
   current pass began. */
struct rx_prog {
    const ins *code;
    const cls *classes;
    const range *ranges;
    u32 groups, repeats, regs;
    int flags;
    const u32 *name_at, *name_n; /* per group, into names */
    const u16 *names;
};

/* ---- memory */
typedef struct {
    u8 *p;
    u32 used, cap;
} arena;

/* Hands out zeroed memory, and later code relies on the zeros: empty links in nodes, clear bits in
   classes. Offsets are rounded up to 8, so after 13 used bytes the next block starts at 16; the
   base itself must be aligned too. Comparing n with what is left avoids adding a large n. Nothing
   is ever given back. */
static void *take(arena *a, u32 n) {
    u32 at = (a->used + 7u) & ~7u;
    if (at > a->cap || n > a->cap - at) return 0;
    a->used = at + n;
    u8 *out = a->p + at;
    __builtin_memset(out, 0, n);
    return out;
}

/* ---- characters */
static int is_line_end(u32 c) { return c == 10 || c == 13 || c == 0x2028 || c == 0x2029; }
static int is_word(u32 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
static int is_digit(u32 c) { return c >= '0' && c <= '9'; }
/* Answers -1 for other units, and also for the 0xffffffff that peek_at gives past the end, so
   hex_escape needs no length check of its own. */
static int hex_value(u32 c) {
    if (c >= '0' && c <= '9') return (int)(c - '0');
    if (c >= 'a' && c <= 'f') return (int)(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return (int)(c - 'A' + 10);
    return -1;
}

/* The simple upper case of Latin, Greek and Cyrillic letters (one unit to
 * one unit); other units are their own. */
static u32 upper(u32 c) {
    if (c >= 'a' && c <= 'z') return c - 32;
    if (c < 0xb5) return c;
    if (c == 0xb5) return 0x39c;
    if (c >= 0xe0 && c <= 0xfe && c != 0xf7) return c - 32;
    if (c == 0xff) return 0x178;
    if (c >= 0x100 && c <= 0x17f) {
        /* These two go to ASCII letters, a result that fold then refuses. */
        if (c == 0x131) return 'I';
        if (c == 0x17f) return 'S';
        /* In some stretches of this block the lower case letter is the odd one (0x101 to 0x100),
           in others the even one (0x13a to 0x139), so the two lines test opposite parities. */
        if ((c <= 0x12f || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177)) && (c & 1)) return c - 1;
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) && !(c & 1)) return c - 1;
        return c;
    }
    if (c >= 0x3ac && c <= 0x3ce) {
        if (c == 0x3ac) return 0x386;
        if (c <= 0x3af) return c - 37;
        if (c >= 0x3b1 && c <= 0x3c1) return c - 32;
        /* Final sigma shares its upper case with the ordinary sigma 0x3c3. lower can name only one
           of them, so fold_set adds this one by hand. */
        if (c == 0x3c2) return 0x3a3;
        if (c >= 0x3c3 && c <= 0x3cb) return c - 32;
        if (c == 0x3cc) return 0x38c;
        if (c >= 0x3cd) return c - 63;
        return c;
    }
    if (c >= 0x430 && c <= 0x44f) return c - 32;
    if (c >= 0x450 && c <= 0x45f) return c - 80;
    if (((c >= 0x1e00 && c <= 0x1e95) || (c >= 0x1ea0 && c <= 0x1eff)) && (c & 1)) return c - 1;
    if (c >= 0xff41 && c <= 0xff5a) return c - 32;
    return c;
}
/* The lower case whose upper case is c, or c. */
static u32 lower(u32 c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 32;
    if (c == 0x178) return 0xff;
    if (c >= 0x100 && c <= 0x17e) {
        if ((c <= 0x12f || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177)) && !(c & 1)) return c + 1;
        if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e)) && (c & 1)) return c + 1;
        return c;
    }
    if (c == 0x386) return 0x3ac;
    if (c >= 0x388 && c <= 0x38a) return c + 37;
    if (c == 0x38c) return 0x3cc;
    if (c == 0x38e || c == 0x38f) return c + 63;
    if ((c >= 0x391 && c <= 0x3a1) || (c >= 0x3a3 && c <= 0x3ab)) return c + 32;
    if (c >= 0x410 && c <= 0x42f) return c + 32;
    if (c >= 0x400 && c <= 0x40f) return c + 80;
    if (((c >= 0x1e00 && c <= 0x1e95) || (c >= 0x1ea0 && c <= 0x1eff)) && !(c & 1)) return c + 1;
    if (c >= 0xff21 && c <= 0xff3a) return c + 32;
    return c;
}
/* JavaScript's case folding without the u flag: the upper case, unless that
 * would turn a unit beyond ASCII into an ASCII one. */
static u32 fold(u32 c) {
    /* With c = 0x17f, upper gives 'S', which is below 128, so the unit stays itself and /s/i does
       not match it. */
    const u32 u = upper(c);
    return c >= 128 && u < 128 ? c : u;
}
/* Every unit that folds as c does (c among them); answers how many. */
static int fold_set(u32 c, u32 out[4]) {
    /* Starts from the folded form and adds its lower case, but only if that folds back to the same
       unit. For 'k' the set is 'K' and 'k'. c can appear twice, as 0x3c2 does; callers only test
       membership, so a double changes nothing. Four places are enough for the longest case. */
    const u32 f = fold(c);
    int n = 0;
    out[n++] = f;
    const u32 l = lower(f);
    if (l != f && fold(l) == f) out[n++] = l;
    if (f == 0x39c) out[n++] = 0xb5;
    if (f == 0x3a3) out[n++] = 0x3c2;
    if (c != f && c != l && n < 4) out[n++] = c;
    return n;
}

/* ---- classes */
static int in_ranges(const range *r, u32 count, u32 c) {
    u32 lo = 0, hi = count;
    while (lo < hi) {
        const u32 mid = (lo + hi) / 2;
        if (c < r[mid].lo) hi = mid;
        else if (c > r[mid].hi) lo = mid + 1;
        else return 1;
    }
    return 0;
}
static int class_slow(const rx_prog *p, const cls *k, u32 c) {
    const range *r = p->ranges + k->first;
    int found = in_ranges(r, k->count, c);
    if (!found && (p->flags & RX_IGNORE_CASE)) {
        u32 set[4];
        const int n = fold_set(c, set);
        for (int i = 0; i < n && !found; ++i) found = in_ranges(r, k->count, set[i]);
    }
    /* Negation comes after the search through the case variants. With case ignored, [^a] rejects
       'A' because 'a' is found among its variants first; negating each single lookup would let it
       through. */
    return found != k->negated;
}
static int class_has(const rx_prog *p, const cls *k, u32 c) {
    /* One bit per unit in four 32-bit words: 'A' is 65, so word 2, bit 1. rx_compile fills the
       bits, and class_slow must be used until then. */
    if (c < 128) return (int)((k->ascii[c >> 5] >> (c & 31)) & 1);
    return class_slow(p, k, c);
}

/* These three tables must stay in ascending order without overlaps, since add_set finds the
   complement by walking the gaps between neighbours. */
static const range DIGITS[] = {{'0', '9'}};
static const range WORDS[] = {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
static const range SPACES[] = {{9, 13},         {32, 32},         {0xa0, 0xa0},     {0x1680, 0x1680},
                               {0x2000, 0x200a}, {0x2028, 0x2029}, {0x202f, 0x202f}, {0x205f, 0x205f},
                               {0x3000, 0x3000}, {0xfeff, 0xfeff}};

/* ---- the parser's tree */
enum kind { N_EMPTY, N_CHAR, N_ANY, N_CLASS, N_SEQ, N_ALT, N_GROUP, N_REPEAT, N_BOL, N_EOL, N_WORDB, N_NWORDB,
            N_BACKREF, N_LOOK };

/* a and b depend on the kind: the class index, the group number, or a repeat's least and most.
   first_group and n_groups are set on repeats. kid is the first child, next the sibling and last
   the end of the child list, so adding is quick. A node has one next and can stand in one list
   only. */
typedef struct node {
    u8 kind, greedy, negative;
    u32 ch;
    int a, b;           /* class, group or min and max */
    int first_group, n_groups;
    struct node *kid, *next, *last;
} node;

/* A class while it is read: ranges in any order, sorted when done. */
typedef struct {
    range *r;
    u32 n, cap;
} range_list;

/* All state of one parse, with i the next unit to read. groups_total comes from prescan, while
   groups_seen is the number the next group will get and starts at 1, as group 0 is the whole
   match. */
typedef struct {
    const u16 *p;
    u32 n, i;
    int flags;
    arena *mem;
    const char *why;
    u32 groups_total, groups_seen, repeats;
    int named;           /* the pattern has a named group: \k must name one */
    u32 *name_at, *name_n;
    u16 *names;
    u32 names_used;
    int depth;
    /* classes, grown as read */
    cls *classes;
    u32 n_classes, classes_cap;
    range *ranges;
    u32 n_ranges, ranges_cap;
} parser;

static const char *const WHY_TOO_LARGE = "This pattern is too large to try here.";

static node *fail_at(parser *ps, const char *why) {
    /* The first reason is kept, because a later failure on the way out would hide the real cause.
       The null answer makes each caller give up in turn. */
    if (!ps->why) ps->why = why;
    return 0;
}
static node *new_node(parser *ps, int kind) {
    node *n = take(ps->mem, sizeof *n);
    if (!n) return fail_at(ps, WHY_TOO_LARGE);
    n->kind = (u8)kind;
    return n;
}
static void add_kid(node *parent, node *kid) {
    if (!parent->kid) parent->kid = kid;
    else parent->last->next = kid;
    parent->last = kid;
}
static int more(const parser *ps) { return ps->i < ps->n; }
/* Past the end the answer is a value no 16-bit unit can have, so comparisons with a character fail
   there without a separate check. */
static u32 peek_at(const parser *ps, u32 k) { return ps->i + k < ps->n ? ps->p[ps->i + k] : 0xffffffffu; }
static u32 peek(const parser *ps) { return peek_at(ps, 0); }

/* ---- group names */
static int name_start(u32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_' || c >= 0x80; }
static int name_part(u32 c) { return name_start(c) || is_digit(c); }
/* Reads <name> at i (just past the '<'); answers its length, or -1. */
static int read_name(const u16 *p, u32 n, u32 i) {
    /* The length leaves out the '>': for "(?<year>" with i at the y, the answer is 4. An empty
       name gives -1, as does one that is never closed. */
    u32 j = i;
    if (j >= n || !name_start(p[j])) return -1;
    while (j < n && name_part(p[j])) ++j;
    if (j >= n || p[j] != '>') return -1;
    return (int)(j - i);
}
static int group_named(const parser *ps, const u16 *name, u32 len) {
    /* Answers the lowest group with that name, which parse_group uses to notice doubles. Unnamed
       groups have length 0 and can't match, since read_name answers at least 1 for a name. */
    for (u32 g = 1; g < ps->groups_total; ++g) {
        if (ps->name_n[g] != len) continue;
        u32 k = 0;
        while (k < len && ps->names[ps->name_at[g] + k] == name[k]) ++k;
        if (k == len) return (int)g;
    }
    return -1;
}

/* Counts the capturing groups and keeps their names: a decimal escape is a
 * back reference only when that many groups exist anywhere in the pattern. */
static int prescan(parser *ps) {
    /* The count starts at 1 for the whole match. "(a)(?:b)(?<y>c)" gives 3. Groups must be counted
       here in the same order as parse_group numbers them, or names would land on the wrong group. */
    u32 groups = 1;
    for (int pass = 0; pass < 2; ++pass) {
        /* The first pass counts, the second keeps the names. */
        int in_class = 0;
        groups = 1;
        for (u32 i = 0; i < ps->n; ++i) {
            const u16 c = ps->p[i];
            if (c == '\\') {
                /* The escaped unit is skipped, so \( opens no group and \] closes no class. */
                ++i;
            } else if (in_class) {
                if (c == ']') in_class = 0;
            } else if (c == '[') {
                in_class = 1;
            } else if (c == '(') {
                if (i + 1 >= ps->n || ps->p[i + 1] != '?') {
                    ++groups;
                } else if (i + 2 < ps->n && ps->p[i + 2] == '<' && i + 3 < ps->n && ps->p[i + 3] != '=' &&
                           ps->p[i + 3] != '!') {
                    const int len = read_name(ps->p, ps->n, i + 3);
                    ps->named = 1;
                    if (pass && len > 0) {
                        ps->name_at[groups] = ps->names_used;
                        ps->name_n[groups] = (u32)len;
                        for (int q = 0; q < len; ++q) ps->names[ps->names_used++] = ps->p[i + 3 + (u32)q];
                    }
                    ++groups;
                }
            }
        }
        if (pass) break;
        if (groups > 0xffff) return fail_at(ps, WHY_TOO_LARGE), 0;
        ps->name_at = take(ps->mem, groups * 4);
        ps->name_n = take(ps->mem, groups * 4);
        /* Room for as many units as the pattern has, and one more. That is enough, as each name is
           a separate piece of the pattern. */
        ps->names = take(ps->mem, ps->n * 2 + 2);
        if (!ps->name_at || !ps->name_n || !ps->names) return fail_at(ps, WHY_TOO_LARGE), 0;
    }
    ps->groups_total = groups;
    return 1;
}

/* ---- classes as read */
static int add_range(parser *ps, range_list *l, u32 lo, u32 hi) {
    /* When full, the list moves to a block twice as large. The old block stays unused in the
       arena, so a big class costs more memory than its final size. */
    if (l->n == l->cap) {
        const u32 cap = l->cap ? l->cap * 2 : 16;
        range *grown = take(ps->mem, cap * sizeof *grown);
        if (!grown) return fail_at(ps, WHY_TOO_LARGE), 0;
        if (l->n) __builtin_memcpy(grown, l->r, l->n * sizeof *grown);
        l->r = grown;
        l->cap = cap;
    }
    l->r[l->n++] = (range){(u16)lo, (u16)hi};
    return 1;
}
static int add_set(parser *ps, range_list *l, const range *set, u32 count, int negated) {
    if (!negated) {
        for (u32 i = 0; i < count; ++i)
            if (!add_range(ps, l, set[i].lo, set[i].hi)) return 0;
        return 1;
    }
    /* For a negated set the gaps are added. \D gives 0 to 0x2f and then 0x3a to 0xffff. from is
       wider than 16 bits, so a set ending at 0xffff leaves it at 0x10000 and no last gap is added. */
    u32 from = 0;
    for (u32 i = 0; i < count; ++i) {
        if (set[i].lo > from && !add_range(ps, l, from, set[i].lo - 1u)) return 0;
        from = set[i].hi + 1u;
    }
    return from <= 0xffff ? add_range(ps, l, from, 0xffff) : 1;
}
/* The class escape letter's set (d D s S w W) into l; 0 when c is none. */
static int escape_set(parser *ps, range_list *l, u32 c) {
    switch (c) {
    case 'd': return add_set(ps, l, DIGITS, 1, 0);
    case 'D': return add_set(ps, l, DIGITS, 1, 1);
    case 'w': return add_set(ps, l, WORDS, 4, 0);
    case 'W': return add_set(ps, l, WORDS, 4, 1);
    case 's': return add_set(ps, l, SPACES, 10, 0);
    case 'S': return add_set(ps, l, SPACES, 10, 1);
    default: return 0;
    }
}
static int is_set_letter(u32 c) { return c == 'd' || c == 'D' || c == 'w' || c == 'W' || c == 's' || c == 'S'; }

/* Sorts and merges the ranges and makes the class; answers its index or -1. */
static int finish_class(parser *ps, range_list *l, int negated) {
    /* Insertion sort by the lower end; the merge below only compares a range with the last one
       kept and needs this order. */
    for (u32 i = 1; i < l->n; ++i) {
        const range moving = l->r[i];
        u32 j = i;
        for (; j > 0 && l->r[j - 1].lo > moving.lo; --j) l->r[j] = l->r[j - 1];
        l->r[j] = moving;
    }
    u32 kept = 0;
    for (u32 i = 0; i < l->n; ++i) {
        /* Ranges that overlap or just touch become one: a-c and d-f turn into a-f. The sum is made
           in 32 bits, since 0xffff + 1 in 16 bits would wrap to 0. */
        if (kept && l->r[i].lo <= (u32)l->r[kept - 1].hi + 1u) {
            if (l->r[i].hi > l->r[kept - 1].hi) l->r[kept - 1].hi = l->r[i].hi;
        } else {
            l->r[kept++] = l->r[i];
        }
    }
    if (ps->n_classes == ps->classes_cap) {
        const u32 cap = ps->classes_cap ? ps->classes_cap * 2 : 8;
        cls *grown = take(ps->mem, cap * sizeof *grown);
        if (!grown) return fail_at(ps, WHY_TOO_LARGE), -1;
        if (ps->n_classes) __builtin_memcpy(grown, ps->classes, ps->n_classes * sizeof *grown);
        ps->classes = grown;
        ps->classes_cap = cap;
    }
    if (ps->n_ranges + kept > ps->ranges_cap) {
        u32 cap = ps->ranges_cap ? ps->ranges_cap * 2 : 64;
        while (cap < ps->n_ranges + kept) cap *= 2;
        range *grown = take(ps->mem, cap * sizeof *grown);
        if (!grown) return fail_at(ps, WHY_TOO_LARGE), -1;
        if (ps->n_ranges) __builtin_memcpy(grown, ps->ranges, ps->n_ranges * sizeof *grown);
        ps->ranges = grown;
        ps->ranges_cap = cap;
    }
    cls *k = &ps->classes[ps->n_classes];
    k->first = ps->n_ranges;
    k->count = kept;
    k->negated = negated;
    if (kept) __builtin_memcpy(ps->ranges + ps->n_ranges, l->r, kept * sizeof(range));
    ps->n_ranges += kept;
    /* With no ranges kept the class still exists: [] matches nothing, and [^] matches any unit
       because class_slow inverts the answer. Nodes hold this index, which stays valid when the
       array moves. */
    return (int)ps->n_classes++;
}

/* ---- escapes */
/* A legacy octal escape at i: up to three digits, at most 0377. */
static u32 legacy_octal(parser *ps) {
    /* The caller has checked that an octal digit stands at i. A first digit up to 3 may be
       followed by two more, a higher one by one: \377 is 255, but \400 is \40, the unit 32, and
       then a plain 0. */
    u32 v = ps->p[ps->i++] - '0';
    const u32 most = v <= 3 ? 2 : 1;
    for (u32 k = 0; k < most && more(ps) && peek(ps) >= '0' && peek(ps) <= '7'; ++k) v = v * 8 + (ps->p[ps->i++] - '0');
    return v;
}
/* \x and \u with their digits; answers -1 (and reads nothing) when the digits aren't there. */
static int hex_escape(parser *ps, u32 digits) {
    u32 v = 0;
    for (u32 k = 0; k < digits; ++k) {
        /* The digits are looked at before i moves. If one is missing nothing is read, so \x4
           becomes a plain x and the 4 is read next as its own atom. */
        const int h = hex_value(peek_at(ps, k));
        if (h < 0) return -1;
        v = v * 16 + (u32)h;
    }
    ps->i += digits;
    return (int)v;
}
/* A character escape shared by atoms and classes, the letter at i already
 * read as c. Answers the unit, or -1 when c starts no such escape. */
static int char_escape(parser *ps, u32 c) {
    switch (c) {
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
        const int v = hex_escape(ps, 2);
        return v >= 0 ? v : 'x';
    }
    case 'u': {
        const int v = hex_escape(ps, 4);
        return v >= 0 ? v : 'u';
    }
    default: return -1;
    }
}

static node *char_node(parser *ps, u32 c) {
    node *n = new_node(ps, N_CHAR);
    if (n) n->ch = c;
    return n;
}
static node *class_node(parser *ps, int index) {
    if (index < 0) return 0;
    node *n = new_node(ps, N_CLASS);
    if (n) n->a = index;
    return n;
}

/* After a backslash outside a class. */
static node *atom_escape(parser *ps) {
    if (!more(ps)) return fail_at(ps, "The pattern ends with a lone \\.");
    const u32 c = ps->p[ps->i];
    if (c >= '1' && c <= '9') {
        /* The number is a back reference only if such a group exists. In "(a)\1" groups_total is
           2, so 1 qualifies. With one group \12 doesn't, and it is read again as octal, the unit
           10. The loop stops at 100000, already beyond the largest possible group number. */
        u32 v = 0, j = ps->i;
        while (j < ps->n && is_digit(ps->p[j]) && v < 100000) v = v * 10 + (ps->p[j++] - '0');
        if (v < ps->groups_total) {
            ps->i = j;
            node *n = new_node(ps, N_BACKREF);
            if (n) n->a = (int)v;
            return n;
        }
        /* 8 and 9 are no octal digits, so here the digit stands for itself. */
        if (c >= '8') return ++ps->i, char_node(ps, c);
        return char_node(ps, legacy_octal(ps));
    }
    if (c == '0') return char_node(ps, legacy_octal(ps));
    ++ps->i;
    if (is_set_letter(c)) {
        range_list l = {0, 0, 0};
        if (!escape_set(ps, &l, c)) return 0;
        return class_node(ps, finish_class(ps, &l, 0));
    }
    if (c == 'c') {
        const u32 letter = peek(ps);
        /* A control letter keeps its low five bits: J is 74, and 74 % 32 = 10, the line feed. */
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z')) return ++ps->i, char_node(ps, letter % 32);
        --ps->i; /* the backslash stands for itself; the c is read next */
        return char_node(ps, '\\');
    }
    /* Without a named group in the pattern this is skipped, and \k is a plain k. */
    if (c == 'k' && ps->named) {
        const int len = peek(ps) == '<' ? read_name(ps->p, ps->n, ps->i + 1) : -1;
        if (len < 0) return fail_at(ps, "\\k must be followed by a group's name in <>.");
        const int g = group_named(ps, ps->p + ps->i + 1, (u32)len);
        if (g < 0) return fail_at(ps, "\\k names a group that this pattern doesn't have.");
        ps->i += (u32)len + 2;
        node *n = new_node(ps, N_BACKREF);
        if (n) n->a = g;
        return n;
    }
    const int e = char_escape(ps, c);
    /* Any other escaped unit stands for itself, which is how \. and \/ work. */
    return char_node(ps, e >= 0 ? (u32)e : c);
}

/* One member of a class: a unit (answered) or a set added to l (-2). -1 on an error. */
static int class_atom(parser *ps, range_list *l) {
    if (!more(ps)) return fail_at(ps, "A [ is never closed with ]."), -1;
    const u32 c = ps->p[ps->i++];
    if (c != '\\') return (int)c;
    if (!more(ps)) return fail_at(ps, "The pattern ends with a lone \\."), -1;
    const u32 e = ps->p[ps->i];
    if (e >= '0' && e <= '7') return (int)legacy_octal(ps);
    ++ps->i;
    if (is_set_letter(e)) return escape_set(ps, l, e) ? -2 : -1;
    /* Inside a class \b is the backspace, not a word boundary. */
    if (e == 'b') return 8;
    if (e == 'c') {
        /* Digits and the underscore are allowed after \c here, though not outside a class. If none
           of these follows, the backslash is a member and the c is read again as the next one. */
        const u32 letter = peek(ps);
        if ((letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z') || is_digit(letter) || letter == '_')
            return ++ps->i, (int)(letter % 32);
        --ps->i;
        return '\\';
    }
    if (e == 'k' && ps->named) return fail_at(ps, "\\k can't stand inside [ ]."), -1;
    const int v = char_escape(ps, e);
    return v >= 0 ? v : (int)e;
}

/* After the [. */
static node *parse_class(parser *ps) {
    int negated = 0;
    if (peek(ps) == '^') negated = 1, ++ps->i;
    range_list l = {0, 0, 0};
    for (;;) {
        if (!more(ps)) return fail_at(ps, "A [ is never closed with ].");
        /* A ] closes the class even as its first member, so "[]a]" is an empty class followed by a
           and ]. */
        if (peek(ps) == ']') {
            ++ps->i;
            break;
        }
        const int a = class_atom(ps, &l);
        if (a == -1) return 0;
        /* A dash makes a range only if a member follows it. In [a-] it is left for the next round
           and becomes an ordinary member. */
        if (peek(ps) == '-' && peek_at(ps, 1) != ']' && ps->i + 1 < ps->n) {
            ++ps->i;
            const int b = class_atom(ps, &l);
            if (b == -1) return 0;
            if (a == -2 || b == -2) {
                /* A range with a set at either end is the set, the dash and the other end. */
                if ((a >= 0 && !add_range(ps, &l, (u32)a, (u32)a)) || !add_range(ps, &l, '-', '-') ||
                    (b >= 0 && !add_range(ps, &l, (u32)b, (u32)b)))
                    return 0;
                continue;
            }
            if (a > b) return fail_at(ps, "A range in [ ] runs backwards, like z-a.");
            if (!add_range(ps, &l, (u32)a, (u32)b)) return 0;
            continue;
        }
        if (a >= 0 && !add_range(ps, &l, (u32)a, (u32)a)) return 0;
    }
    return class_node(ps, finish_class(ps, &l, negated));
}

/* ---- quantifiers */
static u32 read_count(parser *ps, u32 *j) {
    u32 v = 0;
    while (*j < ps->n && is_digit(ps->p[*j])) {
        /* Digits beyond this size are read but no longer added. The value stays under a thousand
           million, so it can't overflow or be mistaken for INF, yet is still large enough for
           quantifier to refuse. */
        if (v < 100000000) v = v * 10 + (ps->p[*j] - '0');
        ++*j;
    }
    return v;
}
/* A braced quantifier at i: {n}, {n,} or {n,m}. Answers 1 and its numbers
 * when one stands there (i moves past it), 0 when the brace is a plain one. */
static int braced(parser *ps, int *min, int *max) {
    u32 j = ps->i + 1;
    /* At least one digit must come first, so {,5} is plain text. i moves only when the closing
       brace is found; otherwise the caller can read the { as a character. */
    if (j >= ps->n || !is_digit(ps->p[j])) return 0;
    const u32 lo = read_count(ps, &j);
    u32 hi = lo;
    if (j < ps->n && ps->p[j] == ',') {
        ++j;
        hi = j < ps->n && is_digit(ps->p[j]) ? read_count(ps, &j) : INF;
    }
    if (j >= ps->n || ps->p[j] != '}') return 0;
    ps->i = j + 1;
    *min = (int)lo;
    *max = (int)hi;
    return 1;
}
/* A quantifier at i: answers 1 and fills min, max and greedy, 0 when none
 * stands there, -1 on an error. */
static int quantifier(parser *ps, int *min, int *max, int *greedy) {
    /* The counts are checked here rather than in braced, because starts_quantifier calls braced
       only to look. After a 0 nothing has been read. */
    const u32 c = peek(ps);
    if (c == '*') *min = 0, *max = INF, ++ps->i;
    else if (c == '+') *min = 1, *max = INF, ++ps->i;
    else if (c == '?') *min = 0, *max = 1, ++ps->i;
    else if (c == '{') {
        if (!braced(ps, min, max)) return 0;
        if (*max < *min) return fail_at(ps, "A repeat count like {2,1} runs backwards."), -1;
        if (*min > RX_MAX_REPEAT || (*max != INF && *max > RX_MAX_REPEAT))
            return fail_at(ps, "A repeat count can be at most 1000."), -1;
    } else {
        return 0;
    }
    *greedy = 1;
    if (peek(ps) == '?') *greedy = 0, ++ps->i;
    return 1;
}
static int starts_quantifier(parser *ps) {
    const u32 c = peek(ps);
    if (c == '*' || c == '+' || c == '?') return 1;
    if (c != '{') return 0;
    /* braced moves i on success, so it is put back: this only looks ahead. */
    const u32 at = ps->i;
    int a, b;
    const int is = braced(ps, &a, &b);
    ps->i = at;
    return is;
}

/* ---- terms and alternatives */
static node *parse_disjunction(parser *ps);

/* A capturing group's body, wrapped. */
static node *capture(parser *ps, u32 g) {
    /* The number g was taken before the body is read, so in "((a)b)" the outer group is 1 and the
       inner one 2. */
    node *inner = parse_disjunction(ps);
    node *n = inner ? new_node(ps, N_GROUP) : 0;
    if (!n) return 0;
    n->a = (int)g;
    n->kid = inner;
    return n;
}

static node *parse_group(parser *ps) {
    /* at the ( */
    ++ps->i;
    /* The parser, count_nodes and gen all call themselves for nested groups, so this limit also
       bounds their use of the stack. depth is lowered only when a group ends well, as a failure
       ends the whole parse. */
    if (++ps->depth > 64) return fail_at(ps, "This pattern nests its groups too deeply.");
    node *n = 0;
    if (peek(ps) != '?') {
        n = capture(ps, ps->groups_seen++);
        if (!n) return 0;
    } else {
        const u32 k = peek_at(ps, 1);
        if (k == ':' || k == '=' || k == '!') {
            ps->i += 2;
            node *inner = parse_disjunction(ps);
            if (!inner) return 0;
            if (k == ':') {
                /* No node is made for (?:...); its body stands in the tree directly, and a
                   quantifier after it applies to the whole body. */
                n = inner;
            } else {
                n = new_node(ps, N_LOOK);
                if (!n) return 0;
                n->negative = k == '!';
                n->kid = inner;
            }
        } else if (k == '<' && (peek_at(ps, 2) == '=' || peek_at(ps, 2) == '!')) {
            return fail_at(ps, "Lookbehind, (?<= or (?<!, isn't supported here; only lookahead is.");
        } else if (k == '<') {
            const int len = read_name(ps->p, ps->n, ps->i + 2);
            if (len < 0) return fail_at(ps, "A group's name must start with a letter, $ or _ and end with >.");
            const u32 g = ps->groups_seen++;
            /* The names were all read ahead: the first group of this name must be this one. */
            if (group_named(ps, ps->p + ps->i + 2, (u32)len) != (int)g) return fail_at(ps, "Two groups have the same name.");
            /* Skips the "?<", the name and the ">", so the length plus 3. */
            ps->i += (u32)len + 3;
            n = capture(ps, g);
            if (!n) return 0;
        } else {
            return fail_at(ps, "(? must be followed by :, =, ! or <name>.");
        }
    }
    if (peek(ps) != ')') return fail_at(ps, "A group is opened with ( but never closed.");
    ++ps->i;
    --ps->depth;
    return n;
}

static node *parse_term(parser *ps) {
    const u32 c = peek(ps);
    /* Read before the atom is parsed: the groups numbered from here on are those inside it, and a
       repeat has to clear them at each pass. */
    const u32 groups_before = ps->groups_seen;
    node *atom = 0;
    int assertion = 0; /* an assertion that can't be repeated */
    switch (c) {
    case '^': ++ps->i, atom = new_node(ps, N_BOL), assertion = 1; break;
    case '$': ++ps->i, atom = new_node(ps, N_EOL), assertion = 1; break;
    case '\\':
        if (peek_at(ps, 1) == 'b' || peek_at(ps, 1) == 'B') {
            atom = new_node(ps, peek_at(ps, 1) == 'b' ? N_WORDB : N_NWORDB);
            ps->i += 2;
            assertion = 1;
        } else {
            ++ps->i;
            atom = atom_escape(ps);
        }
        break;
    case '.': ++ps->i, atom = new_node(ps, N_ANY); break;
    /* A lookahead comes back as an ordinary atom with assertion still 0, so it may be repeated,
       unlike ^, $ and \b. */
    case '(': atom = parse_group(ps); break;
    case '[': ++ps->i, atom = parse_class(ps); break;
    case '*':
    case '+':
    case '?': return fail_at(ps, "A *, +, ? or {} has nothing before it to repeat.");
    case '{':
        if (starts_quantifier(ps)) return fail_at(ps, "A *, +, ? or {} has nothing before it to repeat.");
        ++ps->i, atom = char_node(ps, c);
        break;
    default: ++ps->i, atom = char_node(ps, c); break;
    }
    if (!atom) return 0;
    if (assertion) {
        if (starts_quantifier(ps)) return fail_at(ps, "A *, +, ? or {} has nothing before it to repeat.");
        return atom;
    }
    int min, max, greedy;
    const int q = quantifier(ps, &min, &max, &greedy);
    if (q < 0) return 0;
    if (q == 0) return atom;
    /* Any lazy ? has been read by now, so another quantifier here is a double one such as a** or
       a{2}{3}. */
    if (starts_quantifier(ps)) return fail_at(ps, "A *, +, ? or {} has nothing before it to repeat.");
    node *r = new_node(ps, N_REPEAT);
    if (!r) return 0;
    r->a = min;
    r->b = max;
    r->greedy = (u8)greedy;
    r->kid = atom;
    r->first_group = (int)groups_before;
    r->n_groups = (int)(ps->groups_seen - groups_before);
    return r;
}

static node *parse_alternative(parser *ps) {
    /* An empty alternative is a sequence without children, which matches the empty text. A null
       answer is therefore always an error. */
    node *seq = new_node(ps, N_SEQ);
    if (!seq) return 0;
    while (more(ps) && peek(ps) != '|' && peek(ps) != ')') {
        node *t = parse_term(ps);
        if (!t) return 0;
        add_kid(seq, t);
    }
    return seq;
}

static node *parse_disjunction(parser *ps) {
    node *first = parse_alternative(ps);
    /* Reading stops at a ) without taking it. parse_group expects it there, while rx_compile
       reports it as one with no opening. */
    if (!first || peek(ps) != '|') return first;
    node *alt = new_node(ps, N_ALT);
    if (!alt) return 0;
    add_kid(alt, first);
    while (peek(ps) == '|') {
        ++ps->i;
        node *next = parse_alternative(ps);
        if (!next) return 0;
        add_kid(alt, next);
    }
    return alt;
}

/* ---- code */
typedef struct {
    ins *code;
    u32 n, cap;
    int flags;
    u32 repeats;
    int failed;
    ins spare; /* where writes go once the code is full */
} emitter;

static int emit(emitter *e, int op) {
    /* When the code is full, the index answered is one that at() turns into the spare instruction.
       gen can go on writing without checks, and failed is looked at once at the end. */
    if (e->n == e->cap) {
        e->failed = 1;
        return (int)e->n;
    }
    __builtin_memset(&e->code[e->n], 0, sizeof(ins));
    e->code[e->n].op = (u8)op;
    return (int)e->n++;
}
static ins *at(emitter *e, int pc) { return pc < (int)e->n ? &e->code[pc] : &e->spare; }

static int single_unit(const node *n) { return n->kind == N_CHAR || n->kind == N_ANY || n->kind == N_CLASS; }

static void gen(emitter *e, const node *n) {
    switch (n->kind) {
    case N_EMPTY: break;
    /* The pattern's unit is folded now and unit_ok folds the text's unit, so both sides must use
       the same fold. */
    case N_CHAR: at(e, emit(e, OP_CHAR))->a = (int)((e->flags & RX_IGNORE_CASE) ? fold(n->ch) : n->ch); break;
    case N_ANY: emit(e, (e->flags & RX_DOT_ALL) ? OP_ANY_NL : OP_ANY); break;
    case N_CLASS: at(e, emit(e, OP_CLASS))->a = n->a; break;
    case N_SEQ:
        for (const node *k = n->kid; k; k = k->next) gen(e, k);
        break;
    case N_ALT: {
        /* Each alternative but the last ends in a jump past the rest; the
         * jumps are chained through their targets until the end is known. */
        int chain = -1, pending = -1;
        for (const node *k = n->kid; k; k = k->next) {
            /* A split's failure branch is known only when the next alternative begins. For a|b the
               code is: 0 split to 1 or 3, 1 char a, 2 jump to 4, 3 char b, with 4 following. */
            if (pending >= 0) at(e, pending)->b = (int)e->n;
            pending = -1;
            if (k->next) {
                pending = emit(e, OP_SPLIT);
                at(e, pending)->a = pending + 1;
            }
            gen(e, k);
            if (k->next) {
                const int j = emit(e, OP_JMP);
                at(e, j)->a = chain;
                chain = j;
            }
        }
        /* Each jump held the index of the one before it, with -1 at the end; now each gets the
           real target. After a failure the links may lie in the spare instruction, so they aren't
           followed. */
        while (chain >= 0 && !e->failed) {
            const int next = at(e, chain)->a;
            at(e, chain)->a = (int)e->n;
            chain = next;
        }
        break;
    }
    case N_GROUP:
        at(e, emit(e, OP_OPEN))->x = (u16)n->a;
        gen(e, n->kid);
        at(e, emit(e, OP_CLOSE))->x = (u16)n->a;
        break;
    case N_BOL: emit(e, OP_BOL); break;
    case N_EOL: emit(e, OP_EOL); break;
    case N_WORDB: emit(e, OP_WORDB); break;
    case N_NWORDB: emit(e, OP_NWORDB); break;
    case N_BACKREF: at(e, emit(e, OP_BACKREF))->x = (u16)n->a; break;
    case N_LOOK: {
        const int look = emit(e, OP_LOOK);
        at(e, look)->flag = n->negative;
        gen(e, n->kid);
        emit(e, OP_LOOK_END);
        at(e, look)->a = (int)e->n;
        break;
    }
    case N_REPEAT: {
        /* {0} makes no code at all, so groups inside it stay unset. */
        if (n->b == 0) break;
        if (n->a == 1 && n->b == 1) {
            gen(e, n->kid);
            break;
        }
        /* A repeat of one unit needs no groups cleared and no pass counter, so one instruction
           with one stack entry does the work. The unit's instruction is only read as data by
           OP_STAR; the run goes on at c, behind it. */
        if (single_unit(n->kid)) {
            const int star = emit(e, OP_STAR);
            gen(e, n->kid);
            ins *s = at(e, star);
            s->flag = n->greedy;
            s->a = n->a;
            s->b = n->b;
            s->c = (int)e->n;
            break;
        }
        /* The general form is init, loop, enter, body, end. The loop's exit is known only after
           the body, so it is filled in last. */
        const u32 r = e->repeats++;
        at(e, emit(e, OP_RPT_INIT))->x = (u16)r;
        const int loop = emit(e, OP_RPT_LOOP);
        ins *enter = at(e, emit(e, OP_RPT_ENTER));
        enter->x = (u16)r;
        enter->a = n->first_group;
        enter->b = n->n_groups;
        gen(e, n->kid);
        ins *end = at(e, emit(e, OP_RPT_END));
        end->x = (u16)r;
        end->a = loop;
        end->b = n->a;
        ins *l = at(e, loop);
        l->x = (u16)r;
        l->flag = n->greedy;
        l->a = (int)e->n;
        l->b = n->a;
        l->c = n->b;
        break;
    }
    default: break;
    }
}

static u32 count_nodes(const node *n) {
    /* Sizes the code: no node makes more than six instructions. A general repeat makes four, a
       group two, and an alternative two for its split and jump. */
    u32 total = 1;
    for (const node *k = n->kid; k; k = k->next) total += count_nodes(k);
    return total;
}

const rx_prog *rx_compile(const unsigned short *pattern, unsigned n, int flags, void *mem, unsigned bytes,
                          const char **why) {
    arena a = {(u8 *)mem, 0, bytes};
    parser ps;
    __builtin_memset(&ps, 0, sizeof ps);
    ps.p = pattern;
    ps.n = n;
    ps.flags = flags;
    ps.mem = &a;
    /* Group 0 is the whole match and is never numbered by the parser. */
    ps.groups_seen = 1;
    rx_prog *p = take(&a, sizeof *p);
    node *root = 0;
    /* Every step below leaves its reason in ps.why, and the check after it also catches a missing
       root. On a failure *why is set and the memory holds nothing of use to the caller. */
    if (!p) ps.why = WHY_TOO_LARGE;
    else if (prescan(&ps)) {
        root = parse_disjunction(&ps);
        if (root && more(&ps)) root = fail_at(&ps, "There is a ) with no ( before it.");
    }
    if (!root || ps.why) {
        *why = ps.why ? ps.why : WHY_TOO_LARGE;
        return 0;
    }
    emitter e;
    __builtin_memset(&e, 0, sizeof e);
    e.flags = flags;
    e.cap = count_nodes(root) * 6 + 8;
    e.code = take(&a, e.cap * sizeof(ins));
    if (!e.code) {
        *why = WHY_TOO_LARGE;
        return 0;
    }
    /* Group 0 is written like any other group, so the bounds of the whole match end up in
       registers 0 and 1. */
    at(&e, emit(&e, OP_OPEN))->x = 0;
    gen(&e, root);
    at(&e, emit(&e, OP_CLOSE))->x = 0;
    emit(&e, OP_MATCH);
    if (e.failed) {
        *why = WHY_TOO_LARGE;
        return 0;
    }
    /* The answer for ASCII units, folding and negation included, ahead of time. */
    for (u32 k = 0; k < ps.n_classes; ++k) {
        cls *c = &ps.classes[k];
        rx_prog probe = {0, ps.classes, ps.ranges, 0, 0, 0, flags, 0, 0, 0};
        for (u32 u = 0; u < 128; ++u)
            if (class_slow(&probe, c, u)) c->ascii[u >> 5] |= 1u << (u & 31);
    }
    p->code = e.code;
    p->classes = ps.classes;
    p->ranges = ps.ranges;
    p->groups = ps.groups_total;
    p->repeats = e.repeats;
    /* Must agree with the register layout that run works out from G: 3 per group and 2 per repeat. */
    p->regs = p->groups * 3 + p->repeats * 2;
    p->flags = flags;
    p->name_at = ps.name_at;
    p->name_n = ps.name_n;
    p->names = ps.names;
    *why = 0;
    return p;
}

unsigned rx_groups(const rx_prog *p) { return p->groups; }

const unsigned short *rx_group_name(const rx_prog *p, unsigned group, unsigned *n) {
    /* An unnamed group, group 0 and a number out of range all give 0 and leave *n as it was. The
       name isn't terminated; only *n tells its length. */
    if (group >= p->groups || !p->name_n[group]) return 0;
    *n = p->name_n[group];
    return p->names + p->name_at[group];
}

/* ---- matching */
enum { E_REG, E_CHOICE, E_STAR, E_LAZY, E_LOOK };
typedef struct {
    int kind, a, b, c;
} entry;

/* The stack holds choices and old register values together, so taking entries off from the top
   restores the registers to what they were when a choice was made. steps counts down. */
typedef struct {
    const rx_prog *p;
    const u16 *text;
    int len;
    int *regs;
    entry *stack;
    int sp, cap;
    unsigned long steps;
} vm;

static int unit_ok(const rx_prog *p, const ins *atom, u32 c) {
    switch (atom->op) {
    case OP_CHAR: return ((p->flags & RX_IGNORE_CASE) ? fold(c) : c) == (u32)atom->a;
    case OP_ANY: return !is_line_end(c);
    case OP_ANY_NL: return 1;
    case OP_CLASS: return class_has(p, &p->classes[atom->a], c);
    default: return 0;
    }
}

static int push(vm *m, int kind, int a, int b, int c) {
    /* A full stack is reported, never overwritten; run answers R_FULL and the search stops. */
    if (m->sp == m->cap) return 0;
    m->stack[m->sp++] = (entry){kind, a, b, c};
    return 1;
}
/* Sets a register, keeping its old value to put back on backtracking. */
static int set_reg(vm *m, int r, int v) {
    /* An unchanged value needs no entry, which saves stack space in long repeats. */
    if (m->regs[r] == v) return 1;
    if (!push(m, E_REG, r, m->regs[r], 0)) return 0;
    m->regs[r] = v;
    return 1;
}
/* Positions outside the text count as no word, so \b holds before a word at the very start and
   after one at the very end. */
static int word_at(const vm *m, int pos) { return pos >= 0 && pos < m->len && is_word(m->text[pos]); }

enum { R_MATCH, R_NO_MATCH, R_FULL, R_PAUSE };

/* Runs one attempt from *pc and *pos (pc -1: backtrack first) until it
 * matches, fails, fills the stack (R_FULL) or runs out of steps (R_PAUSE,
 * with *pc and *pos saved to go on from). */
static int run(vm *m, int *pc_io, int *pos_io) {
    const rx_prog *p = m->p;
    const ins *code = p->code;
    const int G = (int)p->groups, icase = p->flags & RX_IGNORE_CASE, multiline = p->flags & RX_MULTILINE;
    int pc = *pc_io, pos = *pos_io;
    if (pc < 0) goto fail;
    for (;;) {
        /* Checked before the instruction does anything, so going on later from the saved pc and
           pos repeats no work and skips none. */
        if (!m->steps) {
            *pc_io = pc;
            *pos_io = pos;
            return R_PAUSE;
        }
        --m->steps;
        const ins *in = &code[pc];
        switch (in->op) {
        case OP_CHAR:
        case OP_ANY:
        case OP_ANY_NL:
        case OP_CLASS:
            if (pos < m->len && unit_ok(p, in, m->text[pos])) {
                ++pos, ++pc;
                continue;
            }
            goto fail;
        case OP_SPLIT:
            if (!push(m, E_CHOICE, in->b, pos, 0)) return R_FULL;
            pc = in->a;
            continue;
        case OP_JMP: pc = in->a; continue;
        case OP_OPEN:
            /* The start goes to a register of its own and the capture is set only at the close.
               Until then the group keeps its earlier value, so a back reference to a group from
               inside it doesn't see half a capture. */
            if (!set_reg(m, 2 * G + in->x, pos)) return R_FULL;
            ++pc;
            continue;
        case OP_CLOSE:
            if (!set_reg(m, 2 * in->x, m->regs[2 * G + in->x]) || !set_reg(m, 2 * in->x + 1, pos)) return R_FULL;
            ++pc;
            continue;
        case OP_BOL:
            if (pos == 0 || (multiline && is_line_end(m->text[pos - 1]))) {
                ++pc;
                continue;
            }
            goto fail;
        case OP_EOL:
            if (pos == m->len || (multiline && is_line_end(m->text[pos]))) {
                ++pc;
                continue;
            }
            goto fail;
        case OP_WORDB:
        case OP_NWORDB:
            /* Both sides are 0 or 1: a boundary exists when the units before and after differ, and
               the comparison with the op turns that round for \B. */
            if ((word_at(m, pos - 1) != word_at(m, pos)) == (in->op == OP_WORDB)) {
                ++pc;
                continue;
            }
            goto fail;
        case OP_BACKREF: {
            const int s = m->regs[2 * in->x], e = m->regs[2 * in->x + 1];
            /* A group that hasn't matched is treated as empty text, as JavaScript does, so the
               reference succeeds without moving. */
            if (s >= 0 && e >= 0) {
                const int n = e - s;
                if (pos + n > m->len) goto fail;
                for (int k = 0; k < n; ++k) {
                    const u32 x = m->text[s + k], y = m->text[pos + k];
                    if (x != y && (!icase || fold(x) != fold(y))) goto fail;
                }
                /* Comparing n units is charged as n steps. The charge is cut to what is left,
                   since steps is unsigned and would wrap to a huge budget below zero. */
                m->steps -= (unsigned long)n < m->steps ? (unsigned long)n : m->steps;
                pos += n;
            }
            ++pc;
            continue;
        }
        case OP_LOOK:
            if (!push(m, E_LOOK, in->flag, pos, in->a)) return R_FULL;
            ++pc;
            continue;
        case OP_LOOK_END: {
            /* The nearest marker is the right one: a lookahead nested in this body has already
               removed its own. */
            int mark = m->sp - 1;
            while (m->stack[mark].kind != E_LOOK) --mark;
            const entry look = m->stack[mark];
            m->steps -= (unsigned long)(m->sp - mark) < m->steps ? (unsigned long)(m->sp - mark) : m->steps;
            if (look.a) {
                /* The body matched, so the negative lookahead fails: put back what it set. */
                while (m->sp > mark + 1) {
                    const entry *e = &m->stack[--m->sp];
                    if (e->kind == E_REG) m->regs[e->a] = e->b;
                }
                m->sp = mark;
                goto fail;
            }
            /* Lookahead is atomic: drop its choices, keep what it set for backtracking past it. */
            int kept = mark;
            /* Old register values slide down over the marker and the choices. They must stay, or
               backtracking past the lookahead would leave its captures set. */
            for (int k = mark + 1; k < m->sp; ++k)
                if (m->stack[k].kind == E_REG) m->stack[kept++] = m->stack[k];
            m->sp = kept;
            pos = look.b;
            pc = look.c;
            continue;
        }
        case OP_RPT_INIT:
            if (!set_reg(m, 3 * G + 2 * in->x, 0)) return R_FULL;
            ++pc;
            continue;
        case OP_RPT_LOOP: {
            const int count = m->regs[3 * G + 2 * in->x];
            /* Below the least count the body must run, so no choice is pushed. Past it, a greedy
               repeat tries the body first and keeps the exit for later, and a lazy one the other
               way round. */
            if (count < in->b) {
                ++pc;
            } else if (count >= in->c) {
                pc = in->a;
            } else if (in->flag) {
                if (!push(m, E_CHOICE, in->a, pos, 0)) return R_FULL;
                ++pc;
            } else {
                if (!push(m, E_CHOICE, pc + 1, pos, 0)) return R_FULL;
                pc = in->a;
            }
            continue;
        }
        case OP_RPT_ENTER: {
            const int cr = 3 * G + 2 * in->x;
            /* Both values go through set_reg, so giving up this pass also brings back the count
               and start of the pass before it. */
            if (!set_reg(m, cr + 1, pos) || !set_reg(m, cr, m->regs[cr] + 1)) return R_FULL;
            /* Each pass starts with the groups inside it unset. */
            for (int g = in->a; g < in->a + in->b; ++g)
                if (!set_reg(m, 2 * g, -1) || !set_reg(m, 2 * g + 1, -1)) return R_FULL;
            ++pc;
            continue;
        }
        case OP_RPT_END: {
            const int cr = 3 * G + 2 * in->x;
            /* A pass past the least count that matched nothing ends the repeat as a failure. */
            if (m->regs[cr] > in->b && pos == m->regs[cr + 1]) goto fail;
            pc = in->a;
            continue;
        }
        case OP_STAR: {
            const ins *atom = in + 1;
            /* Never more than the rest of the text, so the reads below stay inside it. */
            const int most = in->b == INF || in->b > m->len - pos ? m->len - pos : in->b;
            if (in->flag) {
                int n = 0;
                while (n < most && unit_ok(p, atom, m->text[pos + n])) ++n;
                m->steps -= (unsigned long)n < m->steps ? (unsigned long)n : m->steps;
                if (n < in->a) goto fail;
                /* One entry stands for all shorter lengths. For a{1,3} on "aaaa" n is 3 and the
                   entry runs from end 3 down to 1: later failures try 2, then 1, and then the
                   entry goes. With n at the least count there is nothing to give back. */
                if (n > in->a && !push(m, E_STAR, in->c, pos + n, pos + in->a)) return R_FULL;
                pos += n;
            } else {
                if (most < in->a) goto fail;
                for (int k = 0; k < in->a; ++k)
                    if (!unit_ok(p, atom, m->text[pos + k])) goto fail;
                m->steps -= (unsigned long)in->a < m->steps ? (unsigned long)in->a : m->steps;
                /* The lazy entry starts at the least length and may grow up to most. It keeps the
                   star's own pc, because the unit has to be tested again for each further step. */
                if (most > in->a && !push(m, E_LAZY, pc, pos + in->a, pos + most)) return R_FULL;
                pos += in->a;
            }
            pc = in->c;
            continue;
        }
        case OP_MATCH: return R_MATCH;
        default: return R_FULL;
        }
    fail:
        for (;;) {
            if (!m->sp) return R_NO_MATCH;
            /* Undoing costs steps too, so a long unwinding can also pause. A pc of -1 makes the
               next call come straight back here, and pos isn't needed then. */
            if (!m->steps) {
                *pc_io = -1;
                return R_PAUSE;
            }
            --m->steps;
            entry *e = &m->stack[m->sp - 1];
            if (e->kind == E_REG) {
                m->regs[e->a] = e->b;
                --m->sp;
            } else if (e->kind == E_CHOICE) {
                /* The entry is removed before the other branch runs, so each choice is taken up
                   once. */
                pc = e->a;
                pos = e->b;
                --m->sp;
                break;
            } else if (e->kind == E_STAR) {
                /* Gives back one unit. */
                pos = --e->b;
                pc = e->a;
                /* At the least length nothing more can be given back. Before that the entry stays
                   on the stack to be used again. */
                if (e->b <= e->c) --m->sp;
                break;
            } else if (e->kind == E_LAZY) {
                /* Takes one more unit. */
                const ins *star = &code[e->a];
                if (e->b < e->c && unit_ok(p, star + 1, m->text[e->b])) {
                    pos = ++e->b;
                    pc = star->c;
                    if (e->b >= e->c) --m->sp;
                    break;
                }
                --m->sp;
            } else {
                /* A lookahead's body failed: a negative one holds. */
                --m->sp;
                if (e->a) {
                    pos = e->b;
                    pc = e->c;
                    break;
                }
            }
        }
    }
}

/* Only remembers the caller's work memory. It must stay in place and untouched until the search is
   over, since the registers and the stack live in it between calls. */
int rx_search_init(rx_search *s, void *work, unsigned work_bytes, unsigned long budget) {
    __builtin_memset(s, 0, sizeof *s);
    s->left = budget;
    s->work = work;
    s->work_bytes = work_bytes;
    return 1;
}

int rx_search_run(const rx_prog *p, const unsigned short *text, unsigned len, rx_search *s, unsigned long slice,
                  int *caps, rx_each_match each, void *ctx) {
    /* The registers come first, rounded up to 16 bytes, and the stack takes the rest. Six
       registers are 24 bytes, so the stack starts at 32. Space for fewer than 64 entries is
       refused. */
    const u32 reg_bytes = (p->regs * 4 + 15u) & ~15u;
    if (s->work_bytes < reg_bytes + 64 * sizeof(entry)) return RX_STOPPED;
    /* One call spends at most slice steps, and all calls together at most the budget given at the
       start. */
    const unsigned long allowance = slice < s->left ? slice : s->left;
    /* Rebuilt on each call from s and the work memory, so an interrupted search must be continued
       with the same program and text. */
    vm m = {p, text, (int)len, (int *)s->work, (entry *)((u8 *)s->work + reg_bytes), s->sp,
            (int)((s->work_bytes - reg_bytes) / sizeof(entry)), allowance};
    /* This means the search came to its end, even if each was never called; matches are reported
       through the callback alone. */
    int result = RX_MATCHED;
    /* start may equal len, because an empty match can stand at the very end of the text. */
    while (s->start <= len && !s->done) {
        if (!s->busy) {
            /* A fresh attempt at start costs a step of its own. */
            if (!m.steps) {
                result = RX_PAUSED;
                break;
            }
            --m.steps;
            /* -1 marks a group as unset, both for back references and in the caps given to each. */
            for (u32 r = 0; r < p->regs; ++r) m.regs[r] = -1;
            m.sp = 0;
            s->pc = 0;
            s->pos = (int)s->start;
            s->busy = 1;
        }
        const int r = run(&m, &s->pc, &s->pos);
        if (r == R_PAUSE) {
            result = RX_PAUSED;
            break;
        }
        s->busy = 0;
        if (r == R_FULL) {
            /* A full stack can't be continued, so the rest of the budget is dropped and any
               further call also answers RX_STOPPED. */
            s->left = 0;
            return RX_STOPPED;
        }
        if (r == R_NO_MATCH) {
            ++s->start;
            continue;
        }
        /* caps needs room for two ints per group, group 0 included, and is overwritten by the next
           match. */
        for (u32 k = 0; k < 2 * p->groups; ++k) caps[k] = m.regs[k];
        if (!each(ctx, caps, p->groups)) s->done = 1;
        /* After an empty match the search goes on one unit further. */
        s->start = caps[1] == caps[0] ? (unsigned)caps[1] + 1 : (unsigned)caps[1];
    }
    s->sp = m.sp;
    s->left -= allowance - m.steps;
    /* A pause with no budget left can never go on, so it is reported as a stop. */
    if (result == RX_PAUSED && !s->left) return RX_STOPPED;
    return result;
}

int rx_match_all(const rx_prog *p, const unsigned short *text, unsigned len, int *caps, rx_budget *b,
                 rx_each_match each, void *ctx) {
    rx_search s;
    /* The slice is the whole budget, so the search either ends or stops in one call, never
       pausing. The steps left go back into b, so several searches can share one budget. */
    rx_search_init(&s, b->work, b->work_bytes, b->steps);
    const int r = rx_search_run(p, text, len, &s, b->steps, caps, each, ctx);
    b->steps = s.left;
    return r;
}

unsigned rx_utf16(const char *s, unsigned n, unsigned short *out, unsigned cap, unsigned *at) {
    const u8 *b = (const u8 *)s;
    unsigned i = 0, k = 0;
    while (i < n && k < cap) {
        const unsigned from = i;
        u32 c = b[i++], need = 0, least = 0;
        /* The lead byte tells how many bytes must follow and the smallest value allowed for that
           length. Bytes that can't begin a character, such as a stray continuation byte or 0xc0,
           become 0xfffd. */
        if (c >= 0xf0 && c <= 0xf4) need = 3, c &= 7, least = 0x10000;
        else if (c >= 0xe0 && c <= 0xef) need = 2, c &= 15, least = 0x800;
        else if (c >= 0xc2 && c <= 0xdf) need = 1, c &= 31, least = 0x80;
        else if (c >= 0x80) c = 0xfffd;
        u32 got = 0;
        while (got < need && i < n && (b[i] & 0xc0) == 0x80) c = c << 6 | (b[i++] & 0x3f), ++got;
        /* Cut-off sequences, values written longer than needed, surrogates and values above
           0x10ffff become one 0xfffd. A byte that isn't a continuation was not consumed, so
           reading takes up again there. */
        if (got < need || (need && (c < least || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)))) c = 0xfffd;
        if (c >= 0x10000) {
            /* A pair is written whole or not at all. For 0x1f600 the offset is 0xf600, which gives
               0xd83d and 0xde00, and both units point to the same byte in at. */
            if (k + 2 > cap) break;
            if (at) at[k] = from, at[k + 1] = from;
            out[k++] = (u16)(0xd800 + ((c - 0x10000) >> 10));
            out[k++] = (u16)(0xdc00 + ((c - 0x10000) & 0x3ff));
        } else {
            if (at) at[k] = from;
            out[k++] = (u16)c;
        }
    }
    /* One entry more than there are units, so the end of a match at the end of the text has an
       offset too. at therefore needs cap + 1 places. */
    if (at) at[k] = i;
    return k;
}
