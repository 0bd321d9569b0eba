/* snippets: commands kept with a name. A press types one into the shell
 * (never with Enter) or opens a new shell with it; nothing runs by itself.
 * Entries: snip:<id> {c, n, t} and seeded {at}. */
#include "../toolkit/oa.h"

#define MAX_SNIPPETS 120
/* The limits count characters, while the buffers are sized in bytes: four for each character, the
   longest UTF-8 form, so 1000 characters can take 4000 bytes. */
#define COMMAND_MAX 1000
#define NAME_MAX 60

typedef struct {
    char id[33], c[COMMAND_MAX * 4 + 1], n[NAME_MAX * 4 + 1];
    u32 id_n, c_n, n_n;
    double t;
} snippet;

/* A copy of the room's entries that only load() writes; the first count rows are valid. Adding and
   deleting change the room and then set reload, so the rows follow on a later load. */
static snippet snippets[MAX_SNIPPETS];
/* reload starts at 1 so that the first frame loads. adding is 1 from the moment the name is asked
   for until that field is no longer pending. */
static int count, reload = 1, adding;
static list_state list;
static char cmd_mem[COMMAND_MAX * 4 + 64], name_mem[NAME_MAX * 4 + 64];
static text_field add_cmd, add_name;

static const struct {
    const char *name, *command;
} starters[] = {
    {"Status", "git status"},
    {"Recent commits", "git log --oneline -20"},
    {"What changed", "git diff --stat"},
    {"Branches, newest first", "git branch --sort=-committerdate"},
    {"Stashed work", "git stash list"},
    {"Everything here", "ls -la"},
};

void app_init(void) {
    field_init(&add_cmd, cmd_mem, sizeof cmd_mem, "A command to keep");
    field_init(&add_name, name_mem, sizeof name_mem, "A name for it (you can leave it empty)");
    add_cmd.too_long = add_name.too_long = TEXT_TOO_MUCH;
}
void app_room_changed(void) { reload = 1; }

/* Counts UTF-8 characters by passing over continuation bytes, those of the form 10xxxxxx. "é" is
   the bytes C3 A9 and counts as one. */
static u32 chars(str s) {
    u32 n = 0;
    for (u32 i = 0; i < s.n; ++i) n += ((u8)s.p[i] & 0xc0) != 0x80;
    return n;
}
/* One line: line breaks become spaces. */
static str one_line(str s) {
    /* Each break is replaced byte for byte, so the length holds until the trim, and CR LF gives
       two spaces. Without scratch memory the result is empty, which save() and load() treat as no
       command. */
    char *out = oa_scratch(s.n + 1);
    if (!out) return (str){0, 0};
    for (u32 i = 0; i < s.n; ++i) out[i] = s.p[i] == '\n' || s.p[i] == '\r' ? ' ' : s.p[i];
    return str_trim((str){out, s.n});
}

static str quoted(str s) {
    buf b = buf_scratch(s.n + 8);
    json_quote(&b, s);
    return buf_view(&b);
}
static str number(double v) {
    buf b = buf_scratch(24);
    buf_int(&b, (i64)v);
    return buf_view(&b);
}
static str key_of(str id) {
    buf k = buf_scratch(40);
    buf_cstr(&k, "snip:");
    buf_str(&k, id);
    return buf_view(&k);
}

/* Returns 0 with nothing written when the command is blank or either text is too long; otherwise
   the result is that of room_put(). An old entry that can't be parsed is treated as if there were
   none. */
static int save(str id, str command, str name, double t, int by_person) {
    command = one_line(command);
    name = one_line(name);
    if (!command.n) return 0;
    if (chars(command) > COMMAND_MAX || chars(name) > NAME_MAX) {
        toast(TEXT_TOO_MUCH);
        return 0;
    }
    const str key = key_of(id);
    buf old_text = buf_scratch(256);
    flat old;
    const int had = room_get(key, &old_text) && flat_parse(buf_view(&old_text), &old);
    const room_field fields[] = {{"c", quoted(command)}, {"n", name.n ? quoted(name) : (str){0, 0}}, {"t", number(t)}};
    return room_put(key, had ? &old : 0, fields, 3, by_person, S("snip:"), MAX_SNIPPETS);
}

/* Writes the starters only when there is neither a "seeded" marker nor any snippet. The marker
   goes in last, and it keeps the starters from coming back once a person has deleted them all. If
   the first save fails, nothing is marked and the next start tries again. */
static void seed(void) {
    buf seeded = buf_scratch(64);
    str keys[1];
    if (room_get(S("seeded"), &seeded) || room_keys(S("snip:"), keys, 1) > 0) return;
    const double now = host_epoch_ms();
    for (int i = 0; i < OA_COUNT(starters); ++i) {
        char id[8];
        room_new_id(id);
        /* Adding i gives each starter its own time, one millisecond apart, so load() sorts them in
           the order of the table. */
        if (!save((str){id, 8}, oa_str(starters[i].command), oa_str(starters[i].name), now + i, 0)) return;
    }
    const room_field at[] = {{"at", number(now)}};
    room_put(S("seeded"), 0, at, 1, 0, S(""), 0);
}

void app_started(void) {
    room_open();
    seed();
    reload = 1;
}

static void load(void) {
    /* Twice the limit, so that entries skipped below don't use up the places of good ones. */
    static str keys[MAX_SNIPPETS * 2];
    const int n = room_keys(S("snip:"), keys, OA_COUNT(keys));
    count = 0;
    for (int i = 0; i < n && count < MAX_SNIPPETS; ++i) {
        /* Cuts the five bytes of "snip:", so "snip:ab12" leaves "ab12". */
        const str id = {keys[i].p + 5, keys[i].n - 5};
        buf v = buf_scratch(512);
        flat f;
        if (!room_id_ok(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f)) continue;
        /* The row is filled in place but only counts at ++count, so an entry dropped by a later
           check leaves its slot to the next one. */
        snippet *s = &snippets[count];
        buf c = buf_scratch(128), name = buf_scratch(64);
        if (!flat_text(&f, "c", &c)) continue;
        const str command = one_line(buf_view(&c));
        if (!command.n) continue;
        flat_text(&f, "n", &name);
        s->id_n = oa_set_text(s->id, sizeof s->id - 1, id);
        s->c_n = oa_set_text(s->c, sizeof s->c - 1, command);
        s->n_n = oa_set_text(s->n, sizeof s->n - 1, one_line(buf_view(&name)));
        /* Slots are reused between loads; without this reset, an entry with no time could keep
           that of an earlier row. Zero sorts it among the oldest. */
        s->t = 0;
        flat_num(&f, "t", &s->t);
        ++count;
    }
    /* Oldest first; a stable insertion sort keeps equal times in key order. */
    for (int i = 1; i < count; ++i) {
        snippet moving = snippets[i];
        int j = i;
        for (; j > 0 && snippets[j - 1].t > moving.t; --j) snippets[j] = snippets[j - 1];
        snippets[j] = moving;
    }
    reload = 0;
}

/* Sends an object with one field: "text" and ls -la become {"text":"ls -la"}. Only the command is
   escaped, so field must be a plain name. */
static void call_with(const char *verb, const char *field, str command, enum call_kind kind) {
    buf b = buf_scratch(command.n + 32);
    buf_cstr(&b, "{\"");
    buf_cstr(&b, field);
    buf_cstr(&b, "\":");
    json_quote(&b, command);
    buf_ch(&b, '}');
    oa_call(oa_str(verb), buf_view(&b), kind, 0);
}

void app_key(int code) {
    if (code == 'N' && ui.ctrl) {
        field_set(&add_cmd, S(""));
        field_ask(&add_cmd);
    }
}

/* Carries an add across frames: a changed command opens the name field, and once that is no longer
   pending the snippet is saved. app_frame() calls it before load(), so the new row shows in the
   same frame. */
static void finish_adding(void) {
    if (add_cmd.changed) {
        add_cmd.changed = 0;
        const str command = one_line(field_str(&add_cmd));
        /* A command too long to keep is refused before its name is asked for. */
        if (chars(command) > COMMAND_MAX) {
            toast(TEXT_TOO_MUCH);
        } else if (command.n) {
            adding = 1;
            field_set(&add_name, S(""));
            /* Cleared after the field is emptied, so that only what the person enters from here on
               counts as a name. */
            add_name.changed = 0;
            field_ask(&add_name);
        }
    }
    if (adding && !add_name.pending) {
        adding = 0;
        char id[8];
        room_new_id(id);
        /* A name field closed without a change still saves the snippet, with no name; its row then
           shows the command in both places. */
        save((str){id, 8}, field_str(&add_cmd), add_name.changed ? field_str(&add_name) : S(""), host_epoch_ms(), 1);
        add_name.changed = 0;
        reload = 1;
    }
}

void app_frame(double now) {
    (void)now;
    finish_adding();
    if (reload) load();
    text(S("Snippets"), 20, 34, 20, C_TEXT, 0);
    /* Beside the title: a tile narrower than the canvas shows its left part first. */
    if (button(20 + text_width(S("Snippets"), 20) + 16, 12, 80, 30, S("Add"), 1)) {
        field_set(&add_cmd, S(""));
        field_ask(&add_cmd);
    }
    rule(20, 52, oa_width - 40);

    /* A narrow canvas puts a row's buttons under its words, from the left. */
    const double x = 20, y = 60, w = oa_width - 40, h = oa_height - y - 12;
    const int stacked = w < 480;
    /* On a wide canvas the words leave 260 at the right, where the three buttons and their gaps
       take 232. */
    const double row_h = stacked ? 76 : 46, words_w = stacked ? w - 24 : w - 260;
    if (!count) text(S("No snippets yet. Add a command you use often."), x, y + 30, 14, C_MUTED, w);
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, count, &shown);
    for (int i = first; i < first + shown; ++i) {
        snippet *s = &snippets[i];
        const double ry = y + (i - first) * row_h;
        const str command = {s->c, s->c_n}, name = s->n_n ? (str){s->n, s->n_n} : command;
        if (i == list.selected || hit(x, ry, w, row_h)) round_rect(x - 6, ry + 2, w + 2, row_h - 4, 8, C_PANEL);
        fill(C_ACCENT, 1);
        host_fill_circle(x + 6, ry + 17, 3);
        text(name, x + 18, ry + 21, 14, C_TEXT, words_w);
        text(command, x + 18, ry + 38, 12, C_MUTED, words_w);
        const double bx = stacked ? x + 18 : x + w - 236, by = stacked ? ry + 44 : ry + 8;
        /* The buttons are tried before the row itself. In the stacked layout the row's press area
           covers them too, so with another order a press on Delete could type the command instead. */
        if (button(bx, by, 92, 28, S("New shell"), 0)) call_with("tallowin:shell.open", "command", command, CALL_OPEN);
        else if (button(bx + 98, by, 64, 28, S("Copy"), 0))
            call_with("tallowin:clipboard.write", "text", command, CALL_COPY);
        else if (button(bx + 168, by, 64, 28, S("Delete"), 0)) {
            /* The array isn't touched here, so the rest of this loop still draws valid rows; the
               next load() drops the deleted one. */
            if (room_del(key_of((str){s->id, s->id_n}))) reload = 1;
        } else if (list_row_pressed(&list, first, i, x, y, stacked ? w : w - 240, row_h))
            call_with("tallowin:shell.type", "text", command, CALL_TYPE);
    }
}
