/*
 * Turns the host's imported calls into the plain C functions a program uses for output, files,
 * time and logging. A file call gives the host a record on the stack to fill, and the record's tag
 * then decides the answer: 0 with the payload handed on, or 1 with the host's sentence in *why.
 * That sentence can go straight to fail, which writes it to standard error. Bytes, names and
 * sentences are passed on as the pointers the host answered, with nothing copied here, so they
 * last only as long as that memory does.
 */
#include "program.h"

RT_IMPORT("obrix:net/program-io@0.1.0", "write-out") void host_write_out(const char *p, u32 n);
RT_IMPORT("obrix:net/program-io@0.1.0", "write-err") void host_write_err(const char *p, u32 n);
RT_IMPORT("obrix:net/program-fs@0.1.0", "read") void host_fs_read(const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "write")
void host_fs_write(const char *p, u32 n, const char *b, u32 bn, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "append")
void host_fs_append(const char *p, u32 n, const char *b, u32 bn, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "read-dir") void host_fs_read_dir(const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "stat") void host_fs_stat(const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "mkdir") void host_fs_mkdir(const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/program-fs@0.1.0", "remove") void host_fs_remove(const char *p, u32 n, void *ret);
RT_IMPORT("obrix:net/wall-clock@0.1.0", "now-unix-ms") u64 host_now_unix_ms(void);
RT_IMPORT("obrix:net/clock@0.1.0", "now-ms") u64 host_now_ms(void);
RT_IMPORT("obrix:net/logging@0.1.0", "log") void host_log(u32 level, const char *p, u32 n);

void out(str s) {
    if (s.n) host_write_out(s.p, s.n);
}
void out_s(const char *s) { out(str_of(s)); }
void err(str s) {
    if (s.n) host_write_err(s.p, s.n);
}

/* The constant answer 1 lets a caller write "return fail(a, why)" and end with a failing status.
   Without any argv the line starts with "program". */
int fail(const prog_args *a, str why) {
    buf b = buf_new(64);
    buf_add(&b, a->argc ? str_base(a->argv[0]) : S("program"));
    buf_adds(&b, ": ");
    buf_add(&b, why_text(why));
    buf_addc(&b, '\n');
    err(buf_str(&b));
    return 1;
}

/* An unreadable file does not stop the loop: with a, b and c named and b missing, `use` gets a and
   c, and the answer is 1. */
int each_input(const prog_args *a, u32 first, input_use use, void *ctx) {
    if (first >= a->argc) {
        use(a->in, (str){0, 0}, ctx);
        return 0;
    }
    int status = 0;
    for (u32 i = first; i < a->argc; ++i) {
        list_u8 bytes;
        str why;
        if (fs_read(a->argv[i], &bytes, &why)) {
            status = fail(a, why);
            continue;
        }
        use(bytes, a->argv[i], ctx);
    }
    return status;
}

/* result<_, string> and result<list<u8>, string>: the tag, then the payload at 4. */
typedef struct {
    /* With 4-byte pointers the tag is at 0, p at 4 and n at 8; the padding must keep p there. */
    u8 tag;
    u8 pad[3];
    const char *p;
    u32 n;
} answer4;

/* On failure only *why is set, on success only *bytes. Calls whose success carries no payload pass
   a null `bytes`, so p and n are not looked at then. */
static int done(const answer4 *r, list_u8 *bytes, str *why) {
    if (r->tag) {
        *why = (str){r->p, r->n};
        return 1;
    }
    if (bytes) *bytes = (list_u8){r->p, r->n};
    return 0;
}

int fs_read(str path, list_u8 *bytes, str *why) {
    answer4 r;
    host_fs_read(path.p, path.n, &r);
    return done(&r, bytes, why);
}

int fs_write(str path, list_u8 bytes, str *why) {
    answer4 r;
    host_fs_write(path.p, path.n, bytes.p, bytes.n, &r);
    return done(&r, 0, why);
}

int fs_append(str path, list_u8 bytes, str *why) {
    answer4 r;
    host_fs_append(path.p, path.n, bytes.p, bytes.n, &r);
    return done(&r, 0, why);
}

int fs_mkdir(str path, str *why) {
    answer4 r;
    host_fs_mkdir(path.p, path.n, &r);
    return done(&r, 0, why);
}

int fs_remove(str path, str *why) {
    answer4 r;
    host_fs_remove(path.p, path.n, &r);
    return done(&r, 0, why);
}

/* dir-entry {name: string, dir: bool, size: u64, mtime-unix-ms: u64}: 32 bytes. */
typedef struct {
    const char *name;
    u32 name_n;
    u8 dir;
    /* Seven bytes bring size to offset 16 (4 + 4 + 1 + 7), and the two u64 fields end the entry at
       32, the stride at which the host's list is walked. */
    u8 pad[7];
    u64 size;
    u64 mtime;
} wire_entry;

static dir_entry entry_of(const wire_entry *w) {
    return (dir_entry){(str){w->name, w->name_n}, w->dir != 0, w->size, w->mtime};
}

int fs_read_dir(str path, const dir_entry **entries, u32 *count, str *why) {
    answer4 r;
    host_fs_read_dir(path.p, path.n, &r);
    /* On failure p and n are the error sentence; past this line n counts entries, not bytes. */
    if (r.tag) return done(&r, 0, why);
    const wire_entry *w = (const wire_entry *)r.p;
    /* The extra byte keeps the request above zero for an empty folder. */
    dir_entry *list = rt_alloc(r.n * sizeof(dir_entry) + 1, 8);
    for (u32 i = 0; i < r.n; ++i) list[i] = entry_of(&w[i]);
    *entries = list;
    *count = r.n;
    return 0;
}

int fs_stat(str path, dir_entry *entry, str *why) {
    /* result<dir-entry, string>: the payload at 8, as the entry aligns to 8. */
    struct {
        u8 tag;
        u8 pad[7];
        union {
            wire_entry ok;
            struct {
                const char *p;
                u32 n;
            } err;
        } u;
    } r;
    host_fs_stat(path.p, path.n, &r);
    if (r.tag) {
        *why = (str){r.u.err.p, r.u.err.n};
        return 1;
    }
    *entry = entry_of(&r.u.ok);
    return 0;
}

u64 unix_now_ms(void) { return host_now_unix_ms(); }
u64 run_ms(void) { return host_now_ms(); }

void log_warn(str message) { host_log(2, message.p, message.n); }
