/*
 * Keeps the last 65536 bytes of console output in a ring, while written counts all bytes ever
 * added. A reader notes con_cursor and later passes it to con_since for a copy of what came after.
 */
#include "machine.h"

#define RING 65536u

static char ring[RING];
static u64 written;

void con_write(str s) {
    for (u32 i = 0; i < s.n; ++i) ring[(written + i) % RING] = s.p[i];
    written += s.n;
}

void con_writes(const char *s) { con_write(str_of(s)); }

void con_write_lines(str s) {
    u32 from = 0;
    for (u32 i = 0; i < s.n; ++i) {
        /* A newline that already follows '\r' in s passes unchanged, so "\r\n" does not gain a
           second '\r'. */
        if (s.p[i] != '\n' || (i > 0 && s.p[i - 1] == '\r')) continue;
        con_write((str){s.p + from, i - from});
        con_writes("\r\n");
        from = i + 1;
    }
    con_write((str){s.p + from, s.n - from});
}

u64 con_cursor(void) { return written; }

int con_line_open(void) { return written && ring[(written - 1) % RING] != '\n'; }

str con_since(u64 since) {
    const u64 oldest = written > RING ? written - RING : 0;
    /* A cursor whose bytes are overwritten gets what is left. */
    if (since > written || since < oldest) since = oldest;
    const u32 n = (u32)(written - since);
    char *p = rt_alloc(n + 1, 1);
    for (u32 i = 0; i < n; ++i) p[i] = ring[(since + i) % RING];
    return (str){p, n};
}

void con_exit_status(u32 status) {
    if (!status) return;
    buf b = buf_new(32);
    buf_adds(&b, "exit status ");
    buf_addu(&b, status);
    buf_adds(&b, "\r\n");
    con_write(buf_str(&b));
}
