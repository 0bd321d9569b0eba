#include "plugins/kilnor_vibes/checks.hpp"

#include "plugins/kilnor/vibes/records.hpp"
#include "plugins/util/text.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::plugins::kilnor_vibes {
namespace {

constexpr std::size_t kCheckShownChars = 80;
constexpr std::size_t kMaxBranchBytes = 200;
constexpr std::size_t kMaxPathBytes = 1'024;
constexpr std::size_t kMaxCloses = 20;
constexpr std::uint64_t kMaxImprovement = 10'000'000;
constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kClosesRefusal = "`closes` must be a list of improvement numbers, like [12, 15]";

std::string_view without_heads_prefix(std::string_view name) {
    if (name.size() > kHeadsPrefix.size() - 1 && name.starts_with(kHeadsPrefix)) name.remove_prefix(kHeadsPrefix.size());
    return name;
}

bool valid_branch(std::string_view name) {
    if (name.empty() || name.size() > kMaxBranchBytes || name == "@") return false;
    if (name.starts_with('/') || name.starts_with('-') || name.ends_with('.') || name.ends_with('/') ||
        name.ends_with(".lock"))
        return false;
    if (name.contains("..") || name.contains("//") || name.contains("@{")) return false;
    for (std::string_view part : base::split(name, '/'))
        if (part.empty() || part.starts_with('.')) return false;
    return !has_bad_ref_char(name);
}

// One `closes` entry as a number, or none when it is not one.
std::optional<std::uint64_t> improvement_number(const base::json::Value& entry) {
    if (const std::string* text = entry.as_string()) {
        std::string_view digits = base::trim(*text);
        while (digits.starts_with('#')) digits.remove_prefix(1);
        return base::parse_decimal(digits);
    }
    if (entry.is_number()) return entry.as_u64();
    return std::nullopt;
}

} // namespace

bool has_bad_ref_char(std::string_view name) {
    constexpr std::string_view kRefused = "~^:?*[\\";
    for (std::size_t at = 0; at < name.size();) {
        const auto ch = base::decode_utf8(name, at);
        if (base::is_control(ch.cp) || base::is_white_space(ch.cp)) return true;
        if (ch.cp < 0x80 && kRefused.contains(static_cast<char>(ch.cp))) return true;
        at += ch.length;
    }
    return false;
}

std::optional<std::pair<std::string_view, std::string_view>> split_owner_name(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::pair{text.substr(0, slash), text.substr(slash + 1)};
}

bool is_repo_name_part(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_';
    });
}

std::string pat_refusal(std::string_view origin, std::string_view reason, std::string_view repository) {
    return fmt::format("not pushing with the Meridel PAT: this Meridel's origin `{}` {} — push `{}`'s branch "
                       "yourself, then ask again",
                       util::one_line(origin, kCheckShownChars), reason, repository);
}

std::expected<std::string, std::string> check_branch_name(std::string_view label, std::string_view text) {
    const std::string_view name = without_heads_prefix(base::trim(text));
    if (valid_branch(name)) return std::string(name);
    return std::unexpected(
        fmt::format("`{}` is not a valid branch name: `{}`", label, util::one_line(text, kCheckShownChars)));
}

std::expected<std::vector<std::uint64_t>, std::string> parse_closes(const base::json::Value& args) {
    const base::json::Value* closes = args.find("closes");
    if (closes == nullptr || closes->is_null()) return std::vector<std::uint64_t>{};
    std::vector<base::json::Value> entries;
    if (closes->is_number()) {
        entries.push_back(*closes);
    } else if (const std::string* text = closes->as_string()) {
        for (std::string_view piece : base::split(*text, ',')) entries.emplace_back(std::string(base::trim(piece)));
    } else if (const auto* array = closes->as_array()) {
        entries.assign(array->begin(), array->end());
    } else {
        return std::unexpected(std::string(kClosesRefusal));
    }
    if (entries.size() > kMaxCloses)
        return std::unexpected(fmt::format("`closes` has {} entries — {} at most", entries.size(), kMaxCloses));
    std::vector<std::uint64_t> numbers;
    for (const auto& entry : entries) {
        if (const std::string* text = entry.as_string(); text != nullptr && base::trim(*text).empty()) continue;
        const auto number = improvement_number(entry);
        if (!number || *number < 1 || *number > kMaxImprovement) return std::unexpected(std::string(kClosesRefusal));
        if (std::ranges::find(numbers, *number) == numbers.end()) numbers.push_back(*number);
    }
    return numbers;
}

std::expected<std::string, std::string> check_repo_path(std::string_view text) {
    const std::string_view path = base::trim(text);
    bool valid = !path.empty() && path.size() <= kMaxPathBytes && !path.starts_with('/') && !path.contains('\\') &&
                 !util::has_control(path);
    if (valid)
        for (std::string_view part : base::split(path, '/'))
            if (part.empty() || part == "." || part == "..") valid = false;
    if (valid) return std::string(path);
    return std::unexpected(fmt::format("`path`/`file` must be a path inside the repository like `docs/guide.md`, got `{}`",
                                       util::one_line(text, kCheckShownChars)));
}

bool vibe_is_open(std::string_view status) {
    return !platform::text::equal_ignoring_ascii_case(status, "MERGED") &&
           !platform::text::equal_ignoring_ascii_case(status, "CLOSED");
}

std::expected<std::string, std::string> default_target_branch(std::string_view reported) {
    const std::string_view name = base::trim(reported);
    if (name.empty()) return std::string("main");
    auto checked = check_branch_name("the repository's default branch", name);
    if (!checked) return std::unexpected(checked.error() + " — pass `target`/`base` explicitly");
    return checked;
}

std::optional<std::string> branch_tip(std::span<const RefSummary> branches, std::string_view name) {
    name = without_heads_prefix(name);
    const auto found = std::ranges::find(branches, name, &RefSummary::name);
    if (found == branches.end() || found->sha.empty()) return std::nullopt;
    return found->sha;
}

} // namespace tallowin::plugins::kilnor_vibes
