/* mv from to: a file moved, by copying it and removing the original. */
#include "copy.h"

int prog_main(const prog_args *a) {
    if (a->argc != 3) return fail(a, S("give a file to move and where to"));
    dir_entry e;
    str why;
    if (fs_stat(a->argv[1], &e, &why)) return fail(a, why);
    if (e.dir) return fail(a, S("only files can be moved"));
    if (copy_file(a, a->argv[1], a->argv[2])) return 1;
    if (fs_remove(a->argv[1], &why)) return fail(a, why);
    return 0;
}
