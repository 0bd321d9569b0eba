/*
 * Reads and writes the texts by which programs and their secrets are named. The parsers are
 * strict: a text that doesn't fit a form exactly gives no value, not a partly filled one. A
 * program argument is tried as a local path, then as a program key, then as a claim followed by a
 * digest, and the first form that fits wins. The remaining functions find an image's name and make
 * text from a caller fit to show in a refusal.
 */
#include "zemlar-workload/secrets/names.hpp"

#include "zemlar-workload/signatures.hpp"

#include "base/text.hpp"
#include "vortel-kernel/ice/image_header.hpp"

#include <fmt/format.h>

#include <vector>

namespace zemlar_workload {

namespace {

bool control_free(std::string_view text) {
    // Code points below 32, 127, and the C1 range U+0080..U+009F (C2 80..C2 9F).
    for (size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b < 32 || b == 127) return false;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<uint8_t>(text[i + 1]) <= 0x9F) return false;
    }
    return true;
}

// Takes exactly 64 lowercase hex digits, two for each byte: "0a" gives 10 and "ff" gives 15 * 16 +
// 15 = 255. Uppercase digits are refused, so a digest has one spelling.
std::optional<std::array<uint8_t, 32>> digest_of(std::string_view hex) {
    if (hex.size() != 64) return std::nullopt;
    std::array<uint8_t, 32> out{};
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < 32; ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

} // namespace

std::optional<ProgramIdentity> ProgramIdentity::parse(std::string_view text) {
    const auto words = base::split(text, ' '); // two blanks in a row give an empty word
    // The count of two words means a local name can't hold a blank: "local my tool" has three and
    // falls through to the catalog test, which refuses it.
    if (words.size() == 2 && words[0] == "local" && !words[1].empty() && control_free(words[1]))
        return ProgramIdentity{.publisher = std::nullopt, .name = std::string(words[1])};
    if (words.size() != 3 || words[0] != "catalog" || !signature::is_uuid_text(words[1]) ||
        !secrets::is_program_name(words[2]))
        return std::nullopt;
    auto publisher = base::parse_uuid(words[1]);
    if (!publisher) return std::nullopt;
    return ProgramIdentity{.publisher = *publisher, .name = std::string(words[2])};
}

std::optional<ProgramArgument> ProgramArgument::parse(std::string_view text) {
    constexpr std::string_view kLocalPath = "local /";
    // Tested first because a path may hold blanks, which the later forms split on.
    if (text.starts_with(kLocalPath)) {
        if (text.find('\0') != std::string_view::npos) return std::nullopt;
        ProgramArgument a;
        // One less than the prefix keeps the leading slash: "local /srv/my app.qv" gives "/srv/my
        // app.qv".
        a.path = std::string(text.substr(kLocalPath.size() - 1));
        return a;
    }
    if (auto key = ProgramKey::parse(text)) {
        ProgramArgument a;
        a.kind = Kind::Identity;
        a.identity = std::move(*key);
        return a;
    }
    // The digest holds no blank, so the last blank is where it starts, however many the claim has.
    const size_t blank = text.rfind(' ');
    if (blank == std::string_view::npos) return std::nullopt;
    auto claim = ProgramClaim::parse(text.substr(0, blank));
    auto digest = digest_of(text.substr(blank + 1));
    if (!claim || !digest) return std::nullopt;
    ProgramArgument a;
    a.kind = Kind::Claim;
    a.claim = std::move(*claim);
    a.digest = *digest;
    return a;
}

namespace secrets {

std::optional<std::string> program_name(std::span<const uint8_t> content, std::optional<std::string_view> path) {
    namespace ice = vortel_kernel::ice;
    // A missing or unusable header name isn't an error; the file name is tried next.
    if (ice::starts_with_image_magic(content))
        if (auto header = ice::read_image_header(content);
            header && header->name && ice::is_program_name(*header->name))
            return *header->name;
    if (!path) return std::nullopt;
    const size_t slash = path->rfind('/');
    std::string_view file = slash == std::string_view::npos ? *path : path->substr(slash + 1);
    // "/srv/tool.qv" gives "tool", while "tool.QV" keeps its ending.
    if (file.size() >= 3 && file.ends_with(".qv")) file.remove_suffix(3);
    if (!ice::is_program_name(file)) return std::nullopt;
    return std::string(file);
}

std::optional<SecretError> bad_name(std::string_view name) {
    if (is_secret_name(name)) return std::nullopt;
    return SecretError{.code = SecretError::Code::Name,
                       .detail = quoted(name) + " is not a secret name; use lowercase letters, digits, '.', '-' and "
                                                "'_', starting with a letter or digit"};
}

std::string_view first_characters(std::string_view text, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes don't count as characters. For "né!" and n = 2, the cut falls
        // at the "!", after 3 bytes.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == n) return text.substr(0, i);
    }
    return text;
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Unsigned, because char may be signed and bytes from 0x80 up would then compare below
        // 0x20 and be escaped. As it is they pass unchanged, and UTF-8 text stays readable.
        const auto b = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (b < 0x20 || b == 0x7F) {
            out += fmt::format("\\x{:02x}", b);
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

} // namespace secrets
} // namespace zemlar_workload
