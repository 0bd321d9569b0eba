/*
 * Reads trap rules from the store, matches paths against them and keeps a log of the guest reads
 * that hit one. A rule is parsed once into path parts, and matching then walks the rule and the
 * path together, first by part and then by character within a part. note_read ties this together:
 * it filters out reads that are not watched, takes the rules from the cache for the current disk
 * generation, and on the first match appends to the log and sets the tripped flag on the Vfs.
 */
#include "vortel-kernel/ice/traps.hpp"

#include "base/text.hpp"
#include "vortel-kernel/vfs/records.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vortel_kernel {
namespace {

constexpr std::size_t kMaxRuleBytes = 256;
constexpr std::size_t kMaxTrapLines = 256;
constexpr std::size_t kMaxTrippedLines = 256;


bool no_path_has(char32_t cp) { return cp <= 0x20 || base::is_control(cp) || base::is_white_space(cp); }

// `keep` appends what it wants to `out` and answers whether the character counts towards n. The
// limit is in decoded characters, not bytes, so the result can be longer than n bytes.
template <class Keep> std::string clip_chars(std::string_view text, std::size_t n, Keep keep) {
    std::string out;
    std::size_t taken = 0;
    for (std::size_t at = 0; at < text.size() && taken < n;) {
        const auto c = base::decode_utf8(text, at);
        if (keep(out, c.cp)) ++taken;
        at += c.length;
    }
    return out;
}

std::u32string decode(std::string_view text) {
    std::u32string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto c = base::decode_utf8(text, at);
        out += c.cp;
        at += c.length;
    }
    return out;
}

// `*` matches any run of characters, `?` exactly one.
bool part_matches(const std::u32string& pattern, const std::u32string& part) {
    // active[p] means that the first p pattern items can account for the characters read so far.
    // Tracking all such positions at once avoids backtracking, so the work stays within pattern
    // length times part length. With `a*` and "ab", the set is {0}, then {1, 2} after "a" and {1,
    // 2} after "b"; position 2 is the pattern's end, so it matches.
    std::vector<bool> active(pattern.size() + 1, false);
    // `*` may match nothing, so a position before it also reaches the one after it. One pass from
    // left to right is enough, because p + 1 is set before it is visited.
    const auto close = [&](std::vector<bool>& set) {
        for (std::size_t p = 0; p < pattern.size(); ++p)
            if (set[p] && pattern[p] == RulePath::kAnyRun) set[p + 1] = true;
    };
    active[0] = true;
    close(active);
    for (const char32_t c : part) {
        std::vector<bool> next(pattern.size() + 1, false);
        for (std::size_t p = 0; p < pattern.size(); ++p) {
            if (!active[p]) continue;
            if (pattern[p] == RulePath::kAnyRun)
                next[p] = true;
            else if (pattern[p] == RulePath::kAnyOne || pattern[p] == c)
                next[p + 1] = true;
        }
        close(next);
        active = std::move(next);
    }
    return active[pattern.size()];
}

} // namespace

namespace text {

std::string clip_marked(std::string_view text, std::size_t n) {
    return clip_chars(text, n, [](std::string& out, char32_t cp) {
        if (base::is_control(cp))
            out += '?';
        else
            base::append_utf8(out, cp);
        return true;
    });
}

std::string clip_visible(std::string_view text, std::size_t n) {
    return clip_chars(text, n, [](std::string& out, char32_t cp) {
        if (base::is_control(cp)) return false;
        base::append_utf8(out, cp);
        return true;
    });
}

} // namespace text

std::expected<RulePath, std::string> RulePath::parse(std::string_view text) {
    RulePath rule;
    rule.text_ = std::string(text);
    // Tested before the checks below, since a bare `*` has no leading slash and would be refused
    // by them.
    if (text == "*") {
        rule.everything_ = true;
        return rule;
    }
    if (text.size() > kMaxRuleBytes)
        return std::unexpected(fmt::format("`{}…` is longer than a path in a rule may be ({} characters)",
                                           text::clip_marked(text, 40), kMaxRuleBytes));
    if (!text.starts_with('/'))
        return std::unexpected(fmt::format("`{}` is not a path: a path starts with /", text::clip_marked(text, 80)));
    for (std::size_t at = 0; at < text.size();) {
        const auto c = base::decode_utf8(text, at);
        if (no_path_has(c.cp))
            return std::unexpected(fmt::format("`{}` has a character no path can have", text::clip_marked(text, 80)));
        at += c.length;
    }
    std::string_view rest = text;
    bool folder = false;
    if (rest.size() > 1 && rest.ends_with('/')) {
        rest.remove_suffix(1);
        folder = true;
    }
    if (rest != "/") {
        for (const auto part : base::split(rest.substr(1), '/')) {
            if (part.empty()) return std::unexpected(fmt::format("`{}` has an empty part in it (`//`)", text));
            if (part == "." || part == "..")
                return std::unexpected(fmt::format("`{}` has . or .. in it; write the path it means", text));
            if (part == "**") {
                rule.parts_.push_back(Part{true, {}});
                continue;
            }
            if (part.find("**") != std::string_view::npos)
                return std::unexpected(
                    fmt::format("`**` has to be a whole part of the path, like /srv/** (in `{}`)", text));
            std::u32string pattern = decode(part);
            // The wildcards become values above U+10FFFF, the last Unicode code point, so they
            // cannot be confused with a real character in the pattern.
            for (auto& cp : pattern)
                if (cp == U'*')
                    cp = kAnyRun;
                else if (cp == U'?')
                    cp = kAnyOne;
            rule.parts_.push_back(Part{false, std::move(pattern)});
        }
    }
    // The empty test has to come first, as back() on an empty vector is undefined. A rule that
    // already ends in `**` gets no second one.
    if (folder && (rule.parts_.empty() || !rule.parts_.back().any_parts)) rule.parts_.push_back(Part{true, {}});
    return rule;
}

bool RulePath::matches(std::string_view path) const {
    if (everything_) return true;
    std::vector<bool> active(parts_.size() + 1, false);
    const auto close = [&](std::vector<bool>& set) {
        for (std::size_t p = 0; p < parts_.size(); ++p)
            if (set[p] && parts_[p].any_parts) set[p + 1] = true;
    };
    active[0] = true;
    close(active);
    for (const auto piece : base::split(path, '/')) {
        // Skipping empty pieces drops the one before the leading slash and makes doubled or
        // trailing slashes in the path irrelevant.
        if (piece.empty()) continue;
        const std::u32string part = decode(piece);
        std::vector<bool> next(parts_.size() + 1, false);
        for (std::size_t p = 0; p < parts_.size(); ++p) {
            if (!active[p]) continue;
            if (parts_[p].any_parts)
                next[p] = true;
            else if (part_matches(parts_[p].pattern, part))
                next[p + 1] = true;
        }
        close(next);
        active = std::move(next);
    }
    return active[parts_.size()];
}

std::shared_ptr<const TrapList> TrapCache::get(MachineKv& store, std::uint64_t at) {
    // The null test tells "never read" apart from a list read at generation 0. An empty list is
    // still a non-null pointer, so a machine without traps is cached as well. Callers share
    // ownership, so a list they hold outlives its replacement here.
    if (traps && generation == at) return traps;
    traps = std::make_shared<const TrapList>(ice::read_traps(store));
    generation = at;
    return traps;
}

namespace ice {

TrapList read_traps(MachineKv& store) {
    TrapList traps;
    auto value = store.get(kTrapsKey);
    if (!value || !*value) return traps;
    const std::string text = lossy_text(**value);
    std::size_t lines = 0;
    for (auto line : base::split(text, '\n')) {
        // Lines are counted before they are parsed, so blank and malformed ones use up the limit
        // too.
        if (++lines > kMaxTrapLines) break;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto rule = RulePath::parse(base::trim(line))) traps.push_back(std::move(*rule));
    }
    return traps;
}

void note_read(Vfs& vfs, std::string_view path) {
    const auto* guest = vfs.scope.guest();
    if (!guest || !is_owner_name(guest->name)) return;
    if (vfs::is_within(path, "/net") || vfs::is_within(path, "/bin")) return;
    const auto traps = vfs.trap_cache.get(vfs.store(), *vfs.disk_generation());
    // One matching rule is enough; a path that several rules cover is noted once per read.
    const auto hit = std::ranges::find_if(*traps, [&](const RulePath& rule) { return rule.matches(path); });
    if (hit == traps->end()) return;
    note_trip(vfs.store(), guest->name, path);
    // Set even when note_trip adds no line because the log is full or the read repeats its last
    // entry.
    vfs.tripped = true;
}

void note_trip(MachineKv& store, std::string_view name, std::string_view path) {
    std::string text;
    if (auto value = store.get(kTrippedKey); value && *value) text = lossy_text(**value);
    // A record is name, tab, path, newline. Dropping control characters from both fields keeps the
    // separators unambiguous.
    const std::string line = text::clip_visible(name, 160) + "\t" + text::clip_visible(path, 1024) + "\n";
    std::size_t lines = static_cast<std::size_t>(std::ranges::count(text, '\n'));
    // A last line without its newline still counts as a line.
    if (!text.empty() && !text.ends_with('\n')) ++lines;
    // A full log keeps its oldest entries and takes no new ones.
    if (lines >= kMaxTrippedLines) return;
    // Drops a repeat of the last entry only: reads A, A, B, A leave A, B, A. The leading newline
    // in the comparison makes it cover a whole line, so "bob" is not taken for a repeat of "ob".
    if (text == line || text.ends_with("\n" + line)) return;
    text += line;
    (void)store.set(kTrippedKey, to_bytes(text));
}

} // namespace ice
} // namespace vortel_kernel
