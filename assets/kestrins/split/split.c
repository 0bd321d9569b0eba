/* split: who paid for what, and who owes whom. Entries: person:<id> {n, c}
 * and cost:<id> {t, a, p, f, x, c}. Amounts are whole cents; a cost's cents
 * left over after the even shares go one each to the ids sorting first. */
#include "../toolkit/oa.h"

#define MAX_PEOPLE 8
#define MAX_COSTS 400
#define MAX_IDS 64 /* people and ids of those who left, as balances */
#define NAME_MAX 20
#define WHAT_MAX 80

typedef struct {
    char id[33];
    u32 id_n;
    char n[NAME_MAX * 4 + 1];
    u32 n_n;
    /* In cents: above zero the others owe this person, below zero this person owes them. */
    i64 balance;
    /* 1 for a row read from a person entry, 0 for one that person_of() made for an id found only
       in a cost. */
    int known;
    double c;
} person;

typedef struct {
    char t[WHAT_MAX * 4 + 1];
    u32 t_n;
    char id[33];
    u32 id_n;
    int payer; /* index into people */
    /* 1 when the entry's x is 1: money handed to exactly one person. It changes the wording of the
       row, not the arithmetic. */
    int payment;
    i64 a;
    double c;
} cost;

/* Rows below known_count are the people sharing; those from there up to id_count are other ids
   that costs name. load() rebuilds the table, so an index into it, such as a cost's payer, holds
   only until the next load. */
static person people[MAX_IDS];
static int known_count, id_count;
static cost costs[MAX_COSTS];
/* selected is the row in people who pays the next new cost. asking_amount is 1 while a described
   cost waits for its amount. */
static int cost_count, reload = 1, selected, asking_amount;
static list_state list;
static char name_mem[NAME_MAX * 4 + 64], what_mem[WHAT_MAX * 4 + 64], amount_mem[64];
static text_field name_field, what_field, amount_field;

void app_init(void) {
    field_init(&name_field, name_mem, sizeof name_mem, "Who is sharing costs?");
    field_init(&what_field, what_mem, sizeof what_mem, "What was it for?");
    field_init(&amount_field, amount_mem, sizeof amount_mem, "How much? Say 12.50");
}
void app_room_changed(void) { reload = 1; }
void app_started(void) {
    room_open();
    reload = 1;
}

/* Compares bytes as unsigned, and a prefix sorts first: "ab" comes before "abc". The order rests
   on the ids alone, so the leftover cents of a cost fall to the same ids at every load. */
static int id_less(str a, str b) {
    const u32 n = a.n < b.n ? a.n : b.n;
    for (u32 i = 0; i < n; ++i)
        if (a.p[i] != b.p[i]) return (u8)a.p[i] < (u8)b.p[i];
    return a.n < b.n;
}

/* The balance row of id, made for one who left when it isn't known. */
static int person_of(str id) {
    for (int i = 0; i < id_count; ++i)
        if (str_eq((str){people[i].id, people[i].id_n}, id)) return i;
    /* A new row needs a free slot and a valid id; otherwise the caller gets -1 and must not use it
       as an index. */
    if (id_count == MAX_IDS || !room_id_ok(id)) return -1;
    person *p = &people[id_count];
    /* Zeroing gives the row a balance of 0 and known 0, which name_of() shows as "someone who
       left". */
    oa_zero(p, sizeof *p);
    p->id_n = oa_set_text(p->id, sizeof p->id - 1, id);
    return id_count++;
}

/* Takes amount off the balances of the n rows listed in among, and reorders that list while doing
   so. n must be at least 1, since it divides. */
static void share(i64 amount, int *among, int n) {
    /* Ids sorting first take the cents left over. */
    for (int i = 1; i < n; ++i) {
        const int moving = among[i];
        int j = i;
        for (; j > 0 && id_less((str){people[moving].id, people[moving].id_n},
                                (str){people[among[j - 1]].id, people[among[j - 1]].id_n});
             --j)
            among[j] = among[j - 1];
        among[j] = moving;
    }
    /* 1000 cents among three gives each 333 and left 1, so the first id is charged 334 and the
       others 333. The charges add up to the amount exactly. */
    const i64 each = amount / n, left = amount - each * n;
    for (int i = 0; i < n; ++i) people[among[i]].balance -= each + (i < left ? 1 : 0);
}

/* People are read first because costs refer to them by index. Balances start from zero at each
   load and are worked out from the costs: if one of three pays 900 for all, the payer ends at +600
   and the other two at -300. */
static void load(void) {
    static str keys[MAX_COSTS * 2];
    int n = room_keys(S("person:"), keys, OA_COUNT(keys));
    id_count = 0;
    /* People oldest first; past eight, the rest are ignored. */
    static person found[64];
    /* More than eight are gathered here, because the oldest can be picked only after the sort
       below. */
    int found_n = 0;
    for (int i = 0; i < n && found_n < OA_COUNT(found); ++i) {
        const str id = {keys[i].p + 7, keys[i].n - 7};
        flat f;
        buf nm = buf_scratch(64);
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f) || !flat_text(&f, "n", &nm)) continue;
        const str name = str_one_line(buf_view(&nm));
        if (!name.n || str_chars(name) > NAME_MAX) continue;
        person *p = &found[found_n++];
        oa_zero(p, sizeof *p);
        p->id_n = oa_set_text(p->id, sizeof p->id - 1, id);
        p->n_n = oa_set_text(p->n, sizeof p->n - 1, name);
        p->known = 1;
        flat_num(&f, "c", &p->c);
    }
    for (int i = 1; i < found_n; ++i) {
        person moving = found[i];
        int j = i;
        for (; j > 0 && found[j - 1].c > moving.c; --j) found[j] = found[j - 1];
        found[j] = moving;
    }
    for (int i = 0; i < found_n && id_count < MAX_PEOPLE; ++i) {
        int unique = 1;
        /* Of several people with the same name only the oldest gets a row. The id of a later one,
           if a cost names it, is then shown as someone who left. */
        for (int k = 0; k < id_count; ++k) unique &= !str_eq((str){people[k].n, people[k].n_n}, (str){found[i].n, found[i].n_n});
        if (unique) people[id_count++] = found[i];
    }
    /* Fixed before the costs are read, since person_of() adds rows after this point. */
    known_count = id_count;

    n = room_keys(S("cost:"), keys, OA_COUNT(keys));
    cost_count = 0;
    for (int i = 0; i < n && cost_count < MAX_COSTS; ++i) {
        const str id = {keys[i].p + 5, keys[i].n - 5};
        flat f;
        double a = 0, x = 0;
        buf payer = buf_scratch(40), forr = buf_scratch(128), t = buf_scratch(64);
        /* The amount must be a whole number of cents from 1 to 1e13. A double holds such numbers
           exactly, and the sum of 400 of them fits easily in an i64. */
        if (!room_id_ok(id) || !room_get_flat(keys[i], &f) || !flat_num(&f, "a", &a) || a < 1 || a != oa_floor(a) ||
            a > 1e13 || !flat_text(&f, "p", &payer))
            continue;
        flat_num(&f, "x", &x);
        flat_text(&f, "f", &forr);
        /* A cost that can't count makes no row for anyone who left. */
        int named = 0;
        const str names = str_trim(buf_view(&forr));
        for (u32 k = 0, from = 0; k <= names.n; ++k)
            if (k == names.n || names.p[k] == ' ') {
                named += k > from && room_id_ok((str){names.p + from, k - from});
                from = k + 1;
            }
        /* Dropped here are a list without one valid id, an empty list when nobody is known, a
           payment that doesn't name exactly one id, and an invalid payer. */
        if ((names.n ? !named : !known_count) || (x == 1 && named != 1) || !room_id_ok(buf_view(&payer))) continue;
        const int who = person_of(buf_view(&payer));
        if (who < 0) continue;
        int among[MAX_IDS], count = 0;
        const str list_text = str_trim(buf_view(&forr));
        /* An empty list means everyone known at this load, not at the time of the cost, so adding
           a person also changes the shares of earlier costs of this kind. */
        if (!list_text.n) {
            for (int k = 0; k < known_count; ++k) among[count++] = k;
        } else {
            u32 from = 0;
            for (u32 k = 0; k <= list_text.n; ++k)
                if (k == list_text.n || list_text.p[k] == ' ') {
                    const int at = k > from ? person_of((str){list_text.p + from, k - from}) : -1;
                    int repeated = 0;
                    /* An id written twice takes one share. Double spaces and ids without a row
                       give -1 and are left out. */
                    for (int r = 0; r < count; ++r) repeated |= among[r] == at;
                    if (at >= 0 && !repeated) among[count++] = at;
                    from = k + 1;
                }
        }
        if (!count || (x == 1 && count != 1)) continue;
        /* No balance has changed before this line, so every skip above leaves the totals alone.
           The payer gets the whole amount and share() takes the same amount off, which keeps the
           sum of all balances at zero. */
        people[who].balance += (i64)a;
        share((i64)a, among, count);
        cost *it = &costs[cost_count++];
        it->id_n = oa_set_text(it->id, sizeof it->id - 1, id);
        flat_text(&f, "t", &t);
        it->t_n = oa_set_text(it->t, sizeof it->t - 1, str_first_chars(str_one_line(buf_view(&t)), WHAT_MAX));
        it->payer = who;
        it->payment = x == 1;
        it->a = (i64)a;
        it->c = 0;
        flat_num(&f, "c", &it->c);
    }
    /* Newest first, the reverse of the order used for people. */
    for (int i = 1; i < cost_count; ++i) {
        cost moving = costs[i];
        int j = i;
        for (; j > 0 && costs[j - 1].c < moving.c; --j) costs[j] = costs[j - 1];
        costs[j] = moving;
    }
    /* add_cost() uses selected as an index without a check of its own, so it must stay below
       known_count whenever there are people. */
    if (selected >= known_count) selected = 0;
    reload = 0;
}

static str name_of(int i) {
    return people[i].known ? (str){people[i].n, people[i].n_n} : S("someone who left");
}
static void buf_money(buf *b, i64 cents, int sign) {
    /* The sign is written first because the division would lose it: -5 / 100 is 0, yet the text
       must be "-0.05". With sign set, 1250 gives "+12.50"; zero gets no sign. */
    if (cents < 0) buf_ch(b, '-'), cents = -cents;
    else if (sign && cents > 0) buf_ch(b, '+');
    buf_int(b, cents / 100);
    buf_ch(b, '.');
    buf_uint_pad(b, (u64)(cents % 100), 2);
}
/* "12", "12.5" or "12.50" as cents; 0 when it isn't an amount. */
/* An amount in cents; what was wrong with it as a negative code. */
enum { AMOUNT_NOT_NUMBER = -1, AMOUNT_PAST_CENTS = -2, AMOUNT_TOO_LARGE = -3 };
/* Gives 0 only for a written zero; text that isn't an amount gives one of the negative codes. A
   comma works as the decimal mark, so "12,5" is 1250. */
static i64 parse_cents(str s) {
    s = str_trim(s);
    i64 whole = 0, part = 0;
    u32 i = 0, digits = 0, decimals = 0;
    for (; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; ++i) {
        if (!digits && s.p[i] == '0') continue; /* leading zeros count for nothing */
        /* Eleven digits reach 99,999,999,999, which with 99 cents stays just under the 1e13 that
           load() accepts. */
        if (++digits > 11) return AMOUNT_TOO_LARGE;
        whole = whole * 10 + (s.p[i] - '0');
    }
    /* At least one digit must come before the mark, so ".50" is refused while "0.50" is 50. */
    if (!i) return AMOUNT_NOT_NUMBER;
    if (i < s.n && (s.p[i] == '.' || s.p[i] == ',')) {
        for (++i; i < s.n && s.p[i] >= '0' && s.p[i] <= '9'; ++i, ++decimals) {
            if (decimals >= 2) {
                /* Further zeros change nothing and pass: "12.500" is 1250, but "12.505" is refused
                   rather than rounded. */
                if (s.p[i] != '0') return AMOUNT_PAST_CENTS;
                continue;
            }
            part = part * 10 + (s.p[i] - '0');
        }
        if (!decimals) return AMOUNT_NOT_NUMBER;
        /* A single decimal stands for tenths: "12.5" has part 5, which must become 50. */
        if (decimals == 1) part *= 10;
    }
    /* Anything left after the number, as in "12 each", makes the whole text invalid. */
    return i == s.n ? whole * 100 + part : AMOUNT_NOT_NUMBER;
}

static void add_person(str n) {
    n = str_one_line(n);
    if (!n.n) return;
    if (str_chars(n) > NAME_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    /* Reads the room again so that the checks for a taken name and a full table see its present
       entries, not those of an earlier frame. */
    load();
    for (int i = 0; i < known_count; ++i)
        if (str_eq(name_of(i), n)) {
            toast("Someone here already has that name.");
            return;
        }
    if (known_count >= MAX_PEOPLE) {
        toast(TEXT_FULL);
        return;
    }
    char id[8];
    room_new_id(id);
    buf key = buf_scratch(16);
    buf_cstr(&key, "person:");
    buf_put(&key, id, 8);
    const room_field fields[] = {{"n", room_quoted(n)}, {"c", room_number(host_epoch_ms())}};
    room_put(buf_view(&key), 0, fields, 2, 1, S(""), 0);
}

static void add_cost(str what, str amount) {
    const i64 cents = parse_cents(amount);
    what = str_one_line(what);
    if (cents == AMOUNT_TOO_LARGE) {
        toast("That amount is too large: at most 99,999,999,999.99.");
        return;
    }
    if (cents == AMOUNT_PAST_CENTS) {
        toast("Amounts go to the cent: two places after the point at most.");
        return;
    }
    if (cents == 0) {
        toast("The amount is zero: write what was paid, say 12.50.");
        return;
    }
    /* Catches the remaining code, AMOUNT_NOT_NUMBER; the two codes with messages of their own have
       to be tested before it. */
    if (cents < 0) {
        toast("Write the amount as a number, say 12.50.");
        return;
    }
    if (str_chars(what) > WHAT_MAX) {
        toast(TEXT_TOO_MUCH);
        return;
    }
    /* Without people, selected points at no valid payer. */
    if (!known_count) return;
    char id[8];
    room_new_id(id);
    buf key = buf_scratch(16);
    buf_cstr(&key, "cost:");
    buf_put(&key, id, 8);
    /* The payer is stored by id, since an index wouldn't outlast a load. The empty "f" is what
       load() reads as everyone, and x 0 marks an ordinary cost. */
    const room_field fields[] = {{"t", room_quoted(what)},
                                 {"a", room_number((double)cents)},
                                 {"p", room_quoted((str){people[selected].id, people[selected].id_n})},
                                 {"f", S("\"\"")},
                                 {"x", S("0")},
                                 {"c", room_number(host_epoch_ms())}};
    room_put(buf_view(&key), 0, fields, 6, 1, S("cost:"), MAX_COSTS);
}

/* Finished fields are handled first, then the room is loaded, then everything is drawn, so an
   entry just added shows in the same frame. */
void app_frame(double now) {
    (void)now;
    if (name_field.changed) {
        name_field.changed = 0;
        add_person(field_str(&name_field));
        reload = 1;
    }
    if (what_field.changed) {
        what_field.changed = 0;
        asking_amount = 1;
        field_set(&amount_field, S(""));
        /* A change left from an earlier amount would otherwise be taken as the answer for this
           cost. */
        amount_field.changed = 0;
        field_ask(&amount_field);
    }
    if (asking_amount && !amount_field.pending) {
        asking_amount = 0;
        /* Closing the amount field without a change drops the cost. An empty description is kept,
           and its row reads "Something". */
        if (amount_field.changed) add_cost(field_str(&what_field), field_str(&amount_field));
        amount_field.changed = 0;
        reload = 1;
    }
    if (reload) load();
    text(S("Split"), 20, 34, 20, C_TEXT, 0);
    if (button(oa_width - 250, 12, 110, 30, S("Add person"), 0)) {
        field_set(&name_field, S(""));
        field_ask(&name_field);
    }
    if (known_count && button(oa_width - 130, 12, 110, 30, S("Add cost"), 1)) {
        field_set(&what_field, S(""));
        field_ask(&what_field);
    }
    rule(20, 52, oa_width - 40);

    /* Balances: the people, then anyone who left and still counts. */
    text(S("Balances"), 20, 78, 13, C_MUTED, 0);
    /* The limit of 14 is for drawing only; balances further down are still worked out. */
    for (int i = 0; i < id_count && i < 14; ++i) {
        const double ry = 88 + i * 30;
        if (i < known_count && i == selected) round_rect(14, ry, 250, 28, 6, C_PANEL);
        text(name_of(i), 22, ry + 19, 14, people[i].known ? C_TEXT : C_MUTED, 150);
        buf b = buf_scratch(32);
        buf_money(&b, people[i].balance, 1);
        text_right(buf_view(&b), 256, ry + 19, 14, people[i].balance < 0 ? C_RED : C_ACCENT);
        /* Only known people can be picked, which keeps selected below known_count. */
        if (i < known_count && take_click(14, ry, 250, 28)) selected = i;
    }
    if (!known_count) text(S("Add the people sharing costs first."), 20, 110, 14, C_MUTED, 0);
    else text(S("New costs are paid by the one picked, for everyone."), 20, oa_height - 14, 11, C_MUTED, 0);

    const double x = 290, y = 64, w = oa_width - x - 20, row_h = 40, h = oa_height - y - 12;
    int shown;
    const int first = list_begin(&list, x, y, w, h, row_h, cost_count, &shown);
    for (int i = first; i < first + shown; ++i) {
        const cost *it = &costs[i];
        const double ry = y + (i - first) * row_h;
        const str what = it->t_n ? (str){it->t, it->t_n} : it->payment ? S("Paid back") : S("Something");
        text(what, x, ry + 18, 14, C_TEXT, w - 170);
        buf by = buf_scratch(64);
        buf_cstr(&by, it->payment ? "paid back by " : "paid by ");
        buf_str(&by, name_of(it->payer));
        text(buf_view(&by), x, ry + 34, 11, C_MUTED, w - 170);
        buf b = buf_scratch(32);
        buf_money(&b, it->a, 0);
        text_right(buf_view(&b), x + w - 70, ry + 22, 14, C_TEXT);
        if (button(x + w - 62, ry + 7, 60, 26, S("Delete"), 0)) {
            buf key = buf_scratch(40);
            buf_cstr(&key, "cost:");
            buf_put(&key, it->id, it->id_n);
            room_del(buf_view(&key));
            /* The costs array stays as it is until the next load(), so the loop can go on drawing
               from it. */
            reload = 1;
        }
    }
    /* A delete sets reload after this frame's load() has run, so one more frame is asked for to
       show the new balances. */
    if (reload) oa_redraw();
}
