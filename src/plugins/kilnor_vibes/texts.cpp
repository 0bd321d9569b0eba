#include "plugins/kilnor_vibes/texts.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace tallowin::plugins::kilnor_vibes {

bool blank(std::string_view text) { return base::trim(text).empty(); }
bool blank(const std::optional<std::string>& text) { return !text || blank(std::string_view(*text)); }

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string short_sha(std::string_view sha) { return std::string(base::first_chars(sha, 8)); }

std::string token_count(std::int64_t count) {
    // The magnitude as unsigned: negating the 64-bit minimum is undefined.
    const bool negative = count < 0;
    const std::uint64_t magnitude =
        negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    const std::string_view sign = negative ? "-" : "";
    if (magnitude >= 1'000'000) return fmt::format("{}{:.1f}M", sign, static_cast<double>(magnitude) / 1'000'000.0);
    if (magnitude >= 1'000) return fmt::format("{}{}k", sign, magnitude / 1'000);
    return fmt::format("{}{}", sign, magnitude);
}

std::string verdict_phrase(const std::optional<std::string>& recommendation, std::optional<double> confidence) {
    if (!recommendation) return "no call yet";
    std::string call = util::one_line(*recommendation, 30);
    if (!confidence) return call;
    return fmt::format("{} ({:.2f})", call, *confidence);
}

std::string author_label(std::string_view urn, std::string_view user_id) {
    if (!user_id.empty() && urn.ends_with(fmt::format(":user:{}", user_id))) return "you";
    const std::size_t colon = urn.rfind(':');
    if (colon != std::string_view::npos && colon + 1 < urn.size())
        return fmt::format("{}:{}", util::one_line(urn.substr(0, colon), 30), short_sha(urn.substr(colon + 1)));
    return util::one_line(urn, 60);
}

std::string vibe_web_link(std::string_view web_base, std::string_view repo, std::string_view vibe_id) {
    while (web_base.ends_with('/')) web_base.remove_suffix(1);
    while (repo.starts_with('/')) repo.remove_prefix(1);
    while (repo.ends_with('/')) repo.remove_suffix(1);
    return fmt::format("{}/kilnor/repositories/{}/vibes/{}", web_base, repo, vibe_id);
}

bool push_item(util::CappedText& out, std::string_view line, std::size_t reserve) {
    if (out.used + util::char_count(line) + reserve > out.limit) return false;
    return out.push_line(line);
}

void push_more(util::CappedText& out, std::size_t shown, std::size_t total, std::string_view hint) {
    if (shown >= total) return;
    if (blank(hint))
        out.push_line(fmt::format("  (+{} more)", total - shown));
    else
        out.push_line(fmt::format("  (+{} more — {})", total - shown, hint));
}

} // namespace tallowin::plugins::kilnor_vibes
