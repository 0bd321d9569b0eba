/* What every program of the built-in machine is given: its words, its
 * environment, its standard input and folder, the disk's files and its two
 * output streams. A program defines prog_main and answers its exit status. */
#ifndef PROGRAM_H
#define PROGRAM_H

#include "rt.h"

typedef struct {
    const str *argv;
    u32 argc;
    const pair *env;
    u32 envc;
    list_u8 in;
    str cwd;
} prog_args;

int prog_main(const prog_args *a);

void out(str s);
void out_s(const char *s);
void err(str s);
/* "<program>: <why>\n" on standard error, a host error read for a person
 * (its code dropped); answers 1. */
int fail(const prog_args *a, str why);

/* Hands `use` the bytes of each file named from argv[first] on (with its
 * name), or standard input (with an empty name) when none is named. A file
 * that cannot be read is said as fail says it; the answer is then 1. */
typedef void (*input_use)(list_u8 bytes, str name, void *ctx);
int each_input(const prog_args *a, u32 first, input_use use, void *ctx);

/* The disk, as the host answers it: 0 and the answer, or 1 and its error
 * sentence in *why. Paths are taken from the program's folder. */
typedef struct {
    str name;
    int dir;
    u64 size;
    u64 mtime_ms;
} dir_entry;

int fs_read(str path, list_u8 *bytes, str *why);
int fs_write(str path, list_u8 bytes, str *why);
int fs_append(str path, list_u8 bytes, str *why);
int fs_read_dir(str path, const dir_entry **entries, u32 *count, str *why);
int fs_stat(str path, dir_entry *entry, str *why);
int fs_mkdir(str path, str *why);
int fs_remove(str path, str *why);

u64 unix_now_ms(void);
/* Milliseconds since this run began, on a clock that never goes back. */
u64 run_ms(void);
/* A warning in this computer's log, where its owner looks when something goes wrong. */
void log_warn(str message);

#endif
