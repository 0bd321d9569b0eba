/* wc [path ...]: lines, words and bytes of each file, or of standard input. */
#include "../program.h"

static void count(list_u8 bytes, str name) {
    u64 lines = 0, words = 0;
    int in_word = 0;
    for (u32 i = 0; i < bytes.n; ++i) {
        const char c = bytes.p[i];
        if (c == '\n') ++lines;
        const int space = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
        if (!space && !in_word) ++words;
        in_word = !space;
    }
    buf b = buf_new(64);
    buf_addu(&b, lines);
    buf_addc(&b, ' ');
    buf_addu(&b, words);
    buf_addc(&b, ' ');
    buf_addu(&b, bytes.n);
    if (name.n) {
        buf_addc(&b, ' ');
        buf_add(&b, name);
    }
    buf_addc(&b, '\n');
    out(buf_str(&b));
}

int prog_main(const prog_args *a) {
    if (a->argc < 2) {
        count(a->in, (str){0, 0});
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
        count(bytes, a->argv[i]);
    }
    return status;
}
