/* The room layer: entries in the room's key/value store, kept in step with
 * the room's other viewers over one realtime topic. */
#include "oa.h"

const char *const TEXT_READ_ONLY = "You can look here, but not change things.";
const char *const TEXT_NOT_SAVED = "That couldn't be saved.";
const char *const TEXT_TOO_MUCH = "That's too much to keep in one entry.";
const char *const TEXT_FULL = "This mini-app can't keep any more here.";

const colour TAG_COLOURS[6] = {
    {0.20f, 0.83f, 0.60f}, {0.38f, 0.65f, 0.98f}, {0.98f, 0.75f, 0.14f},
    {0.97f, 0.44f, 0.44f}, {0.65f, 0.55f, 0.98f}, {0.96f, 0.45f, 0.71f},
};

/* The length is written by hand beside the text, so both have to change together. */
static const str TOPIC = {"changes", 7};
/* Stays 0 until room_open() has subscribed, and room_message() drops whatever arrives while it
   isn't positive. */
static i32 subscription;
/* Eight hex digits and the zero that static storage leaves in the ninth byte; an empty first byte
   means the id hasn't been made yet. */
static char writer[9];

/* Spreads a fraction from 0 up to but not including 1 over the whole u32 range: 0.5 becomes
   2147483648. */
static u32 random_u32(void) {
    const double r = host_random();
    return (u32)(r * 4294967296.0);
}
/* Fills from the right, four bits at a time, so small numbers keep their leading zeros: 0x1a2b
   gives "00001a2b". No terminator is written. */
static void hex8(char out[8], u32 v) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 7; i >= 0; --i, v >>= 4) out[i] = hex[v & 15];
}

void room_new_id(char out[8]) { hex8(out, random_u32()); }
/* Made on first use and kept from then on, so entries written by room_put() can later be matched
   to this viewer by their "o" field. */
const char *room_writer(void) {
    if (!writer[0]) hex8(writer, random_u32());
    return writer;
}
/* Takes 1 to 32 characters. Callers size their id buffers by that upper bound, so raising it means
   enlarging those too. */
int room_id_ok(str id) {
    if (id.n < 1 || id.n > 32) return 0;
    for (u32 i = 0; i < id.n; ++i) {
        const char c = id.p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_')) return 0;
    }
    return 1;
}

int room_hex8(str id) {
    if (id.n != 8) return 0;
    for (u32 i = 0; i < 8; ++i)
        if (!((id.p[i] >= '0' && id.p[i] <= '9') || (id.p[i] >= 'a' && id.p[i] <= 'f'))) return 0;
    return 1;
}

void room_open(void) {
    room_writer();
    subscription = host_realtime_subscribe(TOPIC.p, (i32)TOPIC.n);
}

/* Never asks with no room at all: a one-byte value would answer -1 as a
 * missing key does. 256 bytes first, then exactly what it said it needs. */
int room_get(str key, buf *b) {
    char *at = oa_scratch(256);
    if (!at) return 0;
    i32 n = host_kv_get(key.p, (i32)key.n, at, 256);
    /* An answer below -1 is the needed size, negated: -700 means ask again with 700 bytes. */
    if (n < -1) {
        const i32 need = -n;
        at = oa_scratch((u32)need);
        if (!at) return 0;
        n = host_kv_get(key.p, (i32)key.n, at, need);
    }
    /* A negative second answer also counts as missing and isn't tried again. A length of 0 passes:
       the key exists and its value is empty. */
    if (n < 0) return 0;
    buf_put(b, at, (u32)n);
    return 1;
}

/* The keys handed back point into scratch memory and aren't copied, so they last no longer than it
   does. */
int room_keys(str prefix, str *keys, int most) {
    char *at = oa_scratch(4096);
    if (!at) return 0;
    i32 n = host_kv_keys(prefix.p, (i32)prefix.n, at, 4096);
    /* Here -1 is a size like any other negative answer, unlike in room_get(), because a listing
       has no missing key to report. */
    if (n < 0) {
        at = oa_scratch((u32)-n);
        if (!at) return 0;
        n = host_kv_keys(prefix.p, (i32)prefix.n, at, -n);
    }
    if (n <= 0) return 0;
    int count = 0;
    u32 from = 0;
    /* Runs one step past the last byte so that a final key without a newline is closed too:
       "a\nbc" gives "a" at i = 1 and "bc" at i = 4. The end test comes first, so at[n] isn't read;
       empty lines give no key. */
    for (u32 i = 0; i <= (u32)n && count < most; ++i)
        if (i == (u32)n || at[i] == '\n') {
            if (i > from) keys[count++] = (str){at + from, i - from};
            from = i + 1;
        }
    return count;
}

str room_quoted(str s) {
    buf b = buf_scratch(s.n + 8);
    json_quote(&b, s);
    return buf_view(&b);
}
/* The cast drops any fraction, so 2.7 is written as 2. */
str room_number(double v) {
    buf b = buf_scratch(24);
    buf_int(&b, (i64)v);
    return buf_view(&b);
}
/* Answers 0 both for a missing key and for a value that doesn't parse; callers can't tell the two
   apart. */
int room_get_flat(str key, flat *out) {
    buf v = buf_scratch(512);
    return room_get(key, &v) && flat_parse(buf_view(&v), out);
}

static void publish(str message) { host_realtime_publish(TOPIC.p, (i32)TOPIC.n, message.p, (i32)message.n); }

/* A change that didn't take: nothing changed (the room takes no changes from
 * this viewer), or what is there now is neither the old nor the new value. */
static int written_as(str key, str value, int had, str before) {
    buf back = buf_scratch(value.n + 8);
    const int has = room_get(key, &back);
    if (has && str_eq(buf_view(&back), value)) return 1;
    /* With "A" stored before and "B" written, reading back "A" means read-only, while reading back
       "C" or nothing means not saved. */
    const int untouched = had ? has && str_eq(buf_view(&back), before) : !has;
    toast(untouched ? TEXT_READ_ONLY : TEXT_NOT_SAVED);
    return 0;
}

/* Builds the whole entry anew from `old` and `fields`, stores it, and announces it once it reads
   back the same. With `old` null, whatever the key held before is replaced entirely. A
   `most_with_prefix` of 0 means no limit. */
int room_put(str key, const flat *old, const room_field *fields, int count, int by_person, str prefix,
             int most_with_prefix) {
    buf v = buf_scratch(512);
    buf_ch(&v, '{');
    int any = 0;
    /* What this kestrin doesn't know stays as it was. */
    for (int i = 0; old && i < old->count; ++i) {
        /* The old "u" and "o" are left out because fresh ones are added at the end; keeping them
           would put each name in the object twice. */
        int replaced = by_person && (str_eq(old->key[i], S("u")) || str_eq(old->key[i], S("o")));
        /* A field with an empty value matches here as well. Its old copy is skipped and the next
           loop writes none, which is how a field gets removed. */
        for (int f = 0; f < count && !replaced; ++f) replaced = str_eq(old->key[i], oa_str(fields[f].name));
        if (replaced) continue;
        if (any) buf_ch(&v, ',');
        buf_ch(&v, '"');
        buf_str(&v, old->key[i]);
        buf_cstr(&v, "\":");
        buf_str(&v, old->value[i]);
        any = 1;
    }
    for (int f = 0; f < count; ++f) {
        if (!fields[f].json.n) continue; /* an empty value removes the field */
        if (any) buf_ch(&v, ',');
        json_quote(&v, oa_str(fields[f].name));
        buf_ch(&v, ':');
        buf_str(&v, fields[f].json);
        any = 1;
    }
    if (by_person) {
        if (any) buf_ch(&v, ',');
        buf_cstr(&v, "\"u\":");
        buf_int(&v, (i64)host_epoch_ms());
        buf_cstr(&v, ",\"o\":\"");
        buf_cstr(&v, room_writer());
        buf_ch(&v, '"');
    }
    buf_ch(&v, '}');
    /* Checked before the store is touched, so an entry that is too long leaves the old one in
       place. */
    if (v.n > ROOM_ENTRY_MAX) {
        toast(TEXT_TOO_MUCH);
        return 0;
    }
    buf before = buf_scratch(256);
    const int had = room_get(key, &before);
    if (most_with_prefix > 0) {
        /* Just new keys are held to the limit; an existing entry can still be changed when the
           room is full. The count stops at the array's 1024, so a larger limit would have no
           effect. */
        if (!had) {
            static str keys[1024];
            if (room_keys(prefix, keys, OA_COUNT(keys)) >= most_with_prefix) {
                toast(TEXT_FULL);
                return 0;
            }
        }
    }
    /* The host's answer isn't used here; reading the key back decides whether the write took. */
    host_kv_set(key.p, (i32)key.n, v.p, (i32)v.n);
    /* Nothing is published for a refused write, so other viewers don't apply a change this room
       didn't keep. */
    if (!written_as(key, buf_view(&v), had, buf_view(&before))) return 0;
    buf m = buf_scratch(v.n + key.n + 32);
    buf_cstr(&m, "{\"op\":\"put\",\"id\":");
    json_quote(&m, key);
    buf_cstr(&m, ",\"v\":");
    buf_str(&m, buf_view(&v));
    buf_ch(&m, '}');
    publish(buf_view(&m));
    return 1;
}

/* Deleting a key that isn't there succeeds and sends no message. */
int room_del(str key) {
    buf probe = buf_scratch(64);
    if (!room_get(key, &probe)) return 1;
    host_kv_del(key.p, (i32)key.n);
    buf after = buf_scratch(16);
    if (room_get(key, &after)) {
        toast(TEXT_READ_ONLY);
        return 0;
    }
    buf m = buf_scratch(key.n + 64);
    buf_cstr(&m, "{\"op\":\"del\",\"id\":");
    json_quote(&m, key);
    buf_cstr(&m, ",\"u\":");
    /* A deletion leaves no value to carry a stamp, so the message brings its own for
       room_message() to compare. */
    buf_int(&m, (i64)host_epoch_ms());
    buf_ch(&m, '}');
    publish(buf_view(&m));
    return 1;
}

/* Weak, so an app that defines its own replaces this one and an app that doesn't still links. */
__attribute__((weak)) void app_room_changed(void) {}

static double stamp_of(str value) {
    /* A value that doesn't parse counts as stamped 0, older than one with a real time. */
    flat f;
    double u = 0;
    if (flat_parse(value, &f)) flat_num(&f, "u", &u);
    return u;
}

/* Another viewer's change: the later one wins, an equal one is taken. */
void room_message(i32 sub, str payload) {
    if (sub != subscription || subscription <= 0) return;
    json_reader r = json_open(payload);
    str k, op = {0, 0}, value = {0, 0};
    buf id = buf_scratch(64);
    double u = 0;
    if (!json_object(&r)) return;
    /* Each field is read only if its type fits. One of the wrong type is skipped and stays empty,
       so a "put" without an object in "v" ends up changing nothing. */
    while (json_key(&r, &k)) {
        if (json_key_is(k, "op") && json_peek(&r) == J_STRING) {
            buf b = buf_scratch(8);
            json_string(&r, &b);
            op = buf_view(&b);
        } else if (json_key_is(k, "id") && json_peek(&r) == J_STRING) {
            json_string(&r, &id);
        } else if (json_key_is(k, "v") && json_peek(&r) == J_OBJECT) {
            value = json_skip(&r);
        } else if (json_key_is(k, "u") && json_peek(&r) == J_NUMBER) {
            json_number(&r, &u);
        } else {
            json_skip(&r);
        }
    }
    if (r.failed || !id.n) return;
    const str key = buf_view(&id);
    buf mine = buf_scratch(256);
    const int have = room_get(key, &mine);
    if (str_eq(op, S("put")) && value.n) {
        flat check;
        if (!flat_parse(value, &check) || value.n > ROOM_ENTRY_MAX) return;
        /* An identical value returns early, sparing a write and a redraw. Otherwise stamps decide:
           200 here against 150 arriving keeps ours. */
        if (have && (str_eq(buf_view(&mine), value) || stamp_of(buf_view(&mine)) > stamp_of(value))) return;
        /* Written straight to the store, not through room_put(), which would stamp it as this
           viewer's and publish it again. */
        host_kv_set(key.p, (i32)key.n, value.p, (i32)value.n);
    } else if (str_eq(op, S("del"))) {
        /* A message without "u" counts as 0, so it can't remove an entry that carries a later
           stamp. */
        if (!have || stamp_of(buf_view(&mine)) > u) return;
        host_kv_del(key.p, (i32)key.n);
    } else {
        return;
    }
    app_room_changed();
    oa_redraw();
}
