/* devtools: five tools on pasted text. JSON laid out, squeezed and checked;
 * Base64 and URL encoding both ways; a JWT read without checking it; Unix
 * times and dates; version 4 UUIDs. Copy puts the answer on the clipboard.
 * Nothing pasted is kept. */
#include "../toolkit/oa.h"

/* The order is shared: it indexes action and names in app_frame, and Tab walks through it. TOOLS
   must stay last, as it is the count. */
enum { T_JSON, T_BASE64, T_URL, T_JWT, T_TIME, T_UUID, TOOLS };
enum { A_LAYOUT, A_SQUEEZE, A_ENCODE, A_DECODE, A_READ, A_NEW };

/* The input takes every answer the host hands over; a laid out answer can be
 * a few times longer. */
#define OUTPUT_CAP (4u * 1024u * 1024u)
/* emit calls itself for each level, so this bounds how much stack pasted text can use. */
#define MAX_DEPTH 100

static text_field input;
/* Holds the last good answer between frames; output_n is 0 when there is none. */
static char *output;
static u32 output_n;
static char problem[160];
static u32 problem_n;
/* The action chosen for each tool, in the order of the T_ names, so going back to a tool finds its
   last choice. */
static int tool, action[TOOLS] = {A_LAYOUT, A_ENCODE, A_ENCODE, A_READ, A_READ, A_NEW};
static list_state view;

void app_init(void) {
    char *input_mem = oa_keep(OA_ANSWER_MAX);
    output = oa_keep(OUTPUT_CAP);
    /* Without memory the field gets a capacity of 0; run does the same for output. */
    field_init(&input, input_mem, input_mem ? OA_ANSWER_MAX : 0, "Paste something in");
}

/* ---- JSON */
static void newline(buf *b, int depth) {
    buf_ch(b, '\n');
    for (int i = 0; i < depth; ++i) buf_cstr(b, "  ");
}
/* Writes one value while reading it, calling itself for what is inside, so no tree is built. Keys
   go back between quotes just as json_key gave them, and the other values as the text json_skip
   returns, so numbers are not converted here. */
static void emit(json_reader *r, buf *b, int pretty, int depth) {
    /* The outermost value has depth 0. Going too deep is recorded in the reader like any other
       failure, with the place, so json_tool reports both kinds alike. */
    if (depth > MAX_DEPTH) {
        r->failed = 1, r->fail_at = (u32)(r->p - r->start), r->why = "nested too deeply";
        return;
    }
    const enum json_kind k = json_peek(r);
    if (k == J_OBJECT || k == J_ARRAY) {
        const int object = k == J_OBJECT;
        object ? json_object(r) : json_array(r);
        buf_ch(b, object ? '{' : '[');
        int any = 0;
        str key;
        /* A failure deeper down is seen here and ends the loops of the outer levels too. */
        while (!r->failed && (object ? json_key(r, &key) : json_next(r))) {
            /* any puts a comma ahead of each item but the first, and keeps an empty object or
               array on one line: {"a":[]} is laid out with "a": [] on its own line. */
            if (any) buf_ch(b, ',');
            if (pretty) newline(b, depth + 1);
            if (object) {
                buf_ch(b, '"');
                buf_str(b, key);
                buf_cstr(b, pretty ? "\": " : "\":");
            }
            emit(r, b, pretty, depth + 1);
            any = 1;
        }
        if (any && pretty) newline(b, depth);
        buf_ch(b, object ? '}' : ']');
        return;
    }
    buf_str(b, json_skip(r));
}
/* Line and column (in characters) of a byte offset, both from 1. */
static void position(str text, u32 at, i64 *line, i64 *column) {
    *line = 1, *column = 1;
    for (u32 i = 0; i < at && i < text.n; ++i) {
        if (text.p[i] == '\n') ++*line, *column = 1;
        else if (((u8)text.p[i] & 0xc0) != 0x80) ++*column;
    }
}
/* Returns 1 when the whole text read. On failure, why gets the place and reason, and out may
   already hold part of the answer, which run throws away. */
static int json_tool(str in, buf *out, buf *why, int pretty) {
    json_reader r = json_open(in);
    /* A text with no value to start on may not have failed the reader yet, so the failure is
       filled in here and takes the same way out as the rest. */
    if (json_peek(&r) == J_NONE && !r.failed) {
        r.failed = 1, r.fail_at = (u32)(r.p - r.start);
        r.why = r.p >= r.end ? "there is nothing to read" : "expected a value";
    }
    if (!r.failed) emit(&r, out, pretty, 0);
    /* Comes after the value has been read and can fail the reader too, so failed is tested once
       more below. */
    if (!r.failed) json_done(&r);
    if (!r.failed) return 1;
    i64 line, column;
    position(in, r.fail_at, &line, &column);
    buf_cstr(why, "Line ");
    buf_int(why, line);
    buf_cstr(why, ", column ");
    buf_int(why, column);
    buf_cstr(why, ": ");
    buf_cstr(why, r.why ? r.why : "this isn't JSON");
    return 0;
}

/* ---- URLs: every byte but the unreserved ones as %XX */
static void url_encode(buf *b, str s) {
    static const char hex[] = "0123456789ABCDEF";
    for (u32 i = 0; i < s.n; ++i) {
        /* Unsigned, so bytes from 128 up give a valid index into hex. A space becomes %20, and é,
           the bytes C3 A9, becomes %C3%A9. */
        const u8 c = (u8)s.p[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~') {
            buf_ch(b, (char)c);
        } else {
            buf_ch(b, '%');
            buf_ch(b, hex[c >> 4]);
            buf_ch(b, hex[c & 15]);
        }
    }
}
static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    /* Setting bit 0x20 turns capitals into small letters: 'F' (0x46) becomes 'f' (0x66), which
       gives 15. */
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}
/* Returns 0 at the first bad escape, with the bytes before it already in b. A plus sign is passed
   through as it is, not turned into a space. */
static int url_decode(buf *b, str s) {
    for (u32 i = 0; i < s.n; ++i) {
        if (s.p[i] != '%') {
            buf_ch(b, s.p[i]);
            continue;
        }
        /* Both digits must lie inside the text: "%4" has i + 2 equal to its length of 2 and fails,
           while "%41" passes and gives 'A'. */
        if (i + 2 >= s.n) return 0;
        const int hi = hex_value(s.p[i + 1]), lo = hex_value(s.p[i + 2]);
        if (hi < 0 || lo < 0) return 0;
        buf_ch(b, (char)(hi * 16 + lo));
        /* Steps over the two digits; the loop itself steps over the sign. */
        i += 2;
    }
    return 1;
}

/* ---- JWT: header and payload, laid out; the signature is never checked */
static int jwt_tool(str in, buf *out, buf *why) {
    in = str_trim(in);
    u32 dots[2], n = 0;
    for (u32 i = 0; i < in.n; ++i)
        if (in.p[i] == '.') {
            if (n == 2) n = 3;
            else dots[n++] = i;
        }
    if (n != 2) {
        buf_cstr(why, "A JWT is three parts joined by dots.");
        return 0;
    }
    static const char *const names[] = {"Header", "Payload"};
    for (int part = 0; part < 2; ++part) {
        /* The dots themselves are left out. In "aa.bbb.c" they stand at 2 and 6, so the header is
           bytes 0 to 1 and the payload 3 to 5. */
        const u32 from = part ? dots[0] + 1 : 0, to = part ? dots[1] : dots[0];
        buf raw = buf_scratch(to - from + 4);
        if (!b64_decode(&raw, (str){in.p + from, to - from})) {
            buf_cstr(why, part ? "The payload isn't Base64." : "The header isn't Base64.");
            return 0;
        }
        buf_cstr(out, names[part]);
        buf_cstr(out, "\n");
        /* Keeps json_tool's reason apart so the name of the part can go in front. Its line and
           column count within the decoded part, not within the pasted token. */
        buf sub = buf_scratch(64);
        if (!json_tool(buf_view(&raw), out, &sub, 1)) {
            buf_cstr(why, part ? "The payload isn't JSON: " : "The header isn't JSON: ");
            buf_str(why, buf_view(&sub));
            return 0;
        }
        buf_cstr(out, "\n\n");
    }
    buf_cstr(out, "Signature not checked.");
    return 1;
}

/* ---- times: Unix seconds (or milliseconds) to a date, a date to seconds */
/* The same moment on the person's own clock, when the tile said where they are. */
static void local_line(buf *out, double ms) {
    if (!oa_tz_known) return;
    const civil c = civil_from_ms(local_ms(ms));
    buf_cstr(out, "\nYour time: ");
    buf_day(out, c);
    buf_ch(out, ' ');
    buf_hour_minute(out, c.hour, c.minute);
    /* The sign is written separately, so the division works on a positive number: -330 gives 5 and
       30 after "UTC-", where dividing it directly would give -5 and -30. */
    const i32 m = oa_tz_minutes < 0 ? -oa_tz_minutes : oa_tz_minutes;
    buf_cstr(out, oa_tz_minutes < 0 ? " (UTC-" : " (UTC+");
    buf_hour_minute(out, m / 60, m % 60);
    buf_ch(out, ')');
}
static int time_tool(str in, buf *out, buf *why) {
    in = str_trim(in);
    /* With nothing pasted the answer is the present moment, as a date and in seconds. */
    if (!in.n) {
        const double now = host_epoch_ms();
        buf_cstr(out, "Now\n");
        buf_rfc3339(out, now);
        buf_cstr(out, "\n");
        buf_int(out, (i64)(now / 1000));
        return 1;
    }
    i64 number;
    /* Tried ahead of the date, so a plain whole number is read as a Unix time. */
    if (oa_parse_int(in, &number)) {
        /* Past the year 5138 in seconds, it is milliseconds. */
        const int millis = number > 99999999999LL || number < -99999999999LL;
        /* From here on all is in milliseconds: 99999999999 is still seconds and gets multiplied,
           100000000000 is taken as it stands. */
        const double ms = millis ? (double)number : (double)number * 1000.0;
        /* The first second of year 1 and the last of year 9999. Checked before writing, since an
           RFC 3339 date has four digits for the year. */
        if (ms < -62135596800000.0 || ms > 253402300799000.0) {
            buf_cstr(why, "That time is outside the years 1 to 9999.");
            return 0;
        }
        buf_rfc3339(out, ms);
        buf_cstr(out, millis ? "\n(read as milliseconds)" : "\n(read as seconds)");
        local_line(out, ms);
        return 1;
    }
    double ms;
    if (parse_rfc3339(in, &ms)) {
        /* Rounds down, not towards zero, so half a second before 1970 gives -1 and not 0. */
        buf_int(out, (i64)oa_floor(ms / 1000));
        return 1;
    }
    buf_cstr(why, "Give a Unix time in seconds, or a date like 1970-01-01T00:00:00Z.");
    return 0;
}

/* ---- UUIDs: version 4 from the host's random numbers */
static void uuid(buf *out) {
    static const char hex[] = "0123456789abcdef";
    u8 bytes[16];
    for (int i = 0; i < 16; ++i) {
        i32 v = (i32)(host_random() * 256.0);
        /* Holds the value within a byte: a random number of exactly 1.0 would give 256, which the
           cast would turn into 0. */
        bytes[i] = (u8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
    /* The upper half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
       the variant. A byte of 0xff turns into 0x4f and 0xbf; the remaining bits stay random. */
    bytes[6] = (u8)((bytes[6] & 0x0f) | 0x40);
    bytes[8] = (u8)((bytes[8] & 0x3f) | 0x80);
    for (int i = 0; i < 16; ++i) {
        /* Dashes after 4, 6, 8 and 10 bytes give the groups of 8, 4, 4, 4 and 12 digits. */
        if (i == 4 || i == 6 || i == 8 || i == 10) buf_ch(out, '-');
        buf_ch(out, hex[bytes[i] >> 4]);
        buf_ch(out, hex[bytes[i] & 15]);
    }
}

/* Works out the answer again from the input, the tool and its action. Whatever changes one of
   these calls it, so output and problem fit what is on screen. */
static void run(void) {
    /* Both write straight into memory that outlasts the call; just the lengths are stored at the
       end. */
    buf out = buf_over(output, output ? OUTPUT_CAP : 0), why = buf_over(problem, sizeof problem);
    const str in = field_str(&input);
    int ok = 1;
    switch (tool) {
    case T_JSON: ok = json_tool(in, &out, &why, action[T_JSON] == A_LAYOUT); break;
    case T_BASE64:
        if (action[T_BASE64] == A_ENCODE) b64_encode(&out, in, 0);
        else if (!(ok = b64_decode(&out, in))) buf_cstr(&why, "That isn't Base64.");
        break;
    case T_URL:
        if (action[T_URL] == A_ENCODE) url_encode(&out, in);
        else if (!(ok = url_decode(&out, in))) buf_cstr(&why, "A % there isn't followed by two hexadecimal digits.");
        break;
    case T_JWT: ok = in.n ? jwt_tool(in, &out, &why) : (buf_cstr(&why, "Paste a JWT."), 0); break;
    case T_TIME: ok = time_tool(in, &out, &why); break;
    default: uuid(&out); break;
    }
    /* An answer that didn't fit is turned into a problem, so a cut one is neither shown nor
       copied. */
    if (ok && out.cut) {
        ok = 0;
        buf_cstr(&why, "The answer would be longer than 4 MiB, the most shown here.");
    }
    /* The tools write as they read, so after a failure out can hold a partial answer. */
    if (!ok) out.n = 0;
    if (ok) why.n = 0;
    if (tool == T_JSON && ok && !in.n) why.n = 0;
    output_n = out.n;
    problem_n = why.n;
    /* A new answer starts at its top; the old scroll belonged to other text. */
    view.scroll = 0;
}

static void copy(void) {
    if (!output_n) return;
    buf b = buf_scratch(output_n + 32);
    buf_cstr(&b, "{\"text\":");
    /* The answer can hold quotes and line breaks, so it has to be quoted to stay one JSON string. */
    json_quote(&b, (str){output, output_n});
    buf_ch(&b, '}');
    oa_call(S("tallowin:clipboard.write"), buf_view(&b), CALL_COPY, 0);
}

void app_key(int code) {
    if (code == KEY_TAB) {
        /* After the last tool it wraps round to JSON. */
        tool = (tool + 1) % TOOLS;
        run();
    }
    if (code == KEY_ENTER) field_ask(&input);
}

/* The lines of the answer, for the scrolled view. */
static int lines_of(str s, str *lines, int most) {
    /* The lines are views into s, good until output is written again. The loop goes one past the
       end to close a last line with no break: "a", a break and "b" give two lines. Empty text
       would give one empty line, so it is turned into 0 at the end. */
    int n = 0;
    u32 from = 0;
    for (u32 i = 0; i <= s.n && n < most; ++i)
        if (i == s.n || s.p[i] == '\n') {
            lines[n++] = (str){s.p + from, i - from};
            from = i + 1;
        }
    return s.n ? n : 0;
}

void app_frame(double now) {
    (void)now;
    text(S("Dev tools"), 20, 34, 20, C_TEXT, 0);
    static const str names[] = {{"JSON", 4}, {"Base64", 6}, {"URL", 3}, {"JWT", 3}, {"Time", 4}, {"UUID", 4}};
    /* Beside the title, or under it on a canvas too narrow for both. */
    const int under = 130 + tabs_width(names, TOOLS) > oa_width - 20;
    const double top = under ? 92 : 54;
    const int pressed = tabs(under ? 20 : 130, under ? 50 : 14, names, TOOLS, tool);
    /* A negative result means no tab was pressed. A press on the open tab does nothing, so it
       doesn't make a new UUID. */
    if (pressed >= 0 && pressed != tool) {
        tool = pressed;
        run();
    }
    /* A UUID needs no input, so its field is left out and the buttons move up into its place. */
    if (tool != T_UUID) field(&input, 20, top, oa_width - 40, 34, S("Paste something here"));
    if (input.changed) {
        input.changed = 0;
        run();
    }
    double bx = 20;
    const double by = tool == T_UUID ? top : top + 42;
    struct {
        int tool, action;
        const char *label;
    } const buttons[] = {{T_JSON, A_LAYOUT, "Lay out"},  {T_JSON, A_SQUEEZE, "Squeeze"}, {T_BASE64, A_ENCODE, "Encode"},
                         {T_BASE64, A_DECODE, "Decode"}, {T_URL, A_ENCODE, "Encode"},    {T_URL, A_DECODE, "Decode"},
                         {T_UUID, A_NEW, "New UUID"}};
    for (int i = 0; i < OA_COUNT(buttons); ++i) {
        if (buttons[i].tool != tool) continue;
        const str label = oa_str(buttons[i].label);
        const double w = text_width(label, 14) + 28;
        /* A press runs the tool even when its action was already chosen, which is how "New UUID"
           gives another one each time. */
        if (button(bx, by, w, 30, label, action[tool] == buttons[i].action)) {
            action[tool] = buttons[i].action;
            run();
        }
        /* Moves on for buttons that were drawn, so the hints below start after them, or at 20 for
           JWT and Time, which have none. */
        bx += w + 8;
    }
    if (tool == T_JWT) text(S("Read only: the signature is never checked."), bx, by + 20, 13, C_MUTED, oa_width - bx - 20);
    if (tool == T_TIME)
        text(S("Seconds since 1970, or a date like 2024-01-02T03:04:05Z"), bx, by + 20, 13, C_MUTED, oa_width - bx - 20);

    const double oy = by + 42, oh = oa_height - oy - 56;
    round_rect(20, oy, oa_width - 40, oh, 8, C_PANEL);
    /* run leaves either an answer or a problem, so one of them at most has something to show. */
    if (problem_n) {
        text((str){problem, problem_n}, 34, oy + 26, 14, C_RED, oa_width - 68);
    } else {
        /* Static because so many views would weigh on the stack. Lines past this number are not
           drawn, while copy takes the answer from output in full. */
        static str lines[4096];
        const int n = lines_of((str){output, output_n}, lines, OA_COUNT(lines));
        int shown;
        const int first = list_begin(&view, 20, oy + 6, oa_width - 40, oh - 12, 20, n, &shown);
        for (int i = first; i < first + shown; ++i)
            text(lines[i], 34, oy + 6 + (i - first) * 20 + 15, 13, C_TEXT, oa_width - 72);
        if (!n) text(S("The answer shows here."), 34, oy + 26, 14, C_MUTED, 0);
    }
    /* Comes after the calls to run above, so it copies the answer as it stands in this frame. */
    if (output_n && button(oa_width - 110, oa_height - 46, 90, 32, S("Copy"), 1)) copy();
    text(S("Nothing you paste is kept."), 20, oa_height - 24, 12, C_MUTED, 0);
}
