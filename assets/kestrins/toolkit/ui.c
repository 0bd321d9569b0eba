/* Buttons, tabs and scrolled lists drawn from plain rectangles and text. */
#include "oa.h"

/* Draws and answers in one call, so it has to run each frame the button is shown; skipping it
   loses the click as well. */
int button(double x, double y, double w, double h, str label, int primary) {
    const int over = hit(x, y, w, h);
    round_rect(x, y, w, h, 7, primary ? C_ACCENT : (over ? C_LINE : C_RAISED));
    const double size = h >= 30 ? 14 : 13;
    const double tw = text_width(label, size);
    /* Centred when the label fits with 6 to spare on both sides: 70 wide in 110 starts at x + 20.
       A longer one starts at the left margin, with w - 12 passed as its width. */
    const double tx = tw < w - 12 ? x + (w - tw) / 2 : x + 6;
    text(label, tx, y + h / 2 + size * 0.36, size, primary ? C_BG : C_TEXT, w - 12);
    return take_click(x, y, w, h);
}

static double tab_width(str label) { return text_width(label, 14) + 24; }

double tabs_width(const str *labels, int count) {
    double w = 0;
    /* The gap of 4 goes between tabs, not after the last, and must match the step in tabs(). */
    for (int i = 0; i < count; ++i) w += tab_width(labels[i]) + (i ? 4 : 0);
    return w;
}

/* Answers the pressed index or -1. `current` isn't changed here; the caller does that. */
int tabs(double x, double y, const str *labels, int count, int current) {
    int pressed = -1;
    for (int i = 0; i < count; ++i) {
        const double w = tab_width(labels[i]);
        if (i == current) {
            round_rect(x, y, w, 28, 7, C_RAISED);
            rect(x + 10, y + 26, w - 20, 2, C_ACCENT);
        }
        text(labels[i], x + 12, y + 19, 14, i == current ? C_TEXT : C_MUTED, 0);
        if (take_click(x, y, w, 28)) pressed = i;
        x += w + 4;
    }
    return pressed;
}

int list_begin(list_state *l, double x, double y, double w, double h, double row_h, int count, int *shown) {
    /* Whole rows only: a height of 100 with rows of 30 fits 3. */
    const int fits = (int)(h / row_h);
    const double most = count > fits ? (double)(count - fits) : 0;
    if (ui.wheel != 0 && hit(x, y, w, h)) {
        l->scroll += ui.wheel / row_h;
        /* Used up, so another list drawn later in the frame doesn't scroll as well. */
        ui.wheel = 0;
    }
    if (ui.key == KEY_DOWN && l->selected < count - 1) ++l->selected;
    if (ui.key == KEY_UP && l->selected > 0) --l->selected;
    if (ui.key == KEY_PAGE_DOWN) l->scroll += fits;
    if (ui.key == KEY_PAGE_UP) l->scroll -= fits;
    /* These two lines work as a pair: an empty list ends at -1, and a list that fills again starts
       at row 0. */
    if (l->selected >= count) l->selected = count - 1;
    if (l->selected < 0) l->selected = count > 0 ? 0 : -1;
    /* The view follows the selection only for the arrow keys, so the wheel and page keys can leave
       the selected row out of sight. */
    if (ui.key == KEY_DOWN || ui.key == KEY_UP) {
        if (l->selected < l->scroll) l->scroll = l->selected;
        if (l->selected >= l->scroll + fits) l->scroll = l->selected - fits + 1;
    }
    if (l->scroll > most) l->scroll = most;
    if (l->scroll < 0) l->scroll = 0;
    const int first = (int)l->scroll;
    const int left = count - first;
    *shown = left < fits ? left : fits;
    if (count > fits && fits > 0) {
        /* The scroll bar: where the shown rows sit among all of them. */
        const double bar = h * fits / count;
        /* The bar travels over what it doesn't cover: 10 of 40 rows in a height of 300 make a bar
           of 75 that moves through 225. */
        const double at = y + (h - bar) * (most > 0 ? l->scroll / most : 0);
        rect(x + w - 3, at, 2, bar, C_LINE);
    }
    return first;
}

/* `i` counts from the start of the whole list, and `first` is what list_begin() returned this
   frame. */
int list_row_pressed(list_state *l, int first, int i, double x, double y, double w, double row_h) {
    const double ry = y + (i - first) * row_h;
    if (take_click(x, ry, w, row_h)) {
        l->selected = i;
        return 1;
    }
    if (ui.key == KEY_ENTER && l->selected == i) {
        /* Enter is used up so that nothing later in the frame acts on it too. */
        ui.key = 0;
        return 1;
    }
    return 0;
}
