/* The console shell: the line editor, its history on the disk, the shell's
 * own commands and the programs it runs from the disk. */
#include "machine.h"

/* The longest line the shell takes is one byte less; a longer one is refused whole. */
#define LINE_MAX 4096u
/* When the list is full, the oldest line goes to make room for a new one. */
#define HISTORY_MAX 100u
/* The host keeps a value of at most this many bytes: the history saved is
 * the newest lines that fit in it. */
#define HISTORY_BYTES 262144u
/* Bytes of input that can wait unread; keep_pending drops and reports what goes over. */
#define PENDING_MAX 65536u
/* With three runs reserved for a line, one may start while at most 5 are spent; from 6 on it waits
   for the next exchange. */
#define RUNS_PER_EXCHANGE 8u
/* A line runs at most this many: a program, its card's reading, the program it names. */
#define RUNS_PER_LINE 3u

static const str kHistoryKey = {"shell:history", 13};
static const str kNameKey = {"machine:name", 12};

/* Not NUL-terminated: all 64 bytes may be in use, and name_n alone says where the name ends. */
static char name[64];
static u32 name_n;
/* An absolute path without a trailing slash, except for the root itself; cwd_n has to match the
   text, 5 for "/home". */
static char cwd[512] = "/home";
static u32 cwd_n = 5;

static char line[LINE_MAX];
/* Both count bytes, not letters, and line_at stays within 0 to line_n. */
static u32 line_n, line_at;
/* More was typed on this line than it holds: Enter refuses it. */
static int line_over;

static char history[HISTORY_MAX][LINE_MAX];
static u32 history_len[HISTORY_MAX];
static u32 history_n;
static u32 browsing; /* history_n: the line being typed */
/* Holds the unfinished line while older ones are shown, so that stepping down past the newest
   brings it back. */
static char draft[LINE_MAX];
static u32 draft_n;

/* 0 plain, 1 after ESC, 2 inside ESC [ or ESC O */
static int escape;
/* Set when the last byte was a carriage return that Enter took. It outlives a call to feed, so a
   CR LF pair split over two inputs is still one Enter. */
static int after_cr;

/* Input that came while it could not be acted on, oldest first, starting at index 0. */
static char pending[PENDING_MAX];
static u32 pending_n;
/* Programs started since shell_new_exchange last set it to zero. */
static u32 runs;

static str cwd_str(void) { return (str){cwd, cwd_n}; }
str shell_name(void) { return (str){name, name_n}; }

/* Cuts a leading code off an error at the first colon and blank: "a: b: c" gives "b: c". Text
   without that pair comes back whole. The result points into `why`, so it lives no longer than
   that does. */
str error_sentence(str why) {
    for (u32 i = 0; i + 1 < why.n; ++i)
        if (why.p[i] == ':' && why.p[i + 1] == ' ') return (str){why.p + i + 2, why.n - i - 2};
    return why;
}

static void prompt(void) {
    buf b = buf_new(96);
    buf_add(&b, shell_name());
    buf_addc(&b, ':');
    buf_add(&b, cwd_str());
    buf_adds(&b, "$ ");
    con_write(buf_str(&b));
}

/* Counts letters by skipping UTF-8 continuation bytes, whose top bits are 10: the two bytes c3 a9
   count as one. redraw needs letters here because the cursor moves by columns, not bytes. */
static u32 chars(const char *p, u32 n) {
    u32 c = 0;
    for (u32 i = 0; i < n; ++i)
        if (((u8)p[i] & 0xc0) != 0x80) ++c;
    return c;
}

/* The prompt and the line again, the terminal's cursor where the editor's is. */
static void redraw(void) {
    con_writes("\r");
    prompt();
    con_write((str){line, line_n});
    /* Erases to the end of the row; without it a shorter line would leave the tail of the longer
       one on screen. */
    con_writes("\x1b[K");
    const u32 back = chars(line + line_at, line_n - line_at);
    /* Skipped at zero because terminals read a cursor move of 0 as a move of 1. */
    if (back) {
        buf b = buf_new(16);
        buf_adds(&b, "\x1b[");
        buf_addu(&b, back);
        buf_addc(&b, 'D');
        con_write(buf_str(&b));
    }
}

/* Replaces the whole line and puts the cursor at its end. There is no length check: n must fit in
   LINE_MAX, which holds for history entries and the draft. */
static void set_line(const char *p, u32 n) {
    rt_copy(line, p, n);
    line_n = line_at = n;
    line_over = 0;
}

static void clear_line(void) {
    line_n = line_at = 0;
    line_over = 0;
}

/* Whether the bytes are UTF-8 text: the host takes a line's words as text. */
static int utf8_whole(str s) {
    for (u32 i = 0; i < s.n;) {
        const u8 c = (u8)s.p[i];
        u32 more = 0;
        u32 least = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        /* c0 and c1 are left out since they could only start an overlong form of a plain byte. */
        if (c >= 0xc2 && c <= 0xdf) {
            more = 1;
            least = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            more = 2;
            least = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            more = 3;
            least = 0x10000;
        } else {
            return 0;
        }
        /* i + more is the index of the letter's last byte, so a letter cut off by the end of the
           text is refused before anything past it is read. */
        if (i + more >= s.n) return 0;
        /* The mask keeps the lead byte's payload: 0x1f, 0x0f or 0x07 for one, two or three bytes
           to follow. For e2 82 ac the code goes 0x2, 0x82, 0x20ac. */
        u32 code = c & (0x3f >> more);
        for (u32 k = 1; k <= more; ++k) {
            const u8 next = (u8)s.p[i + k];
            if ((next & 0xc0) != 0x80) return 0;
            code = (code << 6) | (next & 0x3f);
        }
        /* Refuses overlong forms, values past the end of Unicode and surrogates. For example, e0
           80 80 decodes to 0, which is below the 0x800 a three-byte letter must reach. */
        if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
        i += more + 1;
    }
    return 1;
}

/* ---- history, kept on the disk as lines */

static void history_load(void) {
    list_u8 v;
    int found = 0;
    str why;
    history_n = 0;
    /* A failed read is treated like a missing key: the shell starts with an empty history and says
       nothing. */
    if (kv_get(kHistoryKey, &v, &found, &why) || !found) return;
    u32 from = 0;
    /* i goes one past the last byte so that a final line without a newline is taken too. Empty
       lines, lines of LINE_MAX bytes or more, and those after the hundredth are skipped. */
    for (u32 i = 0; i <= v.n; ++i) {
        if (i < v.n && v.p[i] != '\n') continue;
        const u32 n = i - from;
        if (n && n < LINE_MAX && history_n < HISTORY_MAX) {
            rt_copy(history[history_n], v.p + from, n);
            history_len[history_n++] = n;
        }
        from = i + 1;
    }
}

static void history_save(void) {
    buf b = buf_new(4096);
    /* Walks back from the newest entry, counting one byte more for each newline, and stops at the
       first entry that would pass the limit. What is saved is then an unbroken run of the newest
       lines, written oldest first. */
    u32 first = history_n, bytes = 0;
    while (first > 0 && bytes + history_len[first - 1] + 1 <= HISTORY_BYTES) bytes += history_len[--first] + 1;
    for (u32 i = first; i < history_n; ++i) {
        buf_add(&b, (str){history[i], history_len[i]});
        buf_addc(&b, '\n');
    }
    str why;
    /* A failed save is reported but the list in memory stays, so up and down go on working. */
    if (kv_set(kHistoryKey, (list_u8){b.p, b.n}, &why)) {
        con_writes("history: not kept on the disk: ");
        con_write(why);
        con_writes("\r\n");
    }
}

static void history_add(str s) {
    if (!s.n || s.n >= LINE_MAX) return;
    /* A repeat is dropped only when it equals the newest entry; the same line further back stays
       and is added again. */
    if (history_n && str_eq((str){history[history_n - 1], history_len[history_n - 1]}, s)) return;
    if (history_n == HISTORY_MAX) {
        /* Moves entries 1 to 99 down one place, which overwrites the oldest, then frees the last
           slot. */
        for (u32 i = 1; i < HISTORY_MAX; ++i) {
            rt_copy(history[i - 1], history[i], history_len[i]);
            history_len[i - 1] = history_len[i];
        }
        --history_n;
    }
    rt_copy(history[history_n], s.p, s.n);
    history_len[history_n++] = s.n;
    /* The whole list is written again for each line added, so what was typed is on the disk before
       its command runs. */
    history_save();
}

/* browsing runs from 0, the oldest entry, to history_n, the line being typed. With 3 entries, up
   goes 3, 2, 1, 0 and then does nothing. The draft is saved only on leaving position history_n, so
   edits made to a recalled entry are lost on the next step. */
static void history_step(int up) {
    if (up) {
        if (browsing == 0) return;
        if (browsing == history_n) {
            rt_copy(draft, line, line_n);
            draft_n = line_n;
        }
        --browsing;
        set_line(history[browsing], history_len[browsing]);
    } else {
        if (browsing >= history_n) return;
        ++browsing;
        if (browsing == history_n)
            set_line(draft, draft_n);
        else
            set_line(history[browsing], history_len[browsing]);
    }
    redraw();
}

/* ---- words: blanks split them, quotes keep them together */

typedef struct {
    /* Each word has a buffer of its own, so the words outlast the line they were split from; enter
       clears the line before it runs them. */
    str *w;
    u32 n;
    int open_quote;
} words;

static words split(str s) {
    /* Words need a blank between them, so n bytes hold at most (n + 1) / 2 of them: "a b c" has 5
       bytes and 3 words, and there is room for 4. */
    words out = {rt_alloc((s.n / 2 + 2) * sizeof(str), 4), 0, 0};
    u32 i = 0;
    while (i < s.n) {
        while (i < s.n && (s.p[i] == ' ' || s.p[i] == '\t')) ++i;
        if (i >= s.n) break;
        buf b = buf_new(32);
        char quote = 0;
        /* Quotes may open and close inside a word: a"b c"d becomes the one word ab cd, and a bare
           "" becomes an empty word. Inside one kind of quote the other kind is plain text, and a
           backslash has no special meaning. */
        for (; i < s.n; ++i) {
            const char c = s.p[i];
            if (quote) {
                if (c == quote)
                    quote = 0;
                else
                    buf_addc(&b, c);
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                buf_addc(&b, c);
            }
        }
        if (quote) out.open_quote = 1;
        out.w[out.n++] = buf_str(&b);
    }
    return out;
}

/* ---- paths, for cd: made absolute and plain; the disk says if they exist */

static str absolute(str path) {
    /* Works on the text alone. From /home, "../srv//x/." is joined to "/home/../srv//x/.", the
       ".." removes "home", the empty and "." parts are skipped, and "/srv/x" comes out. */
    buf joined = buf_new(cwd_n + path.n + 2);
    if (!str_starts(path, S("/"))) {
        buf_add(&joined, cwd_str());
        buf_addc(&joined, '/');
    }
    buf_add(&joined, path);
    str *parts = rt_alloc((joined.n / 2 + 2) * sizeof(str), 4);
    u32 n = 0, from = 0;
    for (u32 i = 0; i <= joined.n; ++i) {
        if (i < joined.n && joined.p[i] != '/') continue;
        /* Parts point into `joined`, so nothing may be added to that buffer once this loop has
           begun. */
        const str part = {joined.p + from, i - from};
        from = i + 1;
        if (!part.n || str_eq(part, S("."))) continue;
        if (str_eq(part, S(".."))) {
            /* At the root there is nothing left to remove, so further ".." parts stay at the root. */
            if (n) --n;
            continue;
        }
        parts[n++] = part;
    }
    buf out = buf_new(joined.n + 1);
    for (u32 i = 0; i < n; ++i) {
        buf_addc(&out, '/');
        buf_add(&out, parts[i]);
    }
    /* No parts left means the root, which would otherwise come out as an empty string. */
    if (!out.n) buf_addc(&out, '/');
    return buf_str(&out);
}

/* ---- running programs */

static void say(const char *a, str b, const char *c) {
    con_writes(a);
    con_write(b);
    con_writes(c);
}

/* Asks for room for the costliest line before any line starts, because a line cannot be stopped
   and resumed halfway through its runs. */
static int runs_left(void) { return runs + RUNS_PER_LINE <= RUNS_PER_EXCHANGE; }

static int exec_with(str path, const str *argv, u32 argc, run_outcome *o, str *why) {
    /* Counted before the call, so a run that fails uses up its share too. */
    ++runs;
    return exec_run(path, argv, argc, cwd_str(), (list_u8){0, 0}, o, why);
}

/* Gives ls exactly two arguments. The status in `o` tells whether ls itself complained; the
   returned value tells whether it could be run. */
int run_ls(str a1, str a2, run_outcome *o, str *why) {
    const str argv[] = {S("ls"), a1, a2};
    return exec_with(S("/usr/bin/ls"), argv, 3, o, why);
}

/* ---- programs this computer serves by digest, named by their cards */

static int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* Standard base64; what does not decode ends the bytes there. */
static list_u8 from_base64(str s) {
    /* Rounds up for a last group that is not full: 7 characters decode to at most 5 bytes, and 6
       are reserved. */
    char *p = rt_alloc(s.n / 4 * 3 + 3, 1);
    u32 n = 0, bits = 0, held = 0;
    for (u32 i = 0; i < s.n; ++i) {
        const int v = base64_value(s.p[i]);
        if (v < 0) break;
        /* Bits pile up in `held` and a byte leaves whenever 8 are there; older bits shift out
           harmlessly. "TWE=" gives "M" after two characters with 4 bits over and "a" after the
           third with 2 over, which are dropped when the padding ends the loop. */
        held = (held << 6) | (u32)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            p[n++] = (char)((held >> bits) & 0xff);
        }
    }
    return (list_u8){p, n};
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }

/* ASCII case is ignored, so a digest typed in capitals still finds its card. */
static int same_digest(str a, str b) {
    if (a.n != b.n) return 0;
    for (u32 i = 0; i < a.n; ++i)
        if (lower(a.p[i]) != lower(b.p[i])) return 0;
    return 1;
}

/* The card at `path`, read through cat: 1 and what it names, or 0. */
static int read_card(str path, card_ref *c) {
    const str argv[] = {S("cat"), path};
    run_outcome o;
    str why;
    /* The status is looked at only when the run itself succeeded, since `o` need not be filled
       otherwise. */
    if (exec_with(S("/usr/bin/cat"), argv, 2, &o, &why) || o.status) return 0;
    const str card = {o.out.p, o.out.n};
    if (!str_starts(card, CARD_HEADER)) return 0;
    c->name = card_value(card, S("name"));
    c->digest = card_value(card, S("digest"));
    c->kid = card_value(card, S("kid"));
    c->signature = from_base64(card_value(card, S("signature")));
    return 1;
}

/* The next blank-separated field of `line` from *at. */
static str field(str line, u32 *at) {
    while (*at < line.n && line.p[*at] == ' ') ++*at;
    /* At the end of the line the field comes out empty rather than failing, so a short row just
       has empty fields last. */
    const u32 from = *at;
    while (*at < line.n && line.p[*at] != ' ') ++*at;
    return (str){line.p + from, *at - from};
}

/* Lists the cards with one counted run and collects, in listed order, up to `most` that name the
   digest. A failed listing answers 0, the same as no match. */
u32 cards_naming(str digest, card_ref *found, u32 most) {
    const str argv[] = {S("cards"), S("-s")};
    run_outcome o;
    str why;
    if (exec_with(S("/usr/bin/cards"), argv, 2, &o, &why) || o.status) return 0;
    const str listed = {o.out.p, o.out.n};
    u32 from = 0, n = 0;
    for (u32 i = 0; i <= listed.n && n < most; ++i) {
        if (i < listed.n && listed.p[i] != '\n') continue;
        const str line = {listed.p + from, i - from};
        from = i + 1;
        u32 at = 0;
        /* The declarations take effect left to right, each moving `at` past its own field, so
           their order here must follow the order of the columns. */
        const str name = field(line, &at), d = field(line, &at), kid = field(line, &at), sig = field(line, &at);
        if (!same_digest(d, digest)) continue;
        found[n++] = (card_ref){name, d, kid, from_base64(sig)};
    }
    return n;
}

/* Separates a card whose signature is refused from other failures; run_by_digest tries another
   card for this one alone. */
int card_not_vouching(str why) { return str_starts(why, S("exec_bad_signature:")); }

static int run_card(const card_ref *c, const str *argv, u32 argc, run_outcome *o, str *why) {
    ++runs;
    return exec_digest(c->digest, c->kid, c->signature, argv, argc, cwd_str(), (list_u8){0, 0}, o, why);
}

/* What a run printed, or why it failed, under the name it was given by. */
static void show_run(str given, int failed, const run_outcome *o, str why) {
    if (failed) {
        run_outcome printed;
        /* What the program printed before it failed is shown ahead of the error, and `o` is not
           read on this path. */
        if (exec_last_failure(&printed)) {
            con_write_lines((str){printed.out.p, printed.out.n});
            con_write_lines((str){printed.err.p, printed.err.n});
            if (con_line_open()) con_writes("\r\n");
        }
        say("", str_base(given), ": ");
        con_write_lines(error_sentence(why));
        con_writes("\r\n");
        return;
    }
    con_write_lines((str){o->out.p, o->out.n});
    con_write_lines((str){o->err.p, o->err.n});
    /* Closes a last line that the program left without a newline, so that the prompt starts on a
       row of its own. */
    if (con_line_open()) con_writes("\r\n");
    con_exit_status(o->status);
}

/* As show_run, but an app typed as a program is told how to open it. */
static void show_program(str given, int failed, const run_outcome *o, str why) {
    if (failed && str_starts(why, S("exec_unsupported_world:")) && str_contains(why, S("`vortel-app"))) {
        say("", str_base(given), ": that is an app, not a program; type open ");
        say("", given, " to run it in the console\r\n");
        return;
    }
    show_run(given, failed, o, why);
}

static void run_program(const words *w) {
    const str given = w->w[0];
    /* Anything that does not begin with /, ./ or ../ is looked up under /usr/bin, even with a
       slash inside: "a/b" becomes "/usr/bin/a/b". */
    const int by_name = !str_starts(given, S("/")) && !str_starts(given, S("./")) && !str_starts(given, S("../"));
    str path = given;
    if (by_name) {
        buf b = buf_new(given.n + 10);
        buf_adds(&b, "/usr/bin/");
        buf_add(&b, given);
        path = buf_str(&b);
    }
    run_outcome o;
    str why;
    int failed = exec_with(path, w->w, w->n, &o, &why);
    /* The file may be a card instead of a program. This is the longest way through a line: the
       first attempt, cat for the card and the program it names make three runs. If it is no card,
       `failed` and `why` still describe the first attempt and are reported below. */
    if (failed && str_starts(why, S("exec_not_an_image:"))) {
        card_ref c;
        if (read_card(path, &c)) {
            const int card_failed = run_card(&c, w->w, w->n, &o, &why);
            show_program(given, card_failed, &o, why);
            return;
        }
    }
    /* For a typed path the host's own error is shown instead, as no folder was assumed on the
       user's behalf. */
    if (failed && by_name && str_starts(why, S("exec_unknown_image:"))) {
        say("", given, ": no such program\r\n");
        return;
    }
    show_program(given, failed, &o, why);
}

/* run digest [words]: the program this computer serves under the digest,
 * vouched for by the card in /usr/bin that names it. */
static void run_by_digest(const words *w) {
    if (w->n < 2) {
        con_writes("run: give a program's digest; cards lists them\r\n");
        return;
    }
    /* A card that no longer verifies may come first in the folder; the next
     * one naming the digest is tried, within the line's runs. */
    card_ref cards[RUNS_PER_LINE - 1];
    const u32 found = cards_naming(w->w[1], cards, RUNS_PER_LINE - 1);
    /* Used as it stands when no card matches: the run is still tried, with an empty key id and
       signature, and its error is what the user sees. */
    card_ref c = {S("run"), w->w[1], S(""), {0, 0}};
    /* The digest takes no place in the program's arguments: "run D a b" has 4 words and gives 3
       arguments, the name, a and b. */
    str *argv = rt_alloc((w->n - 1) * sizeof(str), 4);
    for (u32 i = 2; i < w->n; ++i) argv[i - 1] = w->w[i];
    run_outcome o;
    str why;
    int failed;
    u32 tried = 0;
    do {
        if (tried < found) c = cards[tried];
        argv[0] = c.name;
        /* The digest as typed: the host reads it and words what is wrong with it. */
        c.digest = w->w[1];
        failed = run_card(&c, argv, w->n - 1, &o, &why);
    } while (failed && card_not_vouching(why) && ++tried < found);
    show_run(S("run"), failed, &o, why);
}

/* Every refusal returns before cwd is touched, so a failed cd leaves the shell where it was.
   Without an argument it goes to /home. */
static void change_folder(const words *w) {
    if (w->n > 2) {
        con_writes("cd: give one folder\r\n");
        return;
    }
    const str to = absolute(w->n == 2 ? w->w[1] : S("/home"));
    run_outcome o;
    str why;
    if (run_ls(S("-d"), to, &o, &why)) {
        say("cd: ", why, "\r\n");
        return;
    }
    if (o.status) {
        str e = {o.err.p, o.err.n};
        /* Takes off the program's own prefix so that the message does not read "cd: ls: ". */
        if (str_starts(e, S("ls: "))) e = (str){e.p + 4, e.n - 4};
        con_writes("cd: ");
        con_write_lines(e);
        if (con_line_open()) con_writes("\r\n");
        return;
    }
    /* Relies on ls -d ending a folder's name with a slash; any other output is taken to mean that
       the path is not a folder. */
    if (!str_ends((str){o.out.p, o.out.n}, S("/\n"))) {
        say("cd: ", to, " is not a folder\r\n");
        return;
    }
    /* Paths of up to 511 bytes are taken. The check has to come before the copy, which has no
       bound of its own. */
    if (to.n >= sizeof(cwd)) {
        con_writes("cd: that path is too long\r\n");
        return;
    }
    rt_copy(cwd, to.p, to.n);
    cwd_n = to.n;
}

/* Nothing ties this text to run_line, so a command added there has to be described here by hand. */
static void help(void) {
    con_writes("The shell's own commands: cd [folder], pwd, history, clear, help, exit.\r\n"
               "Programs run from the disk: by name from /usr/bin (ls /usr/bin lists them), or by path:\r\n"
               "  cat, cp, date, echo, env, head, ls, mkdir, mv, rm, touch and wc work on files;\r\n"
               "  par-sum <n> adds 1 to n with parallel workers.\r\n"
               "hello [name] greets; this computer serves it and the clock app by digest, and cards lists\r\n"
               "  such programs with the key that signed each.\r\n"
               "run digest [words] runs a program this computer serves by its digest.\r\n"
               "install file [name] puts a program image or card in /usr/bin.\r\n"
               "ask <question> asks this computer's model; usage, grant and sites tell what the machine may reach "
               "and has cost.\r\n"
               "topic publish <topic> <message> sends to a topic; secret get <name> reads a program's secret.\r\n"
               "echo words > file writes a file; >> adds to it.\r\n"
               "open <app> runs an app of /usr/apps (or by path or digest) in the console; Ctrl+C closes it.\r\n"
               "svc <name> starts a service of /srv, its page at /svc/<name>; svc lists those running,\r\n"
               "  svc log <name> shows what one logged.\r\n"
               "fetch https://<site>/<path> shows what one of the machine's listed sites answers.\r\n"
               "connect <site> <port> opens a TCP connection to a listed site, udp <site> <port> a UDP flow:\r\n"
               "  what you type goes to it a line at a time until Ctrl+C.\r\n"
               "sleep-until-woken <site> <port> parks the machine until that site sends something.\r\n"
               "Keys: Backspace, Ctrl+U, Ctrl+C, Ctrl+L, left and right, up and down for history.\r\n");
}

static void list_history(void) {
    for (u32 i = 0; i < history_n; ++i) {
        buf b = buf_new(history_len[i] + 16);
        buf_addu_pad(&b, i + 1, 5, ' ');
        buf_adds(&b, "  ");
        buf_add(&b, (str){history[i], history_len[i]});
        buf_adds(&b, "\r\n");
        con_write(buf_str(&b));
    }
}

/* Whether a typed line runs a program from the disk. */
static int needs_run(const words *w) {
    /* An empty line or an open quote starts nothing, so neither has to wait for runs. */
    if (!w->n || w->open_quote) return 0;
    const str c = w->w[0];
    /* Must agree with run_line. A word missing from this list merely waits when runs are short,
       but a command listed here that does start programs would get past the limit. */
    return !(str_eq(c, S("pwd")) || str_eq(c, S("help")) || str_eq(c, S("exit")) || str_eq(c, S("clear")) ||
             str_eq(c, S("history")) || str_eq(c, S("svc")) || str_eq(c, S("fetch")) ||
             str_eq(c, S("connect")) || str_eq(c, S("udp")) || str_eq(c, S("sleep-until-woken")));
}

static void run_line(const words *w) {
    if (!w->n) return;
    if (w->open_quote) {
        con_writes("a quote was left open\r\n");
        return;
    }
    /* The shell's own words are compared first, so a program on the disk with the same name can be
       reached only by its path. door_run comes next, and the disk is tried when it answers zero. */
    const str c = w->w[0];
    if (str_eq(c, S("cd"))) {
        change_folder(w);
    } else if (str_eq(c, S("pwd"))) {
        say("", cwd_str(), "\r\n");
    } else if (str_eq(c, S("help"))) {
        help();
    } else if (str_eq(c, S("exit"))) {
        con_writes("The machine stays up; close its tile to leave it.\r\n");
    } else if (str_eq(c, S("clear"))) {
        con_writes("\x1b[H\x1b[2J");
    } else if (str_eq(c, S("history"))) {
        list_history();
    } else if (str_eq(c, S("open"))) {
        app_start(w->w, w->n, cwd_str());
    } else if (str_eq(c, S("svc"))) {
        svc_start(w->w, w->n);
    } else if (str_eq(c, S("run"))) {
        run_by_digest(w);
    } else if (str_eq(c, S("fetch"))) {
        net_fetch(w->w, w->n);
    } else if (str_eq(c, S("connect")) || str_eq(c, S("udp"))) {
        flow_start(w->w, w->n, str_eq(c, S("udp")) ? FLOW_UDP : FLOW_TCP);
    } else if (str_eq(c, S("sleep-until-woken"))) {
        flow_start(w->w, w->n, FLOW_SLEEP);
    } else if (door_run(w->w, w->n)) {
    } else {
        run_program(w);
    }
}

/* ---- keys */

/* The bytes a letter starting with `c` takes; 1 for any other byte. */
static u32 letter_bytes(u8 c) {
    if (c >= 0xf0) return 4;
    if (c >= 0xe0) return 3;
    if (c >= 0xc0) return 2;
    return 1;
}

/* Takes one byte at a time, so a letter of several bytes arrives over several calls. The room is
   checked for all of it at its first byte: at 4093 bytes a two-byte letter fits, at 4094 it is
   refused. */
static void insert(char c) {
    /* A letter goes in whole or not at all: a refused line's echo never ends inside one. */
    if (line_over || line_n + letter_bytes((u8)c) >= LINE_MAX) {
        /* Stays set until the line is cleared or replaced, or Ctrl+U is pressed; Backspace does
           not lift it. Enter therefore cannot run a line with a piece missing. */
        line_over = 1;
        return;
    }
    /* Copies from the end backwards, as going forwards would overwrite bytes not moved yet. */
    for (u32 i = line_n; i > line_at; --i) line[i] = line[i - 1];
    line[line_at++] = c;
    ++line_n;
    /* At the end of the line echoing the byte is enough; in the middle the rest has shifted and
       must be drawn again. */
    if (line_at == line_n)
        con_write((str){&c, 1});
    else
        redraw();
}

static void back_one(void) {
    if (!line_at) return;
    /* Steps back to the letter's first byte so that the whole letter goes: with bytes 61 c3 a9 and
       the cursor at 3, from becomes 1 and two bytes are removed. */
    u32 from = line_at - 1;
    while (from > 0 && ((u8)line[from] & 0xc0) == 0x80) --from;
    const u32 gone = line_at - from;
    for (u32 i = line_at; i < line_n; ++i) line[i - gone] = line[i];
    line_n -= gone;
    line_at = from;
    redraw();
}

static void move(int right) {
    if (right) {
        if (line_at >= line_n) return;
        /* Passes all the bytes of one letter, to match the single column the terminal's cursor
           moves. */
        ++line_at;
        while (line_at < line_n && ((u8)line[line_at] & 0xc0) == 0x80) ++line_at;
        con_writes("\x1b[C");
    } else {
        if (!line_at) return;
        --line_at;
        while (line_at > 0 && ((u8)line[line_at] & 0xc0) == 0x80) --line_at;
        con_writes("\x1b[D");
    }
}

/* The last byte of the arrow keys: A up, B down, C right, D left. Other keys do nothing. */
static void escape_final(char c) {
    if (c == 'A') history_step(1);
    if (c == 'B') history_step(0);
    if (c == 'C') move(1);
    if (c == 'D') move(0);
}

/* Enter: 0 when the line must wait for the next exchange. */
static int enter(void) {
    /* A view into `line`, not a copy, so it has to be checked, split and put in the history before
       the line is used again. */
    const str typed = {line, line_n};
    const char *refused = 0;
    if (line_over)
        refused = "that line is longer than the 4095 bytes the shell takes, so nothing of it ran; "
                  "write long text to a file a piece at a time with >>\r\n";
    else if (!utf8_whole(typed))
        refused = "that line is not UTF-8 text, so nothing of it ran\r\n";
    /* A refused line is dropped without reaching the history or run_line, but it counts as taken,
       so feed goes on after it. */
    if (refused) {
        con_writes("\r\n");
        con_writes(refused);
        browsing = history_n;
        clear_line();
        prompt();
        return 1;
    }
    const words w = split(typed);
    /* Comes before any output or change, so the same Enter can be given again in the next exchange
       and find the line as it was. */
    if (needs_run(&w) && !runs_left()) return 0;
    con_writes("\r\n");
    history_add(typed);
    browsing = history_n;
    clear_line();
    run_line(&w);
    /* An app that opened has the console now, as has a question until its
     * answer is in; the prompt comes back when they end. */
    if (!app_running() && !ask_busy() && !flow_open()) prompt();
    return 1;
}

/* Answers how many bytes were taken; fewer than given when the run cap was met. */
static u32 feed(str in) {
    for (u32 i = 0; i < in.n; ++i) {
        const char c = in.p[i];
        const int was_cr = after_cr;
        after_cr = 0;
        /* The state is kept between calls, so an arrow key whose bytes are split over two inputs
           still works. */
        if (escape == 1) {
            escape = (c == '[' || c == 'O') ? 2 : 0;
            continue;
        }
        if (escape == 2) {
            /* Digits and semicolons lie below 0x40 and are skipped, so ESC [ 1 ; 5 C acts as a
               plain C. */
            if (c >= 0x40 && c <= 0x7e) {
                escape = 0;
                escape_final(c);
            }
            continue;
        }
        switch (c) {
        case 0x1b: escape = 1; break;
        case '\r':
        case '\n':
            if (c == '\n' && was_cr) break;
            if (!enter()) {
                /* This Enter was not taken, so the state from before it is put back, and the
                   returned count leaves it as the first unread byte. */
                after_cr = was_cr;
                return i;
            }
            after_cr = c == '\r';
            /* What follows waits for the app or the answer. */
            if (app_running() || ask_busy() || flow_open()) return i + 1;
            break;
        case 0x7f:
        case 0x08: back_one(); break;
        case 0x15: /* Ctrl+U: what is before the cursor goes */
            for (u32 j = line_at; j < line_n; ++j) line[j - line_at] = line[j];
            line_n -= line_at;
            line_at = 0;
            line_over = 0;
            redraw();
            break;
        case 0x03: /* Ctrl+C */
            con_writes("^C\r\n");
            clear_line();
            browsing = history_n;
            prompt();
            break;
        case 0x0c: /* Ctrl+L */
            con_writes("\x1b[H\x1b[2J");
            redraw();
            break;
        default:
            /* The cast lets bytes from 0x80 up through, which UTF-8 letters need where char is
               signed. Control bytes not handled above, Tab among them, are ignored. */
            if ((u8)c >= 0x20) insert(c);
            break;
        }
    }
    return in.n;
}

/* Must be called at the start of an exchange: until the count is reset, lines held back for lack
   of runs stay held. */
void shell_new_exchange(void) { runs = 0; }

void shell_prompt(void) { prompt(); }

str shell_take_pending(void) {
    const str left = str_dup((str){pending, pending_n});
    pending_n = 0;
    return left;
}

/* Puts `in` after what is held back; what does not fit is dropped aloud. */
static void keep_pending(str in) {
    /* Cannot wrap below zero, as pending_n is never raised past PENDING_MAX. */
    const u32 room = PENDING_MAX - pending_n;
    const u32 n = in.n < room ? in.n : room;
    rt_copy(pending + pending_n, in.p, n);
    pending_n += n;
    if (n == in.n) return;
    buf b = buf_new(160);
    buf_adds(&b, "\r\nthe shell holds at most ");
    buf_addu(&b, PENDING_MAX);
    buf_adds(&b, " bytes of input it has not read yet, so the last ");
    buf_addu(&b, in.n - n);
    buf_adds(&b, " typed or pasted were dropped\r\n");
    con_write(buf_str(&b));
}

/* Keeps `in` after what is held back; answers whether Ctrl+C is among it,
 * dropping what came before it and itself. */
static int hold(str in) {
    keep_pending(in);
    u32 stop = pending_n;
    /* No early exit, so the last Ctrl+C counts: with "ab", Ctrl+C, "cd" held, stop is 2, three
       bytes go and "cd" stays. */
    for (u32 i = 0; i < pending_n; ++i)
        if (pending[i] == 0x03) stop = i;
    if (stop == pending_n) return 0;
    for (u32 i = stop + 1; i < pending_n; ++i) pending[i - stop - 1] = pending[i];
    pending_n -= stop + 1;
    return 1;
}

void shell_hold(str in) { (void)hold(in); }

int shell_has_pending(void) { return pending_n != 0; }

/* Answers 1 while an answer is still coming or input is left unread, and 0 when there is nothing
   more to do. */
int shell_input(str in) {
    /* While an answer comes, typed input waits for it. */
    if (ask_busy()) {
        /* The input is stored before the step is taken, and a Ctrl+C in it is passed on to the
           question. */
        if (ask_step(hold(in))) return 1;
        /* The answer is over, so the prompt that enter left out is due now. `in` is emptied next
           because hold has stored it already and it would otherwise be fed twice. */
        prompt();
        in = (str){0, 0};
        if (!pending_n) return 0;
    }
    /* Input held back last time goes first. */
    if (pending_n) {
        /* New input joins the end first, so bytes are read in the order they were typed. */
        keep_pending(in);
        const u32 took = feed((str){pending, pending_n});
        /* Moves the unread rest to the front: if 4 of 10 bytes were taken, 6 move down to index 0. */
        for (u32 i = took; i < pending_n; ++i) pending[i - took] = pending[i];
        pending_n -= took;
        return pending_n != 0;
    }
    const u32 took = feed(in);
    if (took == in.n) return 0;
    /* feed stopped early, for want of runs or because something else has the console, so the rest
       waits for the next call. */
    keep_pending((str){in.p + took, in.n - took});
    return 1;
}

void shell_boot(void) {
    list_u8 v;
    int found = 0;
    str why;
    name_n = 0;
    /* A failed read and a missing key both lead to the default name below. Control bytes are left
       out because the name is written to the terminal with each prompt. */
    if (!kv_get(kNameKey, &v, &found, &why) && found) {
        for (u32 i = 0; i < v.n && name_n < sizeof(name); ++i)
            if ((u8)v.p[i] >= 0x20 && v.p[i] != 0x7f) name[name_n++] = v.p[i];
    }
    if (!name_n) {
        rt_copy(name, "machine", 7);
        name_n = 7;
    }
    history_load();
    /* Has to follow the load, which sets history_n; otherwise the first up key would start from
       the wrong entry. */
    browsing = history_n;
    con_writes("built-in machine 0.1: type help for the commands.\r\n");
    prompt();
}
