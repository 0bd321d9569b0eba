/* A JSON reader that walks one text in place, a writer for quoted texts, and
 * the flat objects every room entry is. */
#include "oa.h"

/* Nothing is copied. Keys and raw values handed out later point into this text, so it must outlive
   them. */
json_reader json_open(str text) { return (json_reader){text.p, text.p + text.n, text.p, 0, 0, 0}; }

/* The first failure is the one kept, with its byte offset; later ones, which often just follow
   from it, don't overwrite it. */
static void fail(json_reader *r, const char *why) {
    if (r->failed) return;
    r->failed = 1;
    r->fail_at = (u32)(r->p - r->start);
    r->why = why;
}
static void space(json_reader *r) {
    while (r->p < r->end && (*r->p == ' ' || *r->p == '\t' || *r->p == '\n' || *r->p == '\r')) ++r->p;
}
/* Judges by the first character alone and doesn't step past it, so "tax" also peeks as J_TRUE and
   is refused later by word. J_NONE stands for a failed reader, the end of the text or an unknown
   character. */
enum json_kind json_peek(json_reader *r) {
    if (r->failed) return J_NONE;
    space(r);
    if (r->p >= r->end) return J_NONE;
    switch (*r->p) {
    case '{': return J_OBJECT;
    case '[': return J_ARRAY;
    case '"': return J_STRING;
    case 't': return J_TRUE;
    case 'f': return J_FALSE;
    case 'n': return J_NULL;
    default: return (*r->p == '-' || (*r->p >= '0' && *r->p <= '9')) ? J_NUMBER : J_NONE;
    }
}
static int expect(json_reader *r, char c, const char *why) {
    space(r);
    if (r->p < r->end && *r->p == c) {
        ++r->p;
        return 1;
    }
    fail(r, why);
    return 0;
}

/* Collection state is the byte after the opening bracket: a first element
 * needs no comma. */
static int first_pending;
/* The flag set here is shared by all readers and depths. An inner collection has to be read to its
   closing bracket before the outer one goes on. */
int json_object(json_reader *r) {
    if (json_peek(r) != J_OBJECT) {
        fail(r, "expected an object");
        return 0;
    }
    ++r->p;
    first_pending = 1;
    return 1;
}
int json_array(json_reader *r) {
    if (json_peek(r) != J_ARRAY) {
        fail(r, "expected a list");
        return 0;
    }
    ++r->p;
    first_pending = 1;
    return 1;
}
/* Returns 1 when another element follows, and 0 both at the closing bracket and on failure. For
   [1,2] the first call uses up the flag, the second takes the comma, and the third steps over the
   bracket. */
static int more(json_reader *r, char close) {
    if (r->failed) return 0;
    space(r);
    if (r->p < r->end && *r->p == close) {
        ++r->p;
        /* An empty collection never used its flag. Left set, it would let the outer one go on
           without a comma, as in [[] 1]. */
        first_pending = 0;
        return 0;
    }
    if (first_pending) {
        first_pending = 0;
        if (r->p >= r->end) fail(r, "the text ends too soon");
        return !r->failed;
    }
    if (r->p < r->end && *r->p == ',') {
        ++r->p;
        space(r);
        /* Refuses [1,], which would otherwise look like one more element. */
        if (r->p < r->end && *r->p == close) {
            fail(r, "a comma before a closing bracket");
            return 0;
        }
        return 1;
    }
    fail(r, r->p >= r->end ? "the text ends too soon" : "expected a comma or a closing bracket");
    return 0;
}
/* Gives the bytes between the quotes with their escapes still in place. They are checked here so
   that unescape can rely on them. */
static int raw_string(json_reader *r, str *raw) {
    space(r);
    if (r->p >= r->end || *r->p != '"') {
        fail(r, "expected a text in double quotes");
        return 0;
    }
    const char *s = ++r->p;
    while (r->p < r->end && *r->p != '"') {
        /* The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative and be
           taken for control characters. */
        if ((u8)*r->p < 0x20) {
            fail(r, "a control character inside a text");
            return 0;
        }
        /* Steps onto the escaped character, so the quote in \" doesn't end the text. */
        if (*r->p == '\\') {
            ++r->p;
            if (r->p >= r->end) break;
            const char e = *r->p;
            if (e == 'u') {
                for (int i = 1; i <= 4; ++i) {
                    /* Past the end this reads as 0, which fails the digit test below instead of
                       reading beyond the text. */
                    const char h = r->p + i < r->end ? r->p[i] : 0;
                    if (!((h >= '0' && h <= '9') || (h >= 'a' && h <= 'f') || (h >= 'A' && h <= 'F'))) {
                        r->p += i;
                        fail(r, "a bad \\u escape");
                        return 0;
                    }
                }
                r->p += 4;
            } else if (!(e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' ||
                         e == 't')) {
                fail(r, "a bad escape");
                return 0;
            }
        }
        ++r->p;
    }
    if (r->p >= r->end) {
        fail(r, "a text without its closing quote");
        return 0;
    }
    *raw = (str){s, (u32)(r->p - s)};
    ++r->p;
    return 1;
}
/* A 0 means the end of the object or a failure; r->failed or json_done tells which. */
int json_key(json_reader *r, str *raw_key) {
    if (!more(r, '}')) return 0;
    if (!raw_string(r, raw_key)) return 0;
    return expect(r, ':', "expected a colon after the key");
}
int json_next(json_reader *r) { return more(r, ']'); }

static u32 hex4(const char *p) {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        /* Setting bit 0x20 turns A to F into lower case, so both cases count from 'a'. The digits
           must already have been checked. */
        v = v * 16 + (u32)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return v;
}
/* Code point 0xe9 becomes the two bytes c3 a9. Surrogates are not refused here; unescape replaces
   them first. */
static void put_utf8(buf *b, u32 c) {
    char o[4];
    if (c < 0x80) {
        buf_ch(b, (char)c);
    } else if (c < 0x800) {
        o[0] = (char)(0xc0 | (c >> 6)), o[1] = (char)(0x80 | (c & 63));
        buf_put(b, o, 2);
    } else if (c < 0x10000) {
        o[0] = (char)(0xe0 | (c >> 12)), o[1] = (char)(0x80 | ((c >> 6) & 63)), o[2] = (char)(0x80 | (c & 63));
        buf_put(b, o, 3);
    } else {
        o[0] = (char)(0xf0 | (c >> 18)), o[1] = (char)(0x80 | ((c >> 12) & 63));
        o[2] = (char)(0x80 | ((c >> 6) & 63)), o[3] = (char)(0x80 | (c & 63));
        buf_put(b, o, 4);
    }
}
static void unescape(str raw, buf *b) {
    for (u32 i = 0; i < raw.n; ++i) {
        const char c = raw.p[i];
        if (c != '\\' || i + 1 >= raw.n) {
            buf_ch(b, c);
            continue;
        }
        const char e = raw.p[++i];
        switch (e) {
        case 'n': buf_ch(b, '\n'); break;
        case 't': buf_ch(b, '\t'); break;
        case 'r': buf_ch(b, '\r'); break;
        case 'b': buf_ch(b, '\b'); break;
        case 'f': buf_ch(b, '\f'); break;
        case 'u': {
            /* The reader checked the four digits. */
            if (i + 4 >= raw.n) break;
            u32 cp = hex4(raw.p + i + 1);
            i += 4;
            if (cp >= 0xd800 && cp < 0xdc00 && i + 6 < raw.n && raw.p[i + 1] == '\\' && raw.p[i + 2] == 'u') {
                const u32 lo = hex4(raw.p + i + 3);
                if (lo >= 0xdc00 && lo < 0xe000) {
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (lo - 0xdc00);
                    i += 6;
                }
            }
            /* Half a pair on its own has no valid UTF-8 form, so the replacement character takes
               its place. */
            if (cp >= 0xd800 && cp < 0xe000) cp = 0xfffd;
            put_utf8(b, cp);
            break;
        }
        /* Covers the quote, the backslash and the slash, which stand for themselves. */
        default: buf_ch(b, e); break;
        }
    }
}
int json_string(json_reader *r, buf *b) {
    str raw;
    if (!raw_string(r, &raw)) return 0;
    unescape(raw, b);
    return 1;
}
/* Checks the JSON form and returns the digits as they stand, or an empty view after a failure. 0
   and 0.5 pass, while 01, .5 and 1. do not. */
static str raw_number(json_reader *r) {
    space(r);
    const char *s = r->p;
    if (r->p < r->end && *r->p == '-') ++r->p;
    if (r->p >= r->end || *r->p < '0' || *r->p > '9') {
        fail(r, "a number without digits");
        return (str){s, 0};
    }
    if (*r->p == '0' && r->p + 1 < r->end && r->p[1] >= '0' && r->p[1] <= '9') {
        ++r->p;
        fail(r, "a number with a leading zero");
        return (str){s, 0};
    }
    while (r->p < r->end && *r->p >= '0' && *r->p <= '9') ++r->p;
    if (r->p < r->end && *r->p == '.') {
        ++r->p;
        if (r->p >= r->end || *r->p < '0' || *r->p > '9') {
            fail(r, "a number without digits after its point");
            return (str){s, 0};
        }
        while (r->p < r->end && *r->p >= '0' && *r->p <= '9') ++r->p;
    }
    if (r->p < r->end && (*r->p == 'e' || *r->p == 'E')) {
        ++r->p;
        if (r->p < r->end && (*r->p == '+' || *r->p == '-')) ++r->p;
        if (r->p >= r->end || *r->p < '0' || *r->p > '9') {
            fail(r, "a number without digits in its exponent");
            return (str){s, 0};
        }
        while (r->p < r->end && *r->p >= '0' && *r->p <= '9') ++r->p;
    }
    return (str){s, (u32)(r->p - s)};
}
/* Expects text that raw_number let through. For -12.5e2 it builds 12, adds 5 * 0.1, multiplies by
   ten twice and negates, giving -1250. */
static double number_of(str s) {
    double v = 0, scale = 1;
    int neg = 0, exp = 0, exp_neg = 0;
    u32 i = 0;
    if (i < s.n && s.p[i] == '-') neg = 1, ++i;
    for (; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; ++i) v = v * 10 + (s.p[i] - '0');
    if (i < s.n && s.p[i] == '.')
        for (++i; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; ++i) v += (s.p[i] - '0') * (scale /= 10);
    if (i < s.n && (s.p[i] == 'e' || s.p[i] == 'E')) {
        ++i;
        if (i < s.n && (s.p[i] == '+' || s.p[i] == '-')) exp_neg = s.p[i++] == '-';
        /* The exponent stops growing once it reaches 400, so a long one can neither overflow the
           int nor keep the loop below busy. 1e999 comes out as infinity. */
        for (; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; ++i)
            if (exp < 400) exp = exp * 10 + (s.p[i] - '0');
        while (exp-- > 0) v = exp_neg ? v / 10 : v * 10;
    }
    return neg ? -v : v;
}
int json_number(json_reader *r, double *out) {
    str s = raw_number(r);
    if (r->failed) return 0;
    *out = number_of(s);
    return 1;
}
/* Compares just the length of w, so "trueish" passes here; the letters left over fail at the next
   comma, bracket or end check. */
static int word(json_reader *r, const char *w) {
    space(r);
    const u32 n = oa_strlen(w);
    if ((u32)(r->end - r->p) >= n && oa_same(r->p, w, n)) {
        r->p += n;
        return 1;
    }
    fail(r, "an unknown word");
    return 0;
}
int json_bool(json_reader *r, int *out) {
    const enum json_kind k = json_peek(r);
    if (k == J_TRUE || k == J_FALSE) {
        *out = k == J_TRUE;
        return word(r, k == J_TRUE ? "true" : "false");
    }
    fail(r, "expected true or false");
    return 0;
}
/* Returns the value as written, quotes and brackets included, which is how the flat getters tell a
   text from a number. Nested collections recurse, one call deeper for each level. */
str json_skip(json_reader *r) {
    space(r);
    const char *s = r->p;
    int saved = first_pending;
    switch (json_peek(r)) {
    case J_OBJECT: {
        str k;
        json_object(r);
        while (!r->failed && json_key(r, &k)) json_skip(r);
        break;
    }
    case J_ARRAY:
        json_array(r);
        while (!r->failed && json_next(r)) json_skip(r);
        break;
    case J_STRING: raw_string(r, &(str){0, 0}); break;
    case J_NUMBER: raw_number(r); break;
    case J_TRUE: word(r, "true"); break;
    case J_FALSE: word(r, "false"); break;
    case J_NULL: word(r, "null"); break;
    default: fail(r, r->p >= r->end ? "the text ends too soon" : "expected a value"); break;
    }
    /* Inner collections change the shared flag, so the outer one gets back the value it had. */
    first_pending = saved;
    return (str){s, (u32)(r->p - s)};
}
int json_done(json_reader *r) {
    space(r);
    if (r->p < r->end) fail(r, "more after the end of the value");
    return !r->failed;
}
int json_key_is(str raw_key, const char *name) { return str_eq(raw_key, oa_str(name)); }

/* Looks at lists under key in the outermost object and skips whatever else is there. The callback
   must read its object up to the closing brace, or the next json_next fails. A 0 can come after
   some callbacks have already run. */
int json_objects_in(str text, const char *key, void (*each)(json_reader *r, void *ctx), void *ctx) {
    json_reader r = json_open(text);
    str k;
    if (!json_object(&r)) return 0;
    while (json_key(&r, &k)) {
        if (!json_key_is(k, key) || json_peek(&r) != J_ARRAY) {
            json_skip(&r);
            continue;
        }
        json_array(&r);
        while (json_next(&r)) {
            if (json_peek(&r) == J_OBJECT) each(&r, ctx);
            else json_skip(&r);
        }
    }
    return !r.failed;
}

void json_quote(buf *b, str s) {
    static const char hex[] = "0123456789abcdef";
    buf_ch(b, '"');
    for (u32 i = 0; i < s.n; ++i) {
        const u8 c = (u8)s.p[i];
        if (c == '"' || c == '\\') {
            buf_ch(b, '\\');
            buf_ch(b, (char)c);
        } else if (c == '\n') {
            buf_cstr(b, "\\n");
        } else if (c == '\t') {
            buf_cstr(b, "\\t");
        } else if (c == '\r') {
            buf_cstr(b, "\\r");
        } else if (c < 0x20) {
            buf_cstr(b, "\\u00");
            buf_ch(b, hex[c >> 4]);
            buf_ch(b, hex[c & 15]);
        } else {
            buf_ch(b, (char)c);
        }
    }
    buf_ch(b, '"');
}

/* Takes one object of texts, numbers and booleans; a nested value or null refuses the whole text.
   Keys and values are views into text, so out is usable for as long as text is. After a 0, out may
   hold the fields read so far. */
int flat_parse(str text, flat *out) {
    out->count = 0;
    json_reader r = json_open(text);
    if (!json_object(&r)) return 0;
    str key;
    while (json_key(&r, &key)) {
        const enum json_kind k = json_peek(&r);
        if (k == J_OBJECT || k == J_ARRAY || k == J_NULL || k == J_NONE) return 0;
        str value = json_skip(&r);
        if (r.failed) return 0;
        /* A repeated key takes over its earlier slot, so {"a":1,"a":2} leaves one field with 2 and
           repeats don't count towards FLAT_MAX. */
        int slot = out->count;
        for (int i = 0; i < out->count; ++i)
            if (str_eq(out->key[i], key)) slot = i; /* the last one counts */
        if (slot == out->count) {
            if (out->count == FLAT_MAX) return 0;
            ++out->count;
        }
        out->key[slot] = key;
        out->value[slot] = value;
    }
    return json_done(&r);
}
str flat_raw(const flat *f, const char *key) {
    const str k = oa_str(key);
    for (int i = 0; i < f->count; ++i)
        if (str_eq(f->key[i], k)) return f->value[i];
    return (str){0, 0};
}
/* Any stored value has at least one byte, an empty text being its two quotes, so length 0 means
   the key is missing. */
int flat_has(const flat *f, const char *key) { return flat_raw(f, key).n > 0; }
int flat_text(const flat *f, const char *key, buf *b) {
    str raw = flat_raw(f, key);
    /* A missing key or a value that is not a text returns 0 and leaves b untouched. */
    if (raw.n < 2 || raw.p[0] != '"') return 0;
    unescape((str){raw.p + 1, raw.n - 2}, b);
    return 1;
}
int flat_num(const flat *f, const char *key, double *out) {
    str raw = flat_raw(f, key);
    /* A quoted "12" is not a number here. On 0, out keeps what the caller put there, so a default
       can be set before the call. */
    if (!raw.n || !(raw.p[0] == '-' || (raw.p[0] >= '0' && raw.p[0] <= '9'))) return 0;
    *out = number_of(raw);
    return 1;
}
/* Numbers don't count: 1 is neither true nor false here, and out stays as it was. */
int flat_bool(const flat *f, const char *key, int *out) {
    str raw = flat_raw(f, key);
    if (str_eq(raw, S("true"))) return *out = 1, 1;
    if (str_eq(raw, S("false"))) return *out = 0, 1;
    return 0;
}
