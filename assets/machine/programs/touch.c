/* touch path ...: an empty file where none is; a file already there keeps
 * its bytes and gets a new time. */
#include "../program.h"

int prog_main(const prog_args *a) {
    if (a->argc < 2) return fail(a, S("name a file to touch"));
    int status = 0;
    for (u32 i = 1; i < a->argc; ++i) {
        str why;
        if (fs_append(a->argv[i], (list_u8){0, 0}, &why)) status = fail(a, why);
    }
    return status;
}
