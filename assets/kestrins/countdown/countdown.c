/* countdown: days until each date that matters, counted from the person's
 * own day. Entries: date:<id> {t, d, r, c}; a yearly date counts to its next
 * time, one-time dates gone by are listed under "Past". */
#include "../toolkit/oa.h"

/* Entries beyond this many readable dates are not loaded; add_date passes the same limit to
   room_put. */
#define MAX_DATES 200
#define TITLE_SHOWN 60

typedef struct {
    char id[33], t[TITLE_SHOWN * 4 + 1];
    u32 id_n, t_n;
    int yearly;
    i64 days; /* from today to the date (its next time when yearly) */
    civil when;
    double c;
} dated;

static dated dates[MAX_DATES];
/* upcoming counts the dates with days of 0 or more. Once sorted, it is also the index of the first
   past date. */
static int count, upcoming, reload = 1;
static list_state list;
static char title_mem[TITLE_SHOWN * 8], day_mem[64];
static text_field title, day;
/* 1 from the moment the title is given until the question for the day is over. */
static int asking_day;

void app_init(void) {
    field_init(&title, title_mem, sizeof title_mem, "What is the date for?");
    field_init(&day, day_mem, sizeof day_mem, "When? Write it as YYYY-MM-DD");
}
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* The date's day in year y: 29 February is the 28th in other years. */
static civil in_year(civil c, i32 y) {
    c.year = y;
    /* c is a copy, so the caller's date keeps its 29th and can be tried in another year. */
    if (c.month == 2 && c.day == 29 && !leap_year(y)) c.day = 28;
    return c;
}
/* Whole days with no clock time in them, so the difference of two is a count of calendar days. */
static i64 day_number(civil c) { return days_from_civil(c.year, c.month, c.day); }

static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "date:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* Coming dates soonest first, then the past ones, the latest first. */
static int before(const dated *a, const dated *b) {
    /* Days of 3, -5, 0 and -1 sort as 0, 3, -1, -5. Dates on the same day go by c, the smaller
       first. */
    const int a_past = a->days < 0, b_past = b->days < 0;
    if (a_past != b_past) return b_past;
    if (a->days != b->days) return a_past ? a->days > b->days : a->days < b->days;
    return a->c < b->c;
}

static void load(void) {
    static str keys[MAX_DATES * 2];
    const int n = room_keys(S("date:"), keys, OA_COUNT(keys));
    /* Taken on the person's own clock, so the count changes at their midnight. */
    const civil today = civil_from_ms(local_ms(host_epoch_ms()));
    const i64 today_n = day_number(today);
    count = upcoming = 0;
    for (int i = 0; i < n && count < MAX_DATES; ++i) {
        const str id = {keys[i].p + 5, keys[i].n - 5};
        buf v = buf_scratch(512);
        flat f;
        if (!room_id_ok(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f)) continue;
        buf d = buf_scratch(16), t = buf_scratch(64);
        civil when;
        /* A date without a readable day can't be counted, so it is left out, while a missing title
           just becomes "Untitled" below. */
        if (!flat_text(&f, "d", &d) || !parse_day_text(str_trim(buf_view(&d)), &when)) continue;
        dated *it = &dates[count];
        double r = 0;
        /* Anything but exactly 1 makes it a one-time date. */
        it->yearly = flat_num(&f, "r", &r) && r == 1;
        if (it->yearly) {
            civil next = in_year(when, today.year);
            /* The comparison is strict, so a date falling today stays today with 0 days. The next
               year is worked out from when, not from next: on 2023-03-05, a yearly 2020-02-29
               gives 2023-02-28, which has passed, and then 2024-02-29, 361 days away. */
            if (day_number(next) < today_n) next = in_year(when, today.year + 1);
            when = next;
        }
        it->when = when;
        it->days = day_number(when) - today_n;
        flat_text(&f, "t", &t);
        const str shown = str_first_chars(str_one_line(buf_view(&t)), TITLE_SHOWN);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, shown.n ? shown : S("Untitled"));
        it->id_n = oa_set_text(it->id, sizeof it->id - 1, id);
        it->c = 0;
        flat_num(&f, "c", &it->c);
        upcoming += it->days >= 0;
        ++count;
    }
    /* Insertion sort that keeps the key order of equals. app_frame relies on the coming dates
       standing in front, with the past ones from index upcoming. */
    for (int i = 1; i < count; ++i) {
        dated moving = dates[i];
        int j = i;
        for (; j > 0 && before(&moving, &dates[j - 1]); --j) dates[j] = dates[j - 1];
        dates[j] = moving;
    }
    reload = 0;
}

/* Runs when both questions are answered. A day that doesn't read stores nothing and says how to
   write it. */
static void add_date(void) {
    civil when;
    if (!parse_day_text(str_trim(field_str(&day)), &when)) {
        /* The example is the last day of this year: never a day gone by. */
        static char said[80];
        const civil today = civil_from_ms(local_ms(host_epoch_ms()));
        buf b = buf_scratch(80);
        buf_cstr(&b, "That isn't a date: write it as YYYY-MM-DD, say ");
        buf_day(&b, (civil){.year = today.year, .month = 12, .day = 31});
        buf_cstr(&b, ".");
        /* One byte is held back for the terminator written at said[n]. said is static, so the text
           outlives this call. */
        const u32 n = oa_set_text(said, sizeof said - 1, buf_view(&b));
        said[n] = 0;
        toast(said);
        return;
    }
    char id[8];
    room_new_id(id);
    buf d = buf_scratch(16);
    buf_day(&d, when);
    const str t = str_one_line(field_str(&title));
    /* An empty title is passed as {0, 0} instead of quoted text; load shows "Untitled" for a date
       with no text. The day is written again from the parsed value, and r starts as "0", a
       one-time date. */
    const room_field fields[] = {{"t", t.n ? room_quoted(t) : (str){0, 0}}, {"d", room_quoted(buf_view(&d))}, {"r", S("0")},
                                 {"c", room_number(host_epoch_ms())}};
    room_put(key_of((str){id, 8}), 0, fields, 4, 1, S("date:"), MAX_DATES);
}

/* Names just the r field and passes the stored entry along as the old one. The day must not be
   taken from it->when, which for a yearly date is its next time. */
static void set_yearly(const dated *it, int yearly) {
    const str key = key_of((str){it->id, it->id_n});
    flat old;
    const room_field fields[] = {{"r", yearly ? S("1") : S("0")}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
}

/* Asks for the title; app_frame goes on to the day once the title is in. */
static void start_adding(void) {
    field_set(&title, S(""));
    field_ask(&title);
}
void app_key(int code) {
    if (code == 'N' && ui.ctrl) start_adding();
}

static void days_text(buf *b, i64 days) {
    /* 0, 1 and -1 have words of their own, so the counted forms start at 2 and "days" fits them
       all: 5 gives "in 5 days", -3 gives "3 days ago". */
    if (days == 0) buf_cstr(b, "today");
    else if (days == 1) buf_cstr(b, "tomorrow");
    else if (days == -1) buf_cstr(b, "yesterday");
    else if (days > 0) {
        buf_cstr(b, "in ");
        buf_int(b, days);
        buf_cstr(b, " days");
    } else {
        buf_int(b, -days);
        buf_cstr(b, " days ago");
    }
}

void app_frame(double now) {
    (void)now;
    /* The questions run one after the other over several frames. The day is emptied and its
       changed flag cleared before asking, so the answer for an earlier date can't be taken for
       this one. */
    if (title.changed) {
        title.changed = 0;
        asking_day = 1;
        field_set(&day, S(""));
        day.changed = 0;
        field_ask(&day);
    }
    /* Can be reached in the same frame as the field_ask above, so it counts on pending being set
       by then. When the question ends without changed, no date is added. */
    if (asking_day && !day.pending) {
        asking_day = 0;
        if (day.changed) add_date();
        day.changed = 0;
        reload = 1;
    }
    if (reload) load();
    text(S("Countdown"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 100, 12, 80, 30, S("Add"), 1)) start_adding();
    rule(20, 52, oa_width - 40);

    const double x = 20, y = 60, w = oa_width - 40, row_h = 44, h = oa_height - y - 12;
    if (!count) text(S("No dates yet. Add a day you are counting down to."), x, y + 30, 14, C_MUTED, w);
    /* One extra row holds the "Past" heading. */
    const int rows = count + (count > upcoming);
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, rows, &shown);
    for (int r = first; r < first + shown; ++r) {
        const double ry = y + (r - first) * row_h;
        if (r == upcoming && count > upcoming) {
            text(S("Past"), x, ry + 28, 13, C_MUTED, 0);
            continue;
        }
        /* Rows below the heading are one ahead of their index. When no date is past, r stays below
           upcoming and nothing shifts. */
        const dated *it = &dates[r > upcoming ? r - 1 : r];
        const int past = it->days < 0;
        text((str){it->t, it->t_n}, x, ry + 20, 14, past ? C_MUTED : C_TEXT, w - 300);
        buf when = buf_scratch(16);
        buf_day(&when, it->when);
        text(buf_view(&when), x, ry + 37, 12, C_MUTED, 0);
        buf left = buf_scratch(32);
        days_text(&left, it->days);
        text_right(buf_view(&left), x + w - 200, ry + 26, 15, past ? C_MUTED : C_ACCENT);
        /* The label tells the present state, and a press turns it over. */
        if (button(x + w - 186, ry + 8, 110, 28, it->yearly ? S("Every year") : S("Once"), 0)) {
            set_yearly(it, !it->yearly);
            reload = 1;
        } else if (button(x + w - 70, ry + 8, 70, 28, S("Delete"), 0)) {
            /* dates stays as it is until the next load, so the remaining rows of this frame still
               draw from valid entries. */
            room_del(key_of((str){it->id, it->id_n}));
            reload = 1;
        }
    }
    /* What this frame changed shows in the next one. */
    if (reload) oa_redraw();
}
