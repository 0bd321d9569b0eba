/* par-sum N: the sum of 1 to N, shared among parallel workers, one range
 * each; says how many workers added it up. A worker cancelled (Ctrl+C at
 * the console) adds nothing, and the sum is not said. */
#include "../program.h"

#define MOST_WORKERS 8u

RT_IMPORT("obrix:net/workers@0.1.0", "parallelism") u32 host_parallelism(void);
RT_IMPORT("obrix:net/workers@0.1.0", "spawn")
void host_spawn(const char *entry, u32 entry_n, const char *in, u32 in_n, void *ret);
RT_IMPORT("obrix:net/workers@0.1.0", "join") void host_join(u32 worker, void *ret);
RT_IMPORT("obrix:net/workers@0.1.0", "cancel") void host_cancel(u32 worker);

/* result<worker, spawn-error> and result<list<u8>, worker-error>: the tag,
 * then the payload at 8; an error's case at 8 and its own payload at 16. */
typedef struct {
    u8 tag;
    u8 pad[7];
    union {
        u32 worker;
        struct {
            const char *p;
            u32 n;
        } bytes;
        u8 kind;
    } u;
    union {
        u64 n;
        struct {
            const char *p;
            u32 n;
        } text;
    } detail;
} worker_answer;

/* worker-error's cases, in their order. */
static const char *const kWorkerErrors[] = {"failed",    "trapped",      "out of fuel",   "out of memory",
                                            "past its deadline", "cancelled", "too large", "unknown"};
enum { kCancelled = 5 };

static void put_u64(char *p, u64 v) {
    for (u32 i = 0; i < 8; ++i) p[i] = (char)((v >> (8 * i)) & 0xff);
}
static u64 get_u64(const char *p) {
    u64 v = 0;
    for (u32 i = 0; i < 8; ++i) v |= (u64)(u8)p[i] << (8 * i);
    return v;
}

static struct {
    u8 tag;
    u8 pad[3];
    const char *p;
    u32 n;
} worker_result;
static char worker_sum[8];

/* run-worker: func(entry: string, input: list<u8>) -> result<list<u8>, string>.
 * "sum" adds the numbers from the input's first u64 to its second, both kept. */
RT_EXPORT("run-worker") void *run_worker(const char *entry, u32 entry_n, const char *in, u32 in_n) {
    (void)entry;
    (void)entry_n;
    u64 sum = 0;
    if (in_n == 16) {
        const u64 to = get_u64(in + 8);
        for (u64 i = get_u64(in); i <= to && i != 0; ++i) sum += i;
    }
    put_u64(worker_sum, sum);
    worker_result.tag = 0;
    worker_result.p = worker_sum;
    worker_result.n = 8;
    return &worker_result;
}

int prog_main(const prog_args *a) {
    const i64 n = a->argc == 2 ? str_to_u(a->argv[1]) : -1;
    if (n < 1) return fail(a, S("give a whole number above 0 to add up to"));
    u32 count = host_parallelism();
    if (count > MOST_WORKERS) count = MOST_WORKERS;
    if (count < 2) count = 2;
    if ((u64)n < count) count = (u32)n;
    u32 workers[MOST_WORKERS];
    u32 started = 0;
    const u64 share = (u64)n / count;
    for (u32 i = 0; i < count; ++i) {
        char range[16];
        const u64 from = i * share + 1;
        const u64 to = i + 1 == count ? (u64)n : (i + 1) * share;
        put_u64(range, from);
        put_u64(range + 8, to);
        worker_answer r;
        host_spawn("sum", 3, range, 16, &r);
        if (r.tag) {
            for (u32 j = 0; j < started; ++j) host_cancel(workers[j]);
            return fail(a, S("the workers could not all start"));
        }
        workers[started++] = r.u.worker;
    }
    u64 sum = 0;
    u32 cancelled = 0, failed = 0;
    const char *why = "";
    for (u32 i = 0; i < started; ++i) {
        worker_answer r;
        host_join(workers[i], &r);
        if (!r.tag && r.u.bytes.n == 8) {
            sum += get_u64(r.u.bytes.p);
        } else if (r.tag && r.u.kind == kCancelled) {
            ++cancelled;
        } else {
            ++failed;
            why = r.tag && r.u.kind < RT_COUNT(kWorkerErrors) ? kWorkerErrors[r.u.kind] : "gave no sum";
        }
    }
    buf b = buf_new(96);
    if (cancelled) {
        buf_adds(&b, "cancelled: ");
        buf_addu(&b, cancelled);
        buf_adds(&b, " of ");
        buf_addu(&b, started);
        buf_adds(&b, " workers stopped before they were done\n");
        err(buf_str(&b));
        return 130;
    }
    if (failed) {
        buf_adds(&b, "a worker ");
        buf_adds(&b, why);
        return fail(a, buf_str(&b));
    }
    buf_adds(&b, "sum ");
    buf_addu(&b, sum);
    buf_adds(&b, " from ");
    buf_addu(&b, started);
    buf_adds(&b, " workers\n");
    out(buf_str(&b));
    return 0;
}
