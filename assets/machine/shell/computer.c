/* What this computer lets the machine do, and what it has cost: usage,
 * grant and sites read it; topic publish sends through it. */
#include "machine.h"

RT_IMPORT("obrix:net/grant@0.1.0", "current") void host_grant_current(void *ret);
RT_IMPORT("obrix:net/grant@0.1.0", "usage") void host_grant_usage(void *ret);
RT_IMPORT("obrix:net/egress@0.1.0", "grants") void host_egress_grants(void *ret);
RT_IMPORT("obrix:net/topics@0.1.0", "publish")
void host_topic_publish(const char *name, u32 name_n, const char *body, u32 body_n, const char *id, u32 id_n,
                        u32 has_life, u64 life_ms, void *ret);

/* Ends the row and sends it to the console. The line end stays in b, so each buffer is meant for
   one row. */
static void line(buf *b) {
    buf_adds(b, "\r\n");
    con_write(buf_str(b));
}

/* ---- usage */

/* rung-use {name, calls-this-minute: u32, units-this-minute: u64, units-today: u64, refused-today: u32}: 40 bytes. */
typedef struct {
    wire_str name;
    u32 calls_minute;
    /* Keeps units_minute at offset 16, as 64-bit fields need 8-byte alignment; pad2 rounds the
       record up to 40 bytes, the step from uses[i] to the next. */
    u32 pad;
    u64 units_minute;
    u64 units_today;
    u32 refused_today;
    u32 pad2;
} wire_rung_use;

static void usage(void) {
    buf b = buf_new(96);
    buf_adds(&b, "this machine since it booted: ");
    buf_addu(&b, fuel_used());
    buf_adds(&b, " fuel, at most ");
    /* Rounds up to whole KiB, so 1025 bytes show as 2. */
    buf_addu(&b, (peak_memory() + 1023) / 1024);
    buf_adds(&b, " KiB of memory");
    line(&b);
    wire_str list;
    host_grant_usage(&list);
    /* The host's list is a pointer and a count of records, not of bytes, so p is read here as an
       array of wire_rung_use. */
    const wire_rung_use *uses = (const wire_rung_use *)list.p;
    for (u32 i = 0; i < list.n; ++i) {
        const wire_rung_use *u = &uses[i];
        buf r = buf_new(96);
        buf_add(&r, wire_text(u->name));
        buf_adds(&r, ": ");
        buf_add_count(&r, u->calls_minute, "call", "calls");
        buf_adds(&r, " and ");
        buf_add_count(&r, u->units_minute, "unit", "units");
        buf_adds(&r, " this minute, ");
        buf_add_count(&r, u->units_today, "unit", "units");
        buf_adds(&r, " and ");
        buf_add_count(&r, u->refused_today, "refused call", "refused calls");
        buf_adds(&r, " today");
        line(&r);
    }
}

/* ---- grant */

/* budget {calls-per-minute: u32, units-per-minute, units-per-day: u64, concurrent: u32,
 * units-out-per-minute: u64}; rung {name, budget}: 48 bytes. */
typedef struct {
    wire_str name;
    u32 calls_minute;
    /* Puts units_minute at 16; pad2 does the same for units_out_minute at 40, which brings the
       record to 48 bytes. */
    u32 pad;
    u64 units_minute;
    u64 units_day;
    u32 concurrent;
    u32 pad2;
    u64 units_out_minute;
} wire_rung;

/* facts {generation: u64, label, grid {id, name, mode, library: bool}, owner {name, kind},
 * rungs: list<rung>, range: option<range-role>, signed: bool}: 112 bytes. */
typedef struct {
    u64 generation;
    wire_str label;
    wire_str grid_id, grid_name, grid_mode;
    u8 library;
    u8 pad[3];
    wire_str owner_name, owner_kind;
    wire_str rungs;
    /* The range option holds a u64, so its tag sits on an 8-byte boundary at 72 and its payload
       starts at 80. The three range fields mean something only when has_range is set. */
    u32 pad2;
    u8 has_range;
    u8 pad3[7];
    wire_str range_run, range_side;
    u64 range_ends_ms;
    u8 is_signed;
    u8 pad4[7];
} wire_facts;

/* Adds one limit to a rung's row, or nothing when it is zero. The flag behind any is shared by the
   calls for one row and picks the separator: 10 calls a minute and 2 at once read " 10 calls a
   minute, 2 at once". */
static void figure(buf *b, u64 v, const char *one, const char *many, const char *per, int *any) {
    if (!v) return;
    buf_adds(b, *any ? ", " : " ");
    buf_add_count(b, v, one, many);
    buf_adds(b, per);
    *any = 1;
}

static void grant(void) {
    wire_facts f;
    host_grant_current(&f);
    buf b = buf_new(128);
    /* Only the heading depends on the signature; grid, owner, range and rungs are printed in both
       cases. */
    if (f.is_signed) {
        buf_adds(&b, "grant");
        if (f.label.n) {
            buf_addc(&b, ' ');
            buf_add(&b, wire_text(f.label));
        }
        buf_adds(&b, ", signed, generation ");
        buf_addu(&b, f.generation);
    } else {
        buf_adds(&b, "no signed grant reached this computer: it holds the machine to its own limits");
    }
    line(&b);
    buf g = buf_new(96);
    buf_adds(&g, "grid: ");
    buf_add(&g, wire_text(f.grid_name));
    /* The mode is shown only where it differs from the name, so that one word is not printed
       twice. */
    if (!str_eq(wire_text(f.grid_name), wire_text(f.grid_mode))) {
        buf_adds(&g, " (");
        buf_add(&g, wire_text(f.grid_mode));
        buf_adds(&g, ")");
    }
    if (f.owner_name.n) {
        buf_adds(&g, "; owner: ");
        buf_add(&g, wire_text(f.owner_name));
        buf_adds(&g, " (");
        buf_add(&g, wire_text(f.owner_kind));
        buf_adds(&g, ")");
    }
    line(&g);
    if (f.has_range) {
        buf r = buf_new(96);
        buf_adds(&r, "range run ");
        buf_add(&r, wire_text(f.range_run));
        buf_adds(&r, ", side ");
        buf_add(&r, wire_text(f.range_side));
        buf_adds(&r, ", ends ");
        buf_add_time(&r, f.range_ends_ms);
        line(&r);
    }
    const wire_rung *rungs = (const wire_rung *)f.rungs.p;
    for (u32 i = 0; i < f.rungs.n; ++i) {
        const wire_rung *r = &rungs[i];
        buf l = buf_new(96);
        buf_add(&l, wire_text(r->name));
        buf_addc(&l, ':');
        int any = 0;
        figure(&l, r->calls_minute, "call", "calls", " a minute", &any);
        figure(&l, r->units_minute, "unit", "units", " a minute", &any);
        figure(&l, r->units_day, "unit", "units", " a day", &any);
        /* With empty unit words buf_add_count stops after the number, which leaves "2 at once". */
        figure(&l, r->concurrent, "", "", " at once", &any);
        figure(&l, r->units_out_minute, "unit", "units", " out a minute", &any);
        /* Reached with any still 0 when all five limits are zero, so the row does not end at its
           colon. */
        if (!any) buf_adds(&l, " no figures");
        line(&l);
    }
}

/* ---- sites */

/* egress grant {name, port: u16, kinds: list<string>, addrs: list<string>}: 28 bytes. */
typedef struct {
    wire_str name;
    u16 port;
    /* Fills the gap after the 16-bit port so that kinds starts at 12 and the record takes 28
       bytes. */
    u16 pad;
    wire_str kinds, addrs;
} wire_site;

/* Each item is itself a pointer and length; an empty list adds nothing. */
static void join(buf *b, wire_str list) {
    const wire_str *items = (const wire_str *)list.p;
    for (u32 i = 0; i < list.n; ++i) {
        if (i) buf_addc(b, ' ');
        buf_add(b, wire_text(items[i]));
    }
}

static void sites(void) {
    wire_str list;
    host_egress_grants(&list);
    if (!list.n) {
        con_writes("no sites: this machine has no internet (list sites for local machines in Settings to give it "
                   "some)\r\n");
        return;
    }
    const wire_site *all = (const wire_site *)list.p;
    for (u32 i = 0; i < list.n; ++i) {
        const wire_site *s = &all[i];
        buf b = buf_new(96);
        buf_add(&b, wire_text(s->name));
        buf_addc(&b, ':');
        buf_addu(&b, s->port);
        buf_addc(&b, ' ');
        join(&b, s->kinds);
        /* With no addresses the join below adds nothing, so this text closes the row. */
        buf_adds(&b, s->addrs.n ? " at " : ", no address yet");
        join(&b, s->addrs);
        line(&b);
    }
}

/* ---- topic publish */

/* result<_, refusal>; refusal {kind: enum, code: string, message: string} at 4. */
typedef struct {
    /* The fields after the tag are a refusal's, to be read only when tag is not 0. */
    u8 tag;
    u8 pad[3];
    u8 kind;
    u8 pad2[3];
    wire_str code, message;
} refusal_answer;

/* Counts attempts, not successes: it goes up before the host is asked, so a refused publish uses
   up its number too. */
static u32 published;

static void topic(const str *w, u32 n) {
    if (n < 4 || !str_eq(w[1], S("publish"))) {
        con_writes("topic: publish a message as in: topic publish news 'hello all'\r\n");
        return;
    }
    /* Words from the fourth on are put back together with single spaces, so the message may come
       as several words. */
    const str body = join_words(w, 3, n);
    /* Unique within the machine's life: its uptime and a count. */
    buf id = buf_new(32);
    buf_adds(&id, "m");
    buf_addu(&id, uptime_ms());
    buf_addc(&id, '-');
    /* The count tells apart two messages sent in the same millisecond, as in m5000-1 and m5000-2. */
    buf_addu(&id, ++published);
    refusal_answer r;
    /* The two zeros say that no lifetime is given: has_life is 0, and life_ms only fills its
       place. */
    host_topic_publish(w[2].p, w[2].n, body.p, body.n, id.p, id.n, 0, 0, &r);
    if (r.tag) {
        con_writes("topic: ");
        con_write_lines(wire_text(r.message));
        con_writes("\r\n");
        return;
    }
    con_writes("published to ");
    con_write(w[2]);
    con_writes("\r\n");
}

/* Joins w[from] up to but not including w[n]; from at or past n gives an empty text. The result
   lies in the region and lasts until the next rt_reset. */
str join_words(const str *w, u32 from, u32 n) {
    buf b = buf_new(64);
    for (u32 i = from; i < n; ++i) {
        if (i > from) buf_addc(&b, ' ');
        buf_add(&b, w[i]);
    }
    return buf_str(&b);
}

/* Runs the command named by w[0], so n must be at least 1. The answer tells whether the name was
   known, not whether the command worked: a refused publish still gives 1, and 0 leaves the words
   to the caller. For ask this only opens the question; ask_step fetches the pieces later. */
int door_run(const str *w, u32 n) {
    const str c = w[0];
    if (str_eq(c, S("ask")))
        ask_start(w, n);
    else if (str_eq(c, S("usage")))
        usage();
    else if (str_eq(c, S("grant")))
        grant();
    else if (str_eq(c, S("sites")))
        sites();
    else if (str_eq(c, S("topic")))
        topic(w, n);
    else
        return 0;
    return 1;
}
