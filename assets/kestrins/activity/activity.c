/* activity: the last thirty entries of the application's activity stream,
 * newest first, asked for again every few seconds while on screen. */
#include "../toolkit/oa.h"

/* Also the size of fresh, so the copy in app_answer can't overrun. each_entry skips whatever the
   answer holds beyond it. */
#define MAX_ENTRIES 30
#define ASK_EVERY_MS 4000

typedef struct {
    char agent[64], what[160], where[48];
    /* Byte lengths of the texts above. Drawing builds its views from these and doesn't look for a
       terminator. */
    u32 agent_n, what_n, where_n;
    double at; /* 0 when the time didn't read */
} entry;

static entry entries[MAX_ENTRIES];
/* heard stays 0 until a first answer reads well. Until then app_frame shows the asking line,
   whatever count says. */
static int count, heard, stream_off;
static char message[120];
static u32 message_n;
/* Far enough in the past that the first tick asks at once: even with now at 0, 0 + 1e12 is well
   over 4000. */
static double last_ask = -1e12;
static i32 asking;
static list_state list;

void app_init(void) {}

static void ask(double now) {
    /* Set before the outcome is known, so a call that couldn't start is tried again after 4000 ms
       and not on the next tick. In that case asking stays 0, as there is no answer to wait for. */
    last_ask = now;
    asking = oa_call(S("tallowin:activity.recent"), S("{}"), CALL_DATA, 0) > 0;
}

void app_tick(double now) {
    if (!asking && now - last_ask >= ASK_EVERY_MS) ask(now);
    /* Ages move on by themselves. */
    static double last_draw;
    /* Ages are worked out while drawing, so without this redraw "when" would stand still between
       answers. */
    if (now - last_draw >= 30000) {
        last_draw = now;
        oa_redraw();
    }
}

static void read_entry(json_reader *r, entry *e) {
    oa_zero(e, sizeof *e);
    str key;
    json_object(r);
    while (json_key(r, &key)) {
        /* The value has to be consumed even when it isn't wanted, or the next json_key would start
           in the wrong place. */
        if (json_peek(r) != J_STRING) {
            json_skip(r);
            continue;
        }
        buf b = buf_scratch(64);
        json_string(r, &b);
        str v = buf_view(&b);
        if (json_key_is(key, "agent")) e->agent_n = oa_set_text(e->agent, sizeof e->agent, v);
        else if (json_key_is(key, "what")) {
            /* The words of prompts and replies never reach here; only what they were. */
            if (str_eq(v, S("what it said"))) v = S("a reply");
            e->what_n = oa_set_text(e->what, sizeof e->what, v);
        } else if (json_key_is(key, "where")) e->where_n = oa_set_text(e->where, sizeof e->where, v);
        else if (json_key_is(key, "at") && !parse_rfc3339(v, &e->at)) e->at = 0;
    }
}

/* Answers are read in here first. A payload that doesn't read leaves entries and count as they
   were. */
static entry fresh[MAX_ENTRIES];
static int fresh_n;
static void each_entry(json_reader *r, void *ctx) {
    (void)ctx;
    if (fresh_n < MAX_ENTRIES) read_entry(r, &fresh[fresh_n++]);
    else json_skip(r);
}

void app_answer(i32 tag, int ok, str payload) {
    (void)tag;
    /* Cleared before the early returns below. Left at 1 after a failed answer, it would stop
       app_tick from asking again. */
    asking = 0;
    if (!ok) return; /* keep what was shown; the next ask may do better */
    fresh_n = 0;
    if (!json_objects_in(payload, "entries", each_entry, 0)) return;
    /* Whether the stream is on, and why not. */
    json_reader r = json_open(payload);
    /* An answer without a true or false "on" counts as a running stream. */
    int on = 1;
    /* An old reason must not outlast an answer that gives none. */
    message_n = 0;
    str key;
    json_object(&r);
    while (json_key(&r, &key)) {
        if (json_key_is(key, "on") && (json_peek(&r) == J_TRUE || json_peek(&r) == J_FALSE)) {
            json_bool(&r, &on);
        } else if (json_key_is(key, "message") && json_peek(&r) == J_STRING) {
            buf b = buf_scratch(64);
            json_string(&r, &b);
            message_n = oa_set_text(message, sizeof message, buf_view(&b));
        } else {
            json_skip(&r);
        }
    }
    heard = 1;
    stream_off = !on;
    count = fresh_n;
    for (int i = 0; i < fresh_n; ++i) entries[i] = fresh[i];
    oa_redraw();
}

/* Picks the colour from an FNV-1a hash of the name, so an agent keeps its colour whatever row it
   is on. An empty name leaves h at 2166136261, which modulo 5 is 1: C_BLUE. */
static colour agent_colour(str agent) {
    static const colour *const palette[] = {&C_ACCENT, &C_BLUE, &C_AMBER, &C_RED, &C_TEXT};
    u32 h = 2166136261u;
    for (u32 i = 0; i < agent.n; ++i) h = (h ^ (u8)agent.p[i]) * 16777619u;
    return *palette[h % 5];
}

void app_frame(double now) {
    (void)now;
    text(S("Activity"), 20, 34, 20, C_TEXT, 0);
    text(S("What your agents did lately"), 120, 34, 13, C_MUTED, 0);
    const double x = 20, y = 56, w = oa_width - 40, row_h = 44, h = oa_height - y - 12;
    if (!heard || stream_off || count == 0) {
        str why = !heard ? S("Asking tallowin\xe2\x80\xa6")
                  : stream_off ? (message_n ? (str){message, message_n} : S("The activity stream is off."))
                               : S("Nothing yet: your agents haven't done anything lately.");
        text(why, x, y + 40, 15, C_MUTED, w);
        return;
    }
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, count, &shown);
    const double epoch = host_epoch_ms();
    for (int i = first; i < first + shown; ++i) {
        const entry *e = &entries[i];
        /* Rows are placed from the first one shown: with first = 3, entry 5 is drawn at 56 + 2 *
           44 = 144. */
        const double ry = y + (i - first) * row_h;
        if (i == list.selected) round_rect(x - 6, ry + 2, w + 2, row_h - 4, 8, C_PANEL);
        const str agent = {e->agent, e->agent_n};
        fill(agent_colour(agent), 1);
        host_fill_circle(x + 8, ry + 18, 5);
        buf top = buf_scratch(240);
        buf_str(&top, agent.n ? agent : S("An agent"));
        buf_cstr(&top, ": ");
        buf_str(&top, (str){e->what, e->what_n});
        text(buf_view(&top), x + 24, ry + 23, 14, C_TEXT, w - 130);
        buf when = buf_scratch(32);
        /* A time that didn't read is 0, so the age is left blank. */
        if (e->at > 0) buf_age(&when, e->at, epoch);
        text_right(buf_view(&when), x + w - 10, ry + 23, 12, C_MUTED);
        text((str){e->where, e->where_n}, x + 24, ry + 39, 12, C_MUTED, w - 130);
    }
}
