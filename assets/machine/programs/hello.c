/* hello [name]: a greeting. This computer serves it by digest: on the disk
 * it is a card, not an image. */
#include "../program.h"

int prog_main(const prog_args *a) {
    buf b = buf_new(64);
    buf_adds(&b, "hello, ");
    buf_add(&b, a->argc > 1 ? a->argv[1] : S("world"));
    buf_adds(&b, "\n");
    out(buf_str(&b));
    return 0;
}
