/* cat [path ...]: the files' bytes one after another; none: standard input. */
#include "../program.h"

static void show(list_u8 bytes, str name, void *ctx) {
    (void)name;
    (void)ctx;
    out((str){bytes.p, bytes.n});
}

int prog_main(const prog_args *a) { return each_input(a, 1, show, 0); }
