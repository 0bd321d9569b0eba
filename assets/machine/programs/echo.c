/* echo [-n] [word ...] [> path | >> path]: the words and a line feed; into a
 * file (replaced, or added to with >>) when the last two words say so. */
#include "../program.h"

int prog_main(const prog_args *a) {
    u32 first = 1, end = a->argc;
    int newline = 1;
    if (first < end && str_eq(a->argv[first], S("-n"))) {
        newline = 0;
        ++first;
    }
    int redirect = 0; /* 1 replaces, 2 adds */
    str path = {0, 0};
    if (end >= first + 2) {
        const str op = a->argv[end - 2];
        if (str_eq(op, S(">")) || str_eq(op, S(">>"))) {
            redirect = op.n == 1 ? 1 : 2;
            path = a->argv[end - 1];
            end -= 2;
        }
    } else if (end == first + 1 && (str_eq(a->argv[first], S(">")) || str_eq(a->argv[first], S(">>")))) {
        return fail(a, S("a file to write to must follow > or >>"));
    }
    buf b = buf_new(64);
    for (u32 i = first; i < end; ++i) {
        if (i > first) buf_addc(&b, ' ');
        buf_add(&b, a->argv[i]);
    }
    if (newline) buf_addc(&b, '\n');
    if (!redirect) {
        out(buf_str(&b));
        return 0;
    }
    str why;
    const list_u8 bytes = {b.p, b.n};
    if (redirect == 1 ? fs_write(path, bytes, &why) : fs_append(path, bytes, &why)) return fail(a, why);
    return 0;
}
