/* Calendar days from milliseconds since 1970 and back (the proleptic
 * Gregorian calendar), the person's own day, and ages in words. */
#include "oa.h"

/* C division rounds toward zero, which would put moments just before 1970 on the wrong day: -1 /
   86400 is 0, but this gives -1. The divisor must not be 0. */
static i64 floor_div(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

i64 days_from_civil(i32 y, i32 m, i32 d) {
    /* The year is counted from March, so January and February belong to the year before and a leap
       day falls at its very end. */
    y -= m <= 2;
    const i64 era = floor_div(y, 400);
    const i64 yoe = y - era * 400;
    /* Months run from 0 for March to 11 for February. For 1970-01-01 the year becomes 1969, the
       era 4, yoe 369 and doy 306; doe is then 135080, and 4 * 146097 + 135080 - 719468 is 0. */
    const i64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const i64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int leap_year(i32 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
/* The month must already be 1 to 12, since it indexes the table unchecked. */
int month_days(i32 y, i32 m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : days[m - 1];
}
/* The order matters: year and month are held to their ranges before the casts and before
   month_days() uses the month as an index. */
int day_valid(i64 y, i64 m, i64 d) { return y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= month_days((i32)y, (i32)m); }
int parse_day_text(str s, civil *out) {
    if (s.n != 10 || s.p[4] != '-' || s.p[7] != '-') return 0;
    for (u32 i = 0; i < 10; ++i)
        if (i != 4 && i != 7 && (s.p[i] < '0' || s.p[i] > '9')) return 0;
    i64 y, m, d;
    /* These results need no check, as the loop above has made sure of the digits. */
    oa_parse_int((str){s.p, 4}, &y);
    oa_parse_int((str){s.p + 5, 2}, &m);
    oa_parse_int((str){s.p + 8, 2}, &d);
    if (!day_valid(y, m, d)) return 0;
    /* Clears the time of day, so the result stands for midnight. `out` isn't touched when the text
       is refused. */
    oa_zero(out, sizeof *out);
    out->year = (i32)y, out->month = (i32)m, out->day = (i32)d;
    return 1;
}
civil civil_from_days(i64 days) { return civil_from_ms((double)days * 86400000.0); }

civil civil_from_ms(double ms) {
    /* Rounds down, not toward zero: -1 ms becomes second -1, then day -1 with 86399 seconds, which
       is 1969-12-31 23:59:59. */
    const i64 t = (i64)oa_floor(ms / 1000);
    const i64 days = floor_div(t, 86400);
    const i64 secs = t - days * 86400;
    const i64 z = days + 719468;
    const i64 era = floor_div(z, 146097);
    const i64 doe = z - era * 146097;
    /* The corrections take out the leap days before dividing. On an era's last day, 146096, they
       leave 145999 and year 399, where plain division by 365 would give 400. */
    const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const i64 mp = (5 * doy + 2) / 153;
    civil c;
    c.day = (i32)(doy - (153 * mp + 2) / 5 + 1);
    c.month = (i32)(mp < 10 ? mp + 3 : mp - 9);
    /* January and February were counted with the year before, so they get their year back here;
       the month has to be worked out first. */
    c.year = (i32)(yoe + era * 400 + (c.month <= 2));
    c.hour = (i32)(secs / 3600);
    c.minute = (i32)(secs / 60 % 60);
    c.second = (i32)(secs % 60);
    return c;
}

double ms_from_civil(civil c) {
    return ((double)days_from_civil(c.year, c.month, c.day) * 86400.0 + c.hour * 3600.0 + c.minute * 60.0 +
            c.second) *
           1000.0;
}

/* The result is shifted so that civil_from_ms() reads the person's wall clock. It is no longer a
   moment in time and shouldn't be stored as one. */
double local_ms(double epoch) { return epoch + (double)oa_tz_minutes * 60000.0; }

void buf_age(buf *b, double then_ms, double now_ms) {
    double s = (now_ms - then_ms) / 1000;
    /* Times in the future give a negative age and land here too. */
    if (s < 45) {
        buf_cstr(b, "just now");
        return;
    }
    struct {
        double size;
        const char *unit;
    } const steps[] = {{60, "min"}, {3600, "h"}, {86400, "d"}, {86400 * 7, "w"}};
    int i = 0;
    while (i < 3 && s >= steps[i + 1].size) ++i;
    /* Rounds to the nearest whole unit: 90 seconds gives 1.5 + 0.5, so "2 min ago". */
    i64 n = (i64)(s / steps[i].size + 0.5);
    if (n < 1) n = 1;
    buf_int(b, n);
    buf_ch(b, ' ');
    buf_cstr(b, steps[i].unit);
    buf_cstr(b, " ago");
}

/* Checks the length before reading and writes `out` only when all the characters are digits. */
static int digits(str s, u32 at, u32 n, i32 *out) {
    if (at + n > s.n) return 0;
    i32 v = 0;
    for (u32 i = at; i < at + n; ++i) {
        if (s.p[i] < '0' || s.p[i] > '9') return 0;
        v = v * 10 + (s.p[i] - '0');
    }
    *out = v;
    return 1;
}
static int days_in(i32 y, i32 m) {
    static const u8 n[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 ? 28 + leap : n[m - 1];
}

/* Takes just the 20-character form in whole seconds ending in Z; fractions and numeric offsets are
   refused. */
int parse_rfc3339(str s, double *ms) {
    civil c;
    if (s.n != 20 || s.p[4] != '-' || s.p[7] != '-' || s.p[10] != 'T' || s.p[13] != ':' || s.p[16] != ':' ||
        s.p[19] != 'Z')
        return 0;
    if (!digits(s, 0, 4, &c.year) || !digits(s, 5, 2, &c.month) || !digits(s, 8, 2, &c.day) ||
        !digits(s, 11, 2, &c.hour) || !digits(s, 14, 2, &c.minute) || !digits(s, 17, 2, &c.second))
        return 0;
    /* digits() can't produce a negative number, so hours, minutes and seconds need only an upper
       bound. */
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in(c.year, c.month) || c.hour > 23 ||
        c.minute > 59 || c.second > 59)
        return 0;
    *ms = ms_from_civil(c);
    return 1;
}

void buf_day(buf *b, civil c) {
    /* A negative year is written as 0, since the cast to unsigned would turn it into a huge
       number. */
    buf_uint_pad(b, (u64)(c.year < 0 ? 0 : c.year), 4);
    buf_ch(b, '-');
    buf_uint_pad(b, (u64)c.month, 2);
    buf_ch(b, '-');
    buf_uint_pad(b, (u64)c.day, 2);
}
void buf_hour_minute(buf *b, i32 hour, i32 minute) {
    buf_uint_pad(b, (u64)hour, 2);
    buf_ch(b, ':');
    buf_uint_pad(b, (u64)minute, 2);
}

/* Fractions of a second are rounded down: 1999 ms is written as second 01. */
void buf_rfc3339(buf *b, double ms) {
    const civil c = civil_from_ms(ms);
    buf_day(b, c);
    buf_ch(b, 'T');
    buf_hour_minute(b, c.hour, c.minute);
    buf_ch(b, ':');
    buf_uint_pad(b, (u64)c.second, 2);
    buf_ch(b, 'Z');
}
