#include "plugins/kilnor_repos/args.hpp"

#include "plugins/kilnor/code/records.hpp"
#include "plugins/kilnor/repo_arg.hpp"
#include "plugins/util/args.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::int64_t kMostNumber = std::numeric_limits<std::int32_t>::max();
constexpr std::size_t kMostPathChars = 1'024;
constexpr std::size_t kMostRefChars = 200;

base::Error too_long(std::string_view key, std::size_t n, std::size_t max) {
    return base::Error{fmt::format("`{}` is too long ({} characters; at most {})", key, n, max)};
}

bool all_hex(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

bool looks_abbreviated(std::string_view text) { return text.size() >= 4 && text.size() <= 39 && all_hex(text); }

base::Result<std::int64_t> in_range(std::int64_t n) {
    if (n < 1 || n > kMostNumber)
        return base::fail(fmt::format("`number` must be between 1 and {}, got {}", kMostNumber, n));
    return n;
}

base::Result<std::int64_t> not_a_number(std::string_view shown) {
    return base::fail(fmt::format("`number` must be a number like 44, got {}", shown));
}

} // namespace

base::Result<std::optional<std::string>> arg_str_capped(const base::json::Value& args, std::string_view key,
                                                        std::size_t max_chars) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, key));
    if (text && util::char_count(*text) > max_chars)
        return std::unexpected(too_long(key, util::char_count(*text), max_chars));
    return text;
}

base::Result<std::string> req_str_capped(const base::json::Value& args, std::string_view key, std::size_t max_chars) {
    auto text = TALLOWIN_TRY(util::args::req_str(args, key));
    if (util::char_count(text) > max_chars) return std::unexpected(too_long(key, util::char_count(text), max_chars));
    return text;
}

base::Result<std::int64_t> number_arg(const base::json::Value& args) {
    const base::json::Value* value = args.is_object() ? args.find("number") : nullptr;
    if (!value || value->is_null()) return base::fail(std::string("missing `number`"));
    if (const std::string* text = value->as_string()) {
        std::string_view digits = base::trim(*text);
        while (digits.starts_with('#')) digits.remove_prefix(1);
        digits = base::trim(digits);
        const auto parsed = digits.starts_with('-') ? std::nullopt : base::parse_decimal(digits);
        if (!parsed) return not_a_number(fmt::format("`{}`", util::one_line(*text, 40)));
        if (*parsed > static_cast<std::uint64_t>(kMostNumber))
            return base::fail(fmt::format("`number` must be between 1 and {}, got {}", kMostNumber, *parsed));
        return in_range(static_cast<std::int64_t>(*parsed));
    }
    if (value->is_number()) {
        if (const auto whole = value->as_u64()) {
            if (*whole > static_cast<std::uint64_t>(kMostNumber))
                return base::fail(fmt::format("`number` must be between 1 and {}, got {}", kMostNumber, *whole));
            return in_range(static_cast<std::int64_t>(*whole));
        }
        const double d = value->as_f64().value_or(0);
        if (d >= 1 && d <= static_cast<double>(kMostNumber) && std::floor(d) == d)
            return static_cast<std::int64_t>(d);
        return not_a_number(base::json::write(*value));
    }
    return not_a_number(std::string(base::first_chars(base::json::write(*value), 40)));
}

base::Result<std::optional<std::string>> foundry_arg(const base::json::Value& args) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, "foundry"));
    if (text && !util::is_repo_segment(*text))
        return base::fail(
            fmt::format("`foundry` must be a foundry slug like `obrix`, got `{}`", util::one_line(*text, 60)));
    return text;
}

bool is_full_sha(std::string_view text) { return text.size() == 40 && all_hex(text); }

base::Result<std::string> sha_arg(const base::json::Value& args) {
    auto text = TALLOWIN_TRY(util::args::req_str(args, "sha"));
    if (is_full_sha(text)) {
        std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
        return text;
    }
    if (looks_abbreviated(text))
        return base::fail(fmt::format("`sha` must be a full commit sha, all 40 hex digits — kilnor does not expand a "
                                      "short one like `{}` (kilnor.commits lists full shas; or pass the branch as "
                                      "`ref`)",
                                      text));
    return base::fail(fmt::format("`sha` must be a full commit sha (40 hex digits), got `{}`", util::one_line(text, 60)));
}

base::Result<std::optional<std::string>> path_arg(const base::json::Value& args) {
    auto text = TALLOWIN_TRY(util::args::opt_str(args, "path"));
    if (!text || std::ranges::all_of(*text, [](char c) { return c == '.' || c == '/'; })) return std::nullopt;
    return clean_path(*text);
}

base::Result<std::string> clean_path(std::string_view text) {
    std::string_view path = base::trim(text);
    if (path.size() >= 2 && path.starts_with("./")) path.remove_prefix(2);
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (const std::size_t n = util::char_count(path); n > kMostPathChars)
        return std::unexpected(too_long("path", n, kMostPathChars));
    if (util::has_control(path)) return base::fail(std::string("`path` has control characters in it"));
    for (std::string_view segment : base::split(path, '/'))
        if (segment.empty() || segment == "." || segment == "..")
            return base::fail(fmt::format("`path` must be a path inside the repository, like src/main.rs, got `{}`",
                                          util::one_line(path, 80)));
    return std::string(path);
}

base::Result<std::string> validate_ref_path(std::string_view key, std::string_view text) {
    const std::string_view ref = base::trim(text);
    if (ref.empty()) return base::fail(fmt::format("`{}` is empty", key));
    if (const std::size_t n = util::char_count(ref); n > kMostRefChars)
        return std::unexpected(too_long(key, n, kMostRefChars));
    bool bad_char = false;
    for (std::size_t at = 0; at < ref.size() && !bad_char;) {
        const auto ch = base::decode_utf8(ref, at);
        bad_char = base::is_white_space(ch.cp) || base::is_control(ch.cp) ||
                   std::u32string_view(U"~^:?*[\\").find(ch.cp) != std::u32string_view::npos;
        at += ch.length;
    }
    if (bad_char || ref.find("..") != std::string_view::npos || ref.find("@{") != std::string_view::npos ||
        ref.starts_with('/') || ref.starts_with('-') || ref.ends_with('.') || ref.ends_with('/') ||
        ref.ends_with(".lock"))
        return base::fail(fmt::format("`{}` is not a branch, tag or sha: `{}`", key, util::one_line(ref, 80)));
    if (looks_abbreviated(ref))
        return base::fail(fmt::format("`{}` looks like an abbreviated commit sha — kilnor needs all 40 hex digits "
                                      "(kilnor.commits lists them); a branch whose name is only hex digits goes as "
                                      "refs/heads/{}",
                                      key, ref));
    return std::string(ref);
}

const kilnor_code::DunmarkMessage* next_dialogue_message(std::span<const kilnor_code::DunmarkMessage>& rest) {
    while (!rest.empty()) {
        const kilnor_code::DunmarkMessage& message = rest.front();
        rest = rest.subspan(1);
        const std::string_view role = base::trim(message.role);
        const bool spoken = platform::text::equal_ignoring_ascii_case(role, "user") ||
                            platform::text::equal_ignoring_ascii_case(role, "assistant");
        if (spoken && message.content && !base::trim(*message.content).empty()) return &message;
    }
    return nullptr;
}

} // namespace tallowin::plugins::kilnor_repos
