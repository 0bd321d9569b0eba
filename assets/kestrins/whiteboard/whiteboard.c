/* whiteboard: a shared canvas for quick sketches. Entries: shape:<8 hex>
 * {k, c, w, t, p, u, o} on a board 720 by 372; marks are never edited, a
 * removal leaves {x: 1, u, o} in the mark's place. */
#include "../toolkit/oa.h"

#define MAX_SHAPES 250
#define MAX_POINTS 600
#define ELLIPSE_DRAWN 40
#define BOARD_TOP 48.0
#define BOARD_W 720.0
#define BOARD_H 372.0

/* A mark as read from the room: its points are read once per change of the
 * room, not once a frame, and kept in `dots`. */
typedef struct {
    char id[9];
    double t;
    int mine;
    int ink, width, closed;
    int first, n; /* into dots; n is 0 for a mark that isn't drawn */
} shape_ref;

static shape_ref shapes[MAX_SHAPES];
/* Each mark's points in a slot of its own, so a mark read before keeps them. */
static unsigned short dots[MAX_SHAPES * MAX_POINTS * 2];
static int count, reload = 1;
/* The marks as last read: marks are never edited, so one of these keeps its points. */
static shape_ref before[MAX_SHAPES];
static int before_count;
static int slot_taken[MAX_SHAPES];

static const shape_ref *read_before(str id) {
    for (int i = 0; i < before_count; ++i)
        if (str_eq(id, (str){before[i].id, 8})) return &before[i];
    return 0;
}
static int tool, tint, width = 1;
static int drawing;
/* The board on the canvas no longer shows the marks and the drag as they are. */
static int board_stale = 1;
static double pts[MAX_POINTS * 2];
static int pt_n;

static const colour INKS[6] = {
    {0.90f, 0.91f, 0.93f}, {0.20f, 0.83f, 0.60f}, {0.38f, 0.65f, 0.98f},
    {0.98f, 0.75f, 0.14f}, {0.97f, 0.44f, 0.44f}, {0.55f, 0.58f, 0.65f},
};
static const char *const KINDS[] = {"pen", "line", "rect", "ell"};
static const char *const TOOL_NAMES[] = {"Pen", "Line", "Box", "Oval"};

/* The canvas keeps the board between frames: a full board is a hundred
 * thousand path points, too many to draw again for a press on the toolbar. */
void app_init(void) { oa_keeps_canvas = 1; }
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

static str key_of(const char id[8]) {
    buf k = buf_scratch(16);
    buf_cstr(&k, "shape:");
    buf_put(&k, id, 8);
    return buf_view(&k);
}

/* Whole numbers 0 to 8192, single spaces, an even count; answers the
 * points read, or -1 when the text isn't one. */
static int read_points(str p, double *out, int most) {
    int n = 0;
    u32 i = 0;
    while (i < p.n) {
        u32 digits = 0;
        i64 v = 0;
        for (; i < p.n && p.p[i] >= '0' && p.p[i] <= '9'; ++i, ++digits) v = v * 10 + (p.p[i] - '0');
        if (!digits || digits > 4 || v > 8192 || n == most * 2) return -1;
        out[n++] = (double)v;
        if (i == p.n) break;
        if (p.p[i] != ' ' || i + 1 == p.n) return -1;
        ++i;
    }
    return n % 2 ? -1 : n / 2;
}

static int kind_of(str k) {
    for (int i = 0; i < 4; ++i)
        if (str_eq(k, oa_str(KINDS[i]))) return i;
    return -1;
}

/* Twice the area of the triangle a b c, squared, against the length of a c:
 * whether b lies within a tenth of a pixel of the line from a to c. */
static int near_chord(const double *a, const double *b, const double *c) {
    const double dx = c[0] - a[0], dy = c[1] - a[1];
    const double cross = (b[0] - a[0]) * dy - (b[1] - a[1]) * dx;
    const double along = (b[0] - a[0]) * dx + (b[1] - a[1]) * dy, len2 = dx * dx + dy * dy;
    if (along < 0 || along > len2) return 0;
    return cross * cross <= 0.01 * len2;
}

/* A pen's points without the ones that change nothing drawn: repeats, and
 * runs that stay within a tenth of a pixel of one straight piece (a run is
 * cut at 64 so a long straight stroke costs little to read). */
static int thin_points(const double *p, int n, unsigned short *out) {
    int kept = 0, from = 0;
    out[0] = (unsigned short)p[0], out[1] = (unsigned short)p[1];
    ++kept;
    while (from < n - 1) {
        int to = from + 1;
        while (to + 1 < n && to - from < 64) {
            int fits = 1;
            for (int k = from + 1; k <= to && fits; ++k) fits = near_chord(p + from * 2, p + k * 2, p + (to + 1) * 2);
            if (!fits) break;
            ++to;
        }
        /* Repeats of the last point kept draw nothing. */
        if (p[to * 2] != out[kept * 2 - 2] || p[to * 2 + 1] != out[kept * 2 - 1] || (to == n - 1 && kept == 1)) {
            out[kept * 2] = (unsigned short)p[to * 2], out[kept * 2 + 1] = (unsigned short)p[to * 2 + 1];
            ++kept;
        }
        from = to;
    }
    return kept;
}

/* Reads a mark's kind, ink, width and points into `s`, its points at dots[at]. */
static void read_shape(shape_ref *s, const flat *f, int at) {
    static double read[MAX_POINTS * 2];
    buf k = buf_scratch(8), p = buf_scratch(1024);
    s->first = at;
    s->n = 0;
    if (!flat_text(f, "k", &k) || !flat_text(f, "p", &p)) return;
    const int kind = kind_of(buf_view(&k));
    const int n = read_points(buf_view(&p), read, MAX_POINTS);
    if (kind < 0 || n < 0) return;
    if ((kind == 0 && n < 2) || (kind == 1 && n != 2) || (kind == 2 && n != 4) || (kind == 3 && n < 8)) return;
    double c = 0, w = 1;
    flat_num(f, "c", &c);
    flat_num(f, "w", &w);
    s->ink = c >= 0 && c <= 5 ? (int)c : 0;
    s->width = w == 0 ? 0 : w == 2 ? 2 : 1;
    s->closed = kind >= 2;
    unsigned short *out = dots + at * 2;
    if (kind == 0) {
        s->n = thin_points(read, n, out);
    } else if (kind == 3) {
        /* An oval is drawn with 40 of its points, spread evenly. */
        s->n = n < ELLIPSE_DRAWN ? n : ELLIPSE_DRAWN;
        for (int i = 0; i < s->n; ++i) {
            const int from = i * n / s->n;
            out[i * 2] = (unsigned short)read[from * 2], out[i * 2 + 1] = (unsigned short)read[from * 2 + 1];
        }
    } else {
        for (int i = 0; i < n * 2; ++i) out[i] = (unsigned short)read[i];
        s->n = n;
    }
}

/* Reads the room's marks, those read before from what they were when `keep`
 * is set; 0 when a new mark finds no free slot. */
static int read_marks(int keep) {
    static str keys[MAX_SHAPES * 2];
    const int n = room_keys(S("shape:"), keys, OA_COUNT(keys));
    oa_zero(slot_taken, sizeof slot_taken);
    for (int i = 0; keep && i < n; ++i) {
        const shape_ref *had = read_before((str){keys[i].p + 6, keys[i].n - 6});
        if (had) slot_taken[had->first / MAX_POINTS] = 1;
    }
    count = 0;
    int free_slot = 0;
    for (int i = 0; i < n && count < MAX_SHAPES; ++i) {
        const str id = {keys[i].p + 6, keys[i].n - 6};
        buf v = buf_scratch(256);
        flat f;
        if (!room_hex8(id) || !room_get(keys[i], &v) || !flat_parse(buf_view(&v), &f) || flat_has(&f, "x")) continue;
        shape_ref *s = &shapes[count++];
        const shape_ref *had = keep ? read_before(id) : 0;
        if (had) {
            *s = *had;
        } else {
            while (free_slot < MAX_SHAPES && slot_taken[free_slot]) ++free_slot;
            if (free_slot == MAX_SHAPES) return 0;
            slot_taken[free_slot] = 1;
            oa_copy(s->id, id.p, 8);
            read_shape(s, &f, free_slot * MAX_POINTS);
        }
        s->t = 0;
        flat_num(&f, "t", &s->t);
        buf o = buf_scratch(16);
        s->mine = flat_text(&f, "o", &o) && str_eq(buf_view(&o), oa_str(room_writer()));
    }
    return 1;
}

static void load(void) {
    oa_copy(before, shapes, sizeof(shape_ref) * (unsigned)count);
    before_count = count;
    if (!read_marks(1)) {
        before_count = 0;
        read_marks(0);
    }
    for (int i = 1; i < count; ++i) {
        shape_ref moving = shapes[i];
        int j = i;
        for (; j > 0 && shapes[j - 1].t > moving.t; --j) shapes[j] = shapes[j - 1];
        shapes[j] = moving;
    }
    reload = 0;
}

static double line_width_of(int w) { return w == 0 ? 1.5 : w == 2 ? 7 : 3.5; }

static void stroke_points(const double *p, int n, int closed) {
    host_begin_path();
    host_move_to(p[0], p[1] + BOARD_TOP);
    for (int i = 1; i < n; ++i) host_line_to(p[i * 2], p[i * 2 + 1] + BOARD_TOP);
    if (closed) host_close_path();
    host_stroke();
}

static void draw_shape(const shape_ref *s) {
    if (s->n == 0) return;
    const unsigned short *p = dots + s->first * 2;
    stroke_colour(INKS[s->ink], 1);
    host_set_line_width(line_width_of(s->width));
    host_begin_path();
    host_move_to(p[0], p[1] + BOARD_TOP);
    for (int i = 1; i < s->n; ++i) host_line_to(p[i * 2], p[i * 2 + 1] + BOARD_TOP);
    if (s->closed) host_close_path();
    host_stroke();
}

static int on_board(double x, double y) { return x >= 0 && x < BOARD_W && y >= BOARD_TOP && y < BOARD_TOP + BOARD_H; }

/* The drag's points as the kind keeps them. */
static int shape_points(double *out) {
    if (tool == 0) {
        for (int i = 0; i < pt_n * 2; ++i) out[i] = pts[i];
        return pt_n;
    }
    const double x0 = pts[0], y0 = pts[1], x1 = pts[pt_n * 2 - 2], y1 = pts[pt_n * 2 - 1];
    if (tool == 1) {
        out[0] = x0, out[1] = y0, out[2] = x1, out[3] = y1;
        return 2;
    }
    if (tool == 2) {
        const double box[] = {x0, y0, x1, y0, x1, y1, x0, y1};
        for (int i = 0; i < 8; ++i) out[i] = box[i];
        return 4;
    }
    /* An oval in the box dragged: 40 points around it. */
    static const double COS[ELLIPSE_DRAWN] = {
        1, .9877, .9511, .891, .809, .7071, .5878, .454, .309, .1564, 0, -.1564, -.309, -.454,
        -.5878, -.7071, -.809, -.891, -.9511, -.9877, -1, -.9877, -.9511, -.891, -.809, -.7071, -.5878,
        -.454, -.309, -.1564, 0, .1564, .309, .454, .5878, .7071, .809, .891, .9511, .9877};
    const double cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, rx = (x1 > x0 ? x1 - x0 : x0 - x1) / 2,
                 ry = (y1 > y0 ? y1 - y0 : y0 - y1) / 2;
    for (int i = 0; i < ELLIPSE_DRAWN; ++i) {
        out[i * 2] = cx + rx * COS[i];
        out[i * 2 + 1] = cy + ry * COS[(i + 30) % ELLIPSE_DRAWN];
    }
    return ELLIPSE_DRAWN;
}

static void commit(void) {
    static double out[MAX_POINTS * 2];
    const int n = shape_points(out);
    if (n < 2) return;
    buf p = buf_scratch((u32)(n * 10 + 8));
    for (int i = 0; i < n * 2; ++i) {
        double v = oa_floor(out[i] + 0.5);
        v = v < 0 ? 0 : v > 8192 ? 8192 : v;
        if (i) buf_ch(&p, ' ');
        buf_int(&p, (i64)v);
    }
    char id[8];
    room_new_id(id);
    const room_field fields[] = {{"k", room_quoted(oa_str(KINDS[tool]))}, {"c", room_number(tint)},
                                 {"w", room_number(width)}, {"t", room_number(host_epoch_ms())},
                                 {"p", room_quoted(buf_view(&p))}};
    room_put(key_of(id), 0, fields, 5, 1, S("shape:"), MAX_SHAPES * 2);
    reload = 1;
    oa_redraw();
}

void app_pointer(int phase, double x, double y) {
    if (phase == POINTER_DOWN) {
        drawing = on_board(x, y);
        pt_n = 0;
    }
    if (!drawing) return;
    if (pt_n < MAX_POINTS && (phase != POINTER_MOVE || tool == 0 || pt_n < 2)) {
        pts[pt_n * 2] = x, pts[pt_n * 2 + 1] = y - BOARD_TOP;
        ++pt_n;
    } else if (tool != 0) {
        /* Line, box and oval only need where the drag went last. */
        pts[pt_n * 2 - 2] = x, pts[pt_n * 2 - 1] = y - BOARD_TOP;
    }
    /* A pen's drag only grows, so it is drawn over the board; any other
     * drag moves, and the board is drawn again under it. */
    if (tool != 0 || phase == POINTER_UP) board_stale = 1;
    oa_redraw();
    if (phase == POINTER_UP) {
        drawing = 0;
        commit();
    }
}

/* Takes back this viewer's latest mark. */
static void undo(void) {
    for (int i = count - 1; i >= 0; --i)
        if (shapes[i].mine) {
            const room_field fields[] = {{"x", S("1")}};
            room_put(key_of(shapes[i].id), 0, fields, 1, 1, S(""), 0);
            reload = 1;
            return;
        }
}

void app_frame(double now) {
    (void)now;
    if (reload) {
        load();
        board_stale = 1;
    }
    if (board_stale || oa_full_frame) {
        rect(0, BOARD_TOP, BOARD_W, BOARD_H, C_PANEL);
        for (int i = 0; i < count; ++i) draw_shape(&shapes[i]);
        board_stale = 0;
    }
    if (drawing && pt_n >= 1) {
        static double out[MAX_POINTS * 2];
        const int n = shape_points(out);
        /* Opaque, as a pen's drag is drawn over itself each frame. */
        stroke_colour(INKS[tint], tool == 0 ? 1 : 0.7);
        host_set_line_width(line_width_of(width));
        if (n >= 2) stroke_points(out, n, tool >= 2);
    }
    /* The toolbar. */
    rect(0, 0, oa_width, BOARD_TOP, C_BG);
    double x = 12;
    for (int i = 0; i < 4; ++i, x += 62)
        if (button(x, 9, 56, 30, oa_str(TOOL_NAMES[i]), i == tool)) tool = i;
    x += 10;
    for (int i = 0; i < 6; ++i, x += 28) {
        if (i == tint) round_rect(x - 2, 10, 26, 28, 6, C_LINE);
        round_rect(x + 2, 14, 18, 20, 5, INKS[i]);
        if (take_click(x, 10, 24, 28)) tint = i;
    }
    x += 10;
    static const char *const WIDTHS[] = {"Thin", "Medium", "Thick"};
    if (button(x, 9, 80, 30, oa_str(WIDTHS[width]), 0)) width = (width + 1) % 3;
    if (button(oa_width - 82, 9, 70, 30, S("Undo"), 0)) undo();
    if (reload) oa_redraw();
}
