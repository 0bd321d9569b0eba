/* The machine's exports and the host calls behind machine.h. */
#include "machine.h"

RT_IMPORT("obrix:net/kv@0.1.0", "get") void host_kv_get(const char *k, u32 kn, void *ret);
RT_IMPORT("obrix:net/kv@0.1.0", "set") void host_kv_set(const char *k, u32 kn, const char *v, u32 vn, void *ret);
RT_IMPORT("obrix:net/exec-local@0.1.0", "run")
void host_exec_run(const char *path, u32 path_n, const str *argv, u32 argc, const pair *env, u32 envc, const char *in,
                   u32 in_n, const char *cwd, u32 cwd_n, void *ret);
RT_IMPORT("obrix:net/exec@0.1.0", "run")
void host_exec_digest(const char *digest, u32 digest_n, const char *kid, u32 kid_n, const char *sig, u32 sig_n,
                      const str *argv, u32 argc, const pair *env, u32 envc, const char *in, u32 in_n, const char *cwd,
                      u32 cwd_n, void *ret);
RT_IMPORT("obrix:net/exec-local@0.1.0", "last-failure") void host_last_failure(void *ret);
RT_IMPORT("obrix:net/clock@0.1.0", "now-ms") u64 host_now_ms(void);
RT_IMPORT("obrix:net/usage@0.1.0", "fuel-used") u64 host_fuel_used(void);
RT_IMPORT("obrix:net/usage@0.1.0", "peak-memory-bytes") u64 host_peak_memory(void);

int kv_get(str key, list_u8 *value, int *found, str *why) {
    maybe_bytes r;
    host_kv_get(key.p, key.n, &r);
    if (r.tag) {
        *why = (str){r.u.err.p, r.u.err.n};
        return 1;
    }
    *found = r.u.ok.some != 0;
    if (*found) *value = (list_u8){r.u.ok.list.p, r.u.ok.list.n};
    return 0;
}

int kv_set(str key, list_u8 value, str *why) {
    struct {
        u8 tag;
        u8 pad[3];
        wire_str err;
    } r;
    host_kv_set(key.p, key.n, value.p, value.n, &r);
    if (r.tag) *why = (str){r.err.p, r.err.n};
    return r.tag != 0;
}

/* result<outcome, string>; outcome {status: u8, stdout: list<u8>, stderr: list<u8>} at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        struct {
            u8 status;
            u8 pad[3];
            wire_str out, err;
        } ok;
        wire_str err;
    } u;
} run_answer;

static int run_done(const run_answer *r, run_outcome *o, str *why) {
    if (r->tag) {
        *why = (str){r->u.err.p, r->u.err.n};
        return 1;
    }
    o->status = r->u.ok.status;
    o->out = (list_u8){r->u.ok.out.p, r->u.ok.out.n};
    o->err = (list_u8){r->u.ok.err.p, r->u.ok.err.n};
    return 0;
}

int exec_run(str path, const str *argv, u32 argc, str cwd, list_u8 in, run_outcome *o, str *why) {
    const pair env[] = {{S("HOME"), S("/home")}, {S("PWD"), cwd}};
    run_answer r;
    host_exec_run(path.p, path.n, argv, argc, env, RT_COUNT(env), in.p, in.n, cwd.p, cwd.n, &r);
    return run_done(&r, o, why);
}

int exec_digest(str digest, str kid, list_u8 signature, const str *argv, u32 argc, str cwd, list_u8 in,
                run_outcome *o, str *why) {
    const pair env[] = {{S("HOME"), S("/home")}, {S("PWD"), cwd}};
    run_answer r;
    host_exec_digest(digest.p, digest.n, kid.p, kid.n, signature.p, signature.n, argv, argc, env, RT_COUNT(env), in.p,
                     in.n, cwd.p, cwd.n, &r);
    return run_done(&r, o, why);
}

int exec_last_failure(run_outcome *o) {
    /* option<outcome>: the tag, then the outcome at 4. */
    struct {
        u8 some;
        u8 pad[3];
        u8 status;
        u8 pad2[3];
        wire_str out, err;
    } r;
    host_last_failure(&r);
    if (!r.some) return 0;
    o->status = r.status;
    o->out = (list_u8){r.out.p, r.out.n};
    o->err = (list_u8){r.err.p, r.err.n};
    return 1;
}

u64 uptime_ms(void) { return host_now_ms(); }
u64 fuel_used(void) { return host_fuel_used(); }
u64 peak_memory(void) { return host_peak_memory(); }

/* ---- exports; the region is emptied as each returns, after its answer is
 * in place, so nothing of one call's memory outlives it */

static struct {
    u8 tag;
    u8 pad[3];
    wire_str err;
} boot_answer;

RT_EXPORT("boot") void *boot(u32 cols, u32 rows) {
    opened_size(cols, rows);
    shell_boot();
    rt_reset();
    boot_answer.tag = 0;
    return &boot_answer;
}

static struct {
    u8 tag;
    u8 pad[7];
    wire_str output;
    u64 cursor;
    u64 wake_ms;
} frame_answer;

/* Typed input goes to the app or the flow while one has the console, else to the shell;
 * Ctrl+C hands what follows it back to the shell. */
static int take_input(str in) {
    u32 (*owner)(str) = app_running() ? app_exchange : flow_open() ? flow_exchange : 0;
    if (!owner) return shell_input(in);
    const str held = shell_take_pending();
    if (held.n) {
        buf all = buf_new(held.n + in.n);
        buf_add(&all, held);
        buf_add(&all, in);
        in = buf_str(&all);
    }
    const u32 took = owner(in);
    if (took == in.n) return 0;
    return shell_input((str){in.p + took, in.n - took});
}

static u64 sooner(u64 a, u64 b) { return a < b ? a : b; }

RT_EXPORT("exchange") void *exchange(const char *in, u32 in_n, u64 since, u32 cols, u32 rows) {
    opened_size(cols, rows);
    shell_new_exchange();
    int more = take_input((str){in, in_n}) || ask_busy();
    const u64 services = svc_tick_due();
    const str output = con_since(since);
    frame_answer.tag = 0;
    frame_answer.output = (wire_str){output.p, output.n};
    frame_answer.cursor = con_cursor();
    /* Asked back at once while typed input or an answer waits; else when the
     * app, the flow or a service asks, or on input alone. */
    /* Typed ahead of a sleep that has ended: the shell takes it at once. */
    if (!app_running() && !flow_open() && shell_has_pending()) more = 1;
    frame_answer.wake_ms = more ? 0 : sooner(sooner(app_wake_ms(), flow_wake_ms()), services);
    rt_reset();
    return &frame_answer;
}
