/* The built-in machine: a console shell over a ring of everything it wrote,
 * its programs run from the disk, and a page about itself. */
#ifndef MACHINE_H
#define MACHINE_H

#include "../rt.h"

/* ---- the host */
int kv_get(str key, list_u8 *value, int *found, str *why);
int kv_set(str key, list_u8 value, str *why);
typedef struct {
    u32 status;
    list_u8 out, err;
} run_outcome;
/* 0 and the outcome, or 1 and the run error's text. */
int exec_run(str path, const str *argv, u32 argc, str cwd, list_u8 in, run_outcome *o, str *why);
/* What the last failed run printed before it failed: 1 and the outcome, or 0. */
int exec_last_failure(run_outcome *o);
u64 uptime_ms(void);
u64 fuel_used(void);
u64 peak_memory(void);

/* ---- the console: every byte ever written, the newest 64 KiB kept */
void con_write(str s);
void con_writes(const char *s);
/* Program output, its line feeds as the terminal wants them. */
void con_write_lines(str s);
u64 con_cursor(void);
/* What was written since `since`, or the whole kept tail when that is gone. */
str con_since(u64 since);
int con_line_open(void);

/* ---- the shell */
void shell_boot(void);
/* Feeds terminal input; answers 1 when input was left for the next
 * exchange because this one ran as many programs as it may. */
int shell_input(str in);
str shell_name(void);
/* A new exchange: it may run its own count of programs again. */
void shell_new_exchange(void);

/* ---- what this computer lets the machine reach (doors.c, ask.c) */
/* Words from w[from] on, one blank between two. */
str join_words(const str *w, u32 from, u32 n);
/* Runs the command in w[0] when it is one of them: 1, else 0. */
int door_run(const str *w, u32 n);
/* ask: asks the model, whose answer is read by ask_step from the next exchange on. */
void ask_start(const str *w, u32 n);
int ask_busy(void);
/* One step of the answer, or its end when `interrupted`; 1 while more is to come. */
int ask_step(int interrupted);

/* Runs /usr/bin/ls with two words: 0 and its outcome, or 1 and the run error. */
int run_ls(str args_1, str args_2, run_outcome *o, str *why);

#endif
