/* head [-n count] [path ...]: the first lines (10 unless told) of each file,
 * or of standard input. */
#include "../program.h"

static void first_lines(list_u8 bytes, i64 count) {
    u32 end = 0;
    while (end < bytes.n && count > 0) {
        if (bytes.p[end] == '\n') --count;
        ++end;
    }
    out((str){bytes.p, end});
}

static void head_input(list_u8 bytes, str name, void *ctx) {
    (void)name;
    first_lines(bytes, *(const i64 *)ctx);
}

int prog_main(const prog_args *a) {
    i64 count = 10;
    u32 first = 1;
    if (a->argc > 1 && str_eq(a->argv[1], S("-n"))) {
        if (a->argc < 3 || (count = str_to_u(a->argv[2])) < 0) return fail(a, S("-n wants a number of lines"));
        first = 3;
    }
    return each_input(a, first, head_input, &count);
}
