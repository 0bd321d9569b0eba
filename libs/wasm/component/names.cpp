/*
 * Classifies and compares the names of imports and exports by plain string scanning, and keeps no
 * state between calls. Interface names are split into parts first, and their version text then
 * goes through the semver parser; the checks, the canonical form and the matching all build on
 * that split. Splitting alone does not check the words, so a name that splits can still be refused
 * by check_extern_name(). Malformed input yields nullopt, false or an error sentence, while the
 * two functions that derive a key or a canonical name return some string for any input.
 */
#include "wasm/component/names.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace wasm::component {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Strict decimal: the whole text must be digits, without a leading zero unless it is just `0`. So
// `12` gives 12, while the empty text, `012`, `12a` and a value beyond 64 bits all give nullopt.
std::optional<uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

// Checks the dot-separated identifiers of a semver pre-release or build part. An empty identifier
// fails, so `a..b` and a trailing dot are refused.
bool valid_ident_list(std::string_view s, bool allow_numeric_zero) {
    if (s.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        bool numeric = true;
        for (char c : part) {
            if (!is_digit(c) && !is_lower(c) && !is_upper(c) && c != '-') return false;
            if (!is_digit(c)) numeric = false;
        }
        // Only purely numeric identifiers are held to the leading-zero rule, and only when the
        // flag is false: `rc.01` fails as a pre-release but passes as build metadata, and `0a1`
        // passes in both.
        if (numeric && !allow_numeric_zero && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

// A run of words: first starts with a letter, all lowercase (or all uppercase, for labels).
bool valid_words(std::string_view s, bool allow_acronyms) {
    if (s.empty()) return false;
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t dash = s.find('-', start);
        std::string_view w = s.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
        if (w.empty()) return false;
        // A digit may open a later word but not the first one, so `a-1b` passes and `1b-a` does
        // not.
        bool lower = is_lower(w[0]) || (!first && is_digit(w[0]));
        bool upper = allow_acronyms && (is_upper(w[0]) || (!first && is_digit(w[0])));
        for (char c : w) {
            lower = lower && (is_lower(c) || is_digit(c));
            upper = upper && (is_upper(c) || is_digit(c));
        }
        // Case is settled word by word. With acronyms allowed `HTTP-get` passes, since each word
        // has a single case, but `Run` fails: its `R` rules out lowercase and its `u` rules out
        // uppercase.
        if (!lower && !upper) return false;
        if (dash == std::string_view::npos) return true;
        first = false;
        start = dash + 1;
    }
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (is_upper(c)) c = char(c - 'A' + 'a');
    return out;
}

} // namespace

// Peels the text from the right: build first, then pre-release, then the three numbers. The `+`
// must be cut before looking for `-`, because build metadata may itself hold dashes; `1.2.3+a-b`
// would otherwise be cut inside its build part.
std::optional<Semver> parse_semver(std::string_view text) {
    Semver v;
    size_t plus = text.find('+');
    if (plus != std::string_view::npos) {
        v.build = std::string(text.substr(plus + 1));
        if (!valid_ident_list(v.build, true)) return std::nullopt;
        text = text.substr(0, plus);
    }
    // Only the first dash splits, so `1.2.3-rc-1` has the pre-release `rc-1`.
    size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_ident_list(v.pre, false)) return std::nullopt;
        text = text.substr(0, dash);
    }
    size_t d1 = text.find('.');
    if (d1 == std::string_view::npos) return std::nullopt;
    size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto a = number(text.substr(0, d1));
    auto b = number(text.substr(d1 + 1, d2 - d1 - 1));
    auto c = number(text.substr(d2 + 1));
    if (!a || !b || !c) return std::nullopt;
    v.major = *a, v.minor = *b, v.patch = *c;
    return v;
}

bool valid_label(std::string_view label) { return valid_words(label, true); }

// Splits without checking that the parts are kebab case. The first colon must come before the
// first slash, and the `@` is looked for only after the slash.
std::optional<InterfaceName> parse_interface_name(std::string_view name) {
    size_t colon = name.find(':');
    size_t slash = name.find('/');
    if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return std::nullopt;
    InterfaceName n;
    n.ns = std::string(name.substr(0, colon));
    n.package = std::string(name.substr(colon + 1, slash - colon - 1));
    std::string_view rest = name.substr(slash + 1);
    size_t at = rest.find('@');
    n.interface = std::string(rest.substr(0, at));
    if (at != std::string_view::npos) {
        n.version_text = std::string(rest.substr(at + 1));
        // A version that fails to parse does not fail the split. The raw text stays in
        // `version_text`, so check_extern_name() can still accept a short form such as `0.2`.
        n.version = parse_semver(n.version_text);
    }
    return n;
}

std::string check_extern_name(std::string_view name) {
    if (name.find(':') != std::string_view::npos) {
        auto n = parse_interface_name(name);
        if (!n) return fmt::format("the interface name `{}` lacks its `namespace:package/interface` form", name);
        if (!valid_words(n->ns, false) || !valid_words(n->package, false) || !valid_label(n->interface))
            return fmt::format("the interface name `{}` is not made of kebab-case words", name);
        // The second test catches a name ending in a bare `@`: its version text is empty, yet it
        // must not pass as unversioned.
        if (!n->version_text.empty() || name.find('@') != std::string_view::npos) {
            // Canonical versions ("0.2", "1") are shorter than full semver.
            bool canonical = !n->version_text.empty() &&
                             n->version_text.find_first_not_of("0123456789.") == std::string::npos &&
                             std::count(n->version_text.begin(), n->version_text.end(), '.') < 2;
            if (!n->version && !canonical)
                return fmt::format("the interface name `{}` has an invalid version", name);
        }
        return {};
    }
    for (std::string_view prefix : {"url=<", "relative-url=<", "integrity=<", "locked-dep=<", "unlocked-dep=<"}) {
        if (name.starts_with(prefix)) {
            if (!name.ends_with(">")) return fmt::format("the name `{}` lacks its closing `>`", name);
            return {};
        }
    }
    std::string_view rest = name;
    std::string_view annotation;
    if (rest.starts_with("[")) {
        size_t close = rest.find(']');
        if (close == std::string_view::npos) return fmt::format("the name `{}` has an unclosed annotation", name);
        annotation = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
        if (annotation == "[constructor]") {
            if (!valid_label(rest)) return fmt::format("the name `{}` is not kebab case", name);
            return {};
        }
        if (annotation == "[method]" || annotation == "[static]") {
            size_t dot = rest.find('.');
            // The split is at the first dot and a label cannot hold one, so `[method]r.f.g` is
            // refused along with `[method]r`.
            if (dot == std::string_view::npos || !valid_label(rest.substr(0, dot)) || !valid_label(rest.substr(dot + 1)))
                return fmt::format("the name `{}` must have the form `{}resource.function` in kebab case", name, annotation);
            return {};
        }
        return fmt::format("the name `{}` has an unknown annotation `{}`", name, annotation);
    }
    if (!valid_label(rest)) return fmt::format("the name `{}` is not kebab case", name);
    return {};
}

// Lowercasing makes `Run` and `run` collide. Dropping the annotation makes `[method]r.f` and
// `[static]r.f` share the key `r.f`, while `[constructor]r` keeps its prefix and so does not
// collide with a plain `r`.
std::string uniqueness_key(std::string_view name) {
    std::string n = lower(name);
    for (std::string_view a : {"[method]", "[static]"}) {
        if (std::string_view(n).starts_with(a)) {
            std::string rest = n.substr(a.size());
            size_t dot = rest.find('.');
            // A member named like its resource gets the bare name as key: `[method]r.r` becomes
            // `r` and thus conflicts with a plain `r`.
            if (dot != std::string::npos && rest.substr(0, dot) == rest.substr(dot + 1)) return rest.substr(0, dot);
            return rest;
        }
    }
    return n;
}

// The result is a view into `name`, so it must not outlive the caller's characters. The label is
// not checked here.
std::optional<std::string_view> annotated_resource(std::string_view name) {
    for (std::string_view a : {"[constructor]", "[method]", "[static]"}) {
        if (name.starts_with(a)) {
            std::string_view rest = name.substr(a.size());
            // Constructor names normally have no dot; find() then gives npos and substr() returns
            // the whole rest.
            return rest.substr(0, rest.find('.'));
        }
    }
    return std::nullopt;
}

// Keeps the version up to its first nonzero number: 1.2.3 becomes `1`, 0.2.12 becomes `0.2`, and
// 0.0.1 stays `0.0.1`. A pre-release survives only in that last form, so names_match() has to rule
// pre-releases out before it compares canonical names.
std::string canonical_interface_name(std::string_view name) {
    auto n = parse_interface_name(name);
    if (!n || !n->version) return std::string(name);
    std::string base(name.substr(0, name.find('@')));
    const Semver& v = *n->version;
    if (v.major > 0) return fmt::format("{}@{}", base, v.major);
    if (v.minor > 0) return fmt::format("{}@0.{}", base, v.minor);
    return fmt::format("{}@0.0.{}{}{}", base, v.patch, v.pre.empty() ? "" : "-", v.pre);
}

// Equal text matches first, which also covers plain names, unversioned interfaces and identical
// pre-releases. Anything else needs a full semver on both sides.
bool names_match(std::string_view wanted, std::string_view offered) {
    if (wanted == offered) return true;
    auto w = parse_interface_name(wanted);
    auto o = parse_interface_name(offered);
    if (!w || !o || !w->version || !o->version) return false;
    // Pre-release versions promise nothing about compatibility.
    if (!w->version->pre.empty() || !o->version->pre.empty()) return false;
    return canonical_interface_name(wanted) == canonical_interface_name(offered);
}

} // namespace wasm::component
