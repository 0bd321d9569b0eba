/* keys: a cheat sheet. tallowin's own keys in both forms, the shell's editing
 * keys, and everyday commands a press types into the shell (never with Enter). */
#include "../toolkit/oa.h"

typedef struct {
    const char *what, *mac, *other; /* for a command: the command in mac, other unused */
} row;

/* Some literals are split, as in "\xe2\x8c\x98" "1", because a hex escape swallows whatever hex
   digits follow it. Before 0 to 9 or A to F the string must be closed and reopened; before a
   letter such as T it need not be. */
static const row app_rows[] = {
    {"New tab", "\xe2\x8c\x98T", "Ctrl+Shift+T"},
    {"Close tab", "\xe2\x8c\x98W", "Ctrl+Shift+W"},
    {"Reopen closed tab", "\xe2\x8c\x98\xe2\x87\xa7T", "Alt+Shift+T"},
    {"Switch tab", "\xe2\x8c\x98P", "Ctrl+Shift+P"},
    {"Go to tab 1 to 9", "\xe2\x8c\x98" "1\xe2\x80\xa6" "9", "Alt+1\xe2\x80\xa6" "9"},
    {"Zoom this tile", "\xe2\x8c\x98\xe2\x86\xb5", "Ctrl+Shift+Enter"},
    {"Give this tile a whole column", "\xe2\x8c\x98\xe2\x87\xa7\xe2\x86\xb5", "Alt+Shift+Enter"},
    {"Minimize this tile", "\xe2\x8c\x98M", "Ctrl+Shift+M"},
    {"Bring back the last minimized tile", "\xe2\x8c\x98\xe2\x8c\xa5M", "Ctrl+Alt+Shift+M"},
    {"Deck: next layout", "\xe2\x8c\x98\xe2\x87\xa7L", "Alt+Shift+L"},
    {"Toggle command bar", "\xe2\x8c\x98\xe2\x87\xa7J", "Alt+Shift+J"},
    {"Show / hide the agent panel", "\xe2\x8c\x98\xe2\x87\xa7" "A", "Alt+Shift+A"},
    {"Show / hide the activity stream", "\xe2\x8c\x98\xe2\x87\xa7Y", "Alt+Shift+Y"},
    {"Talk to your OBRIX Daemon", "\xe2\x8c\x98\xe2\x87\xa7" "E", "Alt+Shift+E"},
    {"Kestrin store", "\xe2\x8c\x98\xe2\x87\xa7S", "Alt+Shift+S"},
    {"Settings", "\xe2\x8c\x98,", "Ctrl+,"},
    {"Quit tallowin", "\xe2\x8c\x98Q", "Alt+F4"},
};
static const row shell_rows[] = {
    {"Start of the line", "\xe2\x8c\x83" "A", "Ctrl+A"},
    {"End of the line", "\xe2\x8c\x83" "E", "Ctrl+E"},
    {"Back one word", "\xe2\x8c\xa5\xe2\x86\x90", "Alt+B"},
    {"Forward one word", "\xe2\x8c\xa5\xe2\x86\x92", "Alt+F"},
    {"Delete the word before", "\xe2\x8c\x83W", "Ctrl+W"},
    {"Delete to the start", "\xe2\x8c\x83U", "Ctrl+U"},
    {"Delete to the end", "\xe2\x8c\x83K", "Ctrl+K"},
    {"Search earlier commands", "\xe2\x8c\x83R", "Ctrl+R"},
    {"Clear the screen", "\xe2\x8c\x83L", "Ctrl+L"},
    {"Stop the running program", "\xe2\x8c\x83" "C", "Ctrl+C"},
    {"End of input", "\xe2\x8c\x83" "D", "Ctrl+D"},
    {"Complete a name", "Tab", "Tab"},
};
/* These strings go to the shell as they stand, so none may hold a line break, which could run the
   command. A trailing space or an empty pair of quotes leaves a place for what the person has to
   add. */
static const row command_rows[] = {
    {"What changed", "git status", 0},
    {"Changes, line by line", "git diff", 0},
    {"Recent commits", "git log --oneline -20", 0},
    {"Branches, newest first", "git branch --sort=-committerdate", 0},
    {"Start a branch", "git switch -c ", 0},
    {"Go back to the last branch", "git switch -", 0},
    {"Stage everything", "git add -A", 0},
    {"Commit", "git commit -m \"\"", 0},
    {"Undo the last commit, keep changes", "git reset --soft HEAD~1", 0},
    {"Put work aside", "git stash", 0},
    {"Bring it back", "git stash pop", 0},
    {"Get the latest", "git pull --rebase", 0},
    {"Send your commits", "git push", 0},
    {"Everything here", "ls -la", 0},
    {"Where am I", "pwd", 0},
    {"Find a file by name", "find . -name \"\"", 0},
    {"Search the files here", "grep -rn \"\" .", 0},
    {"Biggest folders", "du -sh * | sort -h", 0},
    {"Free disk space", "df -h", 0},
    {"What is running", "ps aux", 0},
};

/* 0 is the app's keys, 1 the shell's, 2 the commands. The same number picks the rows, their count
   and the list state. */
static int tab;
/* One state for each tab, so the position in one list is not disturbed by moving through another. */
static list_state lists[3];
static text_field filter;
static char filter_mem[120];

void app_init(void) { field_init(&filter, filter_mem, sizeof filter_mem, "Find a key or a command"); }

/* Folds ASCII letters alone. The bytes of symbols such as the Mac key signs pass unchanged and
   must match exactly. */
static char lower(char c) { return c >= 'A' && c <= 'Z' ? (char)(c + 32) : c; }
/* Tries needle at every start in hay, ignoring ASCII case: "STA" is found in "git stash" at the s.
   An empty needle matches everything, so an empty filter shows the whole list. The p[i] test stops
   the comparison at the end of hay. */
static int contains(const char *hay, str needle) {
    if (!needle.n) return 1;
    for (const char *p = hay; *p; ++p) {
        u32 i = 0;
        while (i < needle.n && p[i] && lower(p[i]) == lower(needle.p[i])) ++i;
        if (i == needle.n) return 1;
    }
    return 0;
}

/* Typing goes through the shell verb with the command as its text. */
static void type_command(const char *command) {
    buf b = buf_scratch(96);
    buf_cstr(&b, "{\"text\":");
    /* Quoting matters here: commands such as git commit -m "" contain quotes that would otherwise
       end the JSON string early. */
    json_quote(&b, oa_str(command));
    buf_ch(&b, '}');
    oa_call(S("tallowin:shell.type"), buf_view(&b), CALL_TYPE, 0);
}
static void copy_command(const char *command) {
    buf b = buf_scratch(96);
    buf_cstr(&b, "{\"text\":");
    json_quote(&b, oa_str(command));
    buf_ch(&b, '}');
    oa_call(S("tallowin:clipboard.write"), buf_view(&b), CALL_COPY, 0);
}

void app_key(int code) {
    /* Goes round: 0, 1, 2 and back to 0. */
    if (code == KEY_TAB) tab = (tab + 1) % 3;
    if (code == KEY_ESCAPE) field_set(&filter, S(""));
    if (code == 'F' && ui.ctrl) field_ask(&filter);
}

void app_frame(double now) {
    (void)now;
    text(S("Keys"), 20, 34, 20, C_TEXT, 0);
    /* The numbers are byte lengths and must be changed along with the words. */
    static const str names[] = {{"tallowin", 8}, {"Shell", 5}, {"Commands", 8}};
    const int pressed = tabs(96, 14, names, 3, tab);
    /* Set before rows is chosen, so a press shows the new list in this same frame. */
    if (pressed >= 0) tab = pressed;
    field(&filter, oa_width - 260, 12, 240, 32, S("Find\xe2\x80\xa6"));

    const row *rows = tab == 0 ? app_rows : tab == 1 ? shell_rows : command_rows;
    /* The tests here must pick the same table as the line above; a mismatch would let the loop
       read past the end of the shorter one. */
    const int total = tab == 0 ? OA_COUNT(app_rows) : tab == 1 ? OA_COUNT(shell_rows) : OA_COUNT(command_rows);
    /* The rows the filter leaves, by index. */
    int keep[32], count = 0;
    const str needle = field_str(&filter);
    /* 32 is the size of keep. The longest table has 20 rows; one with more than 32 would lose its
       last rows unless both numbers grow. For a command, mac is the command itself, so the filter
       finds "stash" as well as "Put work aside". */
    for (int i = 0; i < total && count < 32; ++i)
        if (contains(rows[i].what, needle) || contains(rows[i].mac, needle)) keep[count++] = i;

    /* The list ends 56 pixels above the bottom, which leaves room for the rule at 45 and the hint
       at 20. */
    const double x = 20, y = 64, w = oa_width - 40, row_h = 30, h = oa_height - y - 56;
    if (tab == 0) {
        text(S("Mac"), x + w - 300, y - 6, 12, C_MUTED, 0);
        text(S("Windows and Linux"), x + w - 160, y - 6, 12, C_MUTED, 0);
    }
    list_state *l = &lists[tab];
    int shown;
    const int first = list_begin(l, x, y, w, h, row_h, count, &shown);
    if (!count) text(S("Nothing here matches."), x, y + 24, 14, C_MUTED, 0);
    /* i counts the rows left by the filter, so the table is reached through keep[i]; rows[i] would
       show the wrong line as soon as something is filtered out. */
    for (int i = first; i < first + shown; ++i) {
        const row *r = &rows[keep[i]];
        const double ry = y + (i - first) * row_h;
        if (i == l->selected || hit(x, ry, w, row_h)) round_rect(x - 6, ry + 1, w + 2, row_h - 2, 6, C_PANEL);
        /* Widths stop short of the next column: 230 ends before the command at x + 250, and w -
           320 ends before the Mac keys at x + w - 300. */
        text(oa_str(r->what), x + 4, ry + 20, 14, C_TEXT, tab == 2 ? 230 : w - 320);
        if (tab == 2) {
            text(oa_str(r->mac), x + 250, ry + 20, 14, C_ACCENT, w - 340);
            /* Copy is asked first, and the row's own press area is 80 pixels short of the full
               width, so pressing Copy does not also type the command. */
            if (button(x + w - 70, ry + 3, 62, row_h - 6, S("Copy"), 0)) copy_command(r->mac);
            else if (list_row_pressed(l, first, i, x, y, w - 80, row_h)) type_command(r->mac);
        } else {
            text(oa_str(r->mac), x + w - 300, ry + 20, 14, C_ACCENT, 130);
            text(oa_str(r->other), x + w - 160, ry + 20, 14, C_ACCENT, 160);
        }
    }
    /* A rule under the list, and the hint below it. */
    rule(x, oa_height - 45, w);
    text(tab == 2 ? S("Press a command to type it into your shell; Enter stays yours.")
                  : S("Tab switches lists. Ctrl+F finds."),
         x, oa_height - 20, 12, C_MUTED, w);
}
