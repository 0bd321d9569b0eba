#include "base/rfc3339.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace base {
namespace {

bool digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
    if (at + count > text.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

base::Result<Rfc3339Time> read_rfc3339(std::string_view text) {
    using namespace std::chrono;
    const auto bad = [&] { return fail(fmt::format("`{}` is not an RFC 3339 date-time", text)); };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    if (!digits(text, 0, 4, y) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, h) ||
        text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' || !digits(text, 17, 2, sec))
        return bad();
    std::size_t at = 19;
    std::int64_t nanos = 0;
    if (at < text.size() && text[at] == '.') {
        std::size_t n = 0;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++n)
            if (n < 9) nanos = nanos * 10 + (text[at] - '0');
        if (n == 0) return bad();
        for (; n < 9; ++n)
            nanos *= 10;
    }
    if (at >= text.size()) return bad();
    minutes offset{0};
    if (text[at] == 'Z' || text[at] == 'z') {
        ++at;
    } else if (text[at] == '+' || text[at] == '-') {
        int oh = 0, om = 0;
        if (!digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
            !digits(text, at + 4, 2, om) || oh > 23 || om > 59)
            return bad();
        offset = hours(oh) + minutes(om);
        if (text[at] == '-') offset = -offset;
        at += 6;
    } else {
        return bad();
    }
    const year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    if (at != text.size() || !date.ok() || h > 23 || mi > 59 || sec > 60) return bad();
    // Whole seconds first: years 0000 to 9999 fit in them, not in nanoseconds.
    return Rfc3339Time{sys_days(date) + hours(h) + minutes(mi) + seconds(sec) - offset, nanoseconds(nanos)};
}

} // namespace base
