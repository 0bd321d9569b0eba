/* kv-echo: `run` looks its input up as a key through kv.get and answers the
 * value it finds; an absent key or a refusal answers an err. */
#include "guest_abi.h"

/* kv.get: func(key: string) -> result<option<list<u8>>, string> */
GUEST_IMPORT("obrix:net/kv@0.1.0", "get")
void kv_get(const uint8_t *key, size_t key_len, abi_result_option_list *out);

static abi_result_list ret;

/* run: func(input: list<u8>) -> result<list<u8>, string> */
GUEST_EXPORT("run")
abi_result_list *run(uint8_t *input, size_t len) {
    abi_result_option_list got;
    kv_get(input, len, &got);
    if (got.is_err) {
        ret.is_err = 1;
        ret.value = got.u.err;
    } else if (!got.u.ok.some) {
        ret.is_err = 1;
        ret.value = guest_text("the key is absent");
    } else {
        ret.is_err = 0;
        ret.value = got.u.ok.value;
    }
    return &ret;
}
