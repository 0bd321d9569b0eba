/* tracker: a number followed over time, as a chart. Entries: series:<id>
 * {n, unit, k, c} and point:<id> {s, d, v, c}; one value per series a day,
 * the latest written winning. */
#include "../toolkit/oa.h"

/* More series than this may be stored; load() shows those with the smallest `c`. */
#define MAX_SERIES 4 /* shown as tabs */
#define MAX_POINTS 200
#define NAME_MAX 20
#define UNIT_MAX 10
#define VALUE_MAX 99999999999.0

typedef struct {
    /* Room for four bytes a character, the most UTF-8 needs, and a terminator. `id` holds the 32
       characters room_id_ok() allows. */
    char id[33], n[NAME_MAX * 4 + 1], unit[UNIT_MAX * 4 + 1];
    u32 id_n, n_n, unit_n;
    int k;
    double c;
} series;

typedef struct {
    /* The full store key, prefix included, so add_value() can write over the same entry. */
    char key[40];
    u32 key_n;
    i64 day;
    double v, c;
} point;

static series all[MAX_SERIES];
/* `current` indexes `all`. `reload` asks the next frame to read the room again, and starts set so
   that the first frame does. */
static int series_count, current, reload = 1;
/* Holds the current series alone, one point a day in day order once load() is done. Changing
   `current` therefore calls for a reload. */
static point points[MAX_POINTS];
static int point_count;
static char name_mem[NAME_MAX * 4 + 64], value_mem[64];
static text_field name_field, value_field;

void app_init(void) {
    field_init(&name_field, name_mem, sizeof name_mem, "What will you track?");
    field_init(&value_field, value_mem, sizeof value_mem, "Today's value");
}
/* Only raises the flag; the reading waits for the next frame, so several changes in between cost
   one load(). */
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* "-12.5", "3", "0.25": a number written with "." as its decimal mark. */
static int parse_number(str s, double *out) {
    s = str_trim(s);
    u32 i = 0;
    int negative = 0, digits = 0;
    if (i < s.n && s.p[i] == '-') negative = 1, ++i;
    double v = 0, scale = 0;
    for (; i < s.n; ++i) {
        const char c = s.p[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            /* `scale` is 0 until the point is met, then 10, 100 and so on: "12.5" is 12, then 5 /
               10 is added. Being nonzero, it also makes a second point an error. */
            if (scale) v += (c - '0') / scale, scale *= 10;
            else v = v * 10 + (c - '0');
        } else if (c == '.' && !scale) {
            scale = 10;
        } else {
            return 0;
        }
    }
    /* Refuses text such as "-" or "." that has no digit, while ".5" and "5." pass. */
    if (!digits) return 0;
    *out = negative ? -v : v;
    return 1;
}
static int value_of(const flat *f, double *v) {
    buf b = buf_scratch(32);
    /* "v" may be text or a plain JSON number. add_value() writes text, which keeps the digits as
       they were typed. */
    const int ok = flat_text(f, "v", &b) ? parse_number(buf_view(&b), v) : flat_num(f, "v", v);
    return ok && *v >= -VALUE_MAX && *v <= VALUE_MAX;
}
static int parse_day(str s, i64 *out) {
    civil c;
    if (!parse_day_text(s, &c)) return 0;
    *out = days_from_civil(c.year, c.month, c.day);
    return 1;
}
/* Shifted to local time first, so the day changes at the person's midnight and not at midnight
   UTC. */
static i64 today(void) {
    const civil c = civil_from_ms(local_ms(host_epoch_ms()));
    return days_from_civil(c.year, c.month, c.day);
}

/* Series come first, because the points are chosen by the current series and `current` has to be
   valid by then. */
static void load(void) {
    static str keys[MAX_POINTS * 4];
    int n = room_keys(S("series:"), keys, OA_COUNT(keys));
    static series found[64];
    int found_n = 0;
    for (int i = 0; i < n && found_n < OA_COUNT(found); ++i) {
        /* 7 is the length of "series:"; the points below skip 6 for "point:". */
        const str id = {keys[i].p + 7, keys[i].n - 7};
        flat f;
        buf nm = buf_scratch(64), unit = buf_scratch(32);
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f) || !flat_text(&f, "n", &nm)) continue;
        const str name = str_one_line(buf_view(&nm));
        if (!name.n || str_chars(name) > NAME_MAX) continue;
        series *s = &found[found_n++];
        s->id_n = oa_set_text(s->id, sizeof s->id - 1, id);
        s->n_n = oa_set_text(s->n, sizeof s->n - 1, name);
        flat_text(&f, "unit", &unit);
        s->unit_n = oa_set_text(s->unit, sizeof s->unit - 1, str_first_chars(str_one_line(buf_view(&unit)), UNIT_MAX));
        double k = 0;
        flat_num(&f, "k", &k);
        /* Must end up a whole number from 0 to 5, as it indexes TAG_COLOURS; 2.5 or 9 becomes 0.
           The range is tested before the cast. */
        s->k = k >= 0 && k <= 5 && k == (double)(i64)k ? (int)k : 0;
        s->c = 0;
        flat_num(&f, "c", &s->c);
    }
    /* Sorts by `c`, smallest first; equal ones keep the order they were read in. */
    for (int i = 1; i < found_n; ++i) {
        series moving = found[i];
        int j = i;
        for (; j > 0 && found[j - 1].c > moving.c; --j) found[j] = found[j - 1];
        found[j] = moving;
    }
    series_count = found_n < MAX_SERIES ? found_n : MAX_SERIES;
    for (int i = 0; i < series_count; ++i) all[i] = found[i];
    /* Series may have gone since the last load, so an index past the end falls back to the first
       tab. */
    if (current >= series_count) current = 0;

    point_count = 0;
    n = room_keys(S("point:"), keys, OA_COUNT(keys));
    /* With no series there is nothing to match points against, so the loop doesn't start. */
    for (int i = 0; i < n && series_count; ++i) {
        flat f;
        buf s = buf_scratch(40), d = buf_scratch(16);
        point p;
        /* Each test fills what the next one needs, and an entry that fails any of them is left out
           without a message. */
        if (!room_id_ok((str){keys[i].p + 6, keys[i].n - 6}) || !room_get_flat(keys[i], &f) || !flat_text(&f, "s", &s) ||
            !str_eq(buf_view(&s), (str){all[current].id, all[current].id_n}) || !flat_text(&f, "d", &d) ||
            !parse_day(buf_view(&d), &p.day) || !value_of(&f, &p.v))
            continue;
        p.c = 0;
        flat_num(&f, "c", &p.c);
        p.key_n = oa_set_text(p.key, sizeof p.key - 1, keys[i]);
        /* One value a day: the latest written. */
        int same = -1;
        for (int k = 0; k < point_count && same < 0; ++k)
            if (points[k].day == p.day) same = k;
        if (same >= 0) {
            /* On equal stamps, the one read later replaces the one held. */
            if (p.c >= points[same].c) points[same] = p;
        } else if (point_count < MAX_POINTS) {
            points[point_count++] = p;
        }
    }
    /* The chart and the latest value both rely on this order by day. */
    for (int i = 1; i < point_count; ++i) {
        point moving = points[i];
        int j = i;
        for (; j > 0 && points[j - 1].day > moving.day; --j) points[j] = points[j - 1];
        points[j] = moving;
    }
    reload = 0;
}

static void add_series(str n) {
    n = str_one_line(n);
    if (!n.n) return;
    if (str_chars(n) > NAME_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    char id[8];
    room_new_id(id);
    buf key = buf_scratch(16);
    buf_cstr(&key, "series:");
    buf_put(&key, id, 8);
    /* The colour follows the number of tabs, so the first series gets 0 and the second 1. */
    const room_field fields[] = {{"n", room_quoted(n)}, {"k", room_number(series_count % 6)},
                                 {"c", room_number(host_epoch_ms())}};
    /* The new series has the newest `c` and normally sorts last: with 2 shown it becomes index 2,
       which load() fills before anything is drawn. With all tabs in use it isn't shown, so the
       choice stays. */
    if (room_put(buf_view(&key), 0, fields, 3, 1, S("series:"), 64)) current = series_count < MAX_SERIES ? series_count : current;
}

static void add_value(str text) {
    double v;
    text = str_trim(text);
    if (!parse_number(text, &v) || v < -VALUE_MAX || v > VALUE_MAX) {
        toast("Write a number, say 12.5.");
        return;
    }
    const i64 day = today();
    buf key = buf_scratch(40);
    /* load() keeps one point a day, so at most one key matches. Reusing it makes a second value
       today replace the first. */
    for (int i = 0; i < point_count; ++i)
        if (points[i].day == day) buf_put(&key, points[i].key, points[i].key_n);
    if (!key.n) {
        static str keys[MAX_POINTS + 1];
        /* Counts the points of all series together. The array holds one more than the limit, so
           the count can reach it. */
        if (room_keys(S("point:"), keys, OA_COUNT(keys)) >= MAX_POINTS) {
            toast(TEXT_FULL);
            return;
        }
        char id[8];
        room_new_id(id);
        buf_cstr(&key, "point:");
        buf_put(&key, id, 8);
    }
    buf d = buf_scratch(16);
    buf_day(&d, civil_from_days(day));
    const room_field fields[] = {{"s", room_quoted((str){all[current].id, all[current].id_n})},
                                 {"d", room_quoted(buf_view(&d))},
                                 {"v", room_quoted(text)},
                                 {"c", room_number(host_epoch_ms())}};
    /* No limit is passed because a new key was counted above. With no old entry given, the four
       fields are the whole new value, apart from the stamp and writer. */
    room_put(buf_view(&key), 0, fields, 4, 1, S(""), 0);
}

static void buf_value(buf *b, double v) {
    /* Rounds to hundredths, halves away from zero, because the cast alone cuts toward zero. */
    const i64 hundredths = (i64)(v * 100 + (v < 0 ? -0.5 : 0.5));
    i64 whole = hundredths / 100, part = hundredths % 100;
    /* The sign is printed apart since -0.5 has a whole part of 0, which would lose it. Testing the
       rounded number keeps -0.004 from showing as "-0". */
    if (hundredths < 0) {
        buf_ch(b, '-');
        whole = -whole, part = -part;
    }
    buf_int(b, whole);
    if (part) {
        buf_ch(b, '.');
        buf_uint_pad(b, (u64)part, 2);
        /* 12.5 gives a part of 50, written "50" and cut to "5"; 3.07 stays "07". One cut is
           enough, as the part isn't 0. */
        if (b->n && b->p[b->n - 1] == '0') --b->n;
    }
}

/* Finished input is stored first, then the room is read, then all is drawn, so a value just
   entered shows in the same frame. */
void app_frame(double now) {
    (void)now;
    if (name_field.changed) {
        name_field.changed = 0;
        add_series(field_str(&name_field));
        /* room_put() doesn't call app_room_changed() for the viewer's own write, so the flag is
           set by hand. */
        reload = 1;
    }
    if (value_field.changed) {
        value_field.changed = 0;
        if (series_count) add_value(field_str(&value_field));
        reload = 1;
    }
    if (reload) load();
    text(S("Tracker"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 250, 12, 110, 30, S("New series"), 0)) {
        field_set(&name_field, S(""));
        field_ask(&name_field);
    }
    if (series_count && button(oa_width - 130, 12, 110, 30, S("Add value"), 1)) {
        field_set(&value_field, S(""));
        field_ask(&value_field);
    }
    rule(20, 52, oa_width - 40);
    if (!series_count) {
        text(S("Nothing tracked yet. Start a series: weight, pages read, hours slept."), 20, 90, 14, C_MUTED, 0);
        return;
    }
    str labels[MAX_SERIES];
    for (int i = 0; i < series_count; ++i) labels[i] = (str){all[i].n, all[i].n_n};
    const int pressed = tabs(20, 60, labels, series_count, current);
    if (pressed >= 0 && pressed != current) {
        current = pressed;
        /* `points` still holds the former series here; the redraw asked for at the end brings the
           frame that loads the new one. */
        reload = 1;
    }
    const series *s = &all[current];
    if (!point_count) text(S("No values yet. Add today's."), 20, 130, 14, C_MUTED, 0);
    else {
        buf latest = buf_scratch(48);
        buf_value(&latest, points[point_count - 1].v);
        if (s->unit_n) {
            buf_ch(&latest, ' ');
            buf_put(&latest, s->unit, s->unit_n);
        }
        text(buf_view(&latest), 20, 130, 28, C_TEXT, 0);
        buf when = buf_scratch(16);
        buf_day(&when, civil_from_days(points[point_count - 1].day));
        text(buf_view(&when), 20, 150, 12, C_MUTED, 0);
    }
    /* The chart: days across, values up. */
    const double cx = 20, cy = 170, cw = oa_width - 40, ch = oa_height - cy - 20;
    round_rect(cx, cy, cw, ch, 8, C_PANEL);
    if (point_count >= 1) {
        double lo = points[0].v, hi = points[0].v;
        for (int i = 1; i < point_count; ++i) {
            if (points[i].v < lo) lo = points[i].v;
            if (points[i].v > hi) hi = points[i].v;
        }
        /* Equal values would divide by zero below. A flat 5 gets the range 4 to 6 and runs through
           the middle; `hi` must be set before `lo` moves. */
        if (hi == lo) hi = lo + 1, lo -= 1;
        /* Zero when all there is falls on one day; the point is then placed at half the width. */
        const i64 first = points[0].day, span = points[point_count - 1].day - first;
        stroke_colour(TAG_COLOURS[s->k], 1);
        host_set_line_width(2);
        host_begin_path();
        for (int i = 0; i < point_count; ++i) {
            /* Placed by date, not by position in the list: days 0, 1 and 4 fall at 0, 0.25 and 1
               of the width. */
            const double px = cx + 16 + (cw - 32) * (span ? (double)(points[i].day - first) / (double)span : 0.5);
            /* Canvas y grows downward, so the value is subtracted: the highest sits 16 below the
               panel's top, the lowest 16 above its bottom. */
            const double py = cy + ch - 16 - (ch - 32) * (points[i].v - lo) / (hi - lo);
            if (i) host_line_to(px, py);
            else host_move_to(px, py);
        }
        host_stroke();
        fill(TAG_COLOURS[s->k], 1);
        /* The dots come after the stroke so they lie on top of the line; both loops must use the
           same formulas to meet. */
        for (int i = 0; i < point_count; ++i) {
            const double px = cx + 16 + (cw - 32) * (span ? (double)(points[i].day - first) / (double)span : 0.5);
            const double py = cy + ch - 16 - (ch - 32) * (points[i].v - lo) / (hi - lo);
            host_fill_circle(px, py, 3);
        }
    }
    /* Set by a tab press after load() had run, so without another frame the old chart would stay. */
    if (reload) oa_redraw();
}
