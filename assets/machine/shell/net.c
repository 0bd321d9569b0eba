/* The machine's reach of the internet from its shell: only the sites this
 * computer lists for it, in the host's own words when it refuses. */
#include "machine.h"

void net_fetch(const str *argv, u32 argc) {
    if (argc != 2) {
        con_writes("fetch: give one address, https://<site>/<path>\r\n");
        return;
    }
    response r;
    str why;
    if (egress_fetch(argv[1], &r, &why)) {
        con_writes("fetch: ");
        con_write_lines(error_sentence(why));
        con_writes("\r\n");
        return;
    }
    con_write_lines((str){r.body.p, r.body.n});
    if (con_line_open()) con_writes("\r\n");
    if (r.status >= 400) {
        buf b = buf_new(48);
        buf_adds(&b, "fetch: the site answered ");
        buf_addu(&b, r.status);
        buf_adds(&b, "\r\n");
        con_write(buf_str(&b));
    }
}
