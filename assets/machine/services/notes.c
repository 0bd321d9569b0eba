/* notes: a service that keeps short notes in notes.txt of its folder.
 * GET / lists them, POST / keeps its body as one more; each request and
 * tick says what it did on its log (its standard error), and a note it
 * could not keep is also a warning in this computer's log. */
#include "../program.h"

#define TICK_MS 30000ull

static const str kFile = {"/notes.txt", 10};
static u64 ticks;

static const pair kText[] = {{{"content-type", 12}, {"text/plain; charset=utf-8", 25}}};

static struct {
    u8 tag;
    u8 pad[3];
    str err;
} boot_answer;

static http_answer answer;

static u32 count_lines(list_u8 bytes) {
    u32 n = 0;
    for (u32 i = 0; i < bytes.n; ++i)
        if (bytes.p[i] == '\n') ++n;
    return n;
}

/* The notes kept, or none when there is no file yet. */
static list_u8 notes(void) {
    list_u8 bytes = {0, 0};
    str why;
    if (fs_read(kFile, &bytes, &why)) return (list_u8){0, 0};
    return bytes;
}

static void say(str what, u64 n, const char *unit) {
    buf b = buf_new(64);
    buf_add(&b, what);
    buf_addu(&b, n);
    buf_adds(&b, unit);
    buf_addc(&b, '\n');
    err(buf_str(&b));
}

/* The region is emptied here, the answer still in place for the host to read. */
static void *respond(u16 status, str body) {
    rt_reset();
    answer.tag = 0;
    answer.status = status;
    answer.headers = kText;
    answer.headers_n = 1;
    answer.body = body.p;
    answer.body_n = body.n;
    return &answer;
}

RT_EXPORT("boot")
void *boot(const str *argv, u32 argc, const pair *env, u32 envc, const char *cwd, u32 cwd_n) {
    (void)argv, (void)argc, (void)env, (void)envc, (void)cwd, (void)cwd_n;
    say(S("up with notes: "), count_lines(notes()), "");
    rt_reset();
    boot_answer.tag = 0;
    return &boot_answer;
}

RT_EXPORT("handle")
void *handle(const char *m, u32 mn, const char *p, u32 pn, const void *h, u32 hn, const char *body, u32 bn) {
    (void)h, (void)hn;
    const str method = {m, mn};
    str path = {p, pn};
    for (u32 i = 0; i < path.n; ++i)
        if (path.p[i] == '?') path.n = i;
    if (!str_eq(path, S("/"))) return respond(404, S("not found\n"));
    if (str_eq(method, S("GET"))) {
        const list_u8 kept = notes();
        say(S("GET / answered notes: "), count_lines(kept), "");
        return respond(200, kept.n ? (str){kept.p, kept.n} : S("no notes yet\n"));
    }
    if (!str_eq(method, S("POST"))) return respond(405, S("GET lists the notes; POST keeps one\n"));
    buf note = buf_new(bn + 2);
    for (u32 i = 0; i < bn; ++i)
        if (body[i] != '\r' && body[i] != '\n') buf_addc(&note, body[i]);
    if (!note.n) return respond(400, S("a note needs some text\n"));
    buf_addc(&note, '\n');
    str why;
    if (fs_append(kFile, (list_u8){note.p, note.n}, &why)) {
        buf b = buf_new(64);
        buf_adds(&b, "the note was not kept: ");
        buf_add(&b, why_text(why));
        log_warn(buf_str(&b));
        buf_addc(&b, '\n');
        err(buf_str(&b));
        return respond(500, buf_str(&b));
    }
    say(S("POST / kept a note of bytes: "), note.n - 1, "");
    return respond(201, S("noted\n"));
}

RT_EXPORT("tick")
u64 tick(u64 now_ms) {
    (void)now_ms;
    ++ticks;
    buf b = buf_new(32);
    buf_adds(&b, "tick ");
    buf_addu(&b, ticks);
    buf_adds(&b, ", notes: ");
    say(buf_str(&b), count_lines(notes()), "");
    rt_reset();
    return TICK_MS;
}
