/* The entry of a `vortel-program`: its words handed to prog_main. */
#include "program.h"

/* run: func(argv: list<string>, env: list<tuple<string, string>>, stdin: list<u8>, cwd: string) -> u8 */
RT_EXPORT("run")
u32 run(const str *argv, u32 argc, const pair *env, u32 envc, const char *in, u32 in_n, const char *cwd, u32 cwd_n) {
    const prog_args a = {argv, argc, env, envc, (list_u8){in, in_n}, (str){cwd, cwd_n}};
    return (u32)(prog_main(&a) & 0xff);
}
