/* agents: every agent session the application can see, in three columns:
 * waiting on you, working, done. A press goes to the agent's tile. */
#include "../toolkit/oa.h"

/* Bounds agents, fresh and the index list in app_frame. Agents past it are skipped. */
#define MAX_AGENTS 64
#define ASK_EVERY_MS 4000

enum { WAITING, WORKING, DONE };
/* Tell app_answer which call came back. TAG_LIST belongs to the regular asking; TAG_TILES and then
   TAG_FOCUS are the two steps that follow a press. */
enum { TAG_LIST, TAG_TILES, TAG_FOCUS };

typedef struct {
    char name[80], doing[96], where[48];
    u32 name_n, doing_n, where_n;
    i64 tile; /* -1 when it has none here */
    int column;
} agent;

static agent agents[MAX_AGENTS];
static int count, heard;
static double last_ask = -1e12;
static int asking;
/* Set by go_to, read when the tiles arrive, and back to -1 once that answer is dealt with,
   whichever way it went. */
static i64 going_to = -1; /* the tile a press is on its way to */
static list_state columns[3];

static const char *const NOT_SWITCHED = "Couldn't switch to that agent from here.";

void app_init(void) {}

void app_tick(double now) {
    if (!asking && now - last_ask >= ASK_EVERY_MS) {
        last_ask = now;
        /* Stays 0 when the call doesn't start, so the next try comes 4000 ms later without waiting
           for an answer. */
        asking = oa_call(S("tallowin:agents.list"), S("{}"), CALL_DATA, TAG_LIST) > 0;
    }
}

/* Sorts by the exact words of the state. Anything not listed here, a new state included, lands in
   WORKING, so such an agent still shows. */
static int column_of(str state) {
    if (str_eq(state, S("waiting on you")) || str_eq(state, S("asking you"))) return WAITING;
    if (str_eq(state, S("done")) || str_eq(state, S("failed")) || str_eq(state, S("stopped"))) return DONE;
    return WORKING;
}

static void read_agent(json_reader *r, agent *a) {
    oa_zero(a, sizeof *a);
    /* Zeroing alone would leave tile 0, which the check below accepts as a real tile. */
    a->tile = -1;
    a->column = WORKING;
    str key;
    json_object(r);
    while (json_key(r, &key)) {
        if (json_key_is(key, "tile") && json_peek(r) == J_NUMBER) {
            double t;
            json_number(r, &t);
            /* Takes whole numbers below 9e15, which a double holds exactly, so the cast loses
               nothing and each_tile can compare ids as doubles. 2.5 or -1 leaves the tile at -1. */
            if (t >= 0 && t < 9e15 && oa_floor(t) == t) a->tile = (i64)t;
            continue;
        }
        if (json_peek(r) != J_STRING) {
            json_skip(r);
            continue;
        }
        buf b = buf_scratch(64);
        json_string(r, &b);
        const str v = buf_view(&b);
        if (json_key_is(key, "name")) a->name_n = oa_set_text(a->name, sizeof a->name, v);
        else if (json_key_is(key, "doing")) a->doing_n = oa_set_text(a->doing, sizeof a->doing, v);
        else if (json_key_is(key, "where")) a->where_n = oa_set_text(a->where, sizeof a->where, v);
        else if (json_key_is(key, "state")) a->column = column_of(v);
    }
}

/* Filled by each_agent and copied over agents once the whole list has read, so a bad payload
   leaves the columns as they were. */
static agent fresh[MAX_AGENTS];
static int fresh_n;
static void each_agent(json_reader *r, void *ctx) {
    (void)ctx;
    if (fresh_n < MAX_AGENTS) read_agent(r, &fresh[fresh_n++]);
    else json_skip(r);
}
static void read_list(str payload) {
    fresh_n = 0;
    if (!json_objects_in(payload, "agents", each_agent, 0)) return;
    heard = 1;
    count = fresh_n;
    for (int i = 0; i < fresh_n; ++i) agents[i] = fresh[i];
}

/* The tile is focused only while the list still holds it. */
static void each_tile(json_reader *r, void *ctx) {
    /* ctx carries no type, so this struct must keep the same members in the same order as the one
       in tiles_hold. */
    struct { i64 id; int found; } *want = ctx;
    str key;
    json_object(r);
    while (json_key(r, &key)) {
        double t;
        /* Or-ed in, so tiles read after the match don't clear it. */
        if (json_key_is(key, "id") && json_peek(r) == J_NUMBER && json_number(r, &t)) want->found |= t == (double)want->id;
        else json_skip(r);
    }
}
static int tiles_hold(str payload, i64 id) {
    struct { i64 id; int found; } want = {id, 0};
    return json_objects_in(payload, "tiles", each_tile, &want) && want.found;
}

void app_answer(i32 tag, int ok, str payload) {
    if (tag == TAG_LIST) {
        /* Cleared on a failed answer too, or the list would not be asked for again. */
        asking = 0;
        if (ok) read_list(payload);
    } else if (tag == TAG_TILES) {
        /* Second step of a press. The list on screen can be seconds old, so the tile must be in
           the fresh answer before the focus call goes out. */
        if (ok && going_to >= 0 && tiles_hold(payload, going_to)) {
            buf b = buf_scratch(48);
            buf_cstr(&b, "{\"id\":");
            buf_int(&b, going_to);
            buf_ch(&b, '}');
            /* A result of 0 or less means no TAG_FOCUS answer will come to report the failure, so
               it is told here. */
            if (oa_call(S("tallowin:tile.focus"), buf_view(&b), CALL_FOCUS, TAG_FOCUS) <= 0) toast(NOT_SWITCHED);
        } else {
            toast(NOT_SWITCHED);
        }
        going_to = -1;
    } else if (tag == TAG_FOCUS && !ok) {
        toast(NOT_SWITCHED);
    }
    oa_redraw();
}

/* First step of a press: notes the tile and asks for the current tiles. app_answer carries on from
   there. */
static void go_to(const agent *a) {
    if (a->tile < 0) {
        toast(NOT_SWITCHED);
        return;
    }
    going_to = a->tile;
    if (oa_call(S("tallowin:tiles.list"), S("{}"), CALL_DATA, TAG_TILES) <= 0) {
        /* With no answer on its way, nothing else would clear the tile. */
        going_to = -1;
        toast(NOT_SWITCHED);
    }
}

void app_frame(double now) {
    (void)now;
    text(S("Agents"), 20, 34, 20, C_TEXT, 0);
    if (!heard) {
        text(S("Asking tallowin\xe2\x80\xa6"), 20, 90, 15, C_MUTED, 0);
        return;
    }
    static const char *const titles[] = {"Waiting on you", "Working", "Done"};
    const colour *dots[] = {&C_AMBER, &C_ACCENT, &C_MUTED};
    /* Three equal columns with two gaps between margins of 20. At a width of 664, cw is (664 - 40
       - 24) / 3 = 200 and the columns start at 20, 232 and 444. */
    const double gap = 12, cw = (oa_width - 40 - 2 * gap) / 3, top = 56, card_h = 58;
    for (int c = 0; c < 3; ++c) {
        const double cx = 20 + c * (cw + gap);
        /* Indexes into agents for this column, in the order of the answer. The list counts in
           positions of in, so a row must go through in[k] to reach its agent. */
        int in[MAX_AGENTS], n = 0;
        for (int i = 0; i < count; ++i)
            if (agents[i].column == c) in[n++] = i;
        buf head = buf_scratch(40);
        buf_cstr(&head, titles[c]);
        buf_cstr(&head, "  ");
        buf_int(&head, n);
        text(buf_view(&head), cx, top + 4, 13, *dots[c], cw);
        rule(cx, top + 12, cw);
        int shown;
        const double ly = top + 20, lh = oa_height - ly - 12;
        const int first = list_begin(&columns[c], cx, ly, cw, lh, card_h + 6, n, &shown);
        if (!n) text(c == WAITING ? S("Nobody is waiting on you.") : S("None."), cx, ly + 22, 13, C_MUTED, cw);
        for (int k = first; k < first + shown; ++k) {
            const agent *a = &agents[in[k]];
            /* The step of card_h + 6 must match the row height given to list_begin, or cards would
               drift from the rows it counts. */
            const double y = ly + (k - first) * (card_h + 6);
            round_rect(cx, y, cw, card_h, 8, hit(cx, y, cw, card_h) ? C_RAISED : C_PANEL);
            fill(*dots[c], 1);
            host_fill_circle(cx + 14, y + 17, 4);
            text(a->name_n ? (str){a->name, a->name_n} : S("An agent"), cx + 26, y + 22, 14, C_TEXT, cw - 36);
            text((str){a->doing, a->doing_n}, cx + 12, y + 38, 12, C_MUTED, cw - 24);
            text((str){a->where, a->where_n}, cx + 12, y + 52, 11, C_MUTED, cw - 24);
            if (take_click(cx, y, cw, card_h)) go_to(a);
        }
    }
}
