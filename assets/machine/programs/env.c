/* env: the environment the program was given, one NAME=value a line. */
#include "../program.h"

int prog_main(const prog_args *a) {
    buf b = buf_new(256);
    for (u32 i = 0; i < a->envc; ++i) {
        buf_add(&b, a->env[i].key);
        buf_addc(&b, '=');
        buf_add(&b, a->env[i].value);
        buf_addc(&b, '\n');
    }
    out(buf_str(&b));
    return 0;
}
