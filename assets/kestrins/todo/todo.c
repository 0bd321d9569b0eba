/* todo: a checklist the room shares. Entries: item:<8 hex> {t, d, c, u, o};
 * a removal leaves {x: 1, u, o} in the item's place so a viewer that still
 * has the item learns of it, and is cleared after 30 days. */
#include "../toolkit/oa.h"

#define MAX_ITEMS 250
/* Counted in characters; the buffers below take four bytes for each, the longest UTF-8 form. */
#define WORDS_MAX 200
/* Worked out in double because 2592000000 does not fit a signed 32-bit int. */
#define CLEARED_AFTER_MS (30.0 * 24 * 3600 * 1000)

/* One row as loaded: the eight hex digits of its key, its words with their length in bytes, the
   done flag, and c, the creation time it is sorted by. */
typedef struct {
    char id[9], t[WORDS_MAX * 4 + 1];
    u32 t_n;
    int done;
    double c;
} item;

static item items[MAX_ITEMS];
static int count, left, reload = 1;
static list_state list;
static char add_mem[WORDS_MAX * 4 + 64];
static text_field add;

void app_init(void) { field_init(&add, add_mem, sizeof add_mem, "Something to do"); }
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* Reads exactly eight bytes of id, with no terminator needed. The result points into the scratch
   buffer, so it is for use at once and not for keeping. */
static str key_of(const char id[8]) {
    buf k = buf_scratch(16);
    buf_cstr(&k, "item:");
    buf_put(&k, id, 8);
    return buf_view(&k);
}

static void load(void) {
    /* Larger than MAX_ITEMS because removal marks share the prefix and take up keys too. */
    static str keys[MAX_ITEMS * 4];
    const int n = room_keys(S("item:"), keys, OA_COUNT(keys));
    const double now = host_epoch_ms();
    count = left = 0;
    for (int i = 0; i < n; ++i) {
        const str id = {keys[i].p + 5, keys[i].n - 5};
        buf v = buf_scratch(512);
        flat f;
        if (!room_hex8(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f)) continue;
        double x = 0, u = 0;
        /* A removal mark is never listed. Any viewer that loads the list deletes marks past their
           30 days; one without a readable u stays. */
        if (flat_num(&f, "x", &x) && x == 1) {
            if (flat_num(&f, "u", &u) && now - u > CLEARED_AFTER_MS) room_del(keys[i]);
            continue;
        }
        /* Goes on instead of stopping, so old marks among the later keys are still cleared. */
        if (count == MAX_ITEMS) continue;
        buf t = buf_scratch(128);
        flat_text(&f, "t", &t);
        item *it = &items[count];
        oa_copy(it->id, id.p, 8);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, str_one_line(buf_view(&t)));
        double d = 0;
        it->done = flat_num(&f, "d", &d) && d == 1;
        /* An item without a creation time keeps 0 and sorts as the oldest of its group. */
        it->c = 0;
        flat_num(&f, "c", &it->c);
        left += !it->done;
        ++count;
    }
    /* Not done first, then done; each oldest first. */
    for (int i = 1; i < count; ++i) {
        item moving = items[i];
        int j = i;
        for (; j > 0 && (items[j - 1].done > moving.done ||
                         (items[j - 1].done == moving.done && items[j - 1].c > moving.c));
             --j)
            items[j] = items[j - 1];
        items[j] = moving;
    }
    reload = 0;
}

/* Words that are empty once put on one line add nothing, and too many characters are refused with
   a toast, not cut short. Reloading is left to the caller. */
static void add_item(str words) {
    words = str_one_line(words);
    if (!words.n) return;
    if (str_chars(words) > WORDS_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    char id[8];
    room_new_id(id);
    const room_field fields[] = {{"t", room_quoted(words)}, {"d", S("0")}, {"c", room_number(host_epoch_ms())}};
    room_put(key_of(id), 0, fields, 3, 1, S("item:"), MAX_ITEMS);
}

/* Writes the opposite of the state this viewer loaded. The old entry goes along so that the words
   and creation time are not lost. */
static void toggle(const item *it) {
    const str key = key_of(it->id);
    flat old;
    const room_field fields[] = {{"d", it->done ? S("0") : S("1")}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
}

/* The removal mark takes the item's place, nothing of it kept. */
static void remove_item(const item *it) {
    const room_field fields[] = {{"x", S("1")}};
    room_put(key_of(it->id), 0, fields, 1, 1, S(""), 0);
}

void app_key(int code) {
    if (code == 'N' && ui.ctrl) {
        field_set(&add, S(""));
        field_ask(&add);
    }
}

static void check_box(double x, double y, int done) {
    round_rect(x, y, 18, 18, 5, done ? C_ACCENT : C_RAISED);
    if (!done) return;
    stroke_colour(C_BG, 1);
    host_set_line_width(2);
    host_begin_path();
    host_move_to(x + 4, y + 9);
    host_line_to(x + 8, y + 13);
    host_line_to(x + 14, y + 5);
    host_stroke();
}

void app_frame(double now) {
    (void)now;
    if (add.changed) {
        add.changed = 0;
        add_item(field_str(&add));
        /* Set here because add_item doesn't do it; the load below then picks up the new item in
           this same frame. */
        reload = 1;
    }
    if (reload) load();
    text(S("To-do list"), 20, 34, 20, C_TEXT, 0);
    buf tally = buf_scratch(48);
    buf_int(&tally, left);
    buf_cstr(&tally, " left");
    text(buf_view(&tally), 140, 34, 13, C_MUTED, 0);
    if (button(oa_width - 100, 12, 80, 30, S("Add"), 1)) {
        field_set(&add, S(""));
        field_ask(&add);
    }
    rule(20, 52, oa_width - 40);

    const double x = 20, y = 60, w = oa_width - 40, row_h = 36, h = oa_height - y - 12;
    if (!count) text(S("Nothing to do yet. Add the first thing."), x, y + 30, 14, C_MUTED, w);
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, count, &shown);
    for (int i = first; i < first + shown; ++i) {
        const item *it = &items[i];
        /* Rows are placed relative to the first visible one, while i stays the index into items. */
        const double ry = y + (i - first) * row_h;
        if (i == list.selected || hit(x, ry, w, row_h)) round_rect(x - 6, ry + 2, w + 2, row_h - 4, 8, C_PANEL);
        check_box(x + 2, ry + 9, it->done);
        text((str){it->t, it->t_n}, x + 30, ry + 23, 14, it->done ? C_MUTED : C_TEXT, w - 120);
        /* The button is asked first and the row's press area ends at w - 80, short of the button
           at w - 76, so a press on Remove doesn't also toggle the item. */
        if (button(x + w - 76, ry + 5, 72, 26, S("Remove"), 0)) {
            remove_item(it);
            /* Loading waits for the next frame because the loop and the pointer it are still using
               items. */
            reload = 1;
        } else if (list_row_pressed(&list, first, i, x, y, w - 80, row_h)) {
            toggle(it);
            reload = 1;
        }
    }
    /* What this frame changed shows in the next one. */
    if (reload) oa_redraw();
}
