#pragma once
// The host calls tallowin answers itself: the nine verbs of the "tallowin"
// surface with the sentence the user reads before allowing each, the filter
// that keeps those out of what a kestrin asks for, and the one cleaner for
// every text that comes from a kestrin or another outside source before it is
// kept, shown, logged or answered. Pure functions.

#include <array>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>

namespace tallowin::verbs {

inline constexpr std::string_view kSurface = "tallowin";

struct HostVerb {
    std::string_view name; // without the surface
    std::string_view sentence;
};

// In the order the consent sheet lists them.
extern const std::array<HostVerb, 9> kHostVerbs;

struct VerbLookup {
    std::string text; // the verb's sentence, or why tallowin can't answer it
    bool known = false;
    friend bool operator==(const VerbLookup&, const VerbLookup&) = default;
};

// "<surface>:<verb>" as the user should read it.
[[nodiscard]] VerbLookup catalog(std::string_view host_call);

// The text without the characters that hide what it says, its control
// characters made spaces or removed, and bytes that are not UTF-8 as U+FFFD.
[[nodiscard]] std::string without_hiding(std::string_view text, bool controls_as_spaces);

// One line of at most `max_chars` characters (a cut one ends in "…"),
// cleaned as every agents text is (`activity::clip_line`).
[[nodiscard]] std::string clean_text(std::string_view text, std::size_t max_chars);

// The marks, embeddings, overrides and isolates that can make a text read
// other than it is.
[[nodiscard]] constexpr bool hides_text(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
[[nodiscard]] constexpr bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

} // namespace tallowin::verbs

namespace tallowin::kestrin_verbs {

// The asked host calls tallowin answers, each once, in byte order.
[[nodiscard]] std::set<std::string> walk_grants(const std::set<std::string>& host_calls);

} // namespace tallowin::kestrin_verbs
