/* board: cards that move from To do to Doing to Done. Entries: card:<id>
 * {t, s, p, k, c}; within a column by p, smallest first, then the cards
 * without one, oldest first. */
#include "../toolkit/oa.h"

/* TEXT_BOARD_FULL spells this number out, so the two change together. */
#define MAX_CARDS 250
#define TEXT_SHOWN 140

static const char *const TEXT_BOARD_FULL = "The board is full: 250 cards. Remove one to make room.";

typedef struct {
    /* Four bytes for each character, the most UTF-8 takes, and one to spare. The copies in load
       stop one byte short of either array. */
    char id[33], t[TEXT_SHOWN * 4 + 1];
    u32 id_n, t_n;
    /* s is the column, 0 to 2. k indexes TAG_COLOURS, or is -1 for no colour. has_p tells a place
       of 0 from no place at all. */
    int s, k, has_p;
    double p, c;
} card;

static card cards[MAX_CARDS];
/* Starts at 1 so the first frame reads the room. Whatever changes an entry sets it again. */
static int count, reload = 1;
static int scroll[3];
static char words_mem[TEXT_SHOWN * 8];
static text_field words;

void app_init(void) { field_init(&words, words_mem, sizeof words_mem, "A new card"); }
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "card:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* True when a goes strictly ahead of b: by column, then placed cards ahead of unplaced, then by p,
   then by c. Equal places fall back to c as well. */
static int before(const card *a, const card *b) {
    if (a->s != b->s) return a->s < b->s;
    if (a->has_p != b->has_p) return a->has_p;
    if (a->has_p && a->p != b->p) return a->p < b->p;
    return a->c < b->c;
}

static void load(void) {
    /* Twice the cards kept, so entries that are skipped below don't use up the room for good ones. */
    static str keys[MAX_CARDS * 2];
    const int n = room_keys(S("card:"), keys, OA_COUNT(keys));
    count = 0;
    for (int i = 0; i < n && count < MAX_CARDS; ++i) {
        /* 5 is the length of "card:"; the rest of the key is the id. */
        const str id = {keys[i].p + 5, keys[i].n - 5};
        flat f;
        /* A skipped entry doesn't move count on, so the next one takes its slot. */
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f)) continue;
        card *it = &cards[count];
        buf t = buf_scratch(256);
        flat_text(&f, "t", &t);
        const str shown = str_first_chars(str_one_line(buf_view(&t)), TEXT_SHOWN);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, shown.n ? shown : S("Untitled card"));
        it->id_n = oa_set_text(it->id, sizeof it->id - 1, id);
        double s = 0, k = -1;
        flat_num(&f, "s", &s);
        /* Anything but 1 or 2, such as 7 or 1.5, goes to To do. app_frame indexes its three-column
           arrays with s, so it must stay within 0 to 2. */
        it->s = s == 1 || s == 2 ? (int)s : 0;
        /* Whole numbers from 0 to 5 pass; a missing k, 2.5 or 6 gives -1 and no colour strip. */
        it->k = flat_num(&f, "k", &k) && k >= 0 && k <= 5 && k == (double)(i64)k ? (int)k : -1;
        it->has_p = flat_num(&f, "p", &it->p);
        it->c = 0;
        flat_num(&f, "c", &it->c);
        ++count;
    }
    /* Insertion sort. Since before is strict, cards that compare equal keep the order their keys
       came in. */
    for (int i = 1; i < count; ++i) {
        card moving = cards[i];
        int j = i;
        for (; j > 0 && before(&moving, &cards[j - 1]); --j) cards[j] = cards[j - 1];
        cards[j] = moving;
    }
    reload = 0;
}

static void add_card(str t) {
    t = str_one_line(t);
    if (!t.n) return;
    /* A text that is too long is refused whole, not cut. */
    if (str_chars(t) > TEXT_SHOWN) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    /* Brings count up to date with the room before the limit is tested. */
    load();
    if (count >= MAX_CARDS) {
        toast(TEXT_BOARD_FULL);
        return;
    }
    /* Eight characters with no terminator, which is why the length is given by hand below. */
    char id[8];
    room_new_id(id);
    const room_field fields[] = {{"t", room_quoted(t)}, {"s", S("0")}, {"c", room_number(host_epoch_ms())}};
    room_put(key_of((str){id, 8}), 0, fields, 3, 1, S(""), 0);
}

/* Reads the entry again and hands it to room_put as the old one, so the fields not named here
   don't have to be listed from the card, which holds a shortened text. */
static void move_card(const card *it, int column) {
    const str key = key_of((str){it->id, it->id_n});
    flat old;
    /* Without a place it goes among the unplaced cards of its new column. */
    const room_field fields[] = {{"s", room_number(column)}, {"p", {0, 0}}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 2, 1, S(""), 0);
}

static void start_adding(void) {
    field_set(&words, S(""));
    field_ask(&words);
}
void app_key(int code) {
    if (code == 'N' && ui.ctrl) start_adding();
}

void app_frame(double now) {
    (void)now;
    if (words.changed) {
        /* Cleared first, or the same card would be added on each frame. */
        words.changed = 0;
        add_card(field_str(&words));
        reload = 1;
    }
    if (reload) load();
    text(S("Board"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 100, 12, 80, 30, S("Add"), 1)) start_adding();
    rule(20, 52, oa_width - 40);

    static const char *const COLUMNS[] = {"To do", "Doing", "Done"};
    const double gap = 12, w = (oa_width - 40 - 2 * gap) / 3, top = 64, card_h = 46, fits_h = oa_height - top - 34;
    /* Whole cards that fit. At a height of 600, fits_h is 502 and 502 / 52 gives 9. */
    const int fits = (int)(fits_h / (card_h + 6));
    int in_column[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) ++in_column[cards[i].s];
    for (int col = 0; col < 3; ++col) {
        const double x = 20 + col * (w + gap);
        round_rect(x, top, w, oa_height - top - 10, 8, C_PANEL);
        buf head = buf_scratch(32);
        buf_cstr(&head, COLUMNS[col]);
        buf_cstr(&head, "  ");
        buf_int(&head, in_column[col]);
        text(buf_view(&head), x + 10, top + 20, 13, C_MUTED, 0);
        if (ui.wheel != 0 && hit(x, top, w, oa_height - top)) {
            scroll[col] += ui.wheel > 0 ? 1 : -1;
            /* Used up here, so no later column scrolls on the same turn. */
            ui.wheel = 0;
        }
        /* Runs on each frame, not just on a turn of the wheel, because cards leaving a column can
           put its scroll past the end. With 7 cards and 5 that fit, the most is 2. */
        const int most = in_column[col] > fits ? in_column[col] - fits : 0;
        if (scroll[col] > most) scroll[col] = most;
        if (scroll[col] < 0) scroll[col] = 0;
    }
    int seen[3] = {0, 0, 0};
    for (int i = 0; i < count; ++i) {
        const card *it = &cards[i];
        /* cards is sorted, so counting per column gives the card's position. The count goes up for
           hidden cards too: with a scroll of 2, the first two get rows -2 and -1 and are passed
           over. */
        const int row = seen[it->s]++ - scroll[it->s];
        if (row < 0 || row >= fits) continue;
        const double x = 20 + it->s * (w + gap) + 6, y = top + 30 + row * (card_h + 6), cw = w - 12;
        round_rect(x, y, cw, card_h, 6, C_RAISED);
        if (it->k >= 0) rect(x, y + 6, 3, card_h - 12, TAG_COLOURS[it->k]);
        text((str){it->t, it->t_n}, x + 10, y + 19, 13, C_TEXT, cw - 20);
        /* One chain, so a card takes at most one change in a frame. The outer columns leave out
           the arrow that would lead off the board. */
        if (it->s > 0 && button(x + 8, y + 25, 26, 18, S("<"), 0)) {
            move_card(it, it->s - 1);
            reload = 1;
        } else if (it->s < 2 && button(x + 38, y + 25, 26, 18, S(">"), 0)) {
            move_card(it, it->s + 1);
            reload = 1;
        } else if (button(x + cw - 30, y + 25, 24, 18, S("x"), 0)) {
            /* cards itself is left alone, so the loop can go on. The card disappears when the next
               frame loads again. */
            room_del(key_of((str){it->id, it->id_n}));
            reload = 1;
        }
    }
    for (int col = 0; col < 3; ++col)
        if (in_column[col] - scroll[col] > fits) {
            buf more = buf_scratch(32);
            buf_cstr(&more, "+");
            /* 20 cards, a scroll of 3 and 9 that fit leave "+8 more". */
            buf_int(&more, in_column[col] - scroll[col] - fits);
            buf_cstr(&more, " more");
            text(buf_view(&more), 20 + col * (w + gap) + 10, oa_height - 18, 12, C_MUTED, 0);
        }
    /* The changes above came after this frame's load, so another frame is needed to show them. */
    if (reload) oa_redraw();
}
