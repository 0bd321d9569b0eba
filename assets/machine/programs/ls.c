/* ls [-d] [--] [path ...]: a folder's names in order, folders ending in "/"; a
 * file's own name; with -d each path itself. Any other option is refused. */
#include "../program.h"

/* Bytes are compared unsigned, so those from 0x80 up sort after ASCII, and "Z" (90) comes before
   "a" (97). When one name begins the other, the shorter is first; equal names answer 0. */
static int before(str a, str b) {
    const u32 n = a.n < b.n ? a.n : b.n;
    for (u32 i = 0; i < n; ++i)
        if (a.p[i] != b.p[i]) return (u8)a.p[i] < (u8)b.p[i];
    return a.n < b.n;
}

static void line(str name, int dir) {
    buf b = buf_new(name.n + 2);
    buf_add(&b, name);
    if (dir && !str_ends(name, S("/"))) buf_addc(&b, '/');
    buf_addc(&b, '\n');
    out(buf_str(&b));
}

static int list(const prog_args *a, str path, int itself, int heading) {
    str why;
    dir_entry e;
    if (fs_stat(path, &e, &why)) return fail(a, why);
    if (!e.dir || itself) {
        line(path, e.dir);
        return 0;
    }
    const dir_entry *entries;
    u32 count;
    if (fs_read_dir(path, &entries, &count, &why)) return fail(a, why);
    /* Pointers are sorted, not entries, since the list is const; the extra 4 bytes keep the
       request above zero when the folder is empty. */
    const dir_entry **order = rt_alloc(count * sizeof(*order) + 4, 4);
    /* Insertion sort: order[0..i) is already sorted, and larger names move up one place to make
       room. For b, c, a the last step shifts c, then b, and puts a at 0. Equal names keep the
       host's order. */
    for (u32 i = 0; i < count; ++i) {
        u32 j = i;
        while (j > 0 && before(entries[i].name, order[j - 1]->name)) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = &entries[i];
    }
    if (heading) {
        buf b = buf_new(path.n + 2);
        buf_add(&b, path);
        buf_adds(&b, ":\n");
        out(buf_str(&b));
    }
    for (u32 i = 0; i < count; ++i) line(order[i]->name, order[i]->dir);
    return 0;
}

int prog_main(const prog_args *a) {
    int itself = 0;
    u32 first = 1;
    if (a->argc > 1 && str_eq(a->argv[1], S("-d"))) {
        itself = 1;
        first = 2;
    }
    /* A lone "-" is taken as a path, as its length is 1. "--" is skipped once, so the word after
       it is a path even with a leading dash. */
    if (first < a->argc && str_eq(a->argv[first], S("--"))) {
        ++first;
    } else if (first < a->argc && a->argv[first].n > 1 && str_starts(a->argv[first], S("-"))) {
        buf b = buf_new(96);
        buf_adds(&b, "ls: ls takes no options but -d, which names each path itself; ");
        buf_add(&b, a->argv[first]);
        buf_adds(&b, " is not one (ls -- ");
        buf_add(&b, a->argv[first]);
        buf_adds(&b, " lists a path of that name)\n");
        err(buf_str(&b));
        return 2;
    }
    if (first >= a->argc) return list(a, S("."), itself, 0);
    int status = 0;
    const int heading = a->argc - first > 1 && !itself;
    /* Or-ing keeps an earlier failure when later paths succeed, and the remaining paths are still
       listed. */
    for (u32 i = first; i < a->argc; ++i) status |= list(a, a->argv[i], itself, heading);
    return status;
}
