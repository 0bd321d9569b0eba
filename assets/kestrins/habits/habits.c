/* habits: things to do every day, ticked off day by day, with streaks.
 * Entries: habit:<id> {n, d, c}; d holds the days done as YYYYMMDD in the
 * person's own calendar, oldest first, one space apart. */
#include "../toolkit/oa.h"

#define MAX_HABITS 12
/* Counted in characters, not bytes. Buffers that hold a name multiply it by 4, since one UTF-8
   character can take up to four bytes. TOO_LONG spells the number out, so the two must change
   together. */
#define NAME_MAX 40
/* Both read_days and toggle hold a habit to this many days and drop the oldest first, so day_count
   and the "in all" figure stop at 400. */
#define DAYS_KEPT 400

typedef struct {
    char id[33], n[NAME_MAX * 4 + 1];
    u32 id_n, n_n;
    i64 days[DAYS_KEPT]; /* day numbers, oldest first, no repeats */
    int day_count, streak;
    double c;
} habit;

static habit habits[MAX_HABITS];
/* reload starts at 1 so the first frame fills habits[] before drawing. After that, whatever
   changes the room sets it again. */
static int count, reload = 1;
static i64 today;
static char name_mem[NAME_MAX * 4 + 64];
static text_field name;

/* NAME_MAX, said. */
static const char TOO_LONG[] = "A habit's name is at most 40 characters.";

void app_init(void) {
    field_init(&name, name_mem, sizeof name_mem, "A habit to keep every day");
    name.too_long = TOO_LONG;
}
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "habit:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* Takes exactly eight digits: "20240229" splits into 2024, 02 and 29. *out is written just on
   success, as the day's number counted from 1970-01-01, so neighbouring days differ by one and
   streaks become plain subtraction. */
static int parse_day(str s, i64 *out) {
    if (s.n != 8) return 0;
    /* With the digits checked here, the results of oa_parse_int below can go unread. */
    for (u32 i = 0; i < 8; ++i)
        if (s.p[i] < '0' || s.p[i] > '9') return 0;
    i64 y, m, d;
    oa_parse_int((str){s.p, 4}, &y);
    oa_parse_int((str){s.p + 4, 2}, &m);
    oa_parse_int((str){s.p + 6, 2}, &d);
    if (!day_valid(y, m, d)) return 0;
    *out = days_from_civil((i32)y, (i32)m, (i32)d);
    return 1;
}

/* The days in d, sorted, repeats and bad ones dropped, the latest kept. */
static int read_days(str d, i64 *out) {
    /* Static, so the 32 KB stay off the stack. Reading stops once 4096 good days are in. */
    static i64 all[4096];
    int n = 0;
    u32 from = 0;
    /* i runs one step past the text so that the last day, which has no space after it, is parsed
       too. The i == d.n test has to come first, as it keeps d.p[d.n] from being read. */
    for (u32 i = 0; i <= d.n && n < OA_COUNT(all); ++i)
        if (i == d.n || d.p[i] == ' ') {
            i64 day;
            /* i > from passes over the empty pieces that doubled spaces or an empty text give. */
            if (i > from && parse_day((str){d.p + from, i - from}, &day)) all[n++] = day;
            from = i + 1;
        }
    /* An insertion sort: days written by toggle are already in order and cost one comparison
       apiece, while entries in another order still come out ascending, as done_on and toggle need. */
    for (int i = 1; i < n; ++i) {
        const i64 moving = all[i];
        int j = i;
        for (; j > 0 && all[j - 1] > moving; --j) all[j] = all[j - 1];
        all[j] = moving;
    }
    int kept = 0;
    /* Drops repeats in place: 5 5 7 becomes 5 7. kept is at most i, so a write does not reach a
       day that is still to be read. */
    for (int i = 0; i < n; ++i)
        if (!kept || all[i] != all[kept - 1]) all[kept++] = all[i];
    /* With 403 days left, skip is 3 and the three oldest go. */
    const int skip = kept > DAYS_KEPT ? kept - DAYS_KEPT : 0;
    for (int i = skip; i < kept; ++i) out[i - skip] = all[i];
    return kept - skip;
}

/* Searches from the newest day back and gives up at the first one earlier than day, which is right
   just because days is ascending. */
static int done_on(const habit *h, i64 day) {
    for (int i = h->day_count - 1; i >= 0 && h->days[i] >= day; --i)
        if (h->days[i] == day) return 1;
    return 0;
}
/* Days in a row ending today, or ending yesterday while today is open. */
static int streak_of(const habit *h) {
    /* With 10, 11 and 12 done and today 13, counting starts at 12 and gives 3; ticking 13 makes it
       4. If neither today nor yesterday is done, the streak is 0. */
    i64 day = done_on(h, today) ? today : today - 1;
    int n = 0;
    while (done_on(h, day)) ++n, --day;
    return n;
}

static void load(void) {
    /* Room for eight times the habits shown, so entries skipped below do not crowd out good ones. */
    static str keys[MAX_HABITS * 8];
    const int n = room_keys(S("habit:"), keys, OA_COUNT(keys));
    const civil now = civil_from_ms(local_ms(host_epoch_ms()));
    /* today has to be set before the loop, because streak_of reads it for the habits being loaded. */
    today = days_from_civil(now.year, now.month, now.day);
    count = 0;
    for (int i = 0; i < n && count < MAX_HABITS; ++i) {
        const str id = {keys[i].p + 6, keys[i].n - 6};
        buf v = buf_scratch(4096);
        flat f;
        /* An entry with a bad id or unreadable content is passed over. count has not moved yet, so
           the next good entry takes the slot. */
        if (!room_id_ok(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f)) continue;
        habit *h = &habits[count];
        buf nm = buf_scratch(64), d = buf_scratch(4096);
        flat_text(&f, "n", &nm);
        /* Line breaks go first, then the cut to 40 characters. A name with nothing left is shown
           as "Unnamed habit", so the row can still be told apart and deleted. */
        const str shown = str_first_chars(str_one_line(buf_view(&nm)), NAME_MAX);
        h->n_n = oa_set_text(h->n, sizeof h->n - 1, shown.n ? shown : S("Unnamed habit"));
        h->id_n = oa_set_text(h->id, sizeof h->id - 1, id);
        h->day_count = flat_text(&f, "d", &d) ? read_days(buf_view(&d), h->days) : 0;
        h->streak = streak_of(h);
        h->c = 0;
        flat_num(&f, "c", &h->c);
        ++count;
    }
    /* Oldest habit first, by c. The strict > leaves habits with equal c in the order room_keys
       gave them. */
    for (int i = 1; i < count; ++i) {
        habit moving = habits[i];
        int j = i;
        for (; j > 0 && habits[j - 1].c > moving.c; --j) habits[j] = habits[j - 1];
        habits[j] = moving;
    }
    reload = 0;
}

/* Ticks day off or on, writing the days back in their one form. */
static void toggle(const habit *h, i64 day) {
    /* One more than is kept: ticking a new day on a full habit gives 401 before the oldest is
       skipped. */
    static i64 days[DAYS_KEPT + 1];
    int n = 0, had = 0;
    /* had is 0 until day is dealt with, 1 once it was found and left out, -1 once it was put in.
       Toggling 4 in 3 5 inserts it before the 5; toggling 5 leaves 3. If had is still 0 after the
       loop, day is later than the rest and goes last. */
    for (int i = 0; i < h->day_count; ++i) {
        if (h->days[i] == day) {
            had = 1;
            continue;
        }
        if (!had && h->days[i] > day) days[n++] = day, had = -1;
        days[n++] = h->days[i];
    }
    if (!had) days[n++] = day;
    const int skip = n > DAYS_KEPT ? n - DAYS_KEPT : 0;
    /* Nine bytes a day: eight digits and a space. */
    buf d = buf_scratch((u32)(n * 9 + 8));
    for (int i = skip; i < n; ++i) {
        const civil c = civil_from_days(days[i]);
        if (i > skip) buf_ch(&d, ' ');
        buf_uint_pad(&d, (u64)c.year, 4);
        buf_uint_pad(&d, (u64)c.month, 2);
        buf_uint_pad(&d, (u64)c.day, 2);
    }
    const str key = key_of((str){h->id, h->id_n});
    flat old;
    /* Just d is given anew, next to the entry as stored. habits[] is left alone, so the caller
       sets reload to see the change. */
    const room_field fields[] = {{"d", room_quoted(buf_view(&d))}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
}

static void add_habit(str n) {
    n = str_one_line(n);
    if (!n.n) return;
    if (str_chars(n) > NAME_MAX) {
        toast(TOO_LONG);
        return;
    }
    /* Eight bytes with no terminator, hence the explicit length 8 when the key is built. */
    char id[8];
    room_new_id(id);
    const room_field fields[] = {{"n", room_quoted(n)}, {"d", S("\"\"")}, {"c", room_number(host_epoch_ms())}};
    room_put(key_of((str){id, 8}), 0, fields, 3, 1, S("habit:"), MAX_HABITS);
}

static void start_adding(void) {
    field_set(&name, S(""));
    field_ask(&name);
}
void app_key(int code) {
    if (code == 'N' && ui.ctrl) start_adding();
}

void app_frame(double now) {
    (void)now;
    /* The answer to field_ask turns up in a later frame. It is handled ahead of load, so the list
       is read after the write. */
    if (name.changed) {
        name.changed = 0;
        add_habit(field_str(&name));
        reload = 1;
    }
    if (reload) load();
    text(S("Habits"), 20, 34, 20, C_TEXT, 0);
    /* Beside the title: a tile narrower than the canvas shows its left part first. */
    if (button(20 + text_width(S("Habits"), 20) + 16, 12, 80, 30, S("Add"), 1)) start_adding();
    rule(20, 52, oa_width - 40);
    if (!count) {
        text(S("No habits yet. Add something to do every day."), 20, 90, 14, C_MUTED, oa_width - 40);
        if (reload) oa_redraw();
        return;
    }

    /* Starts on Monday to match weekday. Day number 0 gives (0 + 3) % 7 = 3, which is Thu, and
       monday is then -3. The second + 7 and % 7 keep the index in range for days before 1970. */
    static const char *const WEEKDAYS[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    /* 1970-01-01 was a Thursday: Monday is 0 below. */
    const i64 weekday = ((today + 3) % 7 + 7) % 7, monday = today - weekday;
    /* From the right: Delete, the count, the week; the name and streak take what is left,
     * the streak and then the count giving way where the canvas is narrow. */
    const double x = 20, y = 64, box = 30, step = 38, del_x = oa_width - 90;
    /* At width 800, bx comes to 362, is capped at 330, and total_x moves to 602. At 600, bx is 162
       and the count still fits. At 400, bx would be -38, so the count goes and bx becomes 38. */
    double total_x = del_x - 76, bx = total_x - 6 - 7 * step;
    const int total_shown = bx >= x + 60;
    if (!total_shown) bx = del_x - 6 - 7 * step;
    if (bx > 330) bx = 330, total_x = bx + 7 * step + 6;
    const double name_room = bx - x - 10;
    /* From 230 up, the name keeps at least 110 pixels, and the streak starts 10 pixels after the
       name's space ends. */
    const int streak_shown = name_room >= 230;
    const double name_w = streak_shown ? name_room - 120 : name_room, streak_x = x + name_room - 110;
    for (int d = 0; d < 7; ++d) text(oa_str(WEEKDAYS[d]), bx + d * step + 3, y + 10, 11, d == weekday ? C_TEXT : C_MUTED, 0);
    rect(bx + weekday * step, y + 14, box, 2, C_ACCENT);
    const double row_h = 27;
    for (int i = 0; i < count; ++i) {
        const habit *h = &habits[i];
        const double ry = y + 20 + i * row_h;
        text((str){h->n, h->n_n}, x, ry + 17, 14, C_TEXT, name_w);
        if (streak_shown) {
            buf s = buf_scratch(32);
            buf_int(&s, h->streak);
            buf_cstr(&s, h->streak == 1 ? " day in a row" : " days in a row");
            text(buf_view(&s), streak_x, ry + 17, 11, h->streak ? C_ACCENT : C_MUTED, 110);
        }
        for (int d = 0; d < 7; ++d) {
            const i64 day = monday + d;
            const int done = done_on(h, day), future = day > today;
            round_rect(bx + d * step, ry + 2, box, row_h - 4, 5, done ? C_ACCENT : (future ? C_PANEL : C_RAISED));
            /* A day after today is drawn but takes no click, so nothing can be ticked ahead of
               time. */
            if (!future && take_click(bx + d * step, ry + 2, box, row_h - 4)) {
                toggle(h, day);
                reload = 1;
            }
        }
        if (total_shown) {
            buf total = buf_scratch(32);
            buf_int(&total, h->day_count);
            buf_cstr(&total, " in all");
            text(buf_view(&total), total_x, ry + 17, 11, C_MUTED, 70);
        }
        if (button(del_x, ry + 1, 70, row_h - 2, S("Delete"), 0)) {
            room_del(key_of((str){h->id, h->id_n}));
            reload = 1;
        }
    }
    /* What this frame changed shows in the next one. */
    if (reload) oa_redraw();
}
