/* The built-in machine: a console shell over a ring of everything it wrote,
 * its programs run from the disk, and a page about itself. */
#ifndef MACHINE_H
#define MACHINE_H

#include "../rt.h"

/* ---- the host */
/* result<option<list<u8>>, string>: the option's tag at 4 and its list at 8,
 * or the text at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        struct {
            u8 some;
            u8 pad[3];
            wire_str list;
        } ok;
        wire_str err;
    } u;
} maybe_bytes;

int kv_get(str key, list_u8 *value, int *found, str *why);
int kv_set(str key, list_u8 value, str *why);
typedef struct {
    u32 status;
    list_u8 out, err;
} run_outcome;
/* 0 and the outcome, or 1 and the run error's text. */
int exec_run(str path, const str *argv, u32 argc, str cwd, list_u8 in, run_outcome *o, str *why);
/* A program this computer serves, by its digest, vouched for by the key
 * `kid`'s signature: as exec_run. */
int exec_digest(str digest, str kid, list_u8 signature, const str *argv, u32 argc, str cwd, list_u8 in,
                run_outcome *o, str *why);
/* What the last failed run printed before it failed: 1 and the outcome, or 0. */
int exec_last_failure(run_outcome *o);
u64 uptime_ms(void);

/* Apps and services from the disk or by digest: 0 and a handle, or 1 and
 * the host's error text. */
typedef struct {
    str output;
    u64 wake_ms;
    int exited;
    u32 status;
} app_frame;
int app_open_path(str path, const str *argv, u32 argc, str cwd, u32 cols, u32 rows, u32 *handle, str *why);
/* By digest, vouched for by the key `kid`'s signature. */
int app_open_digest(str digest, str kid, list_u8 signature, const str *argv, u32 argc, str cwd, u32 cols, u32 rows,
                    u32 *handle, str *why);
int app_frame_call(u32 handle, str input, u64 dt_ms, u32 cols, u32 rows, app_frame *f, str *why);
void app_close(u32 handle);

typedef pair header;
typedef struct {
    u32 status;
    const header *headers;
    u32 headers_n;
    list_u8 body;
} response;
int svc_open_path(str path, const str *argv, u32 argc, str root, u32 *handle, str *why);
int svc_request(u32 handle, str method, str path, const header *headers, u32 headers_n, list_u8 body, response *r,
                str *why);
int svc_tick(u32 handle, u64 now_ms, u64 *next_ms, str *why);
/* The lines the service logged since the last drain. */
u32 svc_drain_log(u32 handle, const str **lines);
void svc_close(u32 handle);

/* A GET of `url` from one of the machine's listed sites. */
int egress_fetch(str url, response *r, str *why);

/* The machine's log on this computer. */
void log_info(str message);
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
/* "exit status <n>" on a line of its own, for a run that did not end well. */
void con_exit_status(u32 status);

/* ---- the shell */
void shell_prompt(void);
/* Input the shell held back for the next exchange, now taken from it. */
str shell_take_pending(void);
/* Keeps typed input for the shell until what has the console gives it back. */
void shell_hold(str in);
int shell_has_pending(void);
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

/* A card in /usr/bin this computer serves by digest: what it names. */
typedef struct {
    str name, digest, kid;
    list_u8 signature;
} card_ref;
/* The cards in /usr/bin naming `digest` (in any case), in folder order, through
 * `cards -s`: how many, at most `most`. */
u32 cards_naming(str digest, card_ref *found, u32 most);
/* Whether a run or open by digest was refused for its card's signature: another card may vouch. */
int card_not_vouching(str why);

/* Runs /usr/bin/ls with two words: 0 and its outcome, or 1 and the run error. */
int run_ls(str args_1, str args_2, run_outcome *o, str *why);

/* A host error "code: sentence" read for a person: the sentence. */
str error_sentence(str why);

/* ---- what the shell opened: one app in the console, services behind the page */
/* The console's size, as the last exchange gave it. */
void opened_size(u32 cols, u32 rows);
int app_running(void);
/* `open <app>`: the app by name from /usr/apps, by path or by digest. */
void app_start(const str *argv, u32 argc, str cwd);
/* Hands input to the app and draws its frame: how many bytes it took (Ctrl+C
 * closes the app, and what follows is the shell's). */
u32 app_exchange(str in);
/* When the app wants its next frame; ~0 for none. */
u64 app_wake_ms(void);

void svc_start(const str *argv, u32 argc);
/* Ticks the services that are due: when the next one is, ~0 for none. */
u64 svc_tick_due(void);
/* A page request under /svc/<name>: 1 and the answer, or 0 when the path is not one. */
int svc_page(str method, str path, const header *headers, u32 headers_n, list_u8 body, response *r);

/* `fetch <url>`: the answer's body, or why there is none. */
void net_fetch(const str *argv, u32 argc);

/* `connect <site> <port>`, `udp <site> <port>` and `sleep-until-woken <site>
 * <port>` (flow.c): the flow has the console while it is open. */
enum { FLOW_TCP, FLOW_UDP, FLOW_SLEEP };
void flow_start(const str *argv, u32 argc, int kind);
int flow_open(void);
/* Sends what was typed and shows what came in: how many bytes it took (Ctrl+C
 * closes the flow, and what follows is the shell's). */
u32 flow_exchange(str in);
/* 0 when the flow has more to read at once, else ~0: its wake-ups say when. */
u64 flow_wake_ms(void);

#endif
