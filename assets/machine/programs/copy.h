/* What cp and mv share: where a file goes when the target is a folder, and
 * the copy itself. */
#ifndef COPY_H
#define COPY_H

#include "../program.h"

/* The target's path for `from`: inside `to` when `to` is a folder. */
static str target_of(str from, str to) {
    dir_entry e;
    str why;
    if (fs_stat(to, &e, &why) || !e.dir) return to;
    buf b = buf_new(to.n + from.n + 2);
    buf_add(&b, to);
    if (!str_ends(to, S("/"))) buf_addc(&b, '/');
    buf_add(&b, str_base(from));
    return buf_str(&b);
}

/* 0, or 1 with the failure written. */
static int copy_file(const prog_args *a, str from, str to) {
    list_u8 bytes;
    str why;
    if (fs_read(from, &bytes, &why)) return fail(a, why);
    if (fs_write(target_of(from, to), bytes, &why)) return fail(a, why);
    return 0;
}

#endif
