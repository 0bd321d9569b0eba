/* connect and udp: one TCP connection or UDP flow to a listed site, which has
 * the console until Ctrl+C or the site ends it. What is typed goes a line at
 * a time; what comes back is read when the host wakes the machine for it.
 * sleep-until-woken: a TCP connection that sends nothing and ends with the
 * first bytes the site sends; until then the machine asks for no exchange. */
#include "machine.h"

#define EGRESS(name) RT_IMPORT("obrix:net/egress@0.1.0", name)

EGRESS("[static]connection.open")
void host_conn_open(const char* n, u32 nn, u32 port, const char* alpn, u32 alpn_n, void* ret);
EGRESS("[method]connection.open-stream") void host_conn_open_stream(u32 self, u32 bidi, void* ret);
EGRESS("[method]connection.write")
void host_conn_write(u32 self, u32 stream, const char* p, u32 n, u32 fin, void* ret);
EGRESS("[method]connection.read") void host_conn_read(u32 self, u32 stream, u32 max, void* ret);
EGRESS("[method]connection.send-datagram") void host_conn_send(u32 self, const char* p, u32 n, void* ret);
EGRESS("[method]connection.recv-datagram") void host_conn_recv(u32 self, void* ret);
EGRESS("[method]connection.close") void host_conn_close(u32 self, u32 code, const char* p, u32 n);
EGRESS("[resource-drop]connection") void host_conn_drop(u32 self);

#define TYPED_MAX 1024u
#define SITE_MAX 256u
/* What one exchange takes in at most, so a fast site cannot hold the console. */
#define READS_PER_EXCHANGE 16u
#define READ_MAX 65536u

static struct {
    int on, udp, sleeping, after_cr;
    u64 slept_ms;
    u32 conn, stream;
    char site[SITE_MAX];
    u32 site_n;
    char typed[TYPED_MAX];
    u32 typed_n;
} flow;

/* result<u32 or nothing, string>: the tag, then the value or the text at 4. */
typedef struct {
    u8 tag;
    u8 pad[3];
    union {
        u32 value;
        wire_str err;
    } u;
} small_answer;

int flow_open(void) { return flow.on; }

static const char* command(void) {
    return flow.sleeping ? "sleep-until-woken: " : flow.udp ? "udp: " : "connect: ";
}

static void say(str sentence) {
    if (con_line_open()) con_writes("\r\n");
    con_writes(command());
    con_write_lines(sentence);
    con_writes("\r\n");
}

static void say_why(str why) { say(error_sentence(why)); }

static void end(void) {
    host_conn_close(flow.conn, 0, "closed", 6);
    host_conn_drop(flow.conn);
    flow.on = 0;
    flow.typed_n = 0;
}

/* The flow ends, saying why, and the shell has the console again. */
static void end_saying(str sentence) {
    end();
    say(sentence);
    shell_prompt();
}

static void end_with(str why) { end_saying(error_sentence(why)); }

/* The sleep ends with what woke it. */
static void woken(str got) {
    end();
    buf b = buf_new(flow.site_n + 64);
    buf_adds(&b, "woken after ");
    buf_addu(&b, uptime_ms() - flow.slept_ms);
    buf_adds(&b, " ms by ");
    buf_add(&b, (str){flow.site, flow.site_n});
    buf_adds(&b, ": ");
    con_write(buf_str(&b));
    con_write_lines(got);
    if (con_line_open()) con_writes("\r\n");
    shell_prompt();
}

/* What came in shows above the line being typed. */
static void show(str got) {
    if (flow.typed_n) con_writes("\r\x1b[K");
    con_write_lines(got);
    if (flow.typed_n) {
        if (con_line_open()) con_writes("\r\n");
        con_write((str){flow.typed, flow.typed_n});
    }
}

/* Set when an exchange read as much as it may: more may wait, with no
 * wake-up to come for it. */
static int more_waits;

u64 flow_wake_ms(void) { return flow.on && more_waits ? 0 : ~0ull; }

/* Reads what waits: 0, or 1 when the flow ended. */
static int pump(void) {
    more_waits = 0;
    for (u32 i = 0; i < READS_PER_EXCHANGE; ++i) {
        if (flow.udp) {
            maybe_bytes r;
            host_conn_recv(flow.conn, &r);
            if (r.tag) return end_with(wire_text(r.u.err)), 1;
            if (!r.u.ok.some) return 0;
            show(wire_text(r.u.ok.list));
            if (con_line_open() && !flow.typed_n) con_writes("\r\n");
            continue;
        }
        /* result<tuple<list<u8>, bool>, string>: the list at 4, the end at 12. */
        struct {
            u8 tag;
            u8 pad[3];
            union {
                struct {
                    wire_str bytes;
                    u8 fin;
                } ok;
                wire_str err;
            } u;
        } r;
        host_conn_read(flow.conn, flow.stream, READ_MAX, &r);
        if (r.tag) return end_with(wire_text(r.u.err)), 1;
        if (r.u.ok.bytes.n && flow.sleeping) return woken(wire_text(r.u.ok.bytes)), 1;
        if (r.u.ok.bytes.n) show(wire_text(r.u.ok.bytes));
        if (r.u.ok.fin) {
            buf b = buf_new(flow.site_n + 40);
            buf_add(&b, (str){flow.site, flow.site_n});
            buf_adds(&b, " closed the connection");
            end_saying(buf_str(&b));
            return 1;
        }
        if (!r.u.ok.bytes.n) return 0;
    }
    more_waits = 1;
    return 0;
}

/* The typed line goes out: 0, or 1 when the flow ended. */
static int send_line(void) {
    small_answer r;
    if (flow.udp) {
        host_conn_send(flow.conn, flow.typed, flow.typed_n, &r);
    } else {
        flow.typed[flow.typed_n] = '\n';
        host_conn_write(flow.conn, flow.stream, flow.typed, flow.typed_n + 1, 0, &r);
    }
    flow.typed_n = 0;
    if (r.tag) return end_with(wire_text(r.u.err)), 1;
    return 0;
}

u32 flow_exchange(str in) {
    /* Asleep, the machine keeps what is typed for the shell, as it does while
     * an answer comes; Ctrl+C wakes it and drops what came before. */
    if (flow.sleeping) {
        for (u32 i = 0; i < in.n; ++i) {
            if (in.p[i] != 0x03) continue;
            end();
            con_writes("^C\r\n");
            shell_prompt();
            return i + 1;
        }
        shell_hold(in);
        (void)pump();
        return in.n;
    }
    for (u32 i = 0; i < in.n; ++i) {
        const char c = in.p[i];
        const int was_cr = flow.after_cr;
        flow.after_cr = c == '\r';
        if (c == 0x03) {
            end();
            con_writes("^C\r\n");
            shell_prompt();
            return i + 1;
        }
        if (c == '\r' || c == '\n') {
            if (c == '\n' && was_cr) continue;
            con_writes("\r\n");
            if (send_line()) return i + 1;
        } else if (c == 0x7f || c == 0x08) {
            if (!flow.typed_n) continue;
            do
                --flow.typed_n;
            while (flow.typed_n && ((u8)flow.typed[flow.typed_n] & 0xc0) == 0x80);
            con_writes("\b \b");
        } else if ((u8)c >= 0x20 && flow.typed_n + 1 < TYPED_MAX) {
            flow.typed[flow.typed_n++] = c;
            con_write((str){&c, 1});
        }
    }
    (void)pump();
    return in.n;
}

void flow_start(const str* argv, u32 argc, int kind) {
    flow.udp = kind == FLOW_UDP;
    flow.sleeping = kind == FLOW_SLEEP;
    if (argc != 3) {
        con_writes(flow.sleeping ? "sleep-until-woken: give the site that wakes it and a port, as in: "
                                   "sleep-until-woken example.com 7000\r\n"
                   : flow.udp    ? "udp: give a site and a port, as in: udp time.example.com 123\r\n"
                                 : "connect: give a site and a port, as in: connect example.com 7000\r\n");
        return;
    }
    const str site = argv[1];
    const i64 port = str_to_u(argv[2]);
    if (port < 1 || port > 65535) {
        con_writes(command());
        con_write(argv[2]);
        con_writes(" isn't a port\r\n");
        return;
    }
    if (site.n >= SITE_MAX) {
        con_writes(command());
        con_writes("that site's name is too long\r\n");
        return;
    }
    small_answer r;
    host_conn_open(site.p, site.n, (u32)port, flow.udp ? "udp" : "tcp", 3, &r);
    if (r.tag) return say_why(wire_text(r.u.err));
    flow.conn = r.u.value;
    if (!flow.udp) {
        host_conn_open_stream(flow.conn, 1, &r);
        if (r.tag) {
            host_conn_drop(flow.conn);
            return say_why(wire_text(r.u.err));
        }
        flow.stream = r.u.value;
    }
    flow.on = 1;
    flow.after_cr = 0;
    flow.typed_n = 0;
    flow.site_n = site.n;
    rt_copy(flow.site, site.p, site.n);
    buf b = buf_new(site.n + 96);
    flow.slept_ms = uptime_ms();
    if (flow.sleeping) {
        buf_adds(&b, "sleeping until ");
        buf_add(&b, site);
        buf_adds(&b, " sends something; Ctrl+C wakes the machine now\r\n");
        con_write(buf_str(&b));
        return;
    }
    buf_adds(&b, flow.udp ? "udp to " : "connected to ");
    buf_add(&b, site);
    buf_addc(&b, ':');
    buf_addu(&b, (u64)port);
    buf_adds(&b, flow.udp ? "; each line you type goes as one datagram, Ctrl+C ends it\r\n"
                     : "; what you type goes a line at a time, Ctrl+C closes it\r\n");
    con_write(buf_str(&b));
    /* What the site sends first wakes the machine for the next exchange. */
}
