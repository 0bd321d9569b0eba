#include "plugins/util/args.hpp"

#include "base/text.hpp"
#include "platform/text.hpp"
#include "plugins/util/text.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace tallowin::plugins::util {
namespace {

// Quoted values are folded so an answer stays one short line whatever was sent.
constexpr std::size_t kQuoteChars = 40;
constexpr std::size_t kIdentifierQuoteChars = 60;

using base::json::Kind;

const args::Json* find_arg(const args::Json& args, std::string_view key) {
    if (!args.is_object()) return nullptr;
    const args::Json* value = args.find(key);
    return value && !value->is_null() ? value : nullptr;
}

std::string quoted_text(std::string_view text, std::size_t limit = kQuoteChars) { return one_line(text, limit); }

std::string joined(args::Choices choices) { return fmt::format("{}", fmt::join(choices, ", ")); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The whole number a JSON number stands for, or nothing when it is negative
// or has a fraction. Floats of 2^64 and above saturate.
std::optional<std::uint64_t> whole_number(const args::Json& value) {
    if (value.kind() == Kind::Integer) return value.as_u64();
    double d = *value.as_f64();
    if (!(d >= 0) || !std::isfinite(d) || d != std::floor(d)) return std::nullopt;
    if (d >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

template <class T>
base::Result<T> missing(std::string_view key) {
    return base::fail(fmt::format("missing `{}`", key));
}

} // namespace

bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        bool hex = is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (hyphen_place ? c != '-' : !hex) return false;
    }
    return true;
}

namespace args {

std::string_view kind_name(const Json& value) {
    switch (value.kind()) {
    case Kind::Bool: return "a boolean";
    case Kind::Integer:
    case Kind::Float: return "a number";
    case Kind::String: return "a string";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
    case Kind::Null: break;
    }
    return "null";
}

base::Result<std::optional<std::string>> opt_str(const Json& args, std::string_view key) {
    const Json* value = find_arg(args, key);
    if (!value) return std::nullopt;
    const std::string* text = value->as_string();
    if (!text) return base::fail(fmt::format("`{}` must be a string, got {}", key, kind_name(*value)));
    std::string_view trimmed = base::trim(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

base::Result<std::optional<std::string>> opt_str_max(const Json& args, std::string_view key, std::size_t max_chars) {
    auto text = TALLOWIN_TRY(opt_str(args, key));
    if (text) {
        if (const std::size_t count = char_count(*text); count > max_chars)
            return base::fail(fmt::format("`{}` is too long ({} characters; at most {})", key, count, max_chars));
    }
    return text;
}

namespace {
base::Result<std::string> required_string(const Json& args, std::string_view key, bool keep_as_sent) {
    const Json* value = find_arg(args, key);
    if (!value) return missing<std::string>(key);
    const std::string* text = value->as_string();
    if (!text) return base::fail(fmt::format("`{}` must be a string, got {}", key, kind_name(*value)));
    std::string_view trimmed = base::trim(*text);
    if (trimmed.empty()) return base::fail(fmt::format("`{}` is empty", key));
    return keep_as_sent ? *text : std::string(trimmed);
}
} // namespace

base::Result<std::string> req_str(const Json& args, std::string_view key) {
    return required_string(args, key, false);
}

base::Result<std::string> req_raw_str(const Json& args, std::string_view key) {
    return required_string(args, key, true);
}

base::Result<std::uint64_t> opt_u64(const Json& args, std::string_view key, std::uint64_t fallback,
                                    std::uint64_t maximum) {
    const Json* value = find_arg(args, key);
    std::uint64_t taken = fallback;
    if (!value) return std::min(fallback, maximum);
    if (const std::string* text = value->as_string()) {
        std::string_view trimmed = base::trim(*text);
        if (!trimmed.empty()) {
            auto parsed = parse_unsigned(trimmed);
            if (!parsed)
                return base::fail(fmt::format("`{}` must be a whole number ≥ 0, got `{}`", key, quoted_text(*text)));
            taken = *parsed;
        }
    } else if (value->is_number()) {
        auto whole = whole_number(*value);
        if (!whole)
            return base::fail(fmt::format("`{}` must be a whole number ≥ 0, got {}", key, base::json::write(*value)));
        taken = *whole;
    } else {
        return base::fail(fmt::format("`{}` must be a whole number, got {}", key, kind_name(*value)));
    }
    return std::min(taken, maximum);
}

base::Result<std::optional<bool>> opt_bool(const Json& args, std::string_view key) {
    const Json* value = find_arg(args, key);
    if (!value) return std::nullopt;
    if (auto b = value->as_bool()) return *b;
    if (value->kind() == Kind::Integer) {
        auto u = value->as_u64();
        if (u && *u <= 1) return *u == 1;
    }
    if (const std::string* text = value->as_string()) {
        std::string_view trimmed = base::trim(*text);
        if (trimmed.empty()) return std::nullopt;
        std::string word = platform::text::ascii_lower(trimmed);
        if (word == "yes" || word == "true") return true;
        if (word == "no" || word == "false") return false;
        return base::fail(fmt::format("`{}` must be true or false, got `{}`", key, quoted_text(*text)));
    }
    return base::fail(fmt::format("`{}` must be true or false, got {}", key, kind_name(*value)));
}

std::string choice_key(std::string_view text) {
    std::string out = platform::text::ascii_lower(base::trim(text));
    for (char& c : out)
        if (c == '-' || c == ' ') c = '_';
    return out;
}

base::Result<std::optional<std::string>> opt_choice(const Json& args, std::string_view key, Choices choices) {
    auto text = TALLOWIN_TRY(opt_str(args, key));
    if (!text) return std::nullopt;
    std::string wanted = choice_key(*text);
    for (std::string_view choice : choices)
        if (choice_key(choice) == wanted) return std::string(choice);
    return base::fail(fmt::format("`{}` must be one of {}, got `{}`", key, joined(choices), quoted_text(*text)));
}

base::Result<std::string> req_choice(const Json& args, std::string_view key, Choices choices) {
    auto choice = TALLOWIN_TRY(opt_choice(args, key, choices));
    if (!choice) return base::fail(fmt::format("missing `{}` (one of {})", key, joined(choices)));
    return *std::move(choice);
}

namespace {
base::Result<std::string> checked_uuid(std::string_view key, const std::string& text) {
    if (!is_uuid(text))
        return base::fail(fmt::format("`{}` must be a UUID (8-4-4-4-12 hex), got `{}`", key,
                                      quoted_text(text, kIdentifierQuoteChars)));
    return platform::text::ascii_lower(text);
}
} // namespace

base::Result<std::optional<std::string>> opt_uuid(const Json& args, std::string_view key) {
    auto text = TALLOWIN_TRY(opt_str(args, key));
    if (!text) return std::nullopt;
    return TALLOWIN_TRY(checked_uuid(key, *text));
}

base::Result<std::string> req_uuid(const Json& args, std::string_view key) {
    auto text = TALLOWIN_TRY(req_str(args, key));
    return checked_uuid(key, text);
}

base::Result<std::vector<std::string>> opt_list(const Json& args, std::string_view key) {
    std::vector<std::string> items;
    const Json* value = find_arg(args, key);
    if (!value) return items;
    auto add = [&](std::string_view item) {
        std::string_view trimmed = base::trim(item);
        if (!trimmed.empty()) items.emplace_back(trimmed);
    };
    if (const base::json::Array* elements = value->as_array()) {
        for (std::size_t i = 0; i < elements->size(); ++i) {
            const Json& element = (*elements)[i];
            if (element.is_null()) continue;
            const std::string* text = element.as_string();
            if (!text) return base::fail(fmt::format("`{}[{}]` must be a string, got {}", key, i, kind_name(element)));
            add(*text);
        }
        return items;
    }
    if (const std::string* text = value->as_string()) {
        std::string_view rest = *text;
        while (true) {
            std::size_t comma = rest.find(',');
            add(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        return items;
    }
    return base::fail(fmt::format("`{}` must be a list of strings, got {}", key, kind_name(*value)));
}

base::Result<std::vector<std::string>> uuid_list(const Json& args, std::string_view key, std::size_t most) {
    auto ids = TALLOWIN_TRY(opt_list(args, key));
    // Counted first: a list far too long is refused whatever it holds.
    if (ids.size() > most) return base::fail(fmt::format("`{}` has {} entries — {} at most", key, ids.size(), most));
    for (auto& id : ids) {
        if (!is_uuid(id)) return base::fail(fmt::format("`{}` must be a list of UUIDs, got `{}`", key, one_line(id, 60)));
        id = platform::text::ascii_lower(id);
    }
    return ids;
}

} // namespace args
} // namespace tallowin::plugins::util
