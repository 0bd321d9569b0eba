/* projects: the folders the person works in, learned from the shells'
 * working folders, busiest and most recent first. A press opens a shell there
 * or goes back to the one already there. Entries: dir:<id> {p, n, l, c, pin}. */
#include "../toolkit/oa.h"

#define MAX_FOLDERS 150
/* This counts characters, not bytes. A UTF-8 character takes up to four bytes, so path buffers are
   sized 300 * 4 + 1 = 1201, the last byte being spare for a terminator. */
#define PATH_MAX_CHARS 300
#define LEARN_EVERY_MS 10000
#define HOUR 3600000.0

enum { TAG_LEARN, TAG_OPEN, TAG_FOCUS };

/* One kept folder as load reads it: n is the number of visits, l the time of the last visit and c
   the time it was first kept, both in epoch milliseconds. Pointers into the array last only until
   the next load, which refills and sorts it. */
typedef struct {
    char id[33], p[PATH_MAX_CHARS * 4 + 1];
    u32 id_n, p_n;
    double n, l, c;
    int pin;
} folder;

/* There are eight more places than make_room allows, so a room that already holds more than 150
   entries still loads up to 158 of them. */
static folder folders[MAX_FOLDERS + 8];
static int count, reload = 1, learning;
/* last_learn starts far in the past so that the first app_tick asks for the tiles at once.
   now_epoch is set by load, so the ages shown and the sort order go by the same moment. */
static double last_learn = -1e12, now_epoch;
static list_state list;
/* The folder of the pressed row, kept while the tile list is fetched. app_answer reads it later,
   when the rows may already have been sorted anew. */
static char opening[PATH_MAX_CHARS * 4 + 1];
static u32 opening_n;
static char typed_mem[PATH_MAX_CHARS * 4 + 16];
static text_field typed;

/* Which folder each shell tile was in when last asked. */
static struct {
    double tile;
    u32 hash;
} seen[64];
static int seen_n;

void app_init(void) { field_init(&typed, typed_mem, sizeof typed_mem, "A folder to keep, like ~/src/project"); }
void app_room_changed(void) { reload = 1; }

static u64 fnv64(str s) {
    u64 h = 14695981039346656037ull;
    for (u32 i = 0; i < s.n; ++i) h = (h ^ (u8)s.p[i]) * 1099511628211ull;
    return h;
}
static str key_for_id(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "dir:");
    buf_str(&k, id);
    return buf_view(&k);
}
static void load(void);
/* The entry already kept for the folder, whatever its id; a new folder's id
 * is made from its path. */
static str key_of(str path) {
    /* The search goes by path first, so an entry stored under some other id is updated rather than
       doubled. Because this may call load, a pointer into folders held by the caller can point at
       another folder afterwards. */
    if (reload) load();
    for (int i = 0; i < count; ++i)
        if (str_eq((str){folders[i].p, folders[i].p_n}, path)) return key_for_id((str){folders[i].id, folders[i].id_n});
    buf k = buf_scratch(24);
    const u64 h = fnv64(path);
    buf_cstr(&k, "dir:");
    buf_hex8(&k, (u32)(h >> 32));
    buf_hex8(&k, (u32)h);
    return buf_view(&k);
}
static u32 chars(str s) {
    /* Continuation bytes (10xxxxxx) are skipped, so an é stored as two bytes adds one. */
    u32 n = 0;
    for (u32 i = 0; i < s.n; ++i) n += ((u8)s.p[i] & 0xc0) != 0x80;
    return n;
}
/* The home folder and / are never listed. */
static int listable(str p) {
    /* One trailing slash is dropped on the local copy, so "~/" is refused just as "~" is. What is
       left must be absolute or start with "~/"; an empty path fails. */
    if (p.n && p.n > 1 && p.p[p.n - 1] == '/') --p.n;
    return p.n && !str_eq(p, S("~")) && !str_eq(p, S("/")) && (p.p[0] == '/' || str_starts(p, S("~/")));
}
/* Visits count for less as the last one gets older. Three visits with the last half an hour ago
   score 3 * 4 = 12 and beat ten visits with the last two days ago, 10 * 1 = 10. */
static double weight(double l, double now) {
    const double age = now - l;
    return age <= HOUR ? 4 : age <= 24 * HOUR ? 2 : age <= 7 * 24 * HOUR ? 1 : 0.25;
}
static double score(const folder *f, double now) { return f->n * weight(f->l, now); }
/* The order of the list: pinned folders first, then the higher score, then the later visit.
   make_room uses the same order to choose what to drop. */
static int before(const folder *a, const folder *b, double now) {
    if (a->pin != b->pin) return a->pin;
    const double sa = score(a, now), sb = score(b, now);
    return sa != sb ? sa > sb : a->l > b->l;
}

static void load(void) {
    static str keys[MAX_FOLDERS * 2];
    const int n = room_keys(S("dir:"), keys, OA_COUNT(keys));
    now_epoch = host_epoch_ms();
    count = 0;
    for (int i = 0; i < n && count < MAX_FOLDERS + 8; ++i) {
        buf v = buf_scratch(512), p = buf_scratch(128);
        flat f;
        /* The four characters skipped are "dir:". An entry that can't be read, or whose path isn't
           listable or is too long, is left out of the list but stays in the room. */
        if (!room_id_ok((str){keys[i].p + 4, keys[i].n - 4}) || !room_get(keys[i], &v) ||
            !flat_parse(buf_view(&v), &f) || !flat_text(&f, "p", &p) || !listable(buf_view(&p)) ||
            chars(buf_view(&p)) > PATH_MAX_CHARS)
            continue;
        folder *d = &folders[count++];
        d->id_n = oa_set_text(d->id, 32, (str){keys[i].p + 4, keys[i].n - 4});
        d->p_n = oa_set_text(d->p, sizeof d->p - 1, buf_view(&p));
        /* The defaults are set before the fields are read, so an entry without n counts as one
           visit, and one without l takes its creation time as the last visit. */
        d->n = 1, d->c = 0, d->pin = 0;
        flat_num(&f, "n", &d->n);
        flat_num(&f, "c", &d->c);
        if (!flat_num(&f, "l", &d->l)) d->l = d->c;
        flat_bool(&f, "pin", &d->pin);
    }
    for (int i = 1; i < count; ++i) {
        folder moving = folders[i];
        int j = i;
        for (; j > 0 && before(&moving, &folders[j - 1], now_epoch); --j) folders[j] = folders[j - 1];
        folders[j] = moving;
    }
    reload = 0;
}

static str number(double v) {
    buf b = buf_scratch(24);
    buf_int(&b, (i64)v);
    return buf_view(&b);
}
static str quoted(str s) {
    buf b = buf_scratch(s.n + 8);
    json_quote(&b, s);
    return buf_view(&b);
}

/* Past the most kept, the least-used folder that isn't pinned goes. */
static int make_room(double now) {
    /* The count must come from a fresh list, since entries may have changed since the last load. */
    load();
    if (count < MAX_FOLDERS) return 1;
    int drop = -1;
    /* drop moves on whenever the folder held so far would sort before folder i, so it ends on the
       unpinned folder that sorts last. It stays -1 when everything is pinned, and then nothing is
       removed. */
    for (int i = 0; i < count; ++i)
        if (!folders[i].pin && (drop < 0 || before(&folders[drop], &folders[i], now))) drop = i;
    if (drop < 0) {
        toast(TEXT_FULL);
        return 0;
    }
    return room_del(key_for_id((str){folders[drop].id, folders[drop].id_n}));
}

static void write_folder(str path, const flat *old, double n, double l, double c, int pin) {
    const room_field fields[] = {
        {"p", quoted(path)}, {"n", number(n)}, {"l", number(l)}, {"c", number(c)}, {"pin", pin ? S("true") : S("false")}};
    room_put(key_of(path), old, fields, OA_COUNT(fields), 1, S("dir:"), 0);
    /* The array still holds the old values, so the next reader has to load again. */
    reload = 1;
}

static void visit(str path) {
    /* Without this "~/src/a/" and "~/src/a" would become two entries, because key_of compares
       paths exactly. */
    if (path.n > 1 && path.p[path.n - 1] == '/') --path.n;
    if (!listable(path)) return;
    if (chars(path) > PATH_MAX_CHARS) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    const double now = host_epoch_ms();
    buf v = buf_scratch(512);
    flat old;
    /* A known folder gains one visit and a new last time but keeps its creation time and pin. Only
       a new folder needs make_room. */
    if (room_get(key_of(path), &v) && flat_parse(buf_view(&v), &old)) {
        double n = 1, c = now;
        int pin = 0;
        flat_num(&old, "n", &n);
        flat_num(&old, "c", &c);
        flat_bool(&old, "pin", &pin);
        write_folder(path, &old, n + 1, now, c, pin);
        return;
    }
    if (make_room(now)) write_folder(path, 0, 1, now, now, 0);
}

static void ask_tiles(int tag) {
    /* For learning, an id above 0 marks a request under way, which keeps app_tick from sending a
       second one. If none was started, the flag is cleared and the next try comes after the usual
       wait. */
    const i32 id = oa_call(S("tallowin:tiles.list"), S("{}"), CALL_DATA, tag);
    if (tag == TAG_LEARN) learning = id > 0;
    else if (id <= 0) toast(TEXT_STAYED);
}

void app_started(void) {
    room_open();
    reload = 1;
}
void app_tick(double now) {
    if (!learning && now - last_learn >= LEARN_EVERY_MS) {
        last_learn = now;
        ask_tiles(TAG_LEARN);
    }
}

/* Calls `each` with every shell tile's id and folder in a tile list. */
static void each_tile(json_reader *r, void *ctx) {
    void (*each)(double tile, str cwd) = *(void (**)(double, str))ctx;
    /* The members of a tile can come in any order, so they are collected here and judged once the
       object has been read. -1 means no id was found. */
    double tile = -1;
    int shell = 0;
    buf cwd = buf_scratch(128);
    str key;
    json_object(r);
    while (json_key(r, &key)) {
        if (json_key_is(key, "id") && json_peek(r) == J_NUMBER) json_number(r, &tile);
        else if (json_key_is(key, "cwd") && json_peek(r) == J_STRING) json_string(r, &cwd);
        else if (json_key_is(key, "kind") && json_peek(r) == J_STRING) {
            buf kind = buf_scratch(16);
            json_string(r, &kind);
            shell = str_eq(buf_view(&kind), S("shell"));
        } else json_skip(r);
    }
    if (!r->failed && shell && tile >= 0 && cwd.n) each(tile, buf_view(&cwd));
}
static void shells(str payload, void (*each)(double tile, str cwd)) { json_objects_in(payload, "tiles", each_tile, &each); }

static void learn(double tile, str cwd) {
    /* A visit is counted when a shell is first seen or has changed folder, not on each poll. A
       tile that stays in ~/a over two polls counts once; moving to ~/b counts for ~/b, and going
       back counts for ~/a again. */
    const u32 h = (u32)fnv64(cwd);
    for (int i = 0; i < seen_n; ++i)
        if (seen[i].tile == tile) {
            if (seen[i].hash != h) visit(cwd);
            seen[i].hash = h;
            return;
        }
    if (seen_n < OA_COUNT(seen)) {
        seen[seen_n].tile = tile;
        seen[seen_n++].hash = h;
    }
    visit(cwd);
}

static double found_tile;
static void find_shell(double tile, str cwd) {
    if (found_tile < 0 && str_eq(cwd, (str){opening, opening_n})) found_tile = tile;
}

void app_answer(i32 tag, int ok, str payload) {
    if (tag == TAG_LEARN) {
        learning = 0;
        if (ok) shells(payload, learn);
    } else if (tag == TAG_OPEN) {
        /* This is reset for each answer, as find_shell keeps only the first tile it finds. If the
           list couldn't be had it stays -1, and a new shell is opened. */
        found_tile = -1;
        if (ok) shells(payload, find_shell);
        buf b = buf_scratch(opening_n + 32);
        if (found_tile >= 0) {
            buf_cstr(&b, "{\"id\":");
            buf_int(&b, (i64)found_tile);
            buf_ch(&b, '}');
            oa_call(S("tallowin:tile.focus"), buf_view(&b), CALL_FOCUS, TAG_FOCUS);
        } else {
            buf_cstr(&b, "{\"cwd\":");
            json_quote(&b, (str){opening, opening_n});
            buf_ch(&b, '}');
            oa_call(S("tallowin:shell.open"), buf_view(&b), CALL_OPEN, 0);
        }
    } else if (tag == TAG_FOCUS && !ok) {
        toast(TEXT_STAYED);
    }
    oa_redraw();
}

static void toggle_pin(const folder *f) {
    /* A copy: finding the entry may read the folders again. */
    char *copy = oa_scratch(f->p_n + 1);
    if (!copy) return;
    oa_copy(copy, f->p, f->p_n);
    const str path = {copy, f->p_n};
    /* The values are copied out before key_of is called, and the visit count and times are written
       back as they were: pinning is not a visit. */
    const double n = f->n, l = f->l, c = f->c;
    const int pin = f->pin;
    buf v = buf_scratch(512);
    flat old;
    if (!room_get(key_of(path), &v) || !flat_parse(buf_view(&v), &old)) return;
    write_folder(path, &old, n, l, c, !pin);
}

void app_frame(double now) {
    (void)now;
    if (typed.changed) {
        typed.changed = 0;
        visit(str_trim(field_str(&typed)));
    }
    if (reload) load();
    text(S("Projects"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 130, 12, 110, 30, S("Add a folder"), 0)) {
        field_set(&typed, S(""));
        field_ask(&typed);
    }
    rule(20, 52, oa_width - 40);

    const double x = 20, y = 60, w = oa_width - 40, row_h = 44, h = oa_height - y - 12;
    if (!count) text(S("The folders your shells work in show up here."), x, y + 30, 14, C_MUTED, w);
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, count, &shown);
    for (int i = first; i < first + shown; ++i) {
        const folder *f = &folders[i];
        const double ry = y + (i - first) * row_h;
        const str path = {f->p, f->p_n};
        if (i == list.selected || hit(x, ry, w, row_h)) round_rect(x - 6, ry + 2, w + 2, row_h - 4, 8, C_PANEL);
        fill(C_AMBER, 1);
        stroke_colour(C_MUTED, 1);
        if (f->pin) host_fill_circle(x + 8, ry + 22, 5);
        else host_stroke_circle(x + 8, ry + 22, 5);
        /* The circle is tried before the row, and the row's own press area starts at x + 20 and
           ends before the Copy button. After a toggle the rest of the row is skipped, because f
           and path may no longer describe this folder. */
        if (take_click(x, ry + 8, 18, 28)) {
            toggle_pin(f);
            continue;
        }
        text(path, x + 24, ry + 20, 14, C_TEXT, w - 150);
        buf about = buf_scratch(48);
        buf_int(&about, (i64)f->n);
        buf_cstr(&about, f->n == 1 ? " visit, " : " visits, ");
        buf_age(&about, f->l, now_epoch);
        text(buf_view(&about), x + 24, ry + 37, 12, C_MUTED, w - 150);
        if (button(x + w - 70, ry + 8, 64, 28, S("Copy"), 0)) {
            buf b = buf_scratch(path.n + 16);
            buf_cstr(&b, "{\"text\":");
            json_quote(&b, path);
            buf_ch(&b, '}');
            oa_call(S("tallowin:clipboard.write"), buf_view(&b), CALL_COPY, 0);
        } else if (list_row_pressed(&list, first, i, x + 20, y, w - 100, row_h)) {
            opening_n = oa_set_text(opening, sizeof opening - 1, path);
            ask_tiles(TAG_OPEN);
        }
    }
}
