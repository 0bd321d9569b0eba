/* The toolkit's core: memory, texts, the exports of "kestrin-abi/1" and the
 * dispatch of input and answers to the widgets and the app. */
#include "oa.h"

/* ---- memory */
extern unsigned char __heap_base;
/* Both are byte addresses in linear memory. Zero in heap_top means nothing was handed out yet, and
   zero in kept_top means nothing is kept, so scratch then starts at __heap_base. */
static u32 heap_top, kept_top;

/* Only moves the mark back: the bytes stay as they were, but the next oa_scratch hands them out
   again, so no scratch pointer may be used after a reset. */
void oa_scratch_reset(void) { heap_top = kept_top ? kept_top : (u32)(usize)&__heap_base; }

/* Bump allocation: the start is rounded up to 8 bytes and the mark moves past the block. Blocks
   are neither zeroed nor freed one by one. Answers 0, with the mark unmoved, when the size passes
   the 2 GiB bound or memory can't grow. */
void *oa_scratch(u32 n) {
    if (!heap_top) oa_scratch_reset();
    /* Rounds up to a multiple of 8: a mark at 1001 gives 1008, and one at 1008 stays. */
    u32 at = (heap_top + 7u) & ~7u;
    if (n > 0x7fffffffu - at) return 0;
    u32 end = at + n;
    u32 have = (u32)__builtin_wasm_memory_size(0) * 65536u;
    if (end > have) {
        /* Whole pages, rounded up: 1 byte short asks for 1 page, 65537 bytes short ask for 2. */
        u32 pages = (end - have + 65535u) / 65536u;
        if (__builtin_wasm_memory_grow(0, pages) == (usize)-1) return 0;
    }
    heap_top = end;
    return (void *)(usize)at;
}

/* Resets scratch first, so that kept blocks lie one after another from the heap base with no
   scratch caught between them. Everything in scratch is lost by this call. Raising kept_top then
   makes later resets stop above the new block. */
void *oa_keep(u32 n) {
    oa_scratch_reset();
    void *kept = oa_scratch(n);
    if (kept) kept_top = heap_top;
    return kept;
}

/* The host places a payload here right before the event that reads it. */
OA_EXPORT(oa_alloc) u32 oa_alloc(u32 n) { return (u32)(usize)oa_scratch(n ? n : 1); }

/* ---- texts */
int oa_same(const void *a, const void *b, u32 n) {
    const u8 *x = a, *y = b;
    for (u32 i = 0; i < n; ++i)
        if (x[i] != y[i]) return 0;
    return 1;
}
u32 oa_strlen(const char *s) {
    u32 n = 0;
    while (s[n]) ++n;
    return n;
}
/* A null pointer becomes an empty text, so callers may pass an absent string on. */
str oa_str(const char *s) { return (str){s, s ? oa_strlen(s) : 0}; }
/* The length is compared first, so two empty texts are equal whatever their pointers, null
   included. */
int str_eq(str a, str b) { return a.n == b.n && (a.n == 0 || oa_same(a.p, b.p, a.n)); }
int str_starts(str s, str prefix) { return s.n >= prefix.n && oa_same(s.p, prefix.p, prefix.n); }
static int is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
/* Answers a narrower view of the same bytes: nothing is copied, and the result lives as long as
   the text given. */
str str_trim(str s) {
    while (s.n && is_space(s.p[0])) ++s.p, --s.n;
    while (s.n && is_space(s.p[s.n - 1])) --s.n;
    return s;
}

u32 str_chars(str s) {
    u32 n = 0;
    /* In UTF-8 every byte after a character's first has the form 10xxxxxx. Counting the other
       bytes counts characters: the two bytes of "é" add 1. */
    for (u32 i = 0; i < s.n; ++i) n += ((u8)s.p[i] & 0xc0) != 0x80;
    return n;
}
/* Stops at the first byte of the character that would be one too many, so no character is split.
   For "aéb" and most 2, the "b" at byte 3 finds seen at 2, and the view is the 3 bytes of "aé". A
   shorter text comes back whole. */
str str_first_chars(str s, u32 most) {
    u32 seen = 0;
    for (u32 i = 0; i < s.n; ++i)
        if (((u8)s.p[i] & 0xc0) != 0x80 && seen++ == most) return (str){s.p, i};
    return s;
}
/* Works on a copy because the source is read-only. Each break byte becomes its own space, so
   "\r\n" leaves two. The result is empty when scratch runs out and is gone after the next reset. */
str str_one_line(str s) {
    char *out = oa_scratch(s.n + 1);
    if (!out) return (str){0, 0};
    for (u32 i = 0; i < s.n; ++i) out[i] = s.p[i] == '\n' || s.p[i] == '\r' ? ' ' : s.p[i];
    return str_trim((str){out, s.n});
}

/* When the memory can't be had, the capacity drops to 0 so that nothing is written through the
   null pointer; a later buf_put tries to grow it again. */
buf buf_scratch(u32 cap) {
    buf b = {oa_scratch(cap), 0, cap, 0, 0};
    if (!b.p) b.cap = 0;
    return b;
}
buf buf_over(char *mem, u32 cap) { return (buf){mem, 0, cap, 1, 0}; }

/* Appends n bytes. A fixed buffer, or a scratch one that can't grow, takes what still fits and
   sets cut, so callers who care must look at cut afterwards. */
void buf_put(buf *b, const char *p, u32 n) {
    if (b->n + n > b->cap) {
        if (b->fixed) {
            n = b->cap - b->n;
            b->cut = 1;
        } else {
            /* More than doubles, so that many small puts copy rarely: 5 more bytes on a full
               capacity of 10 give (10 + 5) * 2 + 16 = 46. The old block stays behind in scratch
               until the reset, which also keeps p readable if it points into it. */
            u32 cap = (b->cap + n) * 2 + 16;
            char *grown = oa_scratch(cap);
            if (!grown) {
                n = b->cap - b->n;
                b->cut = 1;
            } else {
                if (b->n) oa_copy(grown, b->p, b->n);
                b->p = grown;
                b->cap = cap;
            }
        }
    }
    if (n) oa_copy(b->p + b->n, p, n);
    b->n += n;
}
void buf_str(buf *b, str s) { buf_put(b, s.p, s.n); }
void buf_cstr(buf *b, const char *s) { buf_put(b, s, oa_strlen(s)); }
void buf_ch(buf *b, char c) { buf_put(b, &c, 1); }
/* Digits come out lowest first and are then written in reverse: 7 at width 2 is stored as '7', '0'
   and written as "07". The do loop makes zero give one digit. A u64 has at most 20 digits; width
   must not pass the 24 of the array. */
void buf_uint_pad(buf *b, u64 v, int width) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    while (n < width) digits[n++] = '0';
    while (n) buf_ch(b, digits[--n]);
}
void buf_int(buf *b, i64 v) {
    if (v < 0) {
        buf_ch(b, '-');
        /* Negated as unsigned, because the lowest i64 has no positive counterpart in i64 and
           negating it there would overflow. */
        buf_uint_pad(b, (u64)0 - (u64)v, 1);
    } else {
        buf_uint_pad(b, (u64)v, 1);
    }
}
void buf_hex8(buf *b, u32 v) {
    static const char hex[] = "0123456789abcdef";
    /* Takes four bits at a time from the top, leading zeros included: 0x1a gives "0000001a". */
    for (int i = 7; i >= 0; --i) buf_ch(b, hex[(v >> (i * 4)) & 15]);
}
str buf_view(const buf *b) { return (str){b->p, b->n}; }

/* Answers the number of bytes stored and writes no closing zero, so the caller has to keep the
   length. */
u32 oa_set_text(char *dst, u32 cap, str src) {
    u32 n = src.n < cap ? src.n : cap;
    /* Steps back while the first byte left out is the middle of a character. "abc€" is 6 bytes;
       with cap 4, byte 4 is inside the sign, byte 3 starts it, so "abc" is kept. */
    if (n < src.n)
        while (n && ((u8)src.p[n] & 0xc0) == 0x80) --n;
    if (n) oa_copy(dst, src.p, n);
    return n;
}

/* ---- numbers */
double oa_floor(double v) { return __builtin_floor(v); }
/* Takes the whole trimmed text or nothing: "-12" gives -12, while "12a", "-" and an empty text
   answer 0 and leave *out untouched. */
int oa_parse_int(str s, i64 *out) {
    s = str_trim(s);
    if (!s.n) return 0;
    int neg = s.p[0] == '-';
    u32 i = neg || s.p[0] == '+';
    /* At most 18 digits, leading zeros counted, so the sum below can't overflow an i64, which
       holds any 18-digit number. */
    if (i == s.n || s.n - i > 18) return 0;
    i64 v = 0;
    for (; i < s.n; ++i) {
        if (s.p[i] < '0' || s.p[i] > '9') return 0;
        v = v * 10 + (s.p[i] - '0');
    }
    *out = neg ? -v : v;
    return 1;
}

/* ---- the look */
const colour C_BG = {0x0b / 255.f, 0x0d / 255.f, 0x12 / 255.f};
/* Channels run from 0 to 1, as the host's calls are given them: 0x14 is 20, and 20 / 255 is about
   0.078. */
const colour C_PANEL = {0x14 / 255.f, 0x17 / 255.f, 0x20 / 255.f};
const colour C_RAISED = {0x1d / 255.f, 0x21 / 255.f, 0x2d / 255.f};
const colour C_LINE = {0x2a / 255.f, 0x2f / 255.f, 0x3d / 255.f};
const colour C_TEXT = {0xe6 / 255.f, 0xe8 / 255.f, 0xee / 255.f};
const colour C_MUTED = {0x8b / 255.f, 0x93 / 255.f, 0xa7 / 255.f};
const colour C_ACCENT = {0x34 / 255.f, 0xd3 / 255.f, 0x99 / 255.f};
const colour C_AMBER = {0xfb / 255.f, 0xbf / 255.f, 0x24 / 255.f};
const colour C_RED = {0xf8 / 255.f, 0x71 / 255.f, 0x71 / 255.f};
const colour C_BLUE = {0x60 / 255.f, 0xa5 / 255.f, 0xfa / 255.f};
double oa_width = 720, oa_height = 420;

/* The size last given to the host, which saves repeated calls. oa_frame sets it to -1 before each
   drawing, so the first text there sets the font anew. */
static double font_now = -1;
static void font(double size) {
    if (size != font_now) host_set_font(size);
    font_now = size;
}
void fill(colour c, double a) { host_set_fill(c.r, c.g, c.b, a); }
void stroke_colour(colour c, double a) { host_set_stroke(c.r, c.g, c.b, a); }
void rect(double x, double y, double w, double h, colour c) {
    fill(c, 1);
    host_fill_rect(x, y, w, h);
}
/* Corners cut in three steps: round enough at these sizes, and no arcs needed. */
void round_rect(double x, double y, double w, double h, double r, colour c) {
    /* The radius is held to half of each side, otherwise the corners would cross on a small box. */
    if (r * 2 > h) r = h / 2;
    if (r * 2 > w) r = w / 2;
    /* Places the two inner points of each corner. For r = 8, k is 2.32 and k * 0.41 about 0.95, so
       the top right corner runs from (w - 8, 0) over (w - 2.32, 0.95) and (w - 0.95, 2.32) to (w,
       8). */
    const double k = r * 0.29;
    fill(c, 1);
    host_begin_path();
    host_move_to(x + r, y);
    host_line_to(x + w - r, y);
    host_line_to(x + w - k, y + k * 0.41);
    host_line_to(x + w - k * 0.41, y + k);
    host_line_to(x + w, y + r);
    host_line_to(x + w, y + h - r);
    host_line_to(x + w - k * 0.41, y + h - k);
    host_line_to(x + w - k, y + h - k * 0.41);
    host_line_to(x + w - r, y + h);
    host_line_to(x + r, y + h);
    host_line_to(x + k, y + h - k * 0.41);
    host_line_to(x + k * 0.41, y + h - k);
    host_line_to(x, y + h - r);
    host_line_to(x, y + r);
    host_line_to(x + k * 0.41, y + k);
    host_line_to(x + k, y + k * 0.41);
    host_close_path();
    host_fill();
}
void rule(double x, double y, double w) {
    stroke_colour(C_LINE, 1);
    host_set_line_width(1);
    host_begin_path();
    /* The half pixel puts the centre of the one-wide stroke in the middle of a pixel row; on a
       whole number it would be smeared over two rows. */
    host_move_to(x, y + 0.5);
    host_line_to(x + w, y + 0.5);
    host_stroke();
}
double text_width(str s, double size) {
    if (!s.n) return 0;
    font(size);
    return host_measure_text(s.p, (i32)s.n);
}
/* Moves n back to the start of the character it falls in. At or past the end it is left alone, as
   there is no byte to look at. */
static u32 char_start(str s, u32 n) {
    while (n && n < s.n && ((u8)s.p[n] & 0xc0) == 0x80) --n;
    return n;
}
void text(str s, double x, double y, double size, colour c, double max_w) {
    if (!s.n) return;
    font(size);
    fill(c, 1);
    if (max_w > 0 && s.n > 1) {
        /* No canvas is wide enough for more of a line than this; the host
         * would refuse to measure a long one. */
        if (s.n > 4096) s.n = char_start(s, 4096);
        double w = host_measure_text(s.p, (i32)s.n);
        if (w > max_w) {
            /* Cut by the width's share, then step back until it fits. */
            static const char dots[] = "\xe2\x80\xa6";
            /* A first guess that takes all bytes as equally wide: 100 bytes measuring 200 against
               a max_w of 100 start at 50. */
            u32 n = char_start(s, (u32)((double)s.n * max_w / w));
            /* The later guesses only get smaller, so this one block has room for each of them and
               the three bytes of the ellipsis. */
            char *cut = oa_scratch(n + 3);
            if (!cut) return;
            for (int tries = 0; tries < 6 && n > 0; ++tries) {
                oa_copy(cut, s.p, n);
                oa_copy(cut + n, dots, 3);
                if (host_measure_text(cut, (i32)n + 3) <= max_w) break;
                /* Drops about an eighth each time, 50 to 43 to 37, so six tries usually do; very
                   short texts lose one byte at a time. */
                n = char_start(s, n > 4 ? n - n / 8 - 1 : n - 1);
            }
            /* Copied again because the loop may end right after making n smaller, with the
               ellipsis still at the old place. */
            oa_copy(cut, s.p, n);
            oa_copy(cut + n, dots, 3);
            host_fill_text(cut, (i32)n + 3, x, y);
            return;
        }
    }
    host_fill_text(s.p, (i32)s.n, x, y);
}
void text_right(str s, double right, double y, double size, colour c) {
    text(s, right - text_width(s, size), y, size, c, 0);
}

/* ---- input */
ui_input ui;
/* Set when something on the canvas may have changed. While it is 0, oa_frame still runs app_tick
   but draws nothing. */
static int dirty = 1;
int oa_keeps_canvas, oa_full_frame;
/* The next frame starts from a cleared canvas; the size it was last cleared at. */
static int clear_next = 1;
static double cleared_w, cleared_h;
void oa_redraw_all(void) {
    clear_next = 1;
    dirty = 1;
}
/* A click was used while a frame was drawn: what came before it (a tab strip) shows the old state. */
static int click_taken;
void oa_redraw(void) { dirty = 1; }
/* The left and top edges belong to the box, the right and bottom ones don't, so boxes that touch
   never both answer for one point. */
int hit(double x, double y, double w, double h) { return ui.x >= x && ui.x < x + w && ui.y >= y && ui.y < y + h; }
/* Tests where the press was made, not where the pointer is now, since it may have moved before the
   frame. The first box asked that holds the press uses it up, so the order of the calls decides
   between overlapping boxes. */
int take_click(double x, double y, double w, double h) {
    if (!ui.clicked) return 0;
    if (ui.click_x >= x && ui.click_x < x + w && ui.click_y >= y && ui.click_y < y + h) {
        ui.clicked = 0;
        click_taken = 1;
        return 1;
    }
    return 0;
}

/* ---- the toast and the host calls' fixed answers */
const char *const TEXT_TYPED = "Typed into your shell. Press Enter to run it.";
const char *const TEXT_OPENED = "Opened in a new shell.";
const char *const TEXT_COPIED = "Copied.";
const char *const TEXT_NOT_TYPED = "Not typed.";
const char *const TEXT_NOT_OPENED = "No shell opened.";
const char *const TEXT_NOT_COPIED = "Not copied.";
const char *const TEXT_STAYED = "Stayed where you were.";

const char *call_answer(enum call_kind kind, int ok) {
    switch (kind) {
    case CALL_TYPE: return ok ? TEXT_TYPED : TEXT_NOT_TYPED;
    case CALL_OPEN: return ok ? TEXT_OPENED : TEXT_NOT_OPENED;
    case CALL_COPY: return ok ? TEXT_COPIED : TEXT_NOT_COPIED;
    default: return 0;
    }
}

static const char *toast_text;
static double toast_until, frame_now;
/* Keeps only the pointer, so the text has to outlive the toast: a literal or a static buffer,
   never scratch. The time runs from the start of the latest frame, and a new toast replaces the
   one showing. */
void toast(const char *t) {
    toast_text = t;
    toast_until = frame_now + 3500;
    oa_redraw_all();
}
static void draw_toast(void) {
    if (!toast_text) return;
    str s = oa_str(toast_text);
    double w = text_width(s, 14) + 28, h = 30;
    double x = (oa_width - w) / 2, y = oa_height - h - 12;
    round_rect(x, y, w, h, 8, C_RAISED);
    text(s, x + 14, y + 20, 14, C_TEXT, 0);
}

#define MAX_CALLS 64
/* Calls that await their answer. An id of 0 marks a free slot, which works because only positive
   ids are stored. */
static struct {
    i32 id, tag;
    enum call_kind kind;
} calls[MAX_CALLS];

/* A slot is found before the host is asked, so no call goes out whose answer couldn't be matched.
   With all 64 waiting it answers -1 without a toast; a refusal by the host shows the action's
   fixed words, except for data and focus calls. */
i32 oa_call(str verb, str details, enum call_kind kind, i32 tag) {
    int slot = -1;
    for (int i = 0; i < MAX_CALLS; ++i)
        if (calls[i].id == 0) {
            slot = i;
            break;
        }
    if (slot < 0) return -1;
    i32 id = host_host_call(verb.p, (i32)verb.n, details.p, (i32)details.n);
    if (id <= 0) {
        if (kind != CALL_DATA && kind != CALL_FOCUS) toast(call_answer(kind, 0));
        return -1;
    }
    calls[slot].id = id;
    calls[slot].tag = tag;
    calls[slot].kind = kind;
    return id;
}

/* The words of a refused action, and why when the host said: "Not copied:
 * that's more than 16384 characters." */
static const char *refused_words(enum call_kind kind, str payload) {
    /* Static because toast keeps the pointer over many frames, while scratch is emptied at each. */
    static char said[240];
    const char *words = call_answer(kind, 0);
    json_reader r = json_open(payload);
    str key;
    buf why = buf_scratch(160);
    int found = 0;
    if (payload.n && json_object(&r)) {
        while (!found && json_key(&r, &key)) {
            if (json_key_is(key, "error")) found = json_string(&r, &why);
            else json_skip(&r);
        }
    }
    const str reason = str_trim(buf_view(&why));
    /* Without a usable reason the fixed words stand alone. */
    if (!found || !reason.n) return words;
    buf b = buf_over(said, sizeof said - 1);
    const str head = oa_str(words);
    /* The closing full stop gives way to the colon: "Not copied." with the reason "too long" reads
       "Not copied: too long." */
    buf_put(&b, head.p, head.n && head.p[head.n - 1] == '.' ? head.n - 1 : head.n);
    buf_cstr(&b, ": ");
    buf_str(&b, str_first_chars(reason, 120));
    if (reason.p[reason.n - 1] != '.') buf_ch(&b, '.');
    said[b.n] = 0;
    return said;
}

static void on_call_answer(i32 id, int ok, str payload) {
    for (int i = 0; i < MAX_CALLS; ++i) {
        if (calls[i].id != id) continue;
        /* Freed before the answer is passed on, so app_answer can start a new call in this slot. */
        calls[i].id = 0;
        if (calls[i].kind == CALL_DATA || calls[i].kind == CALL_FOCUS) app_answer(calls[i].tag, ok, payload);
        else toast(ok ? call_answer(calls[i].kind, 1) : refused_words(calls[i].kind, payload));
        dirty = 1;
        return;
    }
}

/* ---- text fields */
#define MAX_FIELDS 16
/* The fields on_prompt_answer searches by request id. The pointers are kept for good, so a
   text_field must not live on the stack or in scratch. */
static text_field *fields[MAX_FIELDS];

void field_init(text_field *f, char *mem, u32 cap, const char *question) {
    f->text = mem;
    f->n = 0;
    f->cap = cap;
    f->pending = 0;
    f->changed = 0;
    f->question = question;
    f->too_long = 0;
    /* Slots are filled from the front and never emptied, so a field set up twice meets its own
       entry before a free one and is not listed twice. */
    for (int i = 0; i < MAX_FIELDS; ++i)
        if (!fields[i] || fields[i] == f) {
            fields[i] = f;
            break;
        }
}
void field_set(text_field *f, str s) { f->n = oa_set_text(f->text, f->cap, s); }
str field_str(const text_field *f) { return (str){f->text, f->n}; }
void field_ask(text_field *f) {
    /* One prompt at a time for a field: a second would overwrite the id by which the first answer
       is found. */
    if (f->pending > 0) return;
    str q = oa_str(f->question);
    /* The host's line starts from at most OA_PROMPT_START_MAX bytes: a longer
     * text would come back cut, so its line starts empty. */
    const u32 start = f->n <= OA_PROMPT_START_MAX ? f->n : 0;
    i32 id = host_text_prompt(q.p, (i32)q.n, f->text, (i32)start);
    f->pending = id > 0 ? id : 0;
}
void field(text_field *f, double x, double y, double w, double h, str placeholder) {
    round_rect(x, y, w, h, 6, C_PANEL);
    stroke_colour(f->pending ? C_ACCENT : C_LINE, 1);
    host_set_line_width(1);
    host_begin_path();
    host_move_to(x + 0.5, y + 0.5);
    host_line_to(x + w - 0.5, y + 0.5);
    host_line_to(x + w - 0.5, y + h - 0.5);
    host_line_to(x + 0.5, y + h - 0.5);
    host_close_path();
    host_stroke();
    const double size = 14, base = y + h / 2 + 5;
    if (f->n) text(field_str(f), x + 10, base, size, C_TEXT, w - 20);
    else text(placeholder, x + 10, base, size, C_MUTED, w - 20);
    /* The press is looked at after drawing, so this pass still shows the old border. Taking the
       click makes oa_frame draw a second pass, where pending turns the border to the accent
       colour. */
    if (take_click(x, y, w, h)) field_ask(f);
}
static void on_prompt_answer(i32 id, int ok, str payload) {
    for (int i = 0; i < MAX_FIELDS; ++i) {
        text_field *f = fields[i];
        if (!f || f->pending != id) continue;
        /* Cleared whatever the answer was, so the field can ask again. A dismissed prompt (ok is
           0) leaves the text and changed as they were. */
        f->pending = 0;
        if (ok && payload.n > f->cap) {
            /* Cut, it would be another text than the one given: it is refused whole. */
            if (f->too_long) {
                toast(f->too_long);
            } else {
                static char said[80];
                buf b = buf_over(said, sizeof said - 1);
                buf_cstr(&b, "Not taken: this field holds at most ");
                buf_int(&b, f->cap);
                buf_cstr(&b, " bytes.");
                said[b.n] = 0;
                toast(said);
            }
        } else if (ok) {
            /* A new answer goes past what was said of the last one: a fault it has is told again. */
            if (toast_text) {
                toast_text = 0;
                oa_redraw_all();
            }
            field_set(f, payload);
            f->changed = 1;
        }
        dirty = 1;
        return;
    }
}

/* ---- the time zone of the scope text */
i32 oa_tz_minutes;
int oa_tz_known;
/* Looks for the first "tz:" that starts a word and reads the minutes after it: "tz:-300;" gives
   -300, and "xtz:60" is passed over. The zone is reset first, so a scope without one goes back to
   0 and unknown. */
static void read_scope(str scope) {
    oa_tz_minutes = 0;
    oa_tz_known = 0;
    for (u32 i = 0; i + 3 <= scope.n; ++i) {
        if ((i > 0 && !(is_space(scope.p[i - 1]) || scope.p[i - 1] == ';' || scope.p[i - 1] == ',')) ||
            !str_starts((str){scope.p + i, scope.n - i}, S("tz:")))
            continue;
        u32 j = i + 3, end = j;
        while (end < scope.n && !is_space(scope.p[end]) && scope.p[end] != ';' && scope.p[end] != ',') ++end;
        i64 minutes;
        /* A day has at most 14 hours of offset either side. */
        if (oa_parse_int((str){scope.p + j, end - j}, &minutes) && minutes >= -14 * 60 && minutes <= 14 * 60)
            oa_tz_minutes = (i32)minutes, oa_tz_known = 1;
        /* The first mark decides even when its value is refused: "tz:900" is past the 840 allowed,
           and no later one is tried. */
        return;
    }
}

/* ---- the exports */
__attribute__((weak)) void app_key(int code) { (void)code; }
/* These weak bodies let an app leave out the hooks it has no use for; its own definition of the
   same name wins at link time. app_init and app_frame have no such fallback. */
__attribute__((weak)) void app_answer(i32 tag, int ok, str payload) { (void)tag, (void)ok, (void)payload; }
__attribute__((weak)) void app_scope(str scope) { (void)scope; }
__attribute__((weak)) void app_tick(double now) { (void)now; }
__attribute__((weak)) void app_started(void) {}
__attribute__((weak)) void app_pointer(int phase, double x, double y) { (void)phase, (void)x, (void)y; }
/* The room layer's realtime messages; absent where a kestrin keeps no room. */
__attribute__((weak)) void room_message(i32 subscription, str payload) { (void)subscription, (void)payload; }

static int started;

/* A size that isn't positive leaves the default of 720 by 420. The size is set before app_init, so
   the app can already lay out from it. */
OA_EXPORT(oa_init) void oa_init(double width, double height, double scale, double seed) {
    (void)scale, (void)seed;
    if (width > 0) oa_width = width;
    if (height > 0) oa_height = height;
    oa_scratch_reset();
    app_init();
    oa_redraw_all();
}

OA_EXPORT(oa_frame) void oa_frame(double dt) {
    (void)dt;
    oa_scratch_reset();
    frame_now = host_now_ms();
    if (!started) {
        started = 1;
        app_started();
    }
    /* Runs even when nothing is to be drawn, and before dirty is looked at, so a tick that calls
       oa_redraw is drawn in this same frame. */
    app_tick(frame_now);
    if (toast_text && frame_now >= toast_until) {
        toast_text = 0;
        oa_redraw_all();
    }
    /* A frame that used a click is drawn once more at once, its key and wheel already taken. */
    for (int pass = 0; dirty && pass < 2; ++pass) {
        if (pass) {
            /* Dirty without a used click means the app asked for another drawing while it drew.
               That waits for the next frame, so an animation doesn't draw twice in each. */
            if (!click_taken) break;
            oa_scratch_reset();
            ui.key = 0;
            ui.wheel = 0;
        }
        click_taken = 0;
        /* Cleared before the app draws, not after, so a redraw asked for by app_frame is kept. */
        dirty = 0;
        font_now = -1;
        /* A toast is drawn over what the app drew, so while one shows every frame starts clean. */
        oa_full_frame = !oa_keeps_canvas || clear_next || toast_text || oa_width != cleared_w || oa_height != cleared_h;
        if (oa_full_frame) {
            host_clear(C_BG.r, C_BG.g, C_BG.b);
            clear_next = 0;
            cleared_w = oa_width, cleared_h = oa_height;
        }
        app_frame(frame_now);
        draw_toast();
        if (click_taken) dirty = 1;
    }
    /* Input lasts for one frame: a press that no box took is dropped here, so it can't hit
       something drawn later in the same place. */
    ui.clicked = 0;
    ui.key = 0;
    ui.wheel = 0;
}

OA_EXPORT(oa_pointer) void oa_pointer(i32 phase, double x, double y, i32 button) {
    oa_scratch_reset();
    ui.x = x;
    ui.y = y;
    /* Only a press of button 0 counts as a click. Moves and releases don't ask for a frame, so an
       app that follows the pointer calls oa_redraw from app_pointer. */
    if (phase == 0 && button == 0) {
        ui.clicked = 1;
        ui.click_x = x;
        ui.click_y = y;
        dirty = 1;
    }
    app_pointer(phase, x, y);
}

#ifndef OA_NO_KEY
OA_EXPORT(oa_key) void oa_key(i32 state, i32 code) {
    oa_scratch_reset();
    if (code == 16) ui.shift = state == 1;
    if (code == 17 || code == 91) ui.ctrl = state == 1;
    /* Releases and the codes 16, 17, 18 and 91 end here, so they neither reach app_key nor cause a
       frame. Of several keys before one frame, ui.key holds the last, while app_key gets each. */
    if (state != 1 || code == 16 || code == 17 || code == 18 || code == 91) return;
    ui.key = code;
    dirty = 1;
    app_key(code);
}
#endif

#ifndef OA_NO_WHEEL
OA_EXPORT(oa_wheel) void oa_wheel(double dx, double dy) {
    (void)dx;
    oa_scratch_reset();
    /* Added up, as several wheel events may come before the frame that reads them. */
    ui.wheel += dy;
    dirty = 1;
}
#endif

/* The tile gave the canvas a new size: every app lays out from oa_width and
 * oa_height, so the next frame draws it all again, from a cleared canvas. */
OA_EXPORT(oa_resize) void oa_resize(double width, double height) {
    if (width > 0) oa_width = width;
    if (height > 0) oa_height = height;
    oa_redraw_all();
}

/* Unlike the other input exports, this one must not reset scratch at the start: the payload lies
   there, placed by oa_alloc. It is valid only during the event, so a hook that needs it later has
   to copy it out of scratch. */
OA_EXPORT(oa_event) void oa_event(i32 code, i32 id, i32 ok, u32 ptr, u32 len) {
    str payload = {(const char *)(usize)ptr, ptr ? len : 0};
    switch (code) {
    case 1: on_call_answer(id, ok, payload); break;
    case 3: room_message(id, payload); break;
    case 6:
        /* Read before app_scope is called, so the hook already sees the new time zone. */
        read_scope(payload);
        app_scope(payload);
        dirty = 1;
        break;
    case 9: on_prompt_answer(id, ok, payload); break;
    default: break;
    }
}
