/* date: the time now, in UTC. */
#include "../program.h"

int prog_main(const prog_args *a) {
    const u64 now = unix_now_ms();
    if (!now) return fail(a, S("this computer has no clock it trusts"));
    buf b = buf_new(32);
    buf_add_time(&b, now);
    buf_adds(&b, " UTC\n");
    out(buf_str(&b));
    return 0;
}
