/* regex: a pattern tried on the room's sample lines, every match and group
 * lit up. Entries: pattern {p, i, m, s}, s:<id> {t, c} and seeded {at}.
 * Each line is matched under its own step budget, spread over frames, and
 * its results are kept until the pattern or the line changes. */
#include "../toolkit/oa.h"
#include "engine.h"

/* Also the limit handed to room_put with the prefix "s:" when a line is added. */
#define MAX_SAMPLES 60
#define PATTERN_MAX 500 /* characters */
/* Counted in characters, as PATTERN_MAX is. One character takes up to 4 bytes of UTF-8 or 2 UTF-16
   units, hence the SAMPLE_MAX * 4 and SAMPLE_MAX * 2 sizes below. */
#define SAMPLE_MAX 1000
/* The whole budget of one line's search. At 40000 steps a frame, a line that uses it up needs at
   least three frames: 40000, 40000 and 20000. */
#define LINE_STEPS 100000
/* A frame's share of matching: at most this many steps, and no more once
 * FRAME_MS have gone by; the search of a line goes on in the next frame. */
#define FRAME_STEPS 40000
/* The clock is read between slices and never inside one, so a smaller slice keeps closer to
   FRAME_MS and a larger one may overshoot it further. */
#define SLICE_STEPS 10000
#define FRAME_MS 5.0
#define KEPT_SPANS 400   /* matches lit up on a line */
#define DETAIL_MATCHES 3 /* matches listed with their groups */
#define DETAIL_GROUPS 10
#define WORK_BYTES (320u * 1024)
#define ARENA_BYTES (128u * 1024)

static const char *const TEXT_STOPPED = "Stopped: this pattern takes too long on this line";

/* LINE_PENDING is 0, so the zeroed slots of lines start out as pending. */
enum { LINE_PENDING, LINE_DONE, LINE_STOPPED };

/* A slot for one sample line and its results. A line stays in its slot while it is in the list,
   whatever row it is shown on, so its results need no moving when the order changes. */
typedef struct {
    /* used marks a taken slot; seen is scratch for read_lines, which frees the slots it did not
       come across. */
    int used, seen;
    char id[33], t[SAMPLE_MAX * 4 + 1];
    u32 id_n, t_n;
    double c;
    int state;
    /* matches counts every match found, kept the spans stored, so kept stops at KEPT_SPANS while
       matches goes on. Both mean something for the screen once state is LINE_DONE. */
    u32 matches, kept;
    /* Start and end in UTF-16 units, not bytes. A line has at most 2000 units, so 16 bits hold
       them. */
    unsigned short span[KEPT_SPANS][2];
    int detail[DETAIL_MATCHES][DETAIL_GROUPS][2];
} line;

static line lines[MAX_SAMPLES];
/* order[row] is the index of the slot shown on that row, for rows below count. reload asks the
   next app_tick to read the room again. */
static int order[MAX_SAMPLES], count, reload = 1;

/* The pattern as the room has it, and what it compiled to. */
static char pattern[PATTERN_MAX * 4 + 1];
static u32 pattern_n;
static int have_pattern, flags, too_long;
/* Points into arena, so it holds until the next compile; 0 while there is no pattern that can be
   run. */
static const rx_prog *prog;
static const char *pattern_error;
static unsigned char arena[ARENA_BYTES];
/* Names in UTF-8 for drawing, filled by compile; length 0 means the group has no name and is shown
   by its number. */
static char group_names[DETAIL_GROUPS][64];
static u32 group_name_n[DETAIL_GROUPS];

static char pattern_mem[PATTERN_MAX * 4 + 16], line_mem[SAMPLE_MAX * 4 + 16];
static text_field pattern_field, line_field;
/* The id of the line being edited in line_field; empty when the field is for a new line. */
static char editing[33];
static u32 editing_n;
static list_state list;

void app_init(void) {
    field_init(&pattern_field, pattern_mem, sizeof pattern_mem,
               "The pattern, as you would write it in JavaScript, without the slashes");
    field_init(&line_field, line_mem, sizeof line_mem, "A line to try the pattern on");
}
/* Just raises the flag: several changes before the next app_tick cost one reading of the room. */
void app_room_changed(void) { reload = 1; }

static str line_key(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "s:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* ---- the example, offered once to an empty room */
static void seed(void) {
    buf seeded = buf_scratch(64), p = buf_scratch(64);
    str keys[1];
    /* Any sign of earlier use stops the seeding: the mark, a pattern or a single line. The mark
       outlasts the rest, so a room emptied by its users does not get the example back. */
    if (room_get(S("seeded"), &seeded) || room_get(S("pattern"), &p) || room_keys(S("s:"), keys, 1) > 0) return;
    static const char *const samples[] = {"Released on 2024-03-15, patched on 2024-04-02.", "Due 2025-12-31 at noon",
                                          "No date on this line"};
    const room_field example[] = {{"p", room_quoted(S("(?<year>\\d{4})-(?<month>\\d{2})-(?<day>\\d{2})"))},
                                  {"i", S("0")}, {"m", S("0")}, {"s", S("0")}};
    if (!room_put(S("pattern"), 0, example, 4, 0, S(""), 0)) return;
    const double now = host_epoch_ms();
    for (int i = 0; i < OA_COUNT(samples); ++i) {
        char id[8];
        room_new_id(id);
        /* The times differ by one millisecond, so found_before keeps the samples in the order of
           this array. */
        const room_field fields[] = {{"t", room_quoted(oa_str(samples[i]))}, {"c", room_number(now + i)}};
        if (!room_put(line_key((str){id, 8}), 0, fields, 2, 0, S("s:"), MAX_SAMPLES)) return;
    }
    const room_field at[] = {{"at", room_number(now)}};
    room_put(S("seeded"), 0, at, 1, 0, S(""), 0);
}

void app_started(void) {
    room_open();
    seed();
    reload = 1;
}

/* ---- the pattern */
static int flag_of(const flat *f, const char *key) {
    double v = 0;
    int b = 0;
    return (flat_num(f, key, &v) && v == 1) || (flat_bool(f, key, &b) && b);
}

/* Appends one code unit as 1 to 3 bytes of UTF-8. U+00E9, for example, becomes 0xc3 (0xc0 | 3) and
   0xa9 (0x80 | 0x29). */
static void utf8_of(unsigned short u, buf *b) {
    if (u < 0x80) {
        buf_ch(b, (char)u);
    } else if (u < 0x800) {
        buf_ch(b, (char)(0xc0 | (u >> 6)));
        buf_ch(b, (char)(0x80 | (u & 0x3f)));
    } else {
        buf_ch(b, (char)(0xe0 | (u >> 12)));
        buf_ch(b, (char)(0x80 | ((u >> 6) & 0x3f)));
        buf_ch(b, (char)(0x80 | (u & 0x3f)));
    }
}

/* Builds prog from pattern and flags, which read_pattern must have set first. Afterwards either
   prog is set, or it is 0 and pattern_error may say why. */
static void compile(void) {
    /* Cleared before the early returns, so that no program of the previous pattern stays in use. */
    prog = 0;
    pattern_error = 0;
    if (!have_pattern) return;
    if (too_long) {
        pattern_error = "This pattern is longer than 500 characters, too long to try here.";
        return;
    }
    /* UTF-8 never has fewer bytes than UTF-16 has units, so pattern_n units of two bytes are
       enough. The extra 2 keep the size above zero for an empty pattern. */
    unsigned short *units = oa_scratch(pattern_n * 2 + 2);
    if (!units) return;
    const unsigned n = rx_utf16(pattern, pattern_n, units, pattern_n, 0);
    prog = rx_compile(units, n, flags, arena, sizeof arena, &pattern_error);
    if (!prog) return;
    /* Runs over all the name slots, also those past the pattern's groups, to empty the names left
       by the pattern before. */
    for (unsigned g = 0; g < DETAIL_GROUPS; ++g) {
        unsigned len = 0;
        const unsigned short *name = g < rx_groups(prog) ? rx_group_name(prog, g, &len) : 0;
        buf b = buf_over(group_names[g], sizeof group_names[g]);
        /* A unit takes up to 3 bytes, so the loop stops while one could still fit; a long name is
           cut between units, not inside one. */
        for (unsigned k = 0; name && k < len && b.n + 3 < b.cap; ++k) utf8_of(name[k], &b);
        group_name_n[g] = b.n;
    }
}

/* Takes the pattern over from the room. A real change recompiles it and sends every line back to
   pending, since the old results belong to the old program. */
static void read_pattern(void) {
    flat f;
    buf p = buf_scratch(256);
    const int has = room_get_flat(S("pattern"), &f) && flat_text(&f, "p", &p);
    const int new_flags = has ? (flag_of(&f, "i") ? RX_IGNORE_CASE : 0) | (flag_of(&f, "m") ? RX_MULTILINE : 0) |
                                    (flag_of(&f, "s") ? RX_DOT_ALL : 0)
                              : 0;
    const str text = has ? buf_view(&p) : S("");
    /* Nothing relevant changed, as when just a line was edited: the program and the results of the
       lines are kept. */
    if (has == have_pattern && new_flags == flags && str_eq(text, (str){pattern, pattern_n})) return;
    have_pattern = has;
    flags = new_flags;
    /* Measured on the room's text, before the copy into the bounded buffer, where an overlong
       pattern could pass for a shorter one. */
    too_long = str_chars(text) > PATTERN_MAX;
    pattern_n = oa_set_text(pattern, sizeof pattern - 1, text);
    /* While the field has something pending, its text is left alone so that a change in the room
       does not overwrite it. */
    if (!pattern_field.pending) field_set(&pattern_field, (str){pattern, pattern_n});
    compile();
    for (int i = 0; i < MAX_SAMPLES; ++i) lines[i].state = LINE_PENDING;
}

/* ---- the lines */
typedef struct {
    str id, t;
    double c;
} found;

/* Orders by time, then by the bytes of the id, a prefix coming first ("ab" before "abc"). The id
   settles equal times, so the rows do not depend on the order in which the keys came. */
static int found_before(const found *a, const found *b) {
    if (a->c != b->c) return a->c < b->c;
    const u32 n = a->id.n < b->id.n ? a->id.n : b->id.n;
    for (u32 i = 0; i < n; ++i)
        if (a->id.p[i] != b->id.p[i]) return a->id.p[i] < b->id.p[i];
    return a->id.n < b->id.n;
}

/* Gathers the room's usable lines, sorts them, keeps the first MAX_SAMPLES and pairs them with
   slots by id, so that unchanged lines keep their results. */
static void read_lines(void) {
    static str keys[512];
    static found all[512];
    const int n = room_keys(S("s:"), keys, OA_COUNT(keys));
    int got = 0;
    for (int i = 0; i < n; ++i) {
        /* The id is the key without its "s:". */
        const str id = {keys[i].p + 2, keys[i].n - 2};
        flat f;
        buf t = buf_scratch(256);
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f) || !flat_text(&f, "t", &t)) continue;
        found *it = &all[got++];
        it->id = id;
        /* Cutting by characters bounds the text to SAMPLE_MAX * 4 bytes, which is what the slot's
           t holds besides its terminator. */
        it->t = str_first_chars(buf_view(&t), SAMPLE_MAX);
        /* An entry without a time keeps 0 and sorts before those with a present-day one. */
        it->c = 0;
        flat_num(&f, "c", &it->c);
    }
    for (int i = 1; i < got; ++i) {
        found moving = all[i];
        int j = i;
        for (; j > 0 && found_before(&moving, &all[j - 1]); --j) all[j] = all[j - 1];
        all[j] = moving;
    }
    /* Cut after sorting, so it is the latest lines that drop out. */
    if (got > MAX_SAMPLES) got = MAX_SAMPLES;
    for (int s = 0; s < MAX_SAMPLES; ++s) lines[s].seen = 0;
    count = 0;
    for (int i = 0; i < got; ++i) {
        int slot = -1;
        for (int s = 0; s < MAX_SAMPLES && slot < 0; ++s)
            if (lines[s].used && str_eq((str){lines[s].id, lines[s].id_n}, all[i].id)) slot = s;
        for (int s = 0; s < MAX_SAMPLES && slot < 0; ++s)
            if (!lines[s].used) {
                slot = s;
                lines[s].used = 1;
                lines[s].id_n = oa_set_text(lines[s].id, sizeof lines[s].id - 1, all[i].id);
                /* An empty text equals this zero length in the comparison below, so the state has
                   to be reset here too, or the slot's previous results would show. */
                lines[s].t_n = 0;
                lines[s].state = LINE_PENDING;
            }
        line *l = &lines[slot];
        /* A line whose text is unchanged keeps its results. */
        if (!str_eq((str){l->t, l->t_n}, all[i].t)) {
            l->t_n = oa_set_text(l->t, sizeof l->t - 1, all[i].t);
            l->state = LINE_PENDING;
        }
        l->c = all[i].c;
        l->seen = 1;
        order[count++] = slot;
    }
    for (int s = 0; s < MAX_SAMPLES; ++s)
        if (!lines[s].seen) lines[s].used = 0;
}

/* ---- matching, spread over frames */
static int keep_match(void *ctx, const int *caps, unsigned groups) {
    line *l = ctx;
    if (l->kept < KEPT_SPANS) {
        l->span[l->kept][0] = (unsigned short)caps[0];
        l->span[l->kept][1] = (unsigned short)caps[1];
        ++l->kept;
    }
    /* matches is still the index of this match here, so it must be raised after the copy. */
    if (l->matches < DETAIL_MATCHES)
        for (unsigned g = 0; g < DETAIL_GROUPS; ++g) {
            /* Groups the pattern does not have get -1, the same mark the engine uses for a group
               that took no part. */
            l->detail[l->matches][g][0] = g < groups ? caps[2 * g] : -1;
            l->detail[l->matches][g][1] = g < groups ? caps[2 * g + 1] : -1;
        }
    ++l->matches;
    /* Goes on to the end of the text, so that matches is the full count. */
    return 1;
}

/* The search under way: its line, and the memory it keeps between frames. */
static rx_search search;
/* The slot whose search is held in search and work, or -1. There is one work memory, so one search
   can be under way at a time. */
static int searching = -1;
static unsigned char work[WORK_BYTES];

/* Reads the room when asked to, then goes through the rows for pending lines and searches them
   until the frame's steps or time are gone. A search cut short is taken up again by the next tick. */
void app_tick(double now) {
    (void)now;
    /* Taken before the room is read, so that time counts towards FRAME_MS too. */
    const double began = host_now_ms();
    /* A frame that reads the room again keeps half its share for that. */
    unsigned long share = FRAME_STEPS;
    if (reload) {
        read_pattern();
        read_lines();
        reload = 0;
        searching = -1; /* a line's search starts again after any change */
        share = FRAME_STEPS / 2;
        oa_redraw();
    }
    if (!prog) return;
    unsigned short *units = 0;
    int *caps = 0;
    unsigned long spent = 0;
    /* Starts from the first row every frame; finished lines are skipped by their state, so the
       paused line is the first pending one again. */
    for (int i = 0; i < count && spent < share && host_now_ms() - began < FRAME_MS; ++i) {
        line *l = &lines[order[i]];
        if (l->state != LINE_PENDING) continue;
        /* Not a search to resume: start with zero counts and the full budget. Old spans and
           details may stay, as the counts say how many are valid. */
        if (searching != order[i]) {
            searching = order[i];
            l->matches = l->kept = 0;
            rx_search_init(&search, work, WORK_BYTES, LINE_STEPS);
        }
        /* Allocated at the first pending line and shared by the others in this tick; a tick with
           nothing to search allocates nothing. */
        if (!units) {
            units = oa_scratch(SAMPLE_MAX * 4 + 4);
            /* Two ints of 4 bytes for each group. */
            caps = oa_scratch(rx_groups(prog) * 8);
            if (!units || !caps) return;
        }
        /* Converted anew each tick, which gives a paused search the same units: a tick that may
           change l->t also resets searching. */
        const unsigned n = rx_utf16(l->t, l->t_n, units, SAMPLE_MAX * 2, 0);
        for (;;) {
            /* The slice is capped by what is left of the share. If earlier lines spent 35000 of
               40000 steps, this one gets 5000 in this frame. */
            const unsigned long left = search.left, room = share - spent;
            const int r = rx_search_run(prog, units, n, &search, room < SLICE_STEPS ? room : SLICE_STEPS, caps,
                                        keep_match, l);
            spent += left - search.left;
            if (r != RX_PAUSED) {
                l->state = r == RX_STOPPED ? LINE_STOPPED : LINE_DONE;
                searching = -1;
                oa_redraw();
                break;
            }
            /* Leaves the line pending and searching set, which is what lets the next tick resume
               it. */
            if (spent >= share || host_now_ms() - began >= FRAME_MS) return;
        }
    }
}

/* ---- writing */
static void write_pattern(str p, int ignore_case) {
    if (str_chars(p) > PATTERN_MAX) {
        toast(TEXT_TOO_MUCH);
        /* Puts the pattern in force back into the field in place of the refused text. */
        field_set(&pattern_field, (str){pattern, pattern_n});
        return;
    }
    flat old;
    const int had = room_get_flat(S("pattern"), &old);
    /* The order matters: an update passes a count of 2, which takes p and i from the front. */
    const room_field fields[] = {{"p", room_quoted(p)}, {"i", ignore_case ? S("1") : S("0")}, {"m", S("0")}, {"s", S("0")}};
    /* m and s are written only with a new entry: the screen doesn't offer them. */
    room_put(S("pattern"), had ? &old : 0, fields, had ? 2 : 4, 1, S(""), 0);
    reload = 1;
}

static void write_line(str id, str t) {
    /* An empty text is ignored; it neither adds a line nor clears or deletes the one being edited. */
    if (!t.n) return;
    if (str_chars(t) > SAMPLE_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    if (!id.n) {
        char fresh[8];
        room_new_id(fresh);
        const room_field fields[] = {{"t", room_quoted(t)}, {"c", room_number(host_epoch_ms())}};
        room_put(line_key((str){fresh, 8}), 0, fields, 2, 1, S("s:"), MAX_SAMPLES);
    } else {
        const str key = line_key(id);
        flat old;
        /* An edit names t alone and not c, the time that decides the line's row. */
        const room_field fields[] = {{"t", room_quoted(t)}};
        room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
    }
    reload = 1;
}

/* Opens the field for a line, or for a new one when l is 0. The answer arrives in a later
   app_frame, so the id is copied: by then the slot may hold another line. */
static void ask_line(const line *l) {
    editing_n = l ? oa_set_text(editing, sizeof editing - 1, (str){l->id, l->id_n}) : 0;
    field_set(&line_field, l ? (str){l->t, l->t_n} : S(""));
    field_ask(&line_field);
}

/* ---- drawing */
/* A piece of a line as shown: line breaks and tabs as spaces. */
static str shown(str s) {
    char *out = oa_scratch(s.n + 1);
    if (!out) return (str){0, 0};
    /* The cast matters where char is signed: bytes of 0x80 and up would be negative and turn into
       spaces. */
    for (u32 i = 0; i < s.n; ++i) out[i] = (u8)s.p[i] < 0x20 ? ' ' : s.p[i];
    return (str){out, s.n};
}

/* Draws a piece at x, answers the x after it; nothing past right. */
static double piece(str s, double x, double y, double size, colour c, double right) {
    if (!s.n || x >= right) return x;
    const str v = shown(s);
    const double w = text_width(v, size);
    text(v, x, y, size, c, x + w > right ? right - x : 0);
    return x + w;
}

/* The line with its matches lit up. */
static void draw_line_text(const line *l, double x, double y, double right) {
    unsigned short *units = oa_scratch(SAMPLE_MAX * 4 + 4);
    unsigned *at = oa_scratch((SAMPLE_MAX * 4 + 8) * 4);
    if (!units || !at) return;
    const unsigned n = rx_utf16(l->t, l->t_n, units, SAMPLE_MAX * 2, at);
    const double size = 13;
    u32 from = 0;
    /* Spans of a pending or stopped line may be partial, so such a line is drawn plain. */
    const int lit = prog && l->state == LINE_DONE;
    for (u32 k = 0; lit && k < l->kept && x < right; ++k) {
        /* An offset beyond the text falls back to at[n], the entry for the end. */
        const u32 s = at[l->span[k][0] <= n ? l->span[k][0] : n], e = at[l->span[k][1] <= n ? l->span[k][1] : n];
        x = piece((str){l->t + from, s - from}, x, y, size, C_TEXT, right);
        if (x >= right) break;
        const str m = {l->t + s, e - s};
        if (!m.n) {
            /* An empty match: a ring where it stands. */
            stroke_colour(C_ACCENT, 1);
            host_set_line_width(1.5);
            host_stroke_circle(x, y + 3, 2.5);
        } else {
            /* Drawn before the text so that it lies behind it, and measured on the shown form, as
               piece measures it. */
            fill(C_ACCENT, 0.3);
            host_fill_rect(x - 1, y - 13, text_width(shown(m), size) + 2, 18);
        }
        x = piece(m, x, y, size, C_TEXT, right);
        from = e;
    }
    /* What follows the last match, or the whole line when nothing is lit. */
    piece((str){l->t + from, l->t_n - from}, x, y, size, C_TEXT, right);
}

/* Fills b and *c for a row. Without a program b stays empty; the message above the list speaks for
   all the rows. */
static void status_of(const line *l, buf *b, colour *c) {
    *c = C_MUTED;
    if (!prog) return;
    if (l->state == LINE_PENDING) {
        buf_cstr(b, "Trying\xe2\x80\xa6");
    } else if (l->state == LINE_STOPPED) {
        buf_cstr(b, TEXT_STOPPED);
        *c = C_AMBER;
    } else if (!l->matches) {
        buf_cstr(b, "no match");
    } else {
        buf_int(b, l->matches);
        buf_cstr(b, l->matches == 1 ? " match" : " matches");
        *c = C_ACCENT;
    }
}

/* A group's text as shown in the list: name or $n, then the text in quotes or "unset". */
static void draw_details(const line *l, double x, double y, double w) {
    round_rect(x, y, w, 104, 8, C_PANEL);
    const double right = x + w - 12;
    /* The state is tested before matches, because a count of zero means "no match" only after a
       finished search. */
    const char *why = !prog                        ? "Matches and their groups show here once the pattern is right."
                      : l->state == LINE_PENDING   ? "Trying the pattern on this line\xe2\x80\xa6"
                      : l->state == LINE_STOPPED ? "The search of this line was stopped, so nothing is listed."
                      : !l->matches                ? "The pattern doesn't match this line."
                                                   : 0;
    if (why) {
        text(oa_str(why), x + 12, y + 22, 12, C_MUTED, w - 24);
        return;
    }
    unsigned short *units = oa_scratch(SAMPLE_MAX * 4 + 4);
    unsigned *at = oa_scratch((SAMPLE_MAX * 4 + 8) * 4);
    if (!units || !at) return;
    const unsigned n = rx_utf16(l->t, l->t_n, units, SAMPLE_MAX * 2, at);
    const u32 groups = rx_groups(prog) < DETAIL_GROUPS ? rx_groups(prog) : DETAIL_GROUPS;
    const u32 listed = l->matches < DETAIL_MATCHES ? l->matches : DETAIL_MATCHES;
    /* Rows are 20 apart: three matches stand at y + 22, 42 and 62, and "and n more" at y + 82,
       within the panel's 104. */
    for (u32 m = 0; m < listed; ++m) {
        const double by = y + 22 + m * 20;
        double cx = x + 12;
        for (u32 g = 0; g < groups && cx < right; ++g) {
            const int s = l->detail[m][g][0], e = l->detail[m][g][1];
            buf label = buf_scratch(96);
            /* The position is in UTF-16 units, as JavaScript's index is. For the first seeded
               sample this gives #1 at 12 "2024-03-15", then year, month and day. */
            if (g == 0) {
                buf_ch(&label, '#');
                buf_int(&label, m + 1);
                buf_cstr(&label, " at ");
                buf_int(&label, s);
            } else if (group_name_n[g]) {
                buf_put(&label, group_names[g], group_name_n[g]);
            } else {
                buf_ch(&label, '$');
                buf_int(&label, g);
            }
            /* Group 0 is muted, so colours start at group 1 and repeat after six: group 7 looks
               like group 1. */
            const colour tag = g == 0 ? C_MUTED : TAG_COLOURS[(g - 1) % 6];
            if (g > 0) {
                fill(tag, 1);
                host_fill_circle(cx + 3, by - 4, 3);
                cx += 10;
            }
            cx = piece(buf_view(&label), cx, by, 12, tag, right) + 6;
            buf value = buf_scratch(64);
            /* Keeps a group that took no part apart from one that matched nothing, which shows as
               "". */
            if (s < 0 || e < 0) {
                buf_cstr(&value, "unset");
            } else {
                const u32 bs = at[(unsigned)s <= n ? (unsigned)s : n], be = at[(unsigned)e <= n ? (unsigned)e : n];
                buf_ch(&value, '"');
                buf_put(&value, l->t + bs, be - bs);
                buf_ch(&value, '"');
            }
            cx = piece(buf_view(&value), cx, by, 12, s < 0 ? C_MUTED : C_TEXT, right) + 14;
        }
    }
    if (l->matches > listed) {
        buf more = buf_scratch(32);
        buf_cstr(&more, "and ");
        buf_int(&more, l->matches - listed);
        buf_cstr(&more, " more");
        text(buf_view(&more), x + 12, y + 22 + listed * 20, 12, C_MUTED, 0);
    }
}

/* Handles input and draws from the results app_tick has left. Edits go to the room and raise
   reload, so the lines array keeps still while the rows are drawn. */
void app_frame(double now) {
    (void)now;
    if (pattern_field.changed) {
        pattern_field.changed = 0;
        write_pattern(field_str(&pattern_field), (flags & RX_IGNORE_CASE) != 0);
    }
    if (line_field.changed) {
        line_field.changed = 0;
        write_line((str){editing, editing_n}, field_str(&line_field));
    }
    text(S("Regex"), 20, 34, 20, C_TEXT, 0);
    field(&pattern_field, 92, 12, 412, 30, S("Write a pattern, as in JavaScript"));
    /* Toggles with the pattern in force, not with text still being typed in the field. */
    if (button(512, 12, 96, 30, S("Ignore case"), (flags & RX_IGNORE_CASE) != 0))
        write_pattern((str){pattern, pattern_n}, !(flags & RX_IGNORE_CASE));
    if (button(616, 12, 84, 30, S("Add line"), 0)) ask_line(0);

    if (pattern_error) {
        text(oa_str(pattern_error), 20, 64, 13, C_RED, oa_width - 40);
    } else if (!have_pattern) {
        text(S("Write a pattern to try it on these lines."), 20, 64, 13, C_MUTED, 0);
    } else {
        int matched = 0, pending = 0;
        for (int i = 0; i < count; ++i) {
            matched += lines[order[i]].state == LINE_DONE && lines[order[i]].matches > 0;
            pending += lines[order[i]].state == LINE_PENDING;
        }
        buf b = buf_scratch(64);
        /* The total waits until no line is pending. A stopped line counts as not matching; the
           seeded example ends at "2 of 3 lines match". */
        if (pending) {
            buf_cstr(&b, "Trying the pattern\xe2\x80\xa6");
        } else {
            buf_int(&b, matched);
            buf_cstr(&b, " of ");
            buf_int(&b, count);
            buf_cstr(&b, count == 1 ? " line matches" : " lines match");
        }
        text(buf_view(&b), 20, 64, 13, C_MUTED, 0);
    }
    if (!count) text(S("No lines yet. Add one to try the pattern on."), 20, 100, 14, C_MUTED, 0);

    const double top = 74, row_h = 38, x = 20, w = oa_width - 40;
    int shown_rows = 0;
    /* 228 is six rows of 38; the list ends at 302, just above the details at 306. */
    const int first = list_begin(&list, x, top, w, 228, row_h, count, &shown_rows);
    for (int i = first; i < first + shown_rows; ++i) {
        line *l = &lines[order[i]];
        const double ry = top + (i - first) * row_h;
        if (i == list.selected) round_rect(x, ry + 2, w, row_h - 4, 6, C_PANEL);
        draw_line_text(l, x + 8, ry + 17, 600);
        buf status = buf_scratch(80);
        colour c;
        status_of(l, &status, &c);
        text(buf_view(&status), x + 8, ry + 32, 11, c, 560);
        /* The buttons are asked first, so a press on one of them does not also go to
           list_row_pressed. */
        if (button(614, ry + 8, 44, 22, S("Edit"), 0)) {
            ask_line(l);
        } else if (button(664, ry + 8, 28, 22, S("x"), 0)) {
            room_del(line_key((str){l->id, l->id_n}));
            reload = 1;
        } else {
            list_row_pressed(&list, first, i, x, top, w - 90, row_h);
        }
    }
    /* The selection is a row number and can outlast its row when lines are deleted, hence the
       check against count. */
    if (list.selected >= 0 && list.selected < count) draw_details(&lines[order[list.selected]], 20, 306, w);
    /* What this frame changed shows in the next one. */
    if (reload) oa_redraw();
}
