/* ask: one question to the computer's model through `infer`. The answer is
 * read a step at a time, one step an exchange, so its pieces show as they
 * come and Ctrl+C can stop it between two of them. */
#include "machine.h"

RT_IMPORT("obrix:net/infer@0.1.0", "list-models") void host_list_models(void *ret);
RT_IMPORT("obrix:net/infer@0.1.0", "[static]session.open")
void host_session_open(const char *d, u32 dn, u32 max_tokens, float temperature, float top_p, u32 top_k, float min_p,
                       float repeat_penalty, u64 seed, void *ret);
RT_IMPORT("obrix:net/infer@0.1.0", "[method]session.prompt")
void host_session_prompt(u32 self, const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/infer@0.1.0", "[method]session.next-tokens") void host_next_tokens(u32 self, u32 max, void *ret);
RT_IMPORT("obrix:net/infer@0.1.0", "[resource-drop]session") void host_session_drop(u32 self);

#define ASK_MAX_TOKENS 512u
#define ASK_STEP 64u

/* result<T, string> with a 4-byte payload at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        u32 handle;
        wire_str list;
        wire_str err;
    } u;
} answer;

static u32 session; /* 0: no question is being answered */

int ask_busy(void) { return session != 0; }

static void refused(str why) {
    if (con_line_open()) con_writes("\r\n");
    con_writes("ask: ");
    con_write_lines(why_text(why));
    con_writes("\r\n");
}

static void finish(void) {
    host_session_drop(session);
    session = 0;
    if (con_line_open()) con_writes("\r\n");
}

void ask_start(const str *words, u32 n) {
    if (n < 2) {
        con_writes("ask: give a question, as in: ask what is 2+2\r\n");
        return;
    }
    const str q = join_words(words, 1, n);
    /* list<model-info>; model-info {digest, name, family: string, context-len: u32}: 28 bytes. */
    wire_str models;
    host_list_models(&models);
    if (!models.n) {
        con_writes("ask: this device holds no model; give the brain role a model in Settings, then start the "
                   "machine again\r\n");
        return;
    }
    const wire_str *digest = (const wire_str *)models.p;
    answer r;
    host_session_open(digest->p, digest->n, ASK_MAX_TOKENS, 0.0f, 1.0f, 0, 0.0f, 1.0f, 0, &r);
    if (r.tag) return refused((str){r.u.err.p, r.u.err.n});
    const u32 opened = r.u.handle;
    host_session_prompt(opened, q.p, q.n, &r);
    if (r.tag) {
        host_session_drop(opened);
        return refused((str){r.u.err.p, r.u.err.n});
    }
    session = opened;
}

int ask_step(int interrupted) {
    if (!session) return 0;
    if (interrupted) {
        finish();
        con_writes("^C\r\n");
        return 0;
    }
    answer r;
    host_next_tokens(session, ASK_STEP, &r);
    if (r.tag) {
        const str why = {r.u.err.p, r.u.err.n};
        /* The model is slower than one exchange: the next one waits again. */
        if (str_starts(why, S("infer_deadline:"))) return 1;
        finish();
        refused(why);
        return 0;
    }
    if (!r.u.list.n) {
        finish();
        return 0;
    }
    const wire_str *pieces = (const wire_str *)r.u.list.p;
    for (u32 i = 0; i < r.u.list.n; ++i) con_write_lines((str){pieces[i].p, pieces[i].n});
    return 1;
}
