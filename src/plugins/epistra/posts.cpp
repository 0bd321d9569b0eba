#include "plugins/epistra/posts.hpp"

#include "plugins/util/text.hpp"
#include "plugins/util/when.hpp"

#include "base/rfc3339.hpp"
#include "base/text.hpp"
#include "platform/text.hpp"

#include <algorithm>
#include <utility>

namespace tallowin::plugins::epistra {
namespace {

constexpr std::size_t kShortIdChars = 8;
constexpr std::size_t kKindChars = 16;
constexpr std::size_t kBodyChars = 200;

const std::string* string_at(const base::json::Value& value, std::string_view key) {
    const base::json::Value* found = value.is_object() ? value.find(key) : nullptr;
    return found ? found->as_string() : nullptr;
}

bool flag_at(const base::json::Value& post, std::string_view key) {
    const base::json::Value* found = post.is_object() ? post.find(key) : nullptr;
    return found && found->as_bool() == true;
}

// The first characters of an id, without the clipping mark.
std::string short_id(std::string_view text) {
    return std::string(base::first_chars(util::one_line(text, kShortIdChars + 1), kShortIdChars));
}

std::string who(const base::json::Value& post) {
    const std::string* kind = string_at(post, "postKind");
    if (!kind || platform::text::equal_ignoring_ascii_case(*kind, "MEMBER")) {
        const std::string* author = string_at(post, "authorIdentityId");
        std::string shown = author ? short_id(*author) : std::string();
        return shown.empty() ? "unknown" : shown;
    }
    return platform::text::ascii_lower(util::one_line(*kind, kKindChars));
}

} // namespace

std::optional<Instant> created_at(const base::json::Value& post) {
    const std::string* text = string_at(post, "createdAt");
    if (!text) return std::nullopt;
    auto at = base::parse_rfc3339(*text);
    if (!at) return std::nullopt;
    return *at;
}

void sort_newest_first(std::vector<const base::json::Value*>& posts) {
    if (posts.size() < 2) return;
    using Keyed = std::pair<std::optional<std::int64_t>, const base::json::Value*>;
    std::vector<Keyed> keyed;
    keyed.reserve(posts.size());
    for (const base::json::Value* post : posts) {
        std::optional<std::int64_t> millis;
        if (auto at = created_at(*post))
            millis = std::chrono::floor<std::chrono::milliseconds>(*at).time_since_epoch().count();
        keyed.emplace_back(millis, post);
    }
    std::ranges::stable_sort(
        keyed, [](const Keyed& a, const Keyed& b) { return a.first && (!b.first || *a.first > *b.first); });
    for (std::size_t i = 0; i < posts.size(); ++i)
        posts[i] = keyed[i].second;
}

std::string field_text(const base::json::Value& value, std::string_view key, std::size_t limit) {
    const std::string* text = string_at(value, key);
    std::string shown = text ? util::one_line(*text, limit) : std::string();
    return shown.empty() ? "?" : shown;
}

std::string post_line(const base::json::Value& post) {
    const std::string* created = string_at(post, "createdAt");
    std::string line =
        field_text(post, "id", kIdChars) + " · " + who(post) + " · " + (created ? util::when(*created) : "?");
    if (const std::string* parent = string_at(post, "parentPostId"); parent && !parent->empty())
        line += " · reply to " + short_id(*parent);
    if (flag_at(post, "pinned")) line += " · pinned";
    if (flag_at(post, "hiddenBySteward")) line += " · hidden by a steward";
    if (string_at(post, "editedAt")) line += " · edited";
    const std::string* body = string_at(post, "body");
    std::string text = body ? util::one_line(*body, kBodyChars) : std::string();
    return line + ": " + (text.empty() ? "(no text)" : text);
}

} // namespace tallowin::plugins::epistra
