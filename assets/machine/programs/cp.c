/* cp from to: a file's copy; into a folder when `to` is one. */
#include "copy.h"

int prog_main(const prog_args *a) {
    if (a->argc != 3) return fail(a, S("give a file to copy and where to"));
    return copy_file(a, a->argv[1], a->argv[2]);
}
