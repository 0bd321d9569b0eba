/* clock: the time, redrawn once a second on one line with the count of
 * frames drawn and how long it has been open; q ends it. A
 * `vortel-app-loop`: it keeps its own loop and hands each frame to the
 * host, which answers the next tick. */
#include "../program.h"

RT_IMPORT("obrix:net/app-loop@0.1.0", "present")
void host_present(const char *out, u32 out_n, u64 wake_ms, u32 has_exit, u32 exit, void *tick);

/* tick {input: list<u8>, dt-ms: u64, cols: u16, rows: u16}: 24 bytes. */
typedef struct {
    const char *input;
    u32 input_n;
    u64 dt_ms;
    u16 cols, rows;
    u8 pad[4];
} tick;

static struct {
    u8 tag;
    u8 pad[3];
    u32 status;
} run_answer;

static int wants_out(const tick *t) {
    for (u32 i = 0; i < t->input_n; ++i)
        if (t->input[i] == 'q') return 1;
    return 0;
}

/* run: func(argv, env, cwd, cols: u16, rows: u16) -> result<u8, string> */
RT_EXPORT("run")
void *run(const str *argv, u32 argc, const pair *env, u32 envc, const char *cwd, u32 cwd_n, u32 cols, u32 rows) {
    (void)argv, (void)argc, (void)env, (void)envc, (void)cwd, (void)cwd_n, (void)cols, (void)rows;
    for (u64 frame = 1;; ++frame) {
        /* Nothing of the last frame is needed now: its memory is taken back. */
        rt_reset();
        buf b = buf_new(64);
        if (frame == 1) buf_adds(&b, "clock: q ends it\r\n");
        buf_adds(&b, "\r\x1b[Kframe ");
        buf_addu(&b, frame);
        buf_adds(&b, "  ");
        buf_add_time(&b, unix_now_ms());
        buf_adds(&b, "  open ");
        buf_addu(&b, run_ms() / 1000);
        buf_adds(&b, " s");
        tick t;
        host_present(b.p, b.n, 1000, 0, 0, &t);
        if (wants_out(&t)) break;
    }
    rt_reset();
    run_answer.tag = 0;
    run_answer.status = 0;
    return &run_answer;
}
