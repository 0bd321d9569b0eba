/* rm path ...: removes files and empty folders. */
#include "../program.h"

int prog_main(const prog_args *a) {
    if (a->argc < 2) return fail(a, S("name a file to remove"));
    int status = 0;
    for (u32 i = 1; i < a->argc; ++i) {
        str why;
        if (fs_remove(a->argv[i], &why)) status = fail(a, why);
    }
    return status;
}
