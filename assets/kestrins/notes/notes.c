/* notes: a wall of short notes the room shares. Entries: note:<id>
 * {t, k, p, c, e}; pinned first, then the newest change first. */
#include "../toolkit/oa.h"

#define MAX_NOTES 256
#define WORDS_MAX 600

static const char *const TEXT_WALL_FULL = "The wall is full: 256 notes. Remove one to make room.";
static const char *const TEXT_NOTE_TOO_LONG = "A note holds at most 600 characters.";

typedef struct {
    /* Four bytes for each of the 600 characters, plus one. */
    char id[33], t[WORDS_MAX * 4 + 1];
    u32 id_n, t_n;
    int k, pinned;
    double c, e;
} note;

static note notes[MAX_NOTES];
static int count, reload = 1;
static double scroll;
static char words_mem[WORDS_MAX * 4 + 64];
static text_field words;
static char editing[33]; /* the note being written; empty for a new one */
static u32 editing_n;

void app_init(void) { field_init(&words, words_mem, sizeof words_mem, "The note"); }
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "note:");
    buf_str(&k, id);
    return buf_view(&k);
}
/* At most max characters, cut at a character boundary. */

/* Newer first; a note changed at the same time as another keeps key order. */
static int before(const note *a, const note *b) {
    /* A pinned note comes before an unpinned one whatever their times. */
    if (a->pinned != b->pinned) return a->pinned > b->pinned;
    return a->e > b->e;
}

static void load(void) {
    static str keys[MAX_NOTES * 2];
    const int n = room_keys(S("note:"), keys, OA_COUNT(keys));
    count = 0;
    for (int i = 0; i < n && count < MAX_NOTES; ++i) {
        const str id = {keys[i].p + 5, keys[i].n - 5};
        buf v = buf_scratch(1024);
        flat f;
        if (!room_id_ok(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f)) continue;
        buf t = buf_scratch(256);
        /* A note with no words, or with blanks alone, is not shown and takes no slot. */
        if (!flat_text(&f, "t", &t) || !str_trim(buf_view(&t)).n) continue;
        note *it = &notes[count];
        it->id_n = oa_set_text(it->id, sizeof it->id - 1, id);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, str_first_chars(buf_view(&t), WORDS_MAX));
        double k = 2, p = 0;
        flat_num(&f, "k", &k);
        it->k = k >= 0 && k <= 5 && k == (double)(i64)k ? (int)k : 2;
        it->pinned = flat_num(&f, "p", &p) && p == 1;
        it->c = 0;
        flat_num(&f, "c", &it->c);
        /* e starts as c, so a note with no change time of its own sorts and shows its age by when
           it was made. */
        it->e = it->c;
        flat_num(&f, "e", &it->e);
        ++count;
    }
    for (int i = 1; i < count; ++i) {
        note moving = notes[i];
        int j = i;
        for (; j > 0 && before(&moving, &notes[j - 1]); --j) notes[j] = notes[j - 1];
        notes[j] = moving;
    }
    reload = 0;
}

static void write_words(str id, str t) {
    /* Blank words change nothing: no new note is made, and a note being edited keeps its old text. */
    if (!str_trim(t).n) return;
    if (str_chars(t) > WORDS_MAX) {
        toast(TEXT_NOTE_TOO_LONG);
        return;
    }
    const str now = room_number(host_epoch_ms());
    if (!id.n) {
        static str keys[MAX_NOTES + 1];
        /* Counts the stored keys, not count, so entries that load passes over fill the wall too.
           One spare slot in keys is enough to tell full from over-full. */
        if (room_keys(S("note:"), keys, OA_COUNT(keys)) >= MAX_NOTES) {
            toast(TEXT_WALL_FULL);
            return;
        }
        char fresh[8];
        room_new_id(fresh);
        const room_field fields[] = {{"t", room_quoted(t)}, {"k", S("2")}, {"p", S("0")}, {"c", now}, {"e", now}};
        room_put(key_of((str){fresh, 8}), 0, fields, 5, 1, S(""), 0);
        return;
    }
    const str key = key_of(id);
    flat old;
    /* An edit gives new words and a new e, which brings the note to the front of the pinned or
       unpinned group it is in. */
    const room_field fields[] = {{"t", room_quoted(t)}, {"e", now}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 2, 1, S(""), 0);
}

static void change(const note *it, const char *name, int value) {
    const str key = key_of((str){it->id, it->id_n});
    flat old;
    /* e is left out on purpose of order: a new colour does not move the note, and pinning moves it
       between groups without making it look newly written. */
    const room_field fields[] = {{name, room_number(value)}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
}

static void ask(const note *it) {
    /* Keeps a copy of the id rather than the pointer or index, because load can refill and reorder
       notes[] before the answer arrives. */
    editing_n = it ? oa_set_text(editing, sizeof editing - 1, (str){it->id, it->id_n}) : 0;
    field_set(&words, it ? (str){it->t, it->t_n} : S(""));
    field_ask(&words);
}

void app_key(int code) {
    if (code == 'N' && ui.ctrl) ask(0);
}

/* The words, line by line, within the card; answers the lines drawn. */
static int draw_words(str t, double x, double y, double w, int most) {
    int lines = 0;
    u32 from = 0;
    /* Goes one step past the end so the last line, which has no line break, is drawn. An empty
       line uses up one of the lines allowed. */
    for (u32 i = 0; i <= t.n && lines < most; ++i)
        if (i == t.n || t.p[i] == '\n') {
            text((str){t.p + from, i - from}, x, y + lines * 17, 13, C_TEXT, w);
            ++lines;
            from = i + 1;
        }
    return lines;
}

void app_frame(double now) {
    (void)now;
    if (words.changed) {
        words.changed = 0;
        write_words((str){editing, editing_n}, field_str(&words));
        reload = 1;
    }
    if (reload) load();
    text(S("Notes"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 100, 12, 80, 30, S("Add"), 1)) ask(0);
    rule(20, 52, oa_width - 40);
    if (!count) text(S("No notes yet. Add one to start the wall."), 20, 90, 14, C_MUTED, 0);

    const int columns = 3;
    const double gap = 12, x0 = 20, y0 = 64, w = (oa_width - 40 - gap * (columns - 1)) / columns, h = 150;
    /* rows rounds up: 7 notes in 3 columns give 9 / 3 = 3. fits rounds down: at height 600, 536 /
       162 gives 3 whole rows. */
    const int rows = (count + columns - 1) / columns, fits = (int)((oa_height - y0) / (h + gap));
    if (ui.wheel != 0) {
        /* scroll counts rows, one for each turn of the wheel, whatever its size. */
        scroll += ui.wheel > 0 ? 1 : -1;
        ui.wheel = 0;
    }
    /* The order matters: with fewer rows than fit, the first test makes scroll negative and the
       second brings it back to 0. */
    if (scroll > rows - fits) scroll = rows - fits;
    if (scroll < 0) scroll = 0;
    const double epoch = host_epoch_ms();
    for (int i = (int)scroll * columns; i < count; ++i) {
        const int row = i / columns - (int)scroll;
        /* One row more than fits is drawn, so a row cut off by the bottom edge still shows its
           top. */
        if (row >= fits + 1) break;
        const note *it = &notes[i];
        const double x = x0 + (i % columns) * (w + gap), y = y0 + row * (h + gap);
        round_rect(x, y, w, h, 8, C_PANEL);
        rect(x, y + 8, 3, h - 16, TAG_COLOURS[it->k]);
        draw_words((str){it->t, it->t_n}, x + 14, y + 22, w - 28, 6);
        buf age = buf_scratch(32);
        buf_age(&age, it->e, epoch);
        text(buf_view(&age), x + 14, y + h - 12, 11, C_MUTED, 0);
        fill(TAG_COLOURS[it->k], 1);
        host_fill_circle(x + w - 86, y + h - 16, 6);
        /* The 16 pixel square is centred on the dot, two pixels wider on every side to make it
           easier to hit. Colours go round from 5 to 0. */
        if (take_click(x + w - 94, y + h - 24, 16, 16)) {
            change(it, "k", (it->k + 1) % 6);
            reload = 1;
        } else if (button(x + w - 72, y + h - 26, 34, 20, it->pinned ? S("Unpin") : S("Pin"), 0)) {
            change(it, "p", !it->pinned);
            reload = 1;
        } else if (button(x + w - 34, y + h - 26, 26, 20, S("x"), 0)) {
            room_del(key_of((str){it->id, it->id_n}));
            reload = 1;
        } else if (take_click(x, y, w, h - 30)) {
            ask(it);
        }
    }
    /* What this frame changed shows in the next one. */
    if (reload) oa_redraw();
}
