/*
 * Reads a run's scope text into a sorted list and answers which paths that list lets through.
 * for_run takes the entry out of the environment and parse checks it; allows then tries the path,
 * the folders above it and the names it may be a companion of. Each of those tries is a binary
 * search in holds, which relies on the sort at the end of parse, so entries changed later must
 * keep that order.
 */
#include "vortel-kernel/fs_scope.hpp"

#include "base/text.hpp"
#include "vortel-kernel/sites.hpp"
#include "vortel-kernel/vfs/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace vortel_kernel {
namespace {

constexpr std::size_t kMaxScopeText = 65536;

constexpr std::array<std::pair<std::string_view, ScopeMode>, 6> kModes = {{
    {"r", ScopeMode::r},
    {"rw", ScopeMode::rw},
    {"rw-nodot", ScopeMode::rw_nodot},
    {"rw-file", ScopeMode::rw_file},
    {"r-file", ScopeMode::r_file},
    {"rw-one", ScopeMode::rw_one},
}};

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::expected<std::string, std::string> decode_path(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const auto ascii = [&](std::size_t at) { return at < text.size() && static_cast<unsigned char>(text[at]) < 0x80; };
        if (!ascii(i + 1) || !ascii(i + 2)) return std::unexpected(std::string("a scope escape is cut short"));
        // Read the way a number reader reads two digits: "+A" is ten too.
        const char a = text[i + 1];
        const char b = text[i + 2];
        // Stays -1 when neither form matches. "20" gives 2 * 16 + 0 = 32, a space.
        int value = -1;
        if (a == '+' && hex_digit(b) >= 0)
            value = hex_digit(b);
        else if (hex_digit(a) >= 0 && hex_digit(b) >= 0)
            value = hex_digit(a) * 16 + hex_digit(b);
        if (value < 0) return std::unexpected(std::string("a scope escape is not hex"));
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

bool bin_or_net(std::string_view path) {
    return vfs::is_within(path, "/bin") || vfs::is_within(path, "/net");
}

} // namespace

namespace fs_scope {

std::expected<ScopeList, std::string> parse(std::string_view text) {
    if (text.size() > kMaxScopeText) return std::unexpected(fmt::format("the scope is longer than {} bytes", kMaxScopeText));
    ScopeList list;
    for (const auto piece : base::split(text, ' ')) {
        if (piece.empty()) continue;
        const auto equals = piece.find('=');
        if (equals == std::string_view::npos) return std::unexpected(std::string("a scope entry has no `=`"));
        const auto word = piece.substr(0, equals);
        const auto mode = std::ranges::find(kModes, word, &std::pair<std::string_view, ScopeMode>::first);
        if (mode == kModes.end()) return std::unexpected(fmt::format("`{}` is not a scope entry", sites::clip(word)));
        auto path = decode_path(piece.substr(equals + 1));
        if (!path) return std::unexpected(path.error());
        if (!base::valid_utf8(*path)) return std::unexpected(std::string("a scope path is not text"));
        // Checked after decoding, so an escape cannot bring in ".." or a zero byte. The path must
        // equal its own normal form because holds compares whole strings.
        if (!path->starts_with('/') || vfs::resolve_path("/", *path) != *path || path->find('\0') != std::string::npos)
            return std::unexpected(fmt::format("`{}` is not a whole path", sites::clip(*path)));
        // Dropped without an error: allows refuses these paths before it looks at the list, so an
        // entry for them would have no effect.
        if (bin_or_net(*path)) continue;
        list.entries.push_back(ScopeEntry{std::move(*path), mode->second});
    }
    // Sorting puts equal entries side by side, which unique needs to find them.
    std::ranges::sort(list.entries);
    list.entries.erase(std::ranges::unique(list.entries).begin(), list.entries.end());
    return list;
}

std::expected<std::optional<ScopeList>, std::string> for_run(RunEnv& env) {
    std::optional<std::string> value;
    std::size_t found = 0;
    std::erase_if(env, [&](auto& entry) {
        if (entry.first != kVariable) return false;
        // The first value is kept, but the count runs on so that a second entry is removed as well
        // as noticed.
        if (found++ == 0) value = std::move(entry.second);
        return true;
    });
    // No entry means no narrowing. An entry with empty text is different: it parses to an empty
    // list, which allows nothing.
    if (!value) return std::optional<ScopeList>{};
    // Two scopes leave no way to tell which one the machine meant.
    if (found > 1) return std::unexpected(std::string(kRefusal));
    auto list = parse(*value);
    if (!list) return std::unexpected(std::string(kRefusal));
    return std::optional<ScopeList>(std::move(*list));
}

} // namespace fs_scope

bool ScopeList::holds(std::string_view path, ScopeMode mode) const {
    const auto less = [](const ScopeEntry& e, std::pair<std::string_view, ScopeMode> key) {
        return std::pair<std::string_view, ScopeMode>(e.path, e.mode) < key;
    };
    const auto at = std::lower_bound(entries.begin(), entries.end(), std::pair(path, mode), less);
    return at != entries.end() && at->path == path && at->mode == mode;
}

bool ScopeList::allows(std::string_view path, bool writing) const {
    if (path.find('\0') != std::string_view::npos || bin_or_net(path)) return false;
    // Tried on the path itself and not on the folders above it, so a rw-one entry gives nothing
    // below its path.
    if (holds(path, ScopeMode::rw_one)) return true;
    const auto passes = [&](std::string_view prefix) {
        // The file modes reach below their path just as r and rw do; what they add is the
        // companion names tried at the end.
        if (holds(prefix, ScopeMode::rw) || holds(prefix, ScopeMode::rw_file)) return true;
        if (!writing && (holds(prefix, ScopeMode::r) || holds(prefix, ScopeMode::r_file))) return true;
        if (holds(prefix, ScopeMode::rw_nodot)) {
            if (!writing) return true;
            // Dots in the prefix itself do not count. With rw-nodot=/srv, writing /srv/a/.git/x is
            // refused by this entry because of ".git", though an entry on another prefix may still
            // allow it; reading it passes.
            const auto below = path.substr(prefix.size());
            return std::ranges::none_of(base::split(below, '/'), [](std::string_view part) { return part.starts_with('.'); });
        }
        return false;
    };
    if (passes("/")) return true;
    // For /a/b/c this tries /a and then /a/b. The search starts at 1 to skip the leading slash,
    // since "/" was tried above.
    for (std::size_t at = path.find('/', 1); at != std::string_view::npos; at = path.find('/', at + 1))
        if (passes(path.substr(0, at))) return true;
    if (path != "/" && passes(path)) return true;

    // Companion files beside a named one: data.db-journal, data.db.tmp, data.db~.
    const auto [folder, name] = vfs::split_parent(path);
    const std::string base_of = folder == "/" ? "/" : folder + "/";
    // For /srv/data.db-journal the keys are /srv/data and then /srv/data.db, and a file entry on
    // either is enough. Starting at 1 keeps a leading dot from cutting the name down to nothing.
    for (std::size_t t = 1; t < name.size(); ++t) {
        if (name[t] != '-' && name[t] != '.' && name[t] != '~') continue;
        const std::string key = base_of + name.substr(0, t);
        if (holds(key, ScopeMode::rw_file) || (!writing && holds(key, ScopeMode::r_file))) return true;
    }
    return false;
}

bool ScopeList::leads_to(std::string_view path) const {
    return std::ranges::any_of(entries, [&](const ScopeEntry& e) {
        // The next character must be a slash, so /srv leads to /srv/a but not to /srvx, and a path
        // does not lead to itself.
        return path == "/" ? e.path != "/" : e.path.size() > path.size() && e.path.starts_with(path) && e.path[path.size()] == '/';
    });
}

} // namespace vortel_kernel
