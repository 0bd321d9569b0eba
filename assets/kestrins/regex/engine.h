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

enum { RX_NO_MATCH = 0, RX_MATCHED = 1, RX_STOPPED = -1, RX_PAUSED = -2 };

/* Each match found, with two ints a group in caps (start and end, -1 for a
 * group that took no part); answers 0 to stop the search. */
typedef int (*rx_each_match)(void *ctx, const int *caps, unsigned groups);

/* A global search over one text that can be run a slice of steps at a time:
 * its registers and backtracking stack live in work, which must stay the
 * same memory (and the text the same units) from one slice to the next.
 * After an empty match the search goes on one unit further. */
typedef struct {
    unsigned long left; /* steps left of the text's budget */
    void *work;
    unsigned work_bytes;
    unsigned start;     /* where the attempt under way began */
    int pc, pos, sp, busy, done;
} rx_search;
int rx_search_init(rx_search *s, void *work, unsigned work_bytes, unsigned long budget);
/* Runs at most slice steps. Answers RX_MATCHED when the text was searched to
 * its end (or each stopped it), RX_PAUSED when the slice ran out (run it again
 * to go on), or RX_STOPPED when the budget or the work memory ran out. */
int rx_search_run(const rx_prog *p, const unsigned short *text, unsigned len, rx_search *s, unsigned long slice,
                  int *caps, rx_each_match each, void *ctx);

/* The whole search at once, within a budget of steps and work memory. */
typedef struct {
    unsigned long steps; /* counted down */
    void *work;
    unsigned work_bytes;
} rx_budget;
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
