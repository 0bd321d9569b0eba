/* secret get <name>: the program's secret of that name, as the computer
 * keeping programs' secrets answers it. */
#include "../program.h"

RT_IMPORT("obrix:net/secrets@0.1.0", "get") void host_secret_get(const char *p, u32 n, void *ret);

/* result<option<list<u8>>, refusal>: the option's tag at 4 and its list at 8,
 * or the refusal {kind: enum, code, message: string} at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        struct {
            u8 some;
            u8 pad[3];
            wire_str value;
        } ok;
        struct {
            u8 kind;
            u8 pad[3];
            wire_str code, message;
        } err;
    } u;
} get_answer;

int prog_main(const prog_args *a) {
    if (a->argc != 3 || !str_eq(a->argv[1], S("get"))) return fail(a, S("give one name, as in: secret get token"));
    get_answer r;
    host_secret_get(a->argv[2].p, a->argv[2].n, &r);
    if (r.tag) return fail(a, (str){r.u.err.message.p, r.u.err.message.n});
    if (!r.u.ok.some) {
        buf b = buf_new(64);
        buf_adds(&b, "this program keeps no secret called ");
        buf_add(&b, a->argv[2]);
        return fail(a, buf_str(&b));
    }
    out((str){r.u.ok.value.p, r.u.ok.value.n});
    if (!r.u.ok.value.n || r.u.ok.value.p[r.u.ok.value.n - 1] != '\n') out_s("\n");
    return 0;
}
