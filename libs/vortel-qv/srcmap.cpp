/*
 * Decodes a program's source map and finds the source position for a place in its code.
 * SourceMap::parse walks the bytes once from front to back through a Reader, and the first refusal
 * from any read ends the parse. Functions, code offsets, lines and columns are stored as steps
 * from the value before, so parse keeps running values and range-checks them as it goes. The
 * strict ordering it enforces is what lets lookup use binary search. ProgramImage::source_map ties
 * this to an image by finding the map's section and handing its bytes to parse.
 */
#include "vortel-qv/srcmap.hpp"

#include "base/text.hpp"
#include "vortel-qv/image.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace qv {
namespace srcmap {

// The map's numbers. Every byte of a number is read before it is judged, so a
// number cut off by the end of the section "ends early" whatever its length.
class Reader {
  public:
    // Keeps a view and no copy, so the bytes must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The position never passes the end, so this subtraction cannot wrap.
    [[nodiscard]] std::size_t left() const { return bytes_.size() - at_; }
    [[nodiscard]] bool done() const { return at_ == bytes_.size(); }

    Read<std::uint8_t> read_byte() {
        if (done()) return ends_early();
        return bytes_[at_++];
    }

    // Compares the count with what is left instead of adding it to the position, so a huge count
    // cannot overflow the test. The view returned points into the input.
    Read<std::span<const std::uint8_t>> read_bytes(std::size_t count) {
        if (count > left()) return ends_early();
        const auto view = bytes_.subspan(at_, count);
        at_ += count;
        return view;
    }

    // Unsigned LEB128, seven bits a byte with the lowest first: AC 02 is 0x2C + (2 << 7) = 300.
    Read<std::uint32_t> read_u32(std::string_view field) {
        auto number = take_number();
        if (!number) return std::unexpected(number.error());
        const auto& b = *number;
        // Five bytes carry 35 bits, so the fifth may use just its low four. This also keeps the
        // shifts below at 28 or less.
        if (b.size() > 5 || (b.size() == 5 && (b[4] & 0xF0U) != 0)) return too_large(field);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < b.size(); ++i) value |= std::uint64_t{b[i] & 0x7FU} << (7 * i);
        // A last byte of zero adds no bits: 80 00 is zero written in two bytes. A lone 00 is the
        // proper zero and passes.
        if (b.size() > 1 && b.back() == 0) return not_shortest(field);
        return static_cast<std::uint32_t>(value);
    }

    // Signed LEB128: bit 0x40 of the last byte is the sign. 7F gives 0x7F, then ones from bit 7
    // upward, which is -1.
    Read<std::int64_t> read_i64(std::string_view field) {
        auto number = take_number();
        if (!number) return std::unexpected(number.error());
        const auto& b = *number;
        if (b.size() > 10) return too_large(field);
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < b.size(); ++i) value |= std::uint64_t{b[i] & 0x7FU} << (7 * i);
        const unsigned bits = static_cast<unsigned>(7 * b.size());
        // Ten bytes make 70 bits, and shifting a 64-bit value that far is undefined. There the
        // tenth byte has already supplied bit 63 and nothing is left to fill.
        if (bits < 64 && (b.back() & 0x40U) != 0) value |= ~std::uint64_t{0} << bits;
        if (b.size() == 10) {
            // The tenth byte holds bit 63; its other bits must repeat the sign.
            const std::uint8_t last = b.back() & 0x7FU;
            if (last != 0x00 && last != 0x7F) return too_large(field);
        }
        const auto result = static_cast<std::int64_t>(value);
        // Padding differs for positive and negative numbers, so the value is encoded again and
        // compared. FF 7F also decodes to -1, but its short form is 7F, so it is refused.
        std::string shortest;
        append_signed_varint(shortest, result);
        if (shortest != std::string_view(reinterpret_cast<const char*>(b.data()), b.size())) return not_shortest(field);
        return result;
    }

  private:
    // Collects bytes up to the first one without the 0x80 bit. It gives up at eleven, which both
    // callers refuse, so a long run of continuation bytes cannot grow the vector further.
    Read<std::vector<std::uint8_t>> take_number() {
        std::vector<std::uint8_t> number;
        for (;;) {
            if (done()) return ends_early();
            const std::uint8_t byte = bytes_[at_++];
            number.push_back(byte);
            if ((byte & 0x80U) == 0) return number;
            if (number.size() > 10) return number; // judged as too large by the caller
        }
    }

    static std::unexpected<ImageRefusal> ends_early() { return damaged_map("it ends early"); }
    static std::unexpected<ImageRefusal> too_large(std::string_view field) {
        return damaged_map(fmt::format("a {} is too large", field));
    }
    static std::unexpected<ImageRefusal> not_shortest(std::string_view field) {
        return damaged_map(fmt::format("a {} is not in its shortest form", field));
    }

  public:
    // Public because apply_delta and SourceMap::parse raise the same refusal from outside the
    // class.
    static std::unexpected<ImageRefusal> damaged_map(std::string_view detail) {
        return refuse(RefusalCode::bad_srcmap, fmt::format("the program's source map is damaged: {}", detail));
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// A running value moved by a signed step, kept within 0 to 2^32 - 1.
Read<std::uint32_t> apply_delta(std::uint32_t value, std::int64_t step, std::string_view field) {
    // The step can be any 64-bit value, so the addition itself may overflow and is checked before
    // the range is. A value of 10 with a step of -11 gives -1 and is refused.
    std::int64_t next = 0;
    if (__builtin_add_overflow(static_cast<std::int64_t>(value), step, &next) || next < 0 || next > 0xFFFFFFFFLL)
        return Reader::damaged_map(fmt::format("a {} is out of range", field));
    return static_cast<std::uint32_t>(next);
}

} // namespace srcmap

Read<SourceMap> SourceMap::parse(std::span<const std::uint8_t> bytes) {
    using srcmap::Reader;
    Reader reader(bytes);
    const auto fail = Reader::damaged_map;
    // The version comes first because the layout of the rest depends on it. Another version is
    // reported through newer, not as damage.
    auto version = reader.read_byte();
    if (!version) return std::unexpected(version.error());
    if (*version != 1)
        return newer(fmt::format("its source map is version {}, and this computer reads version {}", *version, 1));

    SourceMap map;
    auto file_count = reader.read_u32("file count");
    if (!file_count) return std::unexpected(file_count.error());
    if (*file_count > 65536) return fail(fmt::format("it names {} files; a map may name at most {}", *file_count, 65536));
    // A name takes at least two bytes, its length and one character. A false count of 65536 with
    // 10 bytes left therefore reserves 5 places, and the loop then ends early.
    map.files.reserve(std::min<std::size_t>(*file_count, reader.left() / 2));
    for (std::uint32_t i = 0; i < *file_count; ++i) {
        auto length = reader.read_u32("file name length");
        if (!length) return std::unexpected(length.error());
        if (*length == 0 || *length > 1024) return fail(fmt::format("a file name is {} bytes; a name is 1 to {}", *length, 1024));
        auto name = reader.read_bytes(*length);
        if (!name) return std::unexpected(name.error());
        const auto text = as_text(*name);
        if (!base::valid_utf8(text)) return fail("a file name is not UTF-8");
        // Looks at code points, not bytes, because U+0080 to U+009F take two bytes in UTF-8:
        // U+0085 is C2 85. The validity check above has to come first.
        for (std::size_t at = 0; at < text.size();) {
            const auto c = base::decode_utf8(text, at);
            if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) return fail("a file name has a control character in it");
            at += c.length;
        }
        map.files.emplace_back(text);
    }

    auto function_count = reader.read_u32("function count");
    if (!function_count) return std::unexpected(function_count.error());
    // Six bytes is the least a function can take: an index step, an entry count and one entry of
    // four numbers.
    map.functions.reserve(std::min<std::size_t>(*function_count, reader.left() / 6));
    // One past the last function's index, so a step of 0 means the very next function: steps 3, 0,
    // 2 give 3, 4, 7. Indexes thus strictly increase, and 64 bits leave room for the one past
    // 0xFFFFFFFF.
    std::uint64_t next_index = 0;
    // These carry over from one function to the next and are not reset, so code offsets rise
    // through the whole map.
    std::uint32_t offset = 0, line = 0, column = 0;
    for (std::uint32_t f = 0; f < *function_count; ++f) {
        auto step = reader.read_u32("function index");
        if (!step) return std::unexpected(step.error());
        const std::uint64_t index = next_index + *step;
        if (index > 0xFFFFFFFFULL) return fail("a function index is out of range");
        next_index = index + 1;
        SourceFunction function;
        function.index = static_cast<std::uint32_t>(index);
        auto entry_count = reader.read_u32("entry count");
        if (!entry_count) return std::unexpected(entry_count.error());
        if (*entry_count == 0) return fail(fmt::format("function {} has no entries", index));
        function.entries.reserve(std::min<std::size_t>(*entry_count, reader.left() / 4));
        for (std::uint32_t e = 0; e < *entry_count; ++e) {
            auto offset_step = reader.read_u32("code offset");
            if (!offset_step) return std::unexpected(offset_step.error());
            if (*offset_step == 0) return fail(fmt::format("two entries share a code offset in function {}", index));
            // Tests the room left before adding, since the 32-bit sum would wrap unnoticed.
            if (*offset_step > 0xFFFFFFFFU - offset) return fail("a code offset is out of range");
            offset += *offset_step;
            auto file = reader.read_u32("file index");
            if (!file) return std::unexpected(file.error());
            // The file is a plain index, not a step, and has to name a file already read.
            if (*file >= map.files.size())
                return fail(fmt::format("an entry names file {}, and the map names {}", *file, map.files.size()));
            auto line_step = reader.read_i64("line");
            if (!line_step) return std::unexpected(line_step.error());
            auto next_line = srcmap::apply_delta(line, *line_step, "line");
            if (!next_line) return std::unexpected(next_line.error());
            line = *next_line;
            auto column_step = reader.read_i64("column");
            if (!column_step) return std::unexpected(column_step.error());
            auto next_column = srcmap::apply_delta(column, *column_step, "column");
            if (!next_column) return std::unexpected(next_column.error());
            column = *next_column;
            function.entries.push_back(SourceEntry{offset, *file, line, column});
        }
        map.functions.push_back(std::move(function));
    }
    if (!reader.done()) return fail("it has bytes after its last function");
    return map;
}

// Picks the last entry at or before the offset. With entries at 10 and 20, offset 15 finds 10, 25
// finds 20 and 5 finds nothing. The file name returned is a view into files, so it must not
// outlive the map.
std::optional<SourceLocation> SourceMap::lookup(std::uint32_t function, std::uint32_t code_offset) const {
    const auto found = std::ranges::lower_bound(functions, function, {}, &SourceFunction::index);
    if (found == functions.end() || found->index != function) return std::nullopt;
    const auto after = std::ranges::upper_bound(found->entries, code_offset, {}, &SourceEntry::code_offset);
    if (after == found->entries.begin()) return std::nullopt;
    const auto& entry = *std::prev(after);
    if (entry.line == 0 || entry.file >= files.size()) return std::nullopt;
    return SourceLocation{files[entry.file], entry.line, entry.column};
}

// An image without a map gives an empty optional. An error means that a map is there but could not
// be read or decoded.
Read<std::optional<SourceMap>> ProgramImage::source_map() const {
    const auto& sections = header_.sections;
    const auto found = std::ranges::find_if(
        sections, [](const SectionEntry& e) { return e.kind == SectionKind::source_map && e.name == "srcmap"; });
    if (found == sections.end()) return std::optional<SourceMap>{};
    auto raw = section_bytes(static_cast<std::size_t>(found - sections.begin()));
    if (!raw) return std::unexpected(raw.error());
    // The map copies its file names into strings, so it does not depend on raw after this returns.
    auto map = SourceMap::parse(raw->span());
    if (!map) return std::unexpected(map.error());
    return std::optional<SourceMap>(std::move(*map));
}

} // namespace qv
