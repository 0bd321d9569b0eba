/*
 * Builds a program image as one byte string: magic, header length, tagged header records, then the
 * stored bytes of each section. The setters only collect records, section specs and overrides; the
 * image is put together when bytes() runs, so one writer can be changed and written again. The
 * section table is worked out from the specs at that point unless a body was given for it.
 * Overrides go out unchecked, which lets sizes, digests and record order contradict the data.
 */
#include "testing/qv_writer.hpp"

#include "base/sha256.hpp"
#include "vortel-qv/refusal.hpp"

#include <zstd.h>

#include <algorithm>
#include <stdexcept>

namespace qv_testing {
namespace {

constexpr std::string_view kMagic{"\x89QV1\r\n\x1a\n", 8};

} // namespace

std::string varint(std::uint64_t value) {
    std::string out;
    qv::append_varint(out, value);
    return out;
}

std::string signed_varint(std::int64_t value) {
    std::string out;
    qv::append_signed_varint(out, value);
    return out;
}

std::array<std::uint8_t, 32> digest_of(std::string_view bytes) { return base::sha256(bytes); }

std::string zstd_frame(std::string_view raw, int level) {
    // The bound is zstd's worst case for this input size, so the output always has room; the
    // string shrinks to the real length afterwards.
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    const std::size_t written = ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), level);
    // zstd returns errors through the same size value, so this check must come before the resize.
    if (ZSTD_isError(written)) throw std::runtime_error(ZSTD_getErrorName(written));
    out.resize(written);
    return out;
}

ImageWriter ImageWriter::program() {
    ImageWriter writer;
    writer.text(129, "vortel-program").text(130, "obrix:net@0.1.0").memory(1, 1, 0);
    writer.section({.kind = 1, .name = "program", .raw = std::string(kCoreModule)});
    return writer;
}

ImageWriter ImageWriter::component() {
    ImageWriter writer;
    writer.text(129, "vortel-app").text(130, "obrix:net@0.1.0").memory(1, 1, 0);
    writer.section({.kind = 2, .name = "main", .raw = std::string(kComponent)});
    return writer;
}

ImageWriter& ImageWriter::record(std::uint8_t tag, std::string body) {
    // Kept in tag order unless a test adds them out of it on purpose.
    const auto at = std::ranges::find_if(records_, [&](const auto& r) { return r.first > tag; });
    // Equal tags keep the order they were added in: with 129, 130, 132 present, a second 130 lands
    // just before 132.
    records_.insert(at, {tag, std::move(body)});
    return *this;
}

ImageWriter& ImageWriter::append(std::uint8_t tag, std::string body) {
    records_.emplace_back(tag, std::move(body));
    return *this;
}

ImageWriter& ImageWriter::drop(std::uint8_t tag) {
    std::erase_if(records_, [&](const auto& r) { return r.first == tag; });
    return *this;
}

// Drops every record with the tag, so exactly one is left, placed by tag order even if the old one
// had been appended elsewhere.
ImageWriter& ImageWriter::replace(std::uint8_t tag, std::string body) { return drop(tag).record(tag, std::move(body)); }

// Replaces the earlier record, so a test can call this on program() or component() to change their
// default memory.
ImageWriter& ImageWriter::memory(std::uint64_t initial, std::uint64_t maximum, std::uint64_t stack) {
    return replace(132, varint(initial) + varint(maximum) + varint(stack));
}

ImageWriter& ImageWriter::section(SectionSpec spec) {
    sections_.push_back(std::move(spec));
    return *this;
}

ImageWriter& ImageWriter::clear_sections() {
    sections_.clear();
    return *this;
}

// Takes the place of the computed body only; header() still adds the tag and a matching length,
// and the sections' data is still written.
ImageWriter& ImageWriter::table_body(std::string body) {
    table_body_ = std::move(body);
    return *this;
}

// Leaves out the table record alone: the sections' bytes still follow the header, and table()
// still returns a body.
ImageWriter& ImageWriter::no_table() {
    table_ = false;
    return *this;
}

ImageWriter& ImageWriter::trailing(std::string bytes) {
    trailing_ = std::move(bytes);
    return *this;
}

ImageWriter& ImageWriter::cut(std::size_t bytes) {
    cut_ = bytes;
    return *this;
}

namespace {
// Serves both the data area and the table's stored size, so the two agree unless stored_size is
// set. Explicit stored bytes win over compress.
std::string stored_bytes(const SectionSpec& spec) {
    if (spec.stored) return *spec.stored;
    return spec.compress ? zstd_frame(spec.raw) : spec.raw;
}
} // namespace

std::string ImageWriter::table() const {
    if (table_body_) return *table_body_;
    std::string body = varint(sections_.size());
    for (const auto& spec : sections_) {
        body.push_back(static_cast<char>(spec.kind));
        body += varint(spec.name.size()) + spec.name;
        // Follows the compress flag, not the stored bytes: a test that supplies its own zstd frame
        // in `stored` must also set compress or compression.
        body.push_back(static_cast<char>(spec.compression.value_or(spec.compress ? 1 : 0)));
        body.push_back(static_cast<char>(spec.flags));
        body += varint(spec.size.value_or(spec.raw.size()));
        body += varint(spec.stored_size.value_or(stored_bytes(spec).size()));
        // The digest and size describe the raw bytes, before compression; only the stored size
        // describes what lies in the data area.
        const auto digest = spec.digest.value_or(digest_of(spec.raw));
        body.append(reinterpret_cast<const char*>(digest.data()), digest.size());
    }
    return body;
}

std::string ImageWriter::header() const {
    std::string header;
    // Starting as true when no table is wanted keeps both writes below from happening.
    bool table_written = !table_;
    const auto write_table = [&] {
        const auto body = table();
        header.push_back(static_cast<char>(133));
        header += varint(body.size()) + body;
        table_written = true;
    };
    for (const auto& [tag, body] : records_) {
        // With records 129, 130 and 132 the table comes last, from the call after the loop; with a
        // 140 added, it goes between 132 and 140.
        if (!table_written && tag > 133) write_table();
        header.push_back(static_cast<char>(tag));
        header += varint(body.size()) + body;
    }
    if (!table_written) write_table();
    return header;
}

std::vector<std::uint8_t> ImageWriter::bytes() const {
    const auto head = header();
    std::string image(kMagic);
    image += varint(head.size()) + head;
    for (const auto& spec : sections_) image += stored_bytes(spec);
    image += trailing_;
    // The min() stops the unsigned subtraction from wrapping: a cut longer than the image leaves
    // it empty. Trailing bytes go first, so trailing("abc") with cut(5) also takes two bytes from
    // what precedes them.
    image.resize(image.size() - std::min(cut_, image.size()));
    return as_bytes(image);
}

std::shared_ptr<const std::vector<std::uint8_t>> ImageWriter::shared() const {
    return std::make_shared<const std::vector<std::uint8_t>>(bytes());
}

// Adds no header length, so after_magic must bring its own if the image is to have one.
std::shared_ptr<const std::vector<std::uint8_t>> raw_image(std::string_view after_magic) {
    std::string image(kMagic);
    image += after_magic;
    return std::make_shared<const std::vector<std::uint8_t>>(as_bytes(image));
}

// Steps are written as given, with no running sums, and file indexes are not checked against the
// file list. Lines and columns use the signed form because they may step backwards.
std::string source_map(const std::vector<std::string>& files, const std::vector<MapFunction>& functions,
                       std::uint8_t version) {
    std::string out(1, static_cast<char>(version));
    out += varint(files.size());
    for (const auto& file : files) out += varint(file.size()) + file;
    out += varint(functions.size());
    for (const auto& function : functions) {
        out += varint(function.index_step) + varint(function.entries.size());
        for (const auto& e : function.entries)
            out += varint(e.offset_step) + varint(e.file) + signed_varint(e.line_step) + signed_varint(e.column_step);
    }
    return out;
}

} // namespace qv_testing
