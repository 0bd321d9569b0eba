/* wc [path ...]: lines, words and bytes of each file, or of standard input. */
#include "../program.h"

/* A word is counted at its first byte, when in_word turns from 0 to 1, so a last word with no
   space after it still counts. Lines are newline bytes: "a b\nc" gives 1 line, 3 words and 5
   bytes. */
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
    /* An empty name adds no fourth column. */
    if (name.n) {
        buf_addc(&b, ' ');
        buf_add(&b, name);
    }
    buf_addc(&b, '\n');
    out(buf_str(&b));
}

static void count_input(list_u8 bytes, str name, void *ctx) {
    (void)ctx;
    count(bytes, name);
}

int prog_main(const prog_args *a) { return each_input(a, 1, count_input, 0); }
