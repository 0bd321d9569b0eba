/* timer: one countdown the whole room sees. Entries: timer {s, e, r, l, n}
 * and done:<end time> {n, l, e} for the latest three runs. The viewer that
 * sees a running timer reach zero writes it down; every viewer chimes. */
#include "../toolkit/oa.h"

/* Lengths and times are in milliseconds: one second, ten hours and 25 minutes. */
#define LENGTH_MIN 1000.0
#define LENGTH_MAX 36000000.0
#define LENGTH_DEFAULT 1500000.0
#define NAME_MAX 30
#define DONE_KEPT 3

/* These numbers are what the entry's s field holds. The literals "0" to "3" in the writes and the
   order of STATES in app_frame have to match them. */
enum { IDLE = 0, RUNNING = 1, PAUSED = 2, FINISHED = 3 };

/* This viewer's copy of the timer entry, refilled by load: s is the state, e the end time while
   running or finished, r the time left while paused, l the full length. The name buffer allows
   four UTF-8 bytes for each character. */
static struct {
    int s;
    double e, r, l;
    char n[NAME_MAX * 4 + 1];
    u32 n_n;
} timer;

typedef struct {
    char n[NAME_MAX * 4 + 1];
    u32 n_n;
    double l, e;
} finished_run;

/* Kept sorted by end time, newest first, so the last slot is the oldest run still shown. */
static finished_run done[DONE_KEPT];
static int done_count, reload = 1;
/* A run is known by its end time. These remember which end this viewer last wrote down, chimed for
   and saw running, so repeated ticks don't repeat the work. */
static double written_e, chimed_e, watched_e, shown_second = -1;
static char name_mem[NAME_MAX * 4 + 64];
static text_field name;

void app_init(void) { field_init(&name, name_mem, sizeof name_mem, "What is this timer for?"); }
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* A missing or out-of-range length becomes the default and is not clamped: 500 gives 1500000, not
   1000. */
static double length_of(const flat *f) {
    double l = LENGTH_DEFAULT;
    if (!flat_num(f, "l", &l) || l < LENGTH_MIN || l > LENGTH_MAX) l = LENGTH_DEFAULT;
    return l;
}
/* A missing n leaves the buffer empty, which ends in the same "Focus" as an empty name. */
static u32 name_of(const flat *f, char *out, u32 cap) {
    buf b = buf_scratch(64);
    flat_text(f, "n", &b);
    const str n = str_first_chars(str_one_line(buf_view(&b)), NAME_MAX);
    return oa_set_text(out, cap, n.n ? n : S("Focus"));
}

/* Newest end first. */
static int later_first(const void *a, const void *b) { return ((const finished_run *)a)->e > ((const finished_run *)b)->e; }

static void load_done(void) {
    static str keys[64];
    const int n = room_keys(S("done:"), keys, OA_COUNT(keys));
    done_count = 0;
    for (int i = 0; i < n; ++i) {
        flat f;
        finished_run run;
        /* The five skipped bytes are "done:". An entry with a bad id or no end time is passed
           over, since it could not be sorted. */
        if (!room_id_ok((str){keys[i].p + 5, keys[i].n - 5}) || !room_get_flat(keys[i], &f) || !flat_num(&f, "e", &run.e))
            continue;
        run.l = length_of(&f);
        run.n_n = name_of(&f, run.n, sizeof run.n - 1);
        /* Insertion into a list of at most three. With ends 900, 700, 500 kept and 800 arriving,
           at starts at 3, drops 500, moves 700 to slot 2 and stops below 900, so 800 lands in slot
           1. A run older than all three leaves at equal to DONE_KEPT and is not stored. */
        int at = done_count < DONE_KEPT ? done_count++ : DONE_KEPT;
        for (; at > 0 && later_first(&run, &done[at - 1]); --at)
            if (at < DONE_KEPT) done[at] = done[at - 1];
        if (at < DONE_KEPT) done[at] = run;
    }
}

static void load(void) {
    flat f;
    oa_zero(&timer, sizeof timer);
    timer.l = LENGTH_DEFAULT;
    if (room_get_flat(S("timer"), &f)) {
        double s = 0;
        flat_num(&f, "s", &s);
        /* A missing or unknown state, 1.5 for instance, counts as idle, so timer.s stays within
           the bounds of STATES. */
        timer.s = s == RUNNING || s == PAUSED || s == FINISHED ? (int)s : IDLE;
        timer.l = length_of(&f);
        /* Without an end time a running or finished timer has nothing to count to, so it falls
           back to idle. A paused one with an unusable rest gets its full length, which is why l is
           read first. */
        if ((timer.s == RUNNING || timer.s == FINISHED) && !flat_num(&f, "e", &timer.e)) timer.s = IDLE;
        if (timer.s == PAUSED && (!flat_num(&f, "r", &timer.r) || timer.r < 0 || timer.r > LENGTH_MAX))
            timer.r = timer.l;
        timer.n_n = name_of(&f, timer.n, sizeof timer.n - 1);
    } else {
        timer.n_n = oa_set_text(timer.n, sizeof timer.n - 1, S("Focus"));
    }
    load_done();
    reload = 0;
}

/* Hands the present entry to room_put along with the changed fields, so callers list just what
   differs. The timer struct stays as it was until the next load, which reload asks for whether or
   not the write worked. */
static int change(const room_field *fields, int count) {
    flat old;
    const int ok = room_put(S("timer"), room_get_flat(S("timer"), &old) ? &old : 0, fields, count, 1, S(""), 0);
    reload = 1;
    return ok;
}

/* Reaching zero: the run is written down once (its id is its end time, so
 * viewers finishing together write the same entry), older runs go. */
static void finish(double e) {
    /* app_tick calls this again on each tick while the loaded timer is still running past its end,
       so the guard is set before the write. */
    if (written_e != e) {
        written_e = e;
        buf id = buf_scratch(40);
        buf_cstr(&id, "done:");
        buf_int(&id, (i64)e);
        const room_field run[] = {{"n", room_quoted((str){timer.n, timer.n_n})}, {"l", room_number(timer.l)},
                                  {"e", room_number(e)}};
        if (room_put(buf_view(&id), 0, run, 3, 0, S(""), 0)) {
            /* The list must include the new run before anything is deleted, because its last slot
               sets the limit. Entries that end before that slot go. With fewer than three runs, or
               when an entry has no readable end, nothing is removed. */
            load_done();
            static str keys[64];
            const int n = room_keys(S("done:"), keys, OA_COUNT(keys));
            for (int i = 0; i < n && done_count == DONE_KEPT; ++i) {
                flat f;
                double at = 0;
                if (room_get_flat(keys[i], &f) && flat_num(&f, "e", &at) && at < done[DONE_KEPT - 1].e) room_del(keys[i]);
            }
            /* Marked finished after the run entry has been stored. The end time isn't repeated
               here, but load needs it for this state, so it has to come from the old entry that
               change passes on. */
            const room_field fields[] = {{"s", S("3")}};
            change(fields, 1);
        }
    }
    if (chimed_e != e) {
        chimed_e = e;
        host_play_tone(880, 400, 0.6, 0);
    }
}

void app_tick(double now) {
    (void)now;
    if (reload) load();
    const double epoch = host_epoch_ms();
    /* Lets a later finished state be matched to a run seen here. A viewer who opens the room after
       the end has no matching watched_e and stays silent. */
    if (timer.s == RUNNING) watched_e = timer.e;
    if (timer.s == RUNNING && epoch >= timer.e) {
        finish(timer.e);
        oa_redraw();
    } else if (timer.s == FINISHED && timer.e == watched_e && chimed_e != timer.e) {
        /* Another viewer wrote it down while this one watched it run. */
        chimed_e = timer.e;
        host_play_tone(880, 400, 0.6, 0);
    }
    if (timer.s == RUNNING) {
        /* Ticks may come far more often than the clock text changes, so a redraw is asked for when
           the whole second changes. */
        const double second = oa_floor((timer.e - epoch) / 1000);
        if (second != shown_second) {
            shown_second = second;
            oa_redraw();
        }
    }
}

static void buf_clock(buf *b, double ms) {
    /* Rounds up, so 1 ms left still reads 00:01 and zero appears at the real end. 1500000 gives
       25:00 and 3600000 gives 1:00:00. A time already past shows as 00:00. */
    i64 s = (i64)((ms + 999) / 1000);
    if (s < 0) s = 0;
    if (s >= 3600) {
        buf_int(b, s / 3600);
        buf_ch(b, ':');
        buf_uint_pad(b, (u64)(s / 60 % 60), 2);
    } else {
        buf_uint_pad(b, (u64)(s / 60), 2);
    }
    buf_ch(b, ':');
    buf_uint_pad(b, (u64)(s % 60), 2);
}

/* The buttons stop at one minute, although load accepts lengths down to a second. Five less from
   300000 gives 0 and becomes 60000; five more from there is 360000. Writing state 0 also takes a
   finished timer back to ready. */
static void set_length(double l) {
    if (l < 60000) l = 60000;
    if (l > LENGTH_MAX) l = LENGTH_MAX;
    const room_field fields[] = {{"l", room_number(l)}, {"s", S("0")}, {"e", {0, 0}}, {"r", {0, 0}}};
    change(fields, 4);
}

void app_frame(double now) {
    (void)now;
    if (name.changed) {
        name.changed = 0;
        const str n = str_one_line(field_str(&name));
        /* The limit counts characters, not bytes, and a name that is too long is refused whole,
           leaving the old one. */
        if (str_chars(n) > NAME_MAX) toast(TEXT_TOO_MUCH);
        else {
            const room_field fields[] = {{"n", n.n ? room_quoted(n) : (str){0, 0}}};
            change(fields, 1);
        }
    }
    /* Comes after the name was written, so this frame already draws from the entry as it now
       stands. */
    if (reload) load();
    const double epoch = host_epoch_ms();
    text(S("Timer"), 20, 34, 20, C_TEXT, 0);
    rule(20, 52, oa_width - 40);

    /* The dial with the runs done beside it, or above them on a narrow canvas. */
    const int narrow = oa_width < 520;
    const double cx = narrow ? oa_width / 2 : oa_width / 2 - 120;
    buf clock = buf_scratch(24);
    const double left = timer.s == RUNNING ? timer.e - epoch : timer.s == PAUSED ? timer.r : timer.s == FINISHED ? 0 : timer.l;
    buf_clock(&clock, left);
    const str shown = buf_view(&clock);
    text(shown, cx - text_width(shown, 64) / 2, 170, 64, timer.s == FINISHED ? C_ACCENT : C_TEXT, 0);
    const str label = {timer.n, timer.n_n};
    text(label, cx - text_width(label, 16) / 2, 100, 16, C_MUTED, 0);
    if (take_click(cx - 120, 80, 240, 28)) {
        field_set(&name, label);
        field_ask(&name);
    }
    /* How much of the run is gone. */
    const double gone = timer.l > 0 ? 1 - left / timer.l : 0;
    rect(cx - 120, 184, 240, 3, C_RAISED);
    rect(cx - 120, 184, 240 * (gone < 0 ? 0 : gone > 1 ? 1 : gone), 3, C_ACCENT);
    static const char *const STATES[] = {"Ready", "Running", "Paused", "Done"};
    const str state = oa_str(STATES[timer.s]);
    text(state, cx - text_width(state, 13) / 2, 200, 13, C_MUTED, 0);

    const double by = 230;
    if (timer.s == RUNNING) {
        if (button(cx - 130, by, 120, 34, S("Pause"), 1)) {
            const room_field fields[] = {{"s", S("2")}, {"r", room_number(timer.e - epoch)}};
            change(fields, 2);
        }
    } else if (button(cx - 130, by, 120, 34, timer.s == PAUSED ? S("Resume") : S("Start"), 1)) {
        const double run = timer.s == PAUSED ? timer.r : timer.l;
        /* The end is a fixed moment, not a counter, so viewers work out the time left from their
           own clocks. Resuming with 375000 left puts the end that far from now, while starting
           from ready or done uses the full length. */
        const room_field fields[] = {{"s", S("1")}, {"e", room_number(epoch + run)}, {"r", {0, 0}}};
        change(fields, 3);
    }
    if (button(cx + 10, by, 120, 34, S("Reset"), 0)) {
        const room_field fields[] = {{"s", S("0")}, {"e", {0, 0}}, {"r", {0, 0}}};
        change(fields, 3);
    }
    if (timer.s == IDLE || timer.s == FINISHED) {
        if (button(cx - 130, by + 46, 120, 28, S("5 min less"), 0)) set_length(timer.l - 300000);
        else if (button(cx + 10, by + 46, 120, 28, S("5 min more"), 0)) set_length(timer.l + 300000);
    }

    const double lx = narrow ? 20 : oa_width - 220, ly = narrow ? by + 110 : 90;
    if (ly + 30 <= oa_height) {
        text(S("Done lately"), lx, ly, 13, C_MUTED, 0);
        if (!done_count) text(S("Nothing yet."), lx, ly + 26, 13, C_MUTED, 0);
    }
    /* A row is drawn when its second line, 17 pixels under the first, still fits the canvas. With
       ly at 90 the third row needs a height of 217. */
    for (int i = 0; i < done_count && ly + 26 + i * 42 + 17 <= oa_height; ++i) {
        const finished_run *run = &done[i];
        text((str){run->n, run->n_n}, lx, ly + 26 + i * 42, 14, C_TEXT, 200);
        buf b = buf_scratch(48);
        buf_clock(&b, run->l);
        buf_cstr(&b, ", ");
        buf_age(&b, run->e, epoch);
        text(buf_view(&b), lx, ly + 43 + i * 42, 12, C_MUTED, 200);
    }
    /* The buttons above changed the room, not the timer struct, so one more frame is needed to
       show the result. */
    if (reload) oa_redraw();
}
