/*
 * Reads pair kerning and ligature joins straight from the bytes of a font's GPOS and GSUB tables.
 * A caller first collects lookup indices by feature tag, then passes them with the same table to
 * the pair or join function. Both go through for_each_subtable, which finds a lookup, steps
 * through extension subtables and hands a callback the absolute offset of a subtable, until the
 * callback says it has its answer. Nothing is cached or kept between calls. Offsets in the tables
 * are relative to the structure that holds them, so each reader adds its own base before it reads
 * on.
 */
#include "kestrin-runtime/canvas/gpos.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrin_runtime {

namespace {

// A bounds-checked big-endian view; reads past the end give nothing.
struct Bytes {
    // A view only: the table's bytes must outlive it.
    std::span<const std::uint8_t> data;

    [[nodiscard]] std::optional<std::uint16_t> u16(std::size_t at) const {
        // The second test catches an offset so large that adding 2 wraps round to a small number,
        // which the first test alone would let through.
        if (at + 2 > data.size() || at + 2 < at) return std::nullopt;
        // The high byte comes first: 0x01 0x2C reads as 300.
        return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
    }
    [[nodiscard]] std::optional<std::uint32_t> u32(std::size_t at) const {
        const auto hi = u16(at), lo = u16(at + 2);
        if (!hi || !lo) return std::nullopt;
        return (std::uint32_t{*hi} << 16) | *lo;
    }
};

constexpr std::uint16_t kPairAdjustment = 2;
constexpr std::uint16_t kExtension = 9;
constexpr std::uint16_t kXAdvance = 0x0004;

// Each set bit in the low byte of the format stands for one two-byte field in the record, so
// format 0x0005 gives 4 bytes.
std::size_t value_size(std::uint16_t format) { return 2 * static_cast<std::size_t>(std::popcount(format & 0xFFu)); }

// Where the x-advance sits inside a value record, if it has one.
std::optional<std::size_t> x_advance_at(std::uint16_t format) {
    if ((format & kXAdvance) == 0) return std::nullopt;
    // Fields are stored in bit order, so only the two lower bits can put fields before the
    // advance. Format 0x0005 has one of them set and gives offset 2; format 0x0004 gives 0.
    return 2 * static_cast<std::size_t>(std::popcount(format & 0x3u));
}

// Finds the glyph's position in a coverage table, which callers use as an index into a parallel
// array. Both formats are searched by halving, so the entries must be in ascending glyph order.
// None means the glyph is not covered, the format is unknown or the table is cut short.
std::optional<std::uint16_t> coverage_index(const Bytes& b, std::size_t at, std::uint16_t glyph) {
    const auto format = b.u16(at), count = b.u16(at + 2);
    if (!format || !count) return std::nullopt;
    if (*format == 1) {
        std::size_t lo = 0, hi = *count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const auto g = b.u16(at + 4 + mid * 2);
            if (!g) return std::nullopt;
            if (*g == glyph) return static_cast<std::uint16_t>(mid);
            if (*g < glyph) lo = mid + 1;
            else hi = mid;
        }
    } else if (*format == 2) {
        std::size_t lo = 0, hi = *count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const std::size_t r = at + 4 + mid * 6;
            const auto start = b.u16(r), end = b.u16(r + 2), index = b.u16(r + 4);
            if (!start || !end || !index) return std::nullopt;
            // A range numbers its glyphs onward from its own index: with start 10, end 20 and
            // index 5, glyph 12 gets 7. Callers still compare the result with the length of their
            // array, as the table's index may be too large.
            if (glyph < *start) hi = mid;
            else if (glyph > *end) lo = mid + 1;
            else return static_cast<std::uint16_t>(*index + (glyph - *start));
        }
    }
    return std::nullopt;
}

// Class 0 is the answer for a glyph that is not listed, and also for a table that cannot be read,
// so there is no separate failure result. Format 1 is an array starting at one glyph; format 2 is
// a sorted list of ranges.
std::uint16_t glyph_class(const Bytes& b, std::size_t at, std::uint16_t glyph) {
    const auto format = b.u16(at);
    if (format == 1) {
        const auto start = b.u16(at + 2), count = b.u16(at + 4);
        // The lower bound is tested before the subtraction, so the difference used as an index
        // below is never negative.
        if (!start || !count || glyph < *start || glyph - *start >= *count) return 0;
        return b.u16(at + 6 + static_cast<std::size_t>(glyph - *start) * 2).value_or(0);
    }
    if (format == 2) {
        const auto count = b.u16(at + 2);
        if (!count) return 0;
        std::size_t lo = 0, hi = *count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const std::size_t r = at + 4 + mid * 6;
            const auto start = b.u16(r), end = b.u16(r + 2), cls = b.u16(r + 4);
            if (!start || !end || !cls) return 0;
            if (glyph < *start) hi = mid;
            else if (glyph > *end) lo = mid + 1;
            else return *cls;
        }
    }
    return 0;
}

// Gives 0 both when the format has no advance field and when the record runs past the table.
float x_advance(const Bytes& b, std::size_t record, std::uint16_t format) {
    const auto at = x_advance_at(format);
    if (!at) return 0;
    const auto v = b.u16(record + *at);
    // The stored value is signed: 0xFFCE is -50, which pulls the pair closer together.
    return v ? static_cast<float>(static_cast<std::int16_t>(*v)) : 0.0f;
}

// The subtable's answer for the pair, or none when it does not cover it.
std::optional<float> pair_answer(const Bytes& b, std::size_t at, std::uint16_t first, std::uint16_t second) {
    const auto format = b.u16(at), cov = b.u16(at + 2), vf1 = b.u16(at + 4), vf2 = b.u16(at + 6);
    if (!format || !cov || !vf1 || !vf2) return std::nullopt;
    const auto index = coverage_index(b, at + *cov, first);
    if (!index) return std::nullopt;
    // Both glyphs' value records are stored side by side, so the second one's size counts towards
    // the stride even though only the first one's advance is used.
    const std::size_t record = value_size(*vf1) + value_size(*vf2);
    if (*format == 1) {
        const auto sets = b.u16(at + 8);
        if (!sets || *index >= *sets) return std::nullopt;
        const auto set_offset = b.u16(at + 10 + std::size_t{*index} * 2);
        if (!set_offset) return std::nullopt;
        const std::size_t set = at + *set_offset;
        const auto count = b.u16(set);
        if (!count) return std::nullopt;
        // A pair record is the second glyph's id followed by the two value records.
        const std::size_t stride = 2 + record;
        std::size_t lo = 0, hi = *count;
        while (lo < hi) {
            const std::size_t mid = (lo + hi) / 2;
            const std::size_t r = set + 2 + mid * stride;
            const auto g = b.u16(r);
            if (!g) return std::nullopt;
            if (*g == second) return x_advance(b, r + 2, *vf1);
            if (*g < second) lo = mid + 1;
            else hi = mid;
        }
        // A covered first glyph without this second glyph is no answer, so the caller goes on to
        // the next subtable.
        return std::nullopt;
    }
    if (*format == 2) {
        const auto cd1 = b.u16(at + 8), cd2 = b.u16(at + 10), n1 = b.u16(at + 12), n2 = b.u16(at + 14);
        if (!cd1 || !cd2 || !n1 || !n2) return std::nullopt;
        const std::uint16_t c1 = glyph_class(b, at + *cd1, first), c2 = glyph_class(b, at + *cd2, second);
        if (c1 >= *n1 || c2 >= *n2) return std::nullopt;
        // The records form a grid with a row for each first class and n2 columns. With c1 = 2, c2
        // = 1, n2 = 3 and 4-byte records, the cell is number 7 and starts 28 bytes into the grid.
        const std::size_t r = at + 16 + (std::size_t{c1} * *n2 + c2) * record;
        // A cell holding zero is still an answer and ends the search in this lookup, unlike a
        // missing pair in format 1.
        return x_advance(b, r, *vf1);
    }
    return std::nullopt;
}

constexpr std::uint16_t kLigatureSubstitution = 4;
constexpr std::uint16_t kSubstitutionExtension = 7;

// Calls `each` with every subtable of lookup `index` of `type` (through
// extension subtables of `extension`) until it returns true.
template <typename Each>
void for_each_subtable(const Bytes& b, std::uint16_t index, std::uint16_t type_wanted, std::uint16_t extension,
                       Each&& each) {
    const auto list_offset = b.u16(8);
    if (!list_offset) return;
    const std::size_t list = *list_offset;
    const auto count = b.u16(list);
    if (!count || index >= *count) return;
    const auto offset = b.u16(list + 2 + std::size_t{index} * 2);
    if (!offset) return;
    const std::size_t lookup = list + *offset;
    // The type is that of the whole lookup; for an extension lookup the real type is read from
    // each subtable below.
    const auto type = b.u16(lookup), subtables = b.u16(lookup + 4);
    if (!type || !subtables || (*type != type_wanted && *type != extension)) return;
    for (std::size_t s = 0; s < *subtables; ++s) {
        const auto sub_offset = b.u16(lookup + 6 + s * 2);
        if (!sub_offset) break;
        std::size_t sub = lookup + *sub_offset;
        if (*type == extension) {
            const auto ext_type = b.u16(sub + 2);
            const auto ext_offset = b.u32(sub + 4);
            if (ext_type != type_wanted || !ext_offset) continue;
            // The 32-bit offset counts from the extension subtable itself, not from the lookup, so
            // it is added to sub.
            sub += *ext_offset;
        }
        if (each(sub)) return;
    }
}

// The ligature a format 1 subtable makes of the glyphs' start, and how many it took.
std::optional<std::pair<std::uint16_t, std::size_t>> ligature_at(const Bytes& b, std::size_t at,
                                                                 std::span<const std::uint16_t> glyphs) {
    const auto format = b.u16(at), cov = b.u16(at + 2), sets = b.u16(at + 4);
    if (glyphs.empty() || format != 1 || !cov || !sets) return std::nullopt;
    const auto index = coverage_index(b, at + *cov, glyphs[0]);
    if (!index || *index >= *sets) return std::nullopt;
    const auto set_offset = b.u16(at + 6 + std::size_t{*index} * 2);
    if (!set_offset) return std::nullopt;
    const std::size_t set = at + *set_offset;
    const auto count = b.u16(set);
    // Ligatures are tried in table order and the first match wins, so a longer sequence is found
    // only if it is listed before its own prefix.
    for (std::size_t l = 0; count && l < *count; ++l) {
        const auto lig_offset = b.u16(set + 2 + l * 2);
        if (!lig_offset) return std::nullopt;
        const std::size_t lig = set + *lig_offset;
        const auto glyph = b.u16(lig), components = b.u16(lig + 2);
        // The component count includes the first glyph. Zero must be skipped because gsub_join
        // would then erase a range that ends before it begins, and a count beyond the remaining
        // glyphs would read past them.
        if (!glyph || !components || *components == 0 || *components > glyphs.size()) continue;
        bool same = true;
        // The first glyph was matched through the coverage table, so the stored list starts with
        // the second: component c sits at lig + 4 + (c - 1) * 2. A read past the end compares
        // unequal to any glyph.
        for (std::size_t c = 1; same && c < *components; ++c)
            same = b.u16(lig + 4 + (c - 1) * 2) == glyphs[c];
        if (same) return std::pair{*glyph, std::size_t{*components}};
    }
    return std::nullopt;
}

} // namespace

std::vector<std::uint16_t> feature_lookups(std::span<const std::uint8_t> table, std::string_view tag) {
    const Bytes b{table};
    std::vector<std::uint16_t> out;
    const auto features = b.u16(6);
    if (!features || tag.size() != 4) return out;
    const std::size_t list = *features;
    const auto count = b.u16(list);
    if (!count) return out;
    for (std::size_t i = 0; i < *count; ++i) {
        const std::size_t rec = list + 2 + i * 6;
        // std::equal below reads four tag bytes without a check of its own, so the record must
        // hold them.
        if (rec + 4 > table.size()) break;
        if (!std::equal(tag.begin(), tag.end(), table.begin() + static_cast<std::ptrdiff_t>(rec),
                        [](char t, std::uint8_t c) { return static_cast<std::uint8_t>(t) == c; }))
            continue;
        const auto offset = b.u16(rec + 4);
        if (!offset) continue;
        const std::size_t feature = list + *offset;
        const auto n = b.u16(feature + 2);
        for (std::size_t k = 0; n && k < *n; ++k) {
            if (const auto lookup = b.u16(feature + 4 + k * 2)) out.push_back(*lookup);
        }
    }
    // Several feature records can carry the same tag and share lookups. Sorting and removing
    // repeats makes a shared lookup count once and puts the lookups in ascending index order.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::uint16_t> gpos_kern_lookups(std::span<const std::uint8_t> gpos) { return feature_lookups(gpos, "kern"); }

float gpos_pair_adjustment(std::span<const std::uint8_t> gpos, std::span<const std::uint16_t> lookups,
                           std::uint16_t first, std::uint16_t second) {
    const Bytes b{gpos};
    float sum = 0;
    for (const std::uint16_t index : lookups) {
        for_each_subtable(b, index, kPairAdjustment, kExtension, [&](std::size_t sub) {
            const auto v = pair_answer(b, sub, first, second);
            if (v) sum += *v;
            // Stopping at the first answer keeps later subtables of this lookup from adding to it;
            // other lookups still add theirs.
            return v.has_value();
        });
    }
    return sum;
}

std::vector<std::uint16_t> gsub_ligature_lookups(std::span<const std::uint8_t> gsub) {
    return feature_lookups(gsub, "ccmp");
}

void gsub_join(std::span<const std::uint8_t> gsub, std::span<const std::uint16_t> lookups,
               std::vector<std::uint16_t>& glyphs) {
    const Bytes b{gsub};
    for (const std::uint16_t index : lookups) {
        // The size is read again on each pass because a join shortens the list. After a join i
        // moves on, so the same lookup does not start again from the new ligature, but a later
        // lookup can.
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            for_each_subtable(b, index, kLigatureSubstitution, kSubstitutionExtension, [&](std::size_t sub) {
                const auto joined = ligature_at(b, sub, std::span(glyphs).subspan(i));
                if (!joined) return false;
                glyphs[i] = joined->first;
                // The ligature takes the place of the first glyph, so one fewer than the matched
                // count is erased: a join of three at i removes i + 1 and i + 2.
                glyphs.erase(glyphs.begin() + static_cast<std::ptrdiff_t>(i + 1),
                             glyphs.begin() + static_cast<std::ptrdiff_t>(i + joined->second));
                return true;
            });
        }
    }
}

} // namespace kestrin_runtime
