/*
 * Reads the header at the front of a program image into an ImageHeader and refuses malformed input
 * with a sentence. read_image_header checks the magic and the length, then walks records made of a
 * tag byte, a size and a body, and read_record files each body by its tag. HeaderCursor does the
 * bounded reading throughout. Tags must rise strictly, so a record appears at most once, and
 * check_internet runs after the loop because it compares several records. program_name turns a
 * header and a path into a usable name.
 */
#include "vortel-kernel/ice/image_header.hpp"

#include "vortel-kernel/ice/actor.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

namespace vortel_kernel::ice {
namespace {

constexpr std::string_view kEndsEarly = "its header ends early";
constexpr std::size_t kMaxRequirements = 256;
constexpr std::size_t kMaxRequirementBytes = 64;
constexpr std::size_t kSectionsLooked = 256;

using Refused = std::unexpected<std::string>;

// Reasons travel bare and get this prefix once, on their way out to the caller. The errors of
// read_record and check_internet are already complete, so read_image_header passes them on
// unwrapped.
Refused damaged(std::string_view reason) { return Refused(fmt::format("the program image is damaged: {}", reason)); }

std::string tag_text(std::uint8_t tag) { return fmt::format("0x{:02x}", tag); }

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Walks a run of bytes; every failure is the reason alone.
class HeaderCursor {
  public:
    explicit HeaderCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool done() const { return at_ == bytes_.size(); }
    [[nodiscard]] std::size_t position() const { return at_; }

    [[nodiscard]] std::expected<std::uint8_t, std::string_view> byte() {
        if (done()) return std::unexpected(kEndsEarly);
        return bytes_[at_++];
    }

    [[nodiscard]] std::expected<std::span<const std::uint8_t>, std::string_view> take(std::uint64_t count) {
        // Comparing with what is left, instead of adding `count` to `at_`, cannot overflow, and
        // `at_` never exceeds the size, so the subtraction cannot wrap. On failure the position
        // stays where it was.
        if (count > bytes_.size() - at_) return std::unexpected(kEndsEarly);
        const auto out = bytes_.subspan(at_, static_cast<std::size_t>(count));
        at_ += out.size();
        return out;
    }

    // Unsigned LEB128 below 2^32 in at most five bytes, in its shortest form.
    [[nodiscard]] std::expected<std::uint32_t, std::string_view> number() {
        std::uint32_t value = 0;
        for (unsigned i = 0; i < 5; ++i) {
            if (done()) return std::unexpected(kEndsEarly);
            const std::uint8_t b = bytes_[at_++];
            // Four bytes carry 28 bits, so the fifth may add only the low 4 of a 32-bit value and
            // any higher bit is refused. A continuation bit on the very last byte of the input
            // counts as cut short, not as too large.
            if (i == 4) {
                if ((b & 0x80) != 0) return std::unexpected(done() ? kEndsEarly : "a number in its header is too large");
                if ((b & 0x70) != 0) return std::unexpected("a number in its header is too large");
            }
            value |= std::uint32_t{b & 0x7Fu} << (7 * i);
            if ((b & 0x80) == 0) {
                // A zero last byte adds nothing, so the number had a shorter spelling. 0x80 0x01
                // is 0 + (1 << 7) = 128, while 0x80 0x00 is refused as a longer form of 0.
                if (i > 0 && b == 0) return std::unexpected("a number in its header is not in its shortest form");
                return value;
            }
        }
        return value; // not reached: the fifth byte always ends the number
    }

    // LEB128 of up to ten bytes, read only to be passed over.
    [[nodiscard]] bool skip_long_number() {
        for (unsigned i = 0; i < 10; ++i) {
            if (done()) return false;
            if ((bytes_[at_++] & 0x80) == 0) return true;
        }
        return false;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

std::expected<std::vector<std::string>, std::string_view> read_requirements(std::span<const std::uint8_t> body) {
    HeaderCursor cursor(body);
    const auto count = cursor.number();
    if (!count) return std::unexpected(count.error());
    if (*count == 0 || *count > kMaxRequirements) return std::unexpected("its requirements record is empty or too long");
    std::vector<std::string> tokens;
    for (std::uint32_t i = 0; i < *count; ++i) {
        const auto length = cursor.number();
        if (!length) return std::unexpected(length.error());
        if (*length > kMaxRequirementBytes) return std::unexpected("one of its requirements is longer than 64 bytes");
        const auto bytes = cursor.take(*length);
        if (!bytes) return std::unexpected(bytes.error());
        const auto token = as_text(*bytes);
        if (token.empty() || !std::ranges::all_of(token, [](char c) { return c >= 0x21 && c <= 0x7E; }))
            return std::unexpected("one of its requirements is not a plain token");
        // Strictly rising byte order rules out duplicates and lets check_internet find a token by
        // binary search; loosening this test would break that search.
        if (!tokens.empty() && !(std::string_view(tokens.back()) < token))
            return std::unexpected("its requirements are out of order or repeated");
        tokens.emplace_back(token);
    }
    if (!cursor.done()) return std::unexpected("its requirements record has extra bytes");
    return tokens;
}

// Walks a table of entries: a kind byte, a length-prefixed name, 2 bytes, two long numbers and 32
// bytes. Only the kind and the name matter, but the rest has to be passed over to reach the next
// entry. A table that ends early gives false, not a refusal, and at most the first 256 entries are
// looked at.
bool holds_program_section(std::span<const std::uint8_t> body) {
    HeaderCursor cursor(body);
    const auto count = cursor.number();
    if (!count) return false;
    const auto looked = std::min<std::size_t>(*count, kSectionsLooked);
    for (std::size_t i = 0; i < looked; ++i) {
        const auto kind = cursor.byte();
        const auto name_length = kind ? cursor.number() : std::expected<std::uint32_t, std::string_view>(0);
        if (!kind || !name_length) return false;
        const auto name = cursor.take(*name_length);
        if (!name || !cursor.take(2) || !cursor.skip_long_number() || !cursor.skip_long_number() || !cursor.take(32))
            return false;
        // Tested only after the whole entry was read, so an entry cut short does not count even if
        // its name matches.
        if (*kind == 1 && as_text(*name) == "program") return true;
    }
    return false;
}

// The pointer leads into `header`, so read_record can fill the field in place. These records must
// be valid UTF-8, unlike the version and the summary, which go through lossy_utf8. Null means that
// the tag is not one of these.
std::optional<std::string>* strict_text_field(ImageHeader& header, std::uint8_t tag) {
    switch (tag) {
    case 1: return &header.name;
    case 5: return &header.needs;
    case 6: return &header.scope;
    case 7: return &header.command_line;
    case 9: return &header.minimum_executor;
    case 10: return &header.rungs;
    default: return nullptr;
    }
}

std::expected<void, std::string> read_record(ImageHeader& header, std::uint8_t tag, std::span<const std::uint8_t> body,
                                             bool& has_world) {
    const auto text = as_text(body);
    // A list record: bounded, text, then its own check, whose reason is sent as damage.
    const auto list_record = [&](std::string_view record, std::size_t limit, auto read,
                                 auto& into) -> std::expected<void, std::string> {
        if (body.size() > limit) return damaged(fmt::format("its {} record is longer than {} bytes", record, limit));
        if (!base::valid_utf8(text)) return damaged(fmt::format("its record {} is not text", tag_text(tag)));
        auto parsed = read(text);
        if (!parsed) return damaged(parsed.error());
        into = std::move(*parsed);
        return {};
    };
    if (auto* field = strict_text_field(header, tag)) {
        if (!base::valid_utf8(text)) return damaged(fmt::format("its record {} is not text", tag_text(tag)));
        *field = std::string(text);
        return {};
    }
    switch (tag) {
    case 2: header.version = base::lossy_utf8(text); return {};
    case 4: header.summary = base::lossy_utf8(text); return {};
    case 12: {
        if (body.size() > kActorRecordBytes)
            return damaged(fmt::format("its actor record is longer than {} bytes", kActorRecordBytes));
        if (!base::valid_utf8(text)) return damaged("its actor record is not text");
        // The lines are parsed only to check them; the header keeps the raw text.
        if (auto lines = read_actor_record(text); !lines) return damaged(lines.error());
        header.actor = std::string(text);
        return {};
    }
    case 13: return list_record("secrets", kSecretsRecordBytes, read_secrets_record, header.secrets);
    case 14: return list_record("owner", kOwnerRecordBytes, read_owner_record, header.owner);
    case 15: return list_record("sites", sites::kMaxSitesRecordBytes, sites::read_sites_record, header.sites);
    case 129:
        if (!base::valid_utf8(text)) return damaged(fmt::format("its record {} is not text", tag_text(tag)));
        header.world = std::string(text);
        // Kept apart from the string because a world record may be empty: that still counts as
        // present, while a missing record makes read_image_header refuse the image.
        has_world = true;
        return {};
    case 131: {
        auto tokens = read_requirements(body);
        if (!tokens) return damaged(tokens.error());
        header.requirements = std::move(*tokens);
        return {};
    }
    case 133: header.has_program_section = holds_program_section(body); return {};
    // Known tags whose bodies are not read here. Without these cases they would reach the default
    // and be refused as fields this machine does not understand.
    case 130:
    case 132: return {};
    default:
        // Tags from 128 up are required and lower ones optional: an unknown 134 is refused with
        // "0x86" in the text, an unknown 3 is passed over. A new field that existing readers may
        // ignore therefore needs a tag below 128.
        if (tag >= 128)
            return std::unexpected(fmt::format("the program image was made for a newer system: it has a required field "
                                               "this machine does not understand ({})",
                                               tag_text(tag)));
        return {};
    }
}

// Needs all records read, since the sites, the requirements and the section flag come from
// different ones. Sites without "net" are refused outright; "net" without sites is refused only
// when a program section was found.
std::expected<void, std::string> check_internet(const ImageHeader& header) {
    const bool net = std::ranges::binary_search(header.requirements, std::string_view("net"), std::less<>{});
    if (net && header.sites.empty() && header.has_program_section)
        return damaged("it connects to the internet but does not name the sites it connects to; build it again with a "
                       "current compiler");
    if (!net && !header.sites.empty())
        return damaged("it names sites on the internet but does not say it connects to the internet; build it again "
                       "with a current compiler");
    return {};
}

} // namespace

bool starts_with_image_magic(std::span<const std::uint8_t> bytes) {
    // The size is compared first because calling `first` for more bytes than the span holds is
    // undefined.
    return bytes.size() >= kImageMagic.size() && std::ranges::equal(bytes.first(kImageMagic.size()), kImageMagic);
}

std::expected<ImageHeader, std::string> read_image_header(std::span<const std::uint8_t> image) {
    if (!starts_with_image_magic(image)) return std::unexpected("this file is not a vortel program image");
    HeaderCursor outer(image.subspan(kImageMagic.size()));
    const auto length = outer.number();
    if (!length) return damaged(length.error());
    // Checked before the bytes are taken, so an oversized length is reported as such even when the
    // image ends sooner.
    if (*length > kMaxImageHeaderBytes)
        return std::unexpected(fmt::format("the program image's header is {} bytes; at most {} are allowed", *length,
                                           kMaxImageHeaderBytes));
    const auto bytes = outer.take(*length);
    if (!bytes) return damaged(bytes.error());

    ImageHeader header;
    bool has_world = false;
    // Optional instead of starting at 0, so that a first record with tag 0 is not mistaken for a
    // repeat.
    std::optional<std::uint8_t> previous;
    HeaderCursor cursor(*bytes);
    while (!cursor.done()) {
        const std::uint8_t tag = *cursor.byte();
        if (previous && tag <= *previous)
            return damaged(fmt::format("its record {} is out of order or repeated", tag_text(tag)));
        previous = tag;
        const auto size = cursor.number();
        if (!size) return damaged(size.error());
        const auto body = cursor.take(*size);
        if (!body) return damaged(body.error());
        if (auto read = read_record(header, tag, *body, has_world); !read) return std::unexpected(std::move(read.error()));
    }
    if (!has_world) return damaged("it has no world");
    if (auto ok = check_internet(header); !ok) return std::unexpected(std::move(ok.error()));
    return header;
}

bool is_program_name(std::string_view text) {
    const auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    };
    return !text.empty() && text.size() <= 64 && text != "." && text != ".." && std::ranges::all_of(text, allowed);
}

// The header's name may be any UTF-8 text, so it counts only when it is a well-formed program
// name. Otherwise "/bin/notes.qv" gives "notes", while "/bin/.qv" is left empty and ends as
// "program".
std::string program_name(const ImageHeader& header, std::string_view path) {
    if (header.name && is_program_name(*header.name)) return *header.name;
    const auto slash = path.rfind('/');
    auto file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (file.size() >= 3 && file.ends_with(".qv")) file.remove_suffix(3);
    if (is_program_name(file)) return std::string(file);
    return "program";
}

} // namespace vortel_kernel::ice
