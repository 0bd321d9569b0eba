/* What the shell opened: one app that has the console until it ends or
 * Ctrl+C closes it, and up to four services, ticked when they ask and
 * answering the machine's page under /svc/<name>. */
#include "machine.h"

/* One sentinel serves two kinds of time: in a due time it means no tick is planned, in a wait it
   means nothing asks to be woken. As the largest u64 it loses every "sooner" comparison, so
   callers can take a minimum without a special case. */
#define NONE (~0ull)
#define SERVICES 4u
#define NAME_MAX 32u

/* The exchange and boot exports refresh these before any input is handled, so an app opened or
   drawn in that call gets the current size. */
static u32 cols = 80, rows = 24;

void opened_size(u32 c, u32 r) {
    cols = c;
    rows = r;
}

static void say(const char *a, str b, const char *c) {
    con_writes(a);
    con_write(b);
    con_writes(c);
}

static void line_done(void) {
    if (con_line_open()) con_writes("\r\n");
}

/* ---- the app */

static struct {
    /* Gates the rest: the other fields mean something only while this is set, except the name,
       which draw still reads after app_end has cleared it. */
    int on;
    u32 handle;
    char name[NAME_MAX];
    u32 name_n;
    /* opened_ms serves the closing log line, last_ms the time step given to the next frame.
       wake_ms is a wait as the app's last frame gave it, not a clock time. */
    u64 opened_ms, last_ms, wake_ms;
    u64 frames;
} app;

int app_running(void) { return app.on; }
u64 app_wake_ms(void) { return app.on ? app.wake_ms : NONE; }

/* The app closes; the machine's log says how it went and how often it drew. */
static void app_end(const char *how, str more) {
    /* Closing the handle and clearing `on` belong together: from here app_running answers 0, so
       the next input goes to the shell and no frame is asked of a closed handle. */
    app_close(app.handle);
    app.on = 0;
    buf b = buf_new(96 + more.n);
    buf_add(&b, (str){app.name, app.name_n});
    buf_adds(&b, ": ");
    buf_adds(&b, how);
    buf_add(&b, more);
    buf_adds(&b, " after ");
    buf_addu(&b, app.frames);
    buf_adds(&b, " frames in ");
    buf_addu(&b, uptime_ms() - app.opened_ms);
    buf_adds(&b, " ms");
    log_info(buf_str(&b));
}

/* Exactly 64 hex digits in either case. A file in /usr/apps with such a name is reached only
   through a path, as in ./ before it. */
static int is_digest(str s) {
    if (s.n != 64) return 0;
    for (u32 i = 0; i < s.n; ++i) {
        const char c = s.p[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return 0;
    }
    return 1;
}

static int is_path(str s) { return str_starts(s, S("/")) || str_starts(s, S("./")) || str_starts(s, S("../")); }

/* On failure `f` was never filled in, so that branch must return before reading it. Both endings
   close the app first, then finish its open line, and give the prompt last. The log gets the
   host's whole error text, the console only its sentence. */
static void draw(int failed, const app_frame *f, str why) {
    const str name = {app.name, app.name_n};
    if (failed) {
        app_end("failed: ", why);
        line_done();
        say("", name, ": ");
        con_write_lines(error_sentence(why));
        con_writes("\r\n");
        shell_prompt();
        return;
    }
    con_write(f->output);
    app.wake_ms = f->wake_ms;
    if (!f->exited) return;
    buf status = buf_new(8);
    buf_addu(&status, f->status);
    app_end("ended with status ", buf_str(&status));
    line_done();
    con_exit_status(f->status);
    shell_prompt();
}

/* One step of the app: input and the milliseconds since the last step go in, output and the next
   wait come out. After it returns the app may be closed, so callers must not count on it still
   running. */
static void frame(str input) {
    const u64 now = uptime_ms();
    app_frame f;
    str why;
    const int failed = app_frame_call(app.handle, input, now - app.last_ms, cols, rows, &f, &why);
    app.last_ms = now;
    /* A tick the host folded into a later one drew nothing. */
    if (!failed && (f.output.n || f.exited)) ++app.frames;
    draw(failed, &f, why);
}

void app_start(const str *argv, u32 argc, str cwd) {
    if (argc < 2) {
        con_writes("open: name an app of /usr/apps, a path or a digest\r\n");
        return;
    }
    const str target = argv[1];
    /* Drops the word "open", so the app sees its own name or path as its first argument: "open
       edit a.txt" passes "edit" and "a.txt". */
    str *args = rt_alloc((argc - 1) * sizeof(str), 4);
    for (u32 i = 1; i < argc; ++i) args[i - 1] = argv[i];
    u32 handle;
    str why;
    int failed;
    /* An app this computer serves goes by its card's name, and the card vouches for it. */
    card_ref card = {(str){target.p, 12}, target, S(""), {0, 0}};
    if (is_digest(target)) {
        /* A card that no longer verifies may come first: the next one naming the digest is tried. */
        card_ref cards[2];
        const u32 found = cards_naming(target, cards, 2);
        u32 tried = 0;
        do {
            /* With no card found, the single pass uses the defaults above, named by the digest's
               first 12 digits. With two, the second is tried only if the first was refused for its
               signature; another kind of failure ends the loop at once. */
            if (tried < found) card = cards[tried];
            args[0] = card.name;
            failed = app_open_digest(target, card.kid, card.signature, args, argc - 1, cwd, cols, rows, &handle, &why);
        } while (failed && card_not_vouching(why) && ++tried < found);
    } else {
        buf path = buf_new(target.n + 12);
        if (!is_path(target)) buf_adds(&path, "/usr/apps/");
        buf_add(&path, target);
        failed = app_open_path(buf_str(&path), args, argc - 1, cwd, cols, rows, &handle, &why);
    }
    if (failed) {
        say("open: ", error_sentence(why), "\r\n");
        return;
    }
    const str name = is_digest(target) ? card.name : str_base(target);
    app.on = 1;
    app.handle = handle;
    /* A long name is cut here rather than refused, since it is used only in messages. */
    app.name_n = name.n < NAME_MAX ? name.n : NAME_MAX;
    rt_copy(app.name, name.p, app.name_n);
    app.opened_ms = app.last_ms = uptime_ms();
    app.wake_ms = NONE;
    app.frames = 0;
    /* The first frame comes without input, and may already fail or exit and clear `app`, so all
       its fields are set before this. */
    frame((str){0, 0});
}

/* Ctrl+C anywhere in the input wins, and what was typed before it is dropped. For "ab", Ctrl+C,
   "ls" it returns 3, and take_input hands "ls" to the shell. Empty input still draws a frame,
   which is how a timed wake-up reaches the app. */
u32 app_exchange(str in) {
    for (u32 i = 0; i < in.n; ++i) {
        if (in.p[i] != 0x03) continue;
        app_end("closed by Ctrl+C", (str){0, 0});
        con_writes("^C\r\n");
        shell_prompt();
        return i + 1;
    }
    frame(in);
    return in.n;
}

/* ---- services */

static struct {
    int on;
    u32 handle;
    char name[NAME_MAX];
    u32 name_n;
    u64 due_ms;
} services[SERVICES];

static str service_name(u32 i) { return (str){services[i].name, services[i].name_n}; }

/* Asks one service to tick and turns the wait it answers into a clock time: at 1000 with an answer
   of 250 it is due at 1250. A failed tick leaves the service running and answering pages, but it
   isn't ticked again. */
static void tick_one(u32 i, u64 now) {
    u64 next;
    str why;
    if (svc_tick(services[i].handle, now, &next, &why)) {
        buf b = buf_new(why.n + 40);
        buf_adds(&b, "svc ");
        buf_add(&b, service_name(i));
        buf_adds(&b, ": its tick failed: ");
        buf_add(&b, why);
        log_info(buf_str(&b));
        next = NONE;
    }
    /* A sum past the largest u64 would wrap to a time long gone and make the service due at every
       exchange, so it counts as no tick. */
    services[i].due_ms = next == NONE || next > NONE - now ? NONE : now + next;
}

static int find_service(str name) {
    for (u32 i = 0; i < SERVICES; ++i)
        if (services[i].on && str_eq(service_name(i), name)) return (int)i;
    return -1;
}

/* `svc log <name>`: what the service logged since it was last asked. */
static void show_log(str name) {
    const int i = find_service(name);
    if (i < 0) {
        say("svc: no service ", name, " runs\r\n");
        return;
    }
    const str *lines;
    /* Draining takes the lines away from the service's log, so each is shown once. */
    const u32 n = svc_drain_log(services[i].handle, &lines);
    if (!n) say("", name, " logged nothing new\r\n");
    for (u32 k = 0; k < n; ++k) {
        con_write_lines(lines[k]);
        con_writes("\r\n");
    }
}

static void list_services(void) {
    int any = 0;
    for (u32 i = 0; i < SERVICES; ++i) {
        if (!services[i].on) continue;
        say("", service_name(i), " runs; its page is /svc/");
        say("", service_name(i), "\r\n");
        any = 1;
    }
    if (!any) con_writes("no service runs; svc <name> starts one of /srv\r\n");
}

void svc_start(const str *argv, u32 argc) {
    if (argc == 1) {
        list_services();
        return;
    }
    if (argc == 3 && str_eq(argv[1], S("log"))) {
        show_log(argv[2]);
        return;
    }
    if (argc > 2) {
        con_writes("svc: name one service of /srv, or a path; svc log <name> shows its log\r\n");
        return;
    }
    const str target = argv[1];
    const str name = str_base(target);
    /* Refused rather than cut, unlike an app's name: find_service compares the stored name in
       full, and pages and logs are found by it. */
    if (!name.n || name.n > NAME_MAX) {
        con_writes("svc: that is no service's name\r\n");
        return;
    }
    if (find_service(name) >= 0) {
        say("svc: ", name, " runs already\r\n");
        return;
    }
    /* The slot is found before the service is opened, so an opened handle has a place to be kept. */
    int slot = -1;
    for (u32 i = 0; i < SERVICES && slot < 0; ++i)
        if (!services[i].on) slot = (int)i;
    if (slot < 0) {
        con_writes("svc: four services run already\r\n");
        return;
    }
    buf path = buf_new(target.n + 8);
    if (!is_path(target)) buf_adds(&path, "/srv/");
    buf_add(&path, target);
    const str args[] = {name};
    u32 handle;
    str why;
    if (svc_open_path(buf_str(&path), args, 1, S("/home"), &handle, &why)) {
        say("svc: ", error_sentence(why), "\r\n");
        return;
    }
    services[slot].on = 1;
    services[slot].handle = handle;
    rt_copy(services[slot].name, name.p, name.n);
    services[slot].name_n = name.n;
    /* This first tick also sets due_ms, which svc_tick_due reads later in the same exchange. */
    tick_one((u32)slot, uptime_ms());
    say("", name, " runs; its page is /svc/");
    say("", name, "\r\n");
}

/* One reading of the clock serves the whole pass. A service due at 1250 when it is 1000 gives a
   wait of 250; one that asks for its next tick at once gives 0. */
u64 svc_tick_due(void) {
    const u64 now = uptime_ms();
    u64 soonest = NONE;
    for (u32 i = 0; i < SERVICES; ++i) {
        if (!services[i].on) continue;
        if (services[i].due_ms <= now) tick_one(i, now);
        if (services[i].due_ms != NONE) {
            const u64 in = services[i].due_ms > now ? services[i].due_ms - now : 0;
            if (in < soonest) soonest = in;
        }
    }
    return soonest;
}

/* The lengths are counted by hand and must change with the text. */
static const header kText[] = {{{"content-type", 12}, {"text/plain; charset=utf-8", 25}}};

/* The body is pointed to, not copied, so it must last until the answer has been used. */
static void plain(response *r, u32 status, str body) {
    r->status = status;
    r->headers = kText;
    r->headers_n = 1;
    r->body = (list_u8){body.p, body.n};
}

/* Splits the path into a service name and what the service sees: /svc/clock/a?x=1 asks clock for
   /a?x=1, /svc/clock for /, and /svc/clock?x=1 for /?x=1. Every path under /svc/ is answered here,
   with 404 when no such service runs and 502 when the request to it fails. */
int svc_page(str method, str path, const header *headers, u32 headers_n, list_u8 body, response *r) {
    if (!str_starts(path, S("/svc/"))) return 0;
    str rest = {path.p + 5, path.n - 5};
    u32 end = 0;
    while (end < rest.n && rest.p[end] != '/' && rest.p[end] != '?') ++end;
    const str name = {rest.p, end};
    str inner = {rest.p + end, rest.n - end};
    const int i = find_service(name);
    if (i < 0) {
        buf b = buf_new(name.n + 40);
        buf_adds(&b, "no service ");
        buf_add(&b, name);
        buf_adds(&b, " runs on this machine\n");
        plain(r, 404, buf_str(&b));
        return 1;
    }
    if (!str_starts(inner, S("/"))) {
        buf b = buf_new(inner.n + 2);
        buf_addc(&b, '/');
        buf_add(&b, inner);
        inner = buf_str(&b);
    }
    str why;
    if (svc_request(services[i].handle, method, inner, headers, headers_n, body, r, &why)) {
        buf b = buf_new(why.n + 40);
        buf_add(&b, name);
        buf_adds(&b, ": ");
        buf_add(&b, error_sentence(why));
        buf_addc(&b, '\n');
        plain(r, 502, buf_str(&b));
    }
    return 1;
}
