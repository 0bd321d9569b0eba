/*
 * Turns the small header records of a program image into typed values, and those values back into
 * the bytes that feed the header digest. The binary parsers walk a body with an ImageCursor,
 * return the first refusal they meet and accept a body only when it is used up exactly; the needs
 * record is text and is split into lines instead. Needs lines and requirements must arrive in
 * strictly rising order, so a duplicate fails the same test as a wrong order. The check functions
 * wrap yes-or-no predicates in a refusal that the image reader can pass on unchanged.
 */
#include "vortel-qv/header_records.hpp"

#include "vortel-kernel/ice/records.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace qv {
namespace {

constexpr std::size_t kMaxNeeds = 64;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || is_digit(c); }

// The emptiness test comes first because front() and back() need at least one character. The limit
// is inclusive, a digit may lead and hyphens may stand side by side: "2-lab" and "a--b" pass,
// "-a", "a-" and "Lab" do not.
bool is_hyphenated(std::string_view text, std::size_t max) {
    return !text.empty() && text.size() <= max && text.front() != '-' && text.back() != '-' &&
           std::ranges::all_of(text, [](char c) { return is_lower_alnum(c) || c == '-'; });
}

// Works on code points, not bytes, because the range 0x80 to 0x9F also occurs as the second byte
// of ordinary letters. "É" is stored as C3 89 and must pass, while U+0085, stored as C2 85, must
// not.
bool has_control(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto c = base::decode_utf8(text, at);
        if (c.cp < 0x20 || (c.cp >= 0x7F && c.cp <= 0x9F)) return true;
        at += c.length;
    }
    return false;
}

// Hands over the pieces in order until the callback returns false. Empty pieces count: an empty
// text yields one empty piece, and "a/" yields "a" and then "". Callers rely on this to notice a
// trailing separator.
template <class Each>
void for_each_piece(std::string_view text, char separator, Each&& each) {
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (!each(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start))) return;
        if (at == std::string_view::npos) return;
        start = at + 1;
    }
}

// The inverse of the line matching in NeedsRecord::parse; the two must change together, or a
// record that was read would be written back differently.
std::string need_line(const NeedEntry& entry) {
    switch (entry.kind) {
    case NeedEntry::Kind::argv: return "@argv";
    case NeedEntry::Kind::cwd: return "@cwd";
    case NeedEntry::Kind::tmp: return "@tmp";
    case NeedEntry::Kind::read: return "r " + entry.path;
    case NeedEntry::Kind::read_write: return "rw " + entry.path;
    }
    return {};
}

} // namespace

Read<ProducerRecord> ProducerRecord::parse(std::span<const std::uint8_t> body) {
    ImageCursor cursor(body, "producer record");
    ProducerRecord record;
    for (std::string* name : {&record.first, &record.second, &record.third}) {
        auto read = cursor.read_name(255);
        if (!read) return std::unexpected(read.error());
        *name = std::string(*read);
    }
    auto value = cursor.read_digest();
    if (!value) return std::unexpected(value.error());
    std::ranges::copy(*value, record.value.begin());
    if (!cursor.done()) return damaged("its producer record has extra bytes");
    return record;
}

// Keeps the field order of parse. The names carry a length so that their borders stay distinct:
// "ab","c" and "a","bc" give different bytes. The value is a fixed 32 bytes and needs no length.
std::string ProducerRecord::canonical() const {
    std::string out;
    for (const std::string* name : {&first, &second, &third}) {
        append_varint(out, name->size());
        out += *name;
    }
    out.append(reinterpret_cast<const char*>(value.data()), value.size());
    return out;
}

Read<void> check_need_path(std::string_view path) {
    if (!path.starts_with('/') && path != "~" && !path.starts_with("~/"))
        return damaged("its needs record names a path that does not start at `/` or `~`");
    if (has_control(path)) return damaged("its needs record names a path with a control character in it");
    bool climbs = false;
    for_each_piece(path, '/', [&](std::string_view segment) {
        // Holds the result for the latest segment only, so the walk has to stop at the first match
        // or a later segment would overwrite it. Whole segments are compared: "/a/../b" is
        // refused, "/a/..b" is not.
        climbs = segment == "..";
        return !climbs;
    });
    if (climbs) return damaged("its needs record names a path with `..` in it; a path is spelled out whole");
    return {};
}

Read<NeedsRecord> NeedsRecord::parse(std::string_view text) {
    if (text.size() > kMaxNeedsBytes) return damaged(fmt::format("its needs record is longer than {} bytes", kMaxNeedsBytes));
    if (text.empty()) return damaged("its needs record is empty");
    NeedsRecord record;
    std::optional<std::string_view> previous;
    // The line callback can only answer stop or go on, so a refusal is parked here and returned
    // after the walk.
    std::optional<ImageRefusal> fault;
    for_each_piece(text, '\n', [&](std::string_view line) {
        const auto fail = [&](std::unexpected<ImageRefusal> refusal) {
            fault = std::move(refusal).error();
            return false;
        };
        // Compares whole lines as bytes, which puts the "@" lines first, then "dynamic", then "r
        // ", then "rw ". A trailing line feed is caught here as well: "r /a" followed by an empty
        // last line is not rising.
        if (previous && !(*previous < line)) return fail(damaged("its needs record is out of order or lists something twice"));
        previous = line;
        if (line == "@argv" || line == "@cwd" || line == "@tmp") {
            record.entries.push_back({line == "@argv"  ? NeedEntry::Kind::argv
                                      : line == "@cwd" ? NeedEntry::Kind::cwd
                                                       : NeedEntry::Kind::tmp,
                                      {}});
        } else if (line == "dynamic") {
            // Returns before the entry count is tested, since this line sets a flag and adds no
            // entry.
            record.dynamic = true;
            return true;
        } else {
            // Splits at the first space only, so "r /My Files" keeps the path "/My Files" whole.
            const auto blank = line.find(' ');
            const auto word = line.substr(0, blank);
            if (blank == std::string_view::npos || (word != "r" && word != "rw"))
                return fail(damaged(fmt::format("its needs record has a line it cannot read: `{}`", excerpt(line))));
            const auto path = line.substr(blank + 1);
            if (auto checked = check_need_path(path); !checked) return fail(std::unexpected(checked.error()));
            record.entries.push_back({word == "r" ? NeedEntry::Kind::read : NeedEntry::Kind::read_write, std::string(path)});
        }
        if (record.entries.size() > kMaxNeeds)
            return fail(damaged(fmt::format("its needs record names more than {} entries", kMaxNeeds)));
        return true;
    });
    if (fault) return std::unexpected(std::move(*fault));
    return record;
}

// Sorting makes the result independent of the order of entries. A record with no entries and no
// dynamic flag gives an empty text, which parse would refuse, so ImageHeader::digest leaves such a
// record out.
std::string NeedsRecord::text() const {
    std::vector<std::string> lines;
    for (const auto& entry : entries) lines.push_back(need_line(entry));
    if (dynamic) lines.emplace_back("dynamic");
    std::ranges::sort(lines);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) out += '\n';
        out += lines[i];
    }
    return out;
}

Read<MemoryPlan> MemoryPlan::parse(std::span<const std::uint8_t> body) {
    ImageCursor cursor(body, "memory record");
    std::uint64_t values[3]{};
    for (auto& value : values) {
        auto read = cursor.read_varint(32);
        if (!read) return std::unexpected(read.error());
        value = *read;
    }
    if (!cursor.done()) return damaged("its memory record has extra bytes");
    const MemoryPlan plan{static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1]),
                          static_cast<std::uint32_t>(values[2])};
    // Equal values are fine, and so is a plan of zero pages. At the limit, 65536 pages of 65536
    // bytes make exactly 4 GiB.
    if (plan.maximum_pages < plan.initial_pages || plan.maximum_pages > kMaxPages)
        return damaged("its memory plan starts above its maximum or exceeds 4 GiB");
    // Multiplied in 64 bits because 65536 * 65536 would wrap to 0 in 32 bits. With a maximum of 2
    // pages the stack may be up to 131072 bytes.
    if (plan.stack_bytes > std::uint64_t{plan.maximum_pages} * kPageBytes) return damaged("its stack is larger than its memory");
    return plan;
}

std::string MemoryPlan::canonical() const {
    std::string out;
    append_varint(out, initial_pages);
    append_varint(out, maximum_pages);
    append_varint(out, stack_bytes);
    return out;
}

Read<std::vector<std::string>> parse_requirements(std::span<const std::uint8_t> body) {
    ImageCursor cursor(body, "requirements record");
    auto count = cursor.read_varint(32);
    if (!count) return std::unexpected(count.error());
    // A count of zero is refused, so an empty list in the header can only mean that the record was
    // absent.
    if (*count == 0 || *count > 256) return damaged("its requirements record is empty or too long");
    std::vector<std::string> tokens;
    for (std::uint64_t i = 0; i < *count; ++i) {
        auto token = cursor.read_name(64);
        if (!token) return std::unexpected(token.error());
        if (!is_plain_token(*token, 64)) return damaged("one of its requirements is not a plain token");
        if (!tokens.empty() && !(tokens.back() < *token)) return damaged("its requirements are out of order or repeated");
        tokens.emplace_back(*token);
    }
    if (!cursor.done()) return damaged("its requirements record has extra bytes");
    return tokens;
}

std::string requirements_canonical(const std::vector<std::string>& tokens) {
    std::string out;
    append_varint(out, tokens.size());
    for (const auto& token : tokens) {
        append_varint(out, token.size());
        out += token;
    }
    return out;
}

bool is_version_triple(std::string_view text) {
    if (text.size() > 32) return false;
    int parts = 0;
    bool good = true;
    // The walk stops at the first bad part, and both results are needed afterwards: "1.2." reaches
    // three parts but the last is empty, while "1.2" has good parts but only two.
    for_each_piece(text, '.', [&](std::string_view part) {
        ++parts;
        good = !part.empty() && part.size() <= 9 && std::ranges::all_of(part, is_digit) &&
               !(part.size() >= 2 && part.front() == '0');
        return good;
    });
    return good && parts == 3;
}

bool is_world_name(std::string_view text) { return is_hyphenated(text, 64); }
bool is_dns_label(std::string_view text) { return is_hyphenated(text, 63); }

bool is_plain_token(std::string_view text, std::size_t max) {
    return !text.empty() && text.size() <= max && std::ranges::all_of(text, [](char c) { return c >= 0x21 && c <= 0x7E; });
}

// The call stays qualified because the bare name would find this function again and recurse
// without end.
bool is_full_method_name(std::string_view text) { return vortel_kernel::ice::is_full_method_name(text); }

// Only the form is checked; nothing here compares the version with the one that is running.
Read<void> check_minimum_executor(std::string_view text) {
    if (!is_version_triple(text)) return damaged("its minimum executor record is not a version like 0.6.0");
    return {};
}

Read<void> check_world(std::string_view text) {
    if (!is_world_name(text)) return damaged(fmt::format("its world name '{}' is not a world name", text));
    return {};
}

Read<void> check_interface_version(std::string_view text) {
    if (!is_plain_token(text, 128)) return damaged("its interface version is not a plain token");
    return {};
}

// The requirement must be the exact token "net". A component may have it without sites, but sites
// without "net" are refused in every layout.
Read<void> check_internet_rule(const std::vector<std::string>& requirements, std::size_t site_count, LayoutForm layout) {
    const bool net = std::ranges::find(requirements, "net") != requirements.end();
    if (net && site_count == 0 && layout != LayoutForm::component)
        return damaged("it connects to the internet but does not name the sites it connects to; build it again with a "
                       "current compiler");
    if (!net && site_count != 0)
        return damaged("it names sites on the internet but does not say it connects to the internet; build it again "
                       "with a current compiler");
    return {};
}

} // namespace qv
