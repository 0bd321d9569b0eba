/* The regex kestrin's pattern engine: JavaScript's pattern syntax as a
 * script reads it without the u flag, compiled into a small program and run
 * by a backtracking matcher under a step budget. Freestanding C: no libc, so
 * it builds for the guest and natively alike. Texts are UTF-16 code units,
 * as JavaScript's are, so spans and groups come out as its indices do. */
#ifndef RX_ENGINE_H
#define RX_ENGINE_H

#ifdef __cplusplus
extern "C" {
#endif

enum { RX_IGNORE_CASE = 1, RX_MULTILINE = 2, RX_DOT_ALL = 4 };
/* The most a repeat count may say. */
enum { RX_MAX_REPEAT = 1000 };

typedef struct rx_prog rx_prog;

/* Compiles the pattern into arena; answers the program, or 0 with *why set
 * to a sentence saying what is wrong with the pattern. */
const rx_prog *rx_compile(const unsigned short *pattern, unsigned n, int flags, void *arena, unsigned arena_bytes,
                          const char **why);
/* Capturing groups, group 0 (the whole match) included. */
unsigned rx_groups(const rx_prog *p);
/* The name of a named group in UTF-16, or 0. */
const unsigned short *rx_group_name(const rx_prog *p, unsigned group, unsigned *n);

/* What one search may spend: steps counted down, and the work memory
 * (registers and the backtracking stack) it may use. Running out of either
 * stops the search. */
typedef struct {
    unsigned long steps;
    void *work;
    unsigned work_bytes;
} rx_budget;

enum { RX_NO_MATCH = 0, RX_MATCHED = 1, RX_STOPPED = -1 };
/* The first match starting at or after from. caps gets two ints a group,
 * start and end, -1 for a group that took no part. */
int rx_exec(const rx_prog *p, const unsigned short *text, unsigned len, unsigned from, int *caps, rx_budget *b);

/* Every match of a global search over the text: after an empty match the
 * search goes on one unit further. each answers 0 to stop early. Answers
 * RX_MATCHED when the text was searched to its end (or each stopped), or
 * RX_STOPPED when the budget ran out. */
typedef int (*rx_each_match)(void *ctx, const int *caps, unsigned groups);
int rx_match_all(const rx_prog *p, const unsigned short *text, unsigned len, int *caps, rx_budget *b,
                 rx_each_match each, void *ctx);

/* UTF-8 to UTF-16 code units (a faulty byte becomes U+FFFD); answers the
 * units written, at most cap. at, when given, gets each unit's byte offset
 * and one more entry: the end. */
unsigned rx_utf16(const char *s, unsigned n, unsigned short *out, unsigned cap, unsigned *at);

#ifdef __cplusplus
}
#endif

#endif
