/* The machine's page: its name, how long it has been up, what it has cost
 * and what /home holds. */
#include "machine.h"

typedef struct {
    wire_str key, value;
} wire_header;

/* One static answer that handle fills and returns a pointer to, so the next call overwrites it.
   The pads are spelled out so that status sits at byte 4 and headers at byte 8. */
static struct {
    u8 tag;
    u8 pad[3];
    u16 status;
    u8 pad2[2];
    const wire_header *headers;
    u32 headers_n;
    const char *body;
    u32 body_n;
} page_answer;

/* The single quote passes through unchanged, so the result suits element text and double-quoted
   attributes. */
static void add_escaped(buf *b, str s) {
    for (u32 i = 0; i < s.n; ++i) {
        const char c = s.p[i];
        if (c == '<')
            buf_adds(b, "&lt;");
        else if (c == '>')
            buf_adds(b, "&gt;");
        else if (c == '&')
            buf_adds(b, "&amp;");
        else if (c == '"')
            buf_adds(b, "&quot;");
        else
            buf_addc(b, c);
    }
}

static void add_row(buf *b, const char *label, u64 value, const char *unit) {
    buf_adds(b, "<tr><th>");
    buf_adds(b, label);
    buf_adds(b, "</th><td>");
    buf_addu(b, value);
    buf_adds(b, unit);
    buf_adds(b, "</td></tr>\n");
}

static str page(void) {
    buf b = buf_new(2048);
    buf_adds(&b, "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>");
    add_escaped(&b, shell_name());
    buf_adds(&b, "</title></head>\n<body>\n<h1>");
    add_escaped(&b, shell_name());
    buf_adds(&b, "</h1>\n<p>built-in machine 0.1</p>\n<table>\n");
    add_row(&b, "up for", uptime_ms() / 1000, " s");
    add_row(&b, "fuel used", fuel_used(), "");
    add_row(&b, "peak memory", peak_memory(), " bytes");
    buf_adds(&b, "</table>\n<h2>/home</h2>\n");
    run_outcome o;
    str why;
    /* A nonzero answer means ls could not be run and `why` says so; `o` is read only after a zero
       answer. The "--" ends the options. This run adds to the same count that limits the shell's
       lines. */
    if (run_ls(S("--"), S("/home"), &o, &why)) {
        buf_adds(&b, "<p>");
        add_escaped(&b, why);
        buf_adds(&b, "</p>\n");
    } else if (o.status) {
        buf_adds(&b, "<p>");
        add_escaped(&b, (str){o.err.p, o.err.n});
        buf_adds(&b, "</p>\n");
    } else {
        buf_adds(&b, "<ul>\n");
        u32 from = 0;
        for (u32 i = 0; i < o.out.n; ++i) {
            /* An item is added at its newline: "a\nb\n" gives "a" at i = 1, then "b" at i = 3 with
               from = 2. */
            if (o.out.p[i] != '\n') continue;
            buf_adds(&b, "<li>");
            add_escaped(&b, (str){o.out.p + from, i - from});
            buf_adds(&b, "</li>\n");
            from = i + 1;
        }
        buf_adds(&b, "</ul>\n");
    }
    buf_adds(&b, "</body></html>\n");
    return buf_str(&b);
}

/* The lengths are counted by hand and must change with the text. */
static const wire_header kHtml[] = {{{"content-type", 12}, {"text/html; charset=utf-8", 24}}};
static const wire_header kText[] = {{{"content-type", 12}, {"text/plain; charset=utf-8", 25}}};

RT_EXPORT("handle")
void *handle(const char *m, u32 mn, const char *p, u32 pn, const void *h, u32 hn, const char *body, u32 bn) {
    (void)h;
    (void)hn;
    (void)body;
    (void)bn;
    str path = {p, pn};
    /* Shortening path.n also ends the loop: "/?a=1" is cut at i = 1 and compares as "/". */
    for (u32 i = 0; i < path.n; ++i)
        if (path.p[i] == '?') path.n = i;
    page_answer.tag = 0;
    if (str_eq((str){m, mn}, S("GET")) && str_eq(path, S("/"))) {
        const str text = page();
        page_answer.status = 200;
        page_answer.headers = kHtml;
        page_answer.body = text.p;
        page_answer.body_n = text.n;
    } else {
        page_answer.status = 404;
        page_answer.headers = kText;
        page_answer.body = "not found\n";
        page_answer.body_n = 10;
    }
    page_answer.headers_n = 1;
    rt_reset();
    return &page_answer;
}
