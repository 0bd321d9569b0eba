/* cat [path ...]: the files' bytes one after another; none: standard input. */
#include "../program.h"

int prog_main(const prog_args *a) {
    if (a->argc < 2) {
        out((str){a->in.p, a->in.n});
        return 0;
    }
    int status = 0;
    for (u32 i = 1; i < a->argc; ++i) {
        list_u8 bytes;
        str why;
        if (fs_read(a->argv[i], &bytes, &why)) {
            status = fail(a, why);
            continue;
        }
        out((str){bytes.p, bytes.n});
    }
    return status;
}
