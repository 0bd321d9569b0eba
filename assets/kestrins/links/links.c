/* links: links worth keeping, to read and to open again. Entries:
 * link:<id> {url, t, d, k, c}; newest first, read ones under "Read". Only
 * a plain https address is ever opened. */
#include "../toolkit/oa.h"

#define MAX_LINKS 300
/* openable and add_link compare this with bytes, while load cuts by characters; the url buffer has
   four bytes for each of them. */
#define URL_MAX 500
#define TITLE_MAX 80

typedef struct {
    char id[33], url[URL_MAX * 4 + 1], t[TITLE_MAX * 4 + 1];
    u32 id_n, url_n, t_n;
    int read, k, openable;
    double c;
} link;

static link links[MAX_LINKS];
/* unread is also the index of the first read link once links[] is sorted, and the drawing code
   relies on that. asking_title is set between the two questions asked when a link is added. */
static int count, unread, reload = 1, asking_title;
static list_state list;
static char url_mem[URL_MAX * 4 + 64], title_mem[TITLE_MAX * 4 + 64];
static text_field url_field, title_field;

void app_init(void) {
    field_init(&url_field, url_mem, sizeof url_mem, "The link (https://...)");
    field_init(&title_field, title_mem, sizeof title_mem, "A title for it (you can leave it empty)");
}
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* https, a host, an optional path: no spaces, no user name, not too long. */
static int openable(str u) {
    if (u.n > URL_MAX || !str_starts(u, S("https://"))) return 0;
    u32 i = 8, host = 0;
    for (; i < u.n && u.p[i] != '/'; ++i, ++host) {
        const char c = u.p[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == ':'))
            return 0;
    }
    if (!host) return 0;
    /* The cast keeps bytes of 0x80 and up from counting as negative where char is signed, so UTF-8
       in a path passes while spaces and control characters do not. */
    for (; i < u.n; ++i)
        if ((u8)u.p[i] <= ' ' || u.p[i] == 0x7f) return 0;
    return 1;
}

static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "link:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* Unread before read, then the larger c, which is the newer link. Equal ones answer 0, so the sort
   in load leaves them in the order they came. */
static int before(const link *a, const link *b) {
    if (a->read != b->read) return b->read;
    return a->c > b->c;
}

static void load(void) {
    static str keys[MAX_LINKS * 2];
    const int n = room_keys(S("link:"), keys, OA_COUNT(keys));
    count = unread = 0;
    for (int i = 0; i < n && count < MAX_LINKS; ++i) {
        const str id = {keys[i].p + 5, keys[i].n - 5};
        flat f;
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f)) continue;
        buf u = buf_scratch(128), t = buf_scratch(64);
        if (!flat_text(&f, "url", &u) || !str_trim(buf_view(&u)).n) continue;
        link *it = &links[count];
        it->id_n = oa_set_text(it->id, sizeof it->id - 1, id);
        /* Judged on the whole address, before the cut below: one too long to keep in full is
           already marked as not to be opened, so a shortened address is not followed. */
        it->openable = openable(buf_view(&u));
        it->url_n = oa_set_text(it->url, sizeof it->url - 1, str_first_chars(buf_view(&u), URL_MAX + 1));
        flat_text(&f, "t", &t);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, str_first_chars(str_one_line(buf_view(&t)), TITLE_MAX));
        double d = 0, k = 1;
        it->read = flat_num(&f, "d", &d) && d == 1;
        flat_num(&f, "k", &k);
        /* A whole number from 0 to 5 is taken, and anything else, such as 2.5 or 9, becomes 1. The
           range is tested before the cast, and the result can index TAG_COLOURS. */
        it->k = k >= 0 && k <= 5 && k == (double)(i64)k ? (int)k : 1;
        it->c = 0;
        flat_num(&f, "c", &it->c);
        unread += !it->read;
        ++count;
    }
    for (int i = 1; i < count; ++i) {
        link moving = links[i];
        int j = i;
        for (; j > 0 && before(&moving, &links[j - 1]); --j) links[j] = links[j - 1];
        links[j] = moving;
    }
    reload = 0;
}

static void add_link(str u, str t) {
    u = str_trim(u);
    t = str_one_line(t);
    if (!u.n) return;
    if (u.n > URL_MAX || str_chars(t) > TITLE_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    /* Loads afresh so the comparison sees what the room holds now. Addresses must match byte for
       byte: the same link with a slash added counts as another. */
    load();
    for (int i = 0; i < count; ++i)
        if (str_eq((str){links[i].url, links[i].url_n}, u)) {
            toast("That link is already here.");
            return;
        }
    char id[8];
    room_new_id(id);
    const room_field fields[] = {{"url", room_quoted(u)}, {"t", t.n ? room_quoted(t) : (str){0, 0}}, {"d", S("0")},
                                 {"k", S("1")}, {"c", room_number(host_epoch_ms())}};
    room_put(key_of((str){id, 8}), 0, fields, 5, 1, S("link:"), MAX_LINKS);
}

static void set_read(const link *it, int read) {
    const str key = key_of((str){it->id, it->id_n});
    flat old;
    const room_field fields[] = {{"d", read ? S("1") : S("0")}};
    room_put(key, room_get_flat(key, &old) ? &old : 0, fields, 1, 1, S(""), 0);
}

static void start_adding(void) {
    field_set(&url_field, S(""));
    field_ask(&url_field);
}
void app_key(int code) {
    if (code == 'N' && ui.ctrl) start_adding();
}

void app_frame(double now) {
    (void)now;
    /* Adding takes two questions over several frames. The address stays in url_field while the
       title is asked, and title_field.changed is cleared so that an earlier title is not taken for
       the new answer. */
    if (url_field.changed) {
        url_field.changed = 0;
        if (str_trim(field_str(&url_field)).n) {
            asking_title = 1;
            field_set(&title_field, S(""));
            title_field.changed = 0;
            field_ask(&title_field);
        }
    }
    /* Runs once the title question is no longer pending. If it closed without an answer, changed
       is 0 and the link is still added, with an empty title. */
    if (asking_title && !title_field.pending) {
        asking_title = 0;
        add_link(field_str(&url_field), title_field.changed ? field_str(&title_field) : S(""));
        title_field.changed = 0;
        reload = 1;
    }
    if (reload) load();
    text(S("Links"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 100, 12, 80, 30, S("Add"), 1)) start_adding();
    rule(20, 52, oa_width - 40);

    const double x = 20, y = 60, w = oa_width - 40, row_h = 44, h = oa_height - y - 12;
    if (!count) text(S("No links yet. Add one worth keeping."), x, y + 30, 14, C_MUTED, w);
    /* One extra row for the "Read" heading, present as soon as one link is read. */
    const int rows = count + (count > unread);
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, rows, &shown);
    for (int r = first; r < first + shown; ++r) {
        const double ry = y + (r - first) * row_h;
        if (r == unread && count > unread) {
            text(S("Read"), x, ry + 28, 13, C_MUTED, 0);
            continue;
        }
        /* Rows after the heading are one ahead of links[]. With 5 links, 3 of them unread, row 3
           is the heading and rows 4 and 5 show links[3] and links[4]. */
        const link *it = &links[r > unread ? r - 1 : r];
        const str u = {it->url, it->url_n};
        const str site = it->openable ? (str){u.p + 8, u.n - 8} : u;
        const str title = it->t_n ? (str){it->t, it->t_n} : site;
        rect(x, ry + 8, 3, row_h - 16, TAG_COLOURS[it->k]);
        text(title, x + 12, ry + 20, 14, it->read ? C_MUTED : C_TEXT, w - 200);
        if (it->openable) text(site, x + 12, ry + 37, 12, C_MUTED, w - 200);
        else text(S("This link can't be opened"), x + 12, ry + 37, 12, C_RED, w - 200);
        if (button(x + w - 180, ry + 8, 100, 28, it->read ? S("To read") : S("Mark read"), 0)) {
            set_read(it, !it->read);
            reload = 1;
        } else if (button(x + w - 72, ry + 8, 72, 28, S("Delete"), 0)) {
            room_del(key_of((str){it->id, it->id_n}));
            reload = 1;
        } else if (take_click(x, ry, w - 190, row_h) && it->openable) {
            host_open_url(u.p, (i32)u.n);
        }
    }
    if (reload) oa_redraw();
}
