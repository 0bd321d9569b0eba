/* install path [name]: puts the program image or program card at path in
 * /usr/bin, under `name` or the file's own name without its extension, so
 * the shell runs it by name. A program already there is left alone. */
#include "../program.h"

static int is_name(str s) {
    if (!s.n || str_eq(s, S(".")) || str_eq(s, S(".."))) return 0;
    for (u32 i = 0; i < s.n; ++i)
        if (s.p[i] == '/' || (u8)s.p[i] <= ' ' || s.p[i] == 0x7f) return 0;
    return 1;
}

static str without_extension(str s) {
    for (u32 i = s.n; i > 1; --i)
        if (s.p[i - 1] == '.') return (str){s.p, i - 1};
    return s;
}

int prog_main(const prog_args *a) {
    if (a->argc < 2 || a->argc > 3) return fail(a, S("give the program's file, and a name for it if you like"));
    const str from = a->argv[1];
    const str name = a->argc == 3 ? a->argv[2] : without_extension(str_base(from));
    if (!is_name(name)) {
        buf b = buf_new(name.n + 40);
        buf_adds(&b, "\"");
        buf_add(&b, name);
        buf_adds(&b, "\" is not a program name");
        return fail(a, buf_str(&b));
    }
    list_u8 bytes;
    str why;
    if (fs_read(from, &bytes, &why)) return fail(a, why);
    const str head = {bytes.p, bytes.n};
    if (!str_starts(head, IMAGE_MAGIC) && !str_starts(head, CARD_HEADER)) {
        buf b = buf_new(from.n + 64);
        buf_add(&b, from);
        buf_adds(&b, " is neither a program image nor a program card");
        return fail(a, buf_str(&b));
    }
    buf to = buf_new(name.n + 10);
    buf_adds(&to, "/usr/bin/");
    buf_add(&to, name);
    dir_entry there;
    if (!fs_stat(buf_str(&to), &there, &why)) {
        buf b = buf_new(2 * to.n + 48);
        buf_add(&b, buf_str(&to));
        buf_adds(&b, " is there already; remove it first (rm ");
        buf_add(&b, buf_str(&to));
        buf_adds(&b, ")");
        return fail(a, buf_str(&b));
    }
    if (fs_write(buf_str(&to), bytes, &why)) return fail(a, why);
    buf b = buf_new(to.n + 40);
    buf_adds(&b, "installed ");
    buf_add(&b, buf_str(&to));
    buf_adds(&b, "; run it as ");
    buf_add(&b, name);
    buf_addc(&b, '\n');
    out(buf_str(&b));
    return 0;
}
