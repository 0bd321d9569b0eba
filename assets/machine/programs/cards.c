/* cards [-s]: the programs in /usr/bin this computer serves by digest, one
 * "name digest" line each; with -s also the key id and the signature. */
#include "../program.h"

#define CARD_MAX 4096u

int prog_main(const prog_args *a) {
    const int signed_too = a->argc > 1 && str_eq(a->argv[1], S("-s"));
    const str dir = S("/usr/bin");
    const dir_entry *entries;
    u32 count;
    str why;
    if (fs_read_dir(dir, &entries, &count, &why)) return fail(a, why);
    for (u32 i = 0; i < count; ++i) {
        if (entries[i].dir || entries[i].size > CARD_MAX) continue;
        buf path = buf_new(dir.n + entries[i].name.n + 2);
        buf_add(&path, dir);
        buf_addc(&path, '/');
        buf_add(&path, entries[i].name);
        list_u8 bytes;
        if (fs_read(buf_str(&path), &bytes, &why)) continue;
        const str card = {bytes.p, bytes.n};
        if (!str_starts(card, CARD_HEADER)) continue;
        buf b = buf_new(256);
        buf_add(&b, entries[i].name);
        buf_addc(&b, ' ');
        buf_add(&b, card_value(card, S("digest")));
        if (signed_too) {
            buf_addc(&b, ' ');
            buf_add(&b, card_value(card, S("kid")));
            buf_addc(&b, ' ');
            buf_add(&b, card_value(card, S("signature")));
        }
        buf_addc(&b, '\n');
        out(buf_str(&b));
    }
    return 0;
}
