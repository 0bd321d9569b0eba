/* cards [-s]: the programs and apps in /usr/bin this computer serves by
 * digest, each a "name digest" line, then what its card says vouches for it:
 * its world, the key that signed it and the publisher who claims it, when
 * one does. With -s one "name digest kid signature" line each, as the shell
 * reads them. */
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
        } else {
            const str world = card_value(card, S("world")), kid = card_value(card, S("kid")),
                      publisher = card_value(card, S("publisher"));
            buf_adds(&b, "\n  ");
            if (world.n) {
                buf_add(&b, world);
                buf_adds(&b, ", ");
            }
            if (kid.n) {
                buf_adds(&b, "signed by ");
                buf_add(&b, kid);
            } else {
                buf_adds(&b, "signed by no key");
            }
            if (publisher.n) {
                buf_adds(&b, ", claimed by ");
                buf_add(&b, publisher);
            }
        }
        buf_addc(&b, '\n');
        out(buf_str(&b));
    }
    return 0;
}
