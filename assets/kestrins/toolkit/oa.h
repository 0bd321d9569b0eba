/* The guest toolkit of the built-in kestrins: freestanding C for wasm32, no
 * libc. The host's imports, memory, text, widgets and the answers every
 * built-in shows after a host call. A kestrin defines the app_* hooks. */
#ifndef OA_H
#define OA_H

typedef unsigned char u8;
typedef int i32;
typedef unsigned int u32;
typedef long long i64;
typedef unsigned long long u64;
typedef unsigned long usize;

#define OA_IMPORT(name) __attribute__((import_module("host"), import_name(#name)))
#define OA_EXPORT(name) __attribute__((export_name(#name)))
#define OA_COUNT(a) ((i32)(sizeof(a) / sizeof((a)[0])))

/* The host: numbers in, one number out; texts as pointer and length. */
OA_IMPORT(log) void host_log(const char *p, i32 n);
OA_IMPORT(clear) void host_clear(double r, double g, double b);
OA_IMPORT(set_fill) void host_set_fill(double r, double g, double b, double a);
OA_IMPORT(set_stroke) void host_set_stroke(double r, double g, double b, double a);
OA_IMPORT(set_line_width) void host_set_line_width(double w);
OA_IMPORT(set_font) void host_set_font(double size);
OA_IMPORT(fill_rect) void host_fill_rect(double x, double y, double w, double h);
OA_IMPORT(stroke_rect) void host_stroke_rect(double x, double y, double w, double h);
OA_IMPORT(fill_circle) void host_fill_circle(double x, double y, double r);
OA_IMPORT(stroke_circle) void host_stroke_circle(double x, double y, double r);
OA_IMPORT(begin_path) void host_begin_path(void);
OA_IMPORT(move_to) void host_move_to(double x, double y);
OA_IMPORT(line_to) void host_line_to(double x, double y);
OA_IMPORT(close_path) void host_close_path(void);
OA_IMPORT(stroke) void host_stroke(void);
OA_IMPORT(fill) void host_fill(void);
OA_IMPORT(fill_text) void host_fill_text(const char *p, i32 n, double x, double y);
OA_IMPORT(measure_text) double host_measure_text(const char *p, i32 n);
OA_IMPORT(kv_set) void host_kv_set(const char *k, i32 kn, const char *v, i32 vn);
OA_IMPORT(kv_del) void host_kv_del(const char *k, i32 kn);
OA_IMPORT(kv_get) i32 host_kv_get(const char *k, i32 kn, char *out, i32 cap);
OA_IMPORT(kv_keys) i32 host_kv_keys(const char *prefix, i32 pn, char *out, i32 cap);
OA_IMPORT(host_call) i32 host_host_call(const char *verb, i32 vn, const char *details, i32 dn);
OA_IMPORT(realtime_subscribe) i32 host_realtime_subscribe(const char *topic, i32 tn);
OA_IMPORT(realtime_publish) void host_realtime_publish(const char *topic, i32 tn, const char *p, i32 n);
OA_IMPORT(text_prompt) i32 host_text_prompt(const char *q, i32 qn, const char *initial, i32 in);
OA_IMPORT(open_url) void host_open_url(const char *p, i32 n);
OA_IMPORT(play_tone) void host_play_tone(double hz, double ms, double volume, double kind);
OA_IMPORT(random) double host_random(void);
OA_IMPORT(now_ms) double host_now_ms(void);
OA_IMPORT(epoch_ms) double host_epoch_ms(void);

/* ---- memory: one bump region, emptied at the start of every frame and input */
void *oa_scratch(u32 n);
void oa_scratch_reset(void);
/* Memory kept for good, below the scratch region: only from app_init. */
void *oa_keep(u32 n);
/* The most the host hands over in one answer (a prompt's included): a field
 * this long takes every answer the host's line accepts. */
#define OA_ANSWER_MAX (1024u * 1024u)
/* The most of a field's text the host's line starts from. */
#define OA_PROMPT_START_MAX 4000u
#define oa_copy(d, s, n) __builtin_memcpy((d), (s), (n))
#define oa_zero(d, n) __builtin_memset((d), 0, (n))

/* ---- texts */
typedef struct {
    const char *p;
    u32 n;
} str;
#define S(lit) ((str){(lit), sizeof(lit) - 1})
int oa_same(const void *a, const void *b, u32 n);
u32 oa_strlen(const char *s);
str oa_str(const char *s);
int str_eq(str a, str b);
int str_starts(str s, str prefix);
str str_trim(str s);
u32 str_chars(str s); /* characters, not bytes */
str str_first_chars(str s, u32 most);
/* Trimmed, line breaks as spaces, in scratch memory. */
str str_one_line(str s);
/* A growing text in scratch memory, or over a fixed buffer when cap is set. */
typedef struct {
    char *p;
    u32 n, cap;
    int fixed;
    int cut; /* something did not fit */
} buf;
buf buf_scratch(u32 cap);
buf buf_over(char *mem, u32 cap);
void buf_put(buf *b, const char *p, u32 n);
void buf_str(buf *b, str s);
void buf_cstr(buf *b, const char *s);
void buf_ch(buf *b, char c);
void buf_int(buf *b, i64 v);
void buf_uint_pad(buf *b, u64 v, int width);
void buf_hex8(buf *b, u32 v);
str buf_view(const buf *b);
/* Keeps at most cap bytes, cut at a character boundary. */
u32 oa_set_text(char *dst, u32 cap, str src);

/* ---- numbers */
double oa_floor(double v);
int oa_parse_int(str s, i64 *out);

/* ---- the canvas and its look */
typedef struct {
    float r, g, b;
} colour;
extern const colour C_BG, C_PANEL, C_RAISED, C_LINE, C_TEXT, C_MUTED, C_ACCENT, C_AMBER, C_RED, C_BLUE;
extern double oa_width, oa_height;
void fill(colour c, double a);
void stroke_colour(colour c, double a);
void rect(double x, double y, double w, double h, colour c);
void round_rect(double x, double y, double w, double h, double r, colour c);
double text_width(str s, double size);
/* A one-pixel rule across, in the line colour. */
void rule(double x, double y, double w);
/* Text at (x, baseline); cut with an ellipsis to max_w when max_w > 0. */
void text(str s, double x, double y, double size, colour c, double max_w);
void text_right(str s, double right, double y, double size, colour c);

/* ---- input, as the widgets see it */
typedef struct {
    double x, y;         /* the pointer's last place */
    int clicked;         /* a press to answer in this frame */
    double click_x, click_y;
    double wheel;        /* wheel movement not yet taken */
    int key;             /* a key pressed since the last frame, or 0 */
    int shift, ctrl;
} ui_input;
extern ui_input ui;
/* The tile's key numbering. */
enum { KEY_BACKSPACE = 8, KEY_TAB = 9, KEY_ENTER = 13, KEY_ESCAPE = 27, KEY_PAGE_UP = 33, KEY_PAGE_DOWN = 34,
       KEY_END = 35, KEY_HOME = 36, KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40 };
/* Ask for another frame to be drawn. */
void oa_redraw(void);
/* An app that sets oa_keeps_canvas draws over its last frame: the canvas is
 * cleared only when oa_full_frame says so (the first frame, a new size, a
 * toast, or oa_redraw_all), and the app repaints what it changed itself. */
extern int oa_keeps_canvas, oa_full_frame;
void oa_redraw_all(void);
int hit(double x, double y, double w, double h);
/* A press on the box in this frame; the press is used up. */
int take_click(double x, double y, double w, double h);

/* ---- widgets */
int button(double x, double y, double w, double h, str label, int primary);
/* A tab strip; answers the index pressed or -1. */
int tabs(double x, double y, const str *labels, int count, int current);
double tabs_width(const str *labels, int count);
typedef struct {
    double scroll; /* rows scrolled past */
    int selected;
} list_state;
/* A scrolled list: answers the first row to draw; rows from there are laid
 * out by the caller at y + (i - first) * row_h, up to `shown` of them. */
int list_begin(list_state *l, double x, double y, double w, double h, double row_h, int count, int *shown);
/* A press on row i of a list drawn with list_begin, or Enter on the selected one. */
int list_row_pressed(list_state *l, int first, int i, double x, double y, double w, double row_h);

/* A text field filled in through the host's text prompt. */
typedef struct {
    char *text;
    u32 n, cap;
    i32 pending; /* the prompt's request id */
    int changed; /* the field was answered since the caller last looked */
    const char *question;
    const char *too_long; /* said when an answer is longer than cap; 0 says the cap in bytes */
} text_field;
void field_init(text_field *f, char *mem, u32 cap, const char *question);
void field_set(text_field *f, str s);
str field_str(const text_field *f);
/* Draws the field; a press asks the host for its text. */
void field(text_field *f, double x, double y, double w, double h, str placeholder);
/* Opens the prompt at once (a key press, say). */
void field_ask(text_field *f);

/* ---- host calls and their fixed answers */
enum call_kind { CALL_DATA, CALL_TYPE, CALL_OPEN, CALL_COPY, CALL_FOCUS };
/* The request id (positive) or -1; data answers go to app_answer. */
i32 oa_call(str verb, str details, enum call_kind kind, i32 tag);
/* The answer shown after an action (ok or not); NULL for data and focus. */
const char *call_answer(enum call_kind kind, int ok);
/* A short line shown at the foot of the canvas for a few seconds. */
void toast(const char *text);
extern const char *const TEXT_TYPED, *const TEXT_OPENED, *const TEXT_COPIED, *const TEXT_NOT_TYPED,
    *const TEXT_NOT_OPENED, *const TEXT_NOT_COPIED, *const TEXT_STAYED;

/* ---- JSON: a reader walking one text, and a writer */
typedef struct {
    const char *p, *end, *start;
    int failed;
    u32 fail_at; /* byte offset of the first fault */
    const char *why;
} json_reader;
enum json_kind { J_NONE, J_OBJECT, J_ARRAY, J_STRING, J_NUMBER, J_TRUE, J_FALSE, J_NULL };
json_reader json_open(str text);
enum json_kind json_peek(json_reader *r);
/* Steps into an object; then json_key gives each key until it answers 0. */
int json_object(json_reader *r);
int json_key(json_reader *r, str *raw_key);
int json_array(json_reader *r);
int json_next(json_reader *r); /* one more element of the open array */
/* A string value, unescaped into b. */
int json_string(json_reader *r, buf *b);
int json_number(json_reader *r, double *out);
int json_bool(json_reader *r, int *out);
/* Skips any value, nested or not; answers its raw text. */
str json_skip(json_reader *r);
int json_done(json_reader *r); /* only white space is left */
int json_key_is(str raw_key, const char *name);
/* Calls each with the reader at every object in the list under key of the
 * object text; other elements are passed over. Answers 0 on a fault. */
int json_objects_in(str text, const char *key, void (*each)(json_reader *r, void *ctx), void *ctx);
void json_quote(buf *b, str s);

/* Flat objects: one level of text, numbers and true or false. */
#define FLAT_MAX 24
typedef struct {
    str key[FLAT_MAX];   /* raw, as written between the quotes */
    str value[FLAT_MAX]; /* raw JSON value */
    int count;
} flat;
int flat_parse(str text, flat *out);
str flat_raw(const flat *f, const char *key);
int flat_has(const flat *f, const char *key);
/* Unescaped into b; answers 0 when missing or not text. */
int flat_text(const flat *f, const char *key, buf *b);
int flat_num(const flat *f, const char *key, double *out);
int flat_bool(const flat *f, const char *key, int *out);

/* ---- time: milliseconds since 1970 to calendar days and back */
typedef struct {
    i32 year, month, day, hour, minute, second;
} civil;
i64 days_from_civil(i32 y, i32 m, i32 d);
civil civil_from_ms(double ms);
civil civil_from_days(i64 days);
int leap_year(i32 y);
int month_days(i32 y, i32 m);
/* A day the calendar has, in years 1 to 9999. */
int day_valid(i64 y, i64 m, i64 d);
/* "YYYY-MM-DD" naming a day the calendar has. */
int parse_day_text(str s, civil *out);
double ms_from_civil(civil c);
/* The person's own day, from the scope text's time zone (UTC without one). */
extern i32 oa_tz_minutes;
extern int oa_tz_known; /* the scope text named a time zone */
double local_ms(double epoch);
/* "2 h ago", "just now"... */
void buf_age(buf *b, double then_ms, double now_ms);
/* RFC 3339 in UTC with whole seconds and Z; answers 0 when malformed. */
int parse_rfc3339(str s, double *ms);
void buf_rfc3339(buf *b, double ms);
/* "YYYY-MM-DD", and "HH:MM". */
void buf_day(buf *b, civil c);
void buf_hour_minute(buf *b, i32 hour, i32 minute);

/* ---- Base64: the standard alphabet with padding, or the URL-safe one
 * without; decoding takes either, padded or not, and answers 0 on a bad text. */
void b64_encode(buf *b, str bytes, int url);
int b64_decode(buf *b, str text);

/* ---- the room: one key/value entry per item, shared with the room's other
 * viewers. Values are flat JSON objects; a person's change adds u (when) and
 * o (this viewer's writer tag); fields this kestrin doesn't know are kept. */
extern const char *const TEXT_READ_ONLY, *const TEXT_NOT_SAVED, *const TEXT_TOO_MUCH, *const TEXT_FULL;
#define ROOM_ENTRY_MAX 4096
/* Subscribes to the room's changes; call once from app_started. */
void room_open(void);
/* A fresh 8-hex id, and the writer tag of this viewer. */
void room_new_id(char out[8]);
const char *room_writer(void);
int room_id_ok(str id);
/* Exactly 8 lowercase hexadecimal characters, as the ids of todo and whiteboard. */
int room_hex8(str id);
/* The colour tags: 0 green, 1 blue, 2 amber, 3 red, 4 violet, 5 pink. */
extern const colour TAG_COLOURS[6];
/* The value of key into b (grown as needed); 0 when there is none. */
int room_get(str key, buf *b);
/* Every key starting with prefix, each a view into one scratch text. */
int room_keys(str prefix, str *keys, int most);
/* A field to write: its name and its JSON value as written. */
typedef struct {
    const char *name;
    str json;
} room_field;
/* Writes key with fields over what old holds (old may be 0); a person's
 * change (by_person) adds u and o. Shows the refusal and answers 0 when the
 * change was refused. most_with_prefix > 0 caps the entries of its kind. */
/* JSON values for room_field, in scratch memory. */
str room_quoted(str s);
str room_number(double v);
/* The flat object under key, 0 when there is none. */
int room_get_flat(str key, flat *out);
int room_put(str key, const flat *old, const room_field *fields, int count, int by_person, str prefix,
             int most_with_prefix);
int room_del(str key);
/* The room changed under the app, from another viewer. */
void app_room_changed(void); /* weak */

/* ---- the app: what each kestrin defines */
void app_init(void);
void app_frame(double now);       /* draws everything; called when something changed */
void app_tick(double now);        /* weak: every frame, drawn or not */
void app_key(int code);           /* weak: a key pressed */
void app_answer(i32 tag, int ok, str payload); /* weak: a CALL_DATA answer */
void app_scope(str scope);        /* weak: the scope text, after every start */
void app_started(void);           /* weak: once after the first scope text or frame */
enum { POINTER_DOWN = 0, POINTER_UP = 1, POINTER_MOVE = 2 };
void app_pointer(int phase, double x, double y); /* weak: every pointer event, drags included */

#endif
