/* The host calls behind the apps, services and log of machine.h. */
#include "machine.h"

#define NET(iface) "obrix:net/" iface "@0.1.0"

RT_IMPORT(NET("exec-local"), "open-app")
void host_open_app(const char *p, u32 pn, const str *argv, u32 argc, const pair *env, u32 envc, const char *cwd,
                   u32 cwd_n, u32 cols, u32 rows, void *ret);
RT_IMPORT(NET("exec-local"), "open-service")
void host_open_service(const char *p, u32 pn, const str *argv, u32 argc, const pair *env, u32 envc, const char *root,
                       u32 root_n, void *ret);
RT_IMPORT(NET("app"), "[static]instance.open")
void host_app_open(const char *d, u32 dn, const char *kid, u32 kid_n, const char *sig, u32 sig_n, const str *argv,
                   u32 argc, const pair *env, u32 envc, const char *cwd, u32 cwd_n, u32 cols, u32 rows, void *ret);
RT_IMPORT(NET("app"), "[method]instance.frame")
void host_app_frame(u32 self, const char *in, u32 in_n, u64 dt_ms, u32 cols, u32 rows, void *ret);
RT_IMPORT(NET("app"), "[resource-drop]instance") void host_app_drop(u32 self);
RT_IMPORT(NET("svc"), "[method]instance.request")
void host_svc_request(u32 self, const char *m, u32 mn, const char *p, u32 pn, const header *h, u32 hn,
                      const char *b, u32 bn, void *ret);
RT_IMPORT(NET("svc"), "[method]instance.tick") void host_svc_tick(u32 self, u64 now_ms, void *ret);
RT_IMPORT(NET("svc"), "[method]instance.drain-log") void host_svc_drain_log(u32 self, void *ret);
RT_IMPORT(NET("svc"), "[resource-drop]instance") void host_svc_drop(u32 self);
RT_IMPORT(NET("egress"), "fetch")
void host_egress_fetch(const char *u, u32 un, const char *m, u32 mn, const char *p, u32 pn, const header *h, u32 hn,
                       const char *b, u32 bn, void *ret);
RT_IMPORT(NET("logging"), "log") void host_log(u32 level, const char *p, u32 n);

/* What every app and service of the machine is given to start with. */
static const pair *run_env(str cwd) {
    /* Two pairs, and the open calls pass that 2 as a literal: a further entry here needs both the
       size and each of those counts changed. PWD points at the caller's cwd bytes rather than at a
       copy. */
    pair *env = rt_alloc(2 * sizeof(pair), 4);
    env[0] = (pair){S("HOME"), S("/home")};
    env[1] = (pair){S("PWD"), cwd};
    return env;
}

/* result<own<instance>, string>: the tag, then the handle or the text at 4. */
typedef struct {
    /* The tag decides which member of the union holds: 0 means handle, anything else err. Reading
       the other one would take a pointer for a handle or the reverse. */
    u8 tag;
    u8 pad[3];
    union {
        u32 handle;
        wire_str err;
    } u;
} opened;

/* Turns the host's answer into the convention of this layer: 0 with *handle set, or 1 with *why
   set, the other output left as it was. The text is not copied, so a caller that keeps it past an
   rt_reset must duplicate it. */
static int handle_of(const opened *r, u32 *handle, str *why) {
    if (r->tag) {
        *why = wire_text(r->u.err);
        return 1;
    }
    *handle = r->u.handle;
    return 0;
}

int app_open_path(str path, const str *argv, u32 argc, str cwd, u32 cols, u32 rows, u32 *handle, str *why) {
    opened r;
    host_open_app(path.p, path.n, argv, argc, run_env(cwd), 2, cwd.p, cwd.n, cols, rows, &r);
    return handle_of(&r, handle, why);
}

/* Differs from app_open_path in naming the app by digest, with a key id and a signature passed
   along for the host; arguments, environment and result are handled alike. */
int app_open_digest(str digest, str kid, list_u8 signature, const str *argv, u32 argc, str cwd, u32 cols, u32 rows,
                    u32 *handle, str *why) {
    opened r;
    host_app_open(digest.p, digest.n, kid.p, kid.n, signature.p, signature.n, argv, argc, run_env(cwd), 2, cwd.p,
                  cwd.n, cols, rows, &r);
    return handle_of(&r, handle, why);
}

int app_frame_call(u32 handle, str input, u64 dt_ms, u32 cols, u32 rows, app_frame *f, str *why) {
    /* result<app-frame, string>; app-frame {output, wake-ms: u64, exit: option<u8>} at 8. */
    struct {
        u8 tag;
        /* The payload starts at 8 here, not at 4 as in opened, because wake_ms is 64 bits wide and
           aligns the whole union. */
        u8 pad[7];
        union {
            struct {
                wire_str output;
                u64 wake_ms;
                u8 has_exit;
                u8 exit;
            } ok;
            wire_str err;
        } u;
    } r;
    host_app_frame(handle, input.p, input.n, dt_ms, cols, rows, &r);
    /* On failure f is left unwritten, so the caller must not read it after a 1. */
    if (r.tag) {
        *why = wire_text(r.u.err);
        return 1;
    }
    /* Points at the host's bytes without copying them; use or copy the output before the region is
       reset. */
    f->output = wire_text(r.u.ok.output);
    f->wake_ms = r.u.ok.wake_ms;
    f->exited = r.u.ok.has_exit != 0;
    /* Has a meaning only when exited is set: exited 1 with status 0 is an app that ended well,
       while exited 0 is one still running. */
    f->status = r.u.ok.exit;
    return 0;
}

/* Gives the instance back to the host; the handle must not be used in any call after this. */
void app_close(u32 handle) { host_app_drop(handle); }

/* The root serves twice: as the folder handed to the host and as the service's PWD. */
int svc_open_path(str path, const str *argv, u32 argc, str root, u32 *handle, str *why) {
    opened r;
    host_open_service(path.p, path.n, argv, argc, run_env(root), 2, root.p, root.n, &r);
    return handle_of(&r, handle, why);
}

/* result<response, string>; response {status: u16, headers, body} at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        struct {
            u16 status;
            /* Aligns the headers pointer, so that status is at 4, headers at 8, their count at 12
               and the body at 16. */
            u8 pad[2];
            const header *headers;
            u32 headers_n;
            wire_str body;
        } ok;
        wire_str err;
    } u;
} answered;

/* Shared by svc_request and egress_fetch, whose answers have the same layout. Headers and body in
   out still point into the host's answer, and out stays unwritten on failure. */
static int response_of(const answered *r, response *out, str *why) {
    if (r->tag) {
        *why = wire_text(r->u.err);
        return 1;
    }
    out->status = r->u.ok.status;
    out->headers = r->u.ok.headers;
    out->headers_n = r->u.ok.headers_n;
    out->body = (list_u8){r->u.ok.body.p, r->u.ok.body.n};
    return 0;
}

int svc_request(u32 handle, str method, str path, const header *headers, u32 headers_n, list_u8 body, response *out,
                str *why) {
    /* An error status such as 404 is still an answer and returns 0; 1 means that the call itself
       gave no response. */
    answered r;
    host_svc_request(handle, method.p, method.n, path.p, path.n, headers, headers_n, body.p, body.n, &r);
    return response_of(&r, out, why);
}

int egress_fetch(str url, response *out, str *why) {
    answered r;
    /* A plain GET with an empty path argument, no headers and no body, the url carrying the whole
       target. */
    host_egress_fetch(url.p, url.n, "GET", 3, "", 0, 0, 0, "", 0, &r);
    return response_of(&r, out, why);
}

int svc_tick(u32 handle, u64 now_ms, u64 *next_ms, str *why) {
    /* result<u64, string>: the tag, then the delay or the text at 8. */
    struct {
        u8 tag;
        /* The u64 delay puts the payload at 8; with a 4-byte gap the delay and the error text
           would be read from the wrong place. */
        u8 pad[7];
        union {
            u64 next;
            wire_str err;
        } u;
    } r;
    host_svc_tick(handle, now_ms, &r);
    /* A failed tick leaves *next_ms as it was, so the caller must choose the next time itself. */
    if (r.tag) {
        *why = wire_text(r.u.err);
        return 1;
    }
    *next_ms = r.u.next;
    return 0;
}

u32 svc_drain_log(u32 handle, const str **lines) {
    /* This answer has no tag, only a pointer and a count, so there is no failure to report. The
       return value is the number of lines, and *lines is to be read only up to it. */
    struct {
        const str *p;
        u32 n;
    } r;
    host_svc_drain_log(handle, &r);
    *lines = r.p;
    return r.n;
}

/* Ends the use of this handle, as app_close does for an app. */
void svc_close(u32 handle) { host_svc_drop(handle); }

void log_info(str message) { host_log(1, message.p, message.n); }
