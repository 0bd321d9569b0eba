#include "plugins/kilnor_repos/browse/common.hpp"
#include "plugins/kilnor_repos/browse/verbs.hpp"

#include "platform/text.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tallowin::plugins::kilnor_repos {
namespace {

constexpr std::size_t kListedEntries = 150;
constexpr std::uint64_t kMostStartLine = 50'000'000;
constexpr std::uint64_t kDefaultMaxChars = 3'500;
constexpr std::uint64_t kMostMaxChars = 3'800;
constexpr std::uint64_t kLeastMaxChars = 200;
constexpr std::size_t kRowChars = 400;
// What the dispatcher allows, less room for the head line and the closing sentence.
constexpr std::size_t kWindowRoom = 4'000 - 160;

bool names_the_other_kind(const SurfaceError& error, std::string_view marker) {
    return error.kind == SurfaceError::Kind::Http && error.status == 400 &&
           error.text.find(marker) != std::string::npos;
}

std::string listing_path(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (base::trim(path).empty()) return "/";
    return "/" + util::one_line(path, 300);
}

std::string entry_line(const records::TreeEntry& e) {
    const std::string name = util::one_line(e.name, 120);
    if (e.kind == "tree") return name + "/";
    if (e.kind == "commit") return fmt::format("{} (submodule @ {})", name, short_sha(e.sha));
    return name;
}

std::size_t decimal_digits(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// One line's text: up to its line feed, a carriage return before it dropped.
std::string_view line_at(std::string_view content, std::size_t start) {
    const void* end = std::memchr(content.data() + start, '\n', content.size() - start);
    std::size_t stop = end ? static_cast<std::size_t>(static_cast<const char*>(end) - content.data()) : content.size();
    std::string_view line = content.substr(start, stop - start);
    if (end && line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

} // namespace

Answer tree(const KilnorApi& api, const base::json::Value& args) {
    auto ref = ref_arg(args);
    if (!ref) return refused(ref.error());
    auto path = path_arg(args);
    if (!path) return refused(path.error());
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());
    auto listing = get_record<records::TreeListing>(
        api, git_path(*slug, "/tree") + query_string({{"ref", *ref}, {"path", *path}}), "the tree");
    if (!listing) {
        if (names_the_other_kind(listing.error(), "use /blob"))
            return std::unexpected(std::string("`path` is a file — read it with kilnor.read_file"));
        return std::unexpected(
            note_error(std::move(listing).error(), fmt::format("repository `{}` (or that ref or path)", *slug)));
    }
    const auto& entries = listing->entries;
    std::string out = fmt::format("{} @ {} ({}) — {} — {}\n", *slug, ref_shown(*ref), short_sha(listing->commit_sha),
                                  listing_path(listing->path), counted(entries.size(), "entry", "entries"));
    for (std::size_t i = 0; i < std::min(entries.size(), kListedEntries); ++i) out += entry_line(entries[i]) + "\n";
    if (entries.size() > kListedEntries)
        out += fmt::format("(+{} more — list a subdirectory with `path`)", entries.size() - kListedEntries);
    return out;
}

Answer read_file(const KilnorApi& api, const base::json::Value& args) {
    auto given = util::args::req_str(args, "path");
    if (!given) return refused(given.error());
    auto path = clean_path(*given);
    if (!path) return refused(path.error());
    auto ref = ref_arg(args);
    if (!ref) return refused(ref.error());
    auto start_line = util::args::opt_u64(args, "start_line", 1, kMostStartLine);
    if (!start_line) return refused(start_line.error());
    auto max_chars = util::args::opt_u64(args, "max_chars", kDefaultMaxChars, kMostMaxChars);
    if (!max_chars) return refused(max_chars.error());
    auto slug = api.resolve_repo(args);
    if (!slug) return refused(slug.error());
    auto blob = get_record<records::Blob>(
        api, git_path(*slug, "/blob") + query_string({{"ref", *ref}, {"path", *path}}), "the file");
    if (!blob) return std::unexpected(read_file_error(*slug, *path, std::move(blob).error()));
    return render_blob(*blob, *slug, *ref, std::max<std::uint64_t>(*start_line, 1),
                       std::max(*max_chars, kLeastMaxChars));
}

std::string read_file_error(std::string_view slug, std::string_view path, SurfaceError error) {
    if (names_the_other_kind(error, "use /tree")) return "`path` is a directory — list it with kilnor.tree";
    return note_error(std::move(error), fmt::format("`{}` in repository `{}` (or that ref)", path, slug));
}

std::string render_blob(const records::Blob& blob, std::string_view slug, const std::optional<std::string>& ref,
                        std::uint64_t start_line, std::uint64_t max_chars) {
    const std::string head = fmt::format("{}:{} @ {} ({})", slug, util::one_line(blob.path, 300), ref_shown(ref),
                                         short_sha(blob.commit_sha));
    const std::string size = counted(blob.size, "byte", "bytes");
    const std::string note =
        blob.truncated ? "; kilnor sends the first 1,000,000 bytes, so the end is missing" : std::string();
    if (blob.binary || platform::text::equal_ignoring_ascii_case(blob.encoding, "base64"))
        return fmt::format("{} — binary, {} (not shown)", head, size);
    if (!blob.content) return fmt::format("{} — kilnor sent no content ({})", head, size);

    // The lines are counted in one pass; only the window's rows are cleaned and laid out.
    const std::string_view content = *blob.content;
    std::uint64_t lines = 0;
    std::size_t window_start = content.size();
    for (std::size_t at = 0; at < content.size();) {
        if (++lines == start_line) window_start = at;
        const void* end = std::memchr(content.data() + at, '\n', content.size() - at);
        if (!end) break;
        at = static_cast<std::size_t>(static_cast<const char*>(end) - content.data()) + 1;
    }
    if (lines == 0) return fmt::format("{} — empty file{}", head, note);
    if (start_line > lines)
        return fmt::format("{} — has {} (start_line {} is past the end){}", head, counted(lines, "line", "lines"),
                           start_line, note);

    const std::size_t used = util::char_count(head) + util::char_count(note);
    const std::size_t budget = std::min<std::size_t>(used > kWindowRoom ? 0 : kWindowRoom - used, max_chars);
    const std::size_t width = decimal_digits(lines);
    std::string rows;
    std::size_t total = 0;
    std::uint64_t last = start_line - 1;
    for (std::size_t at = window_start; last < lines;) {
        const std::string_view line = line_at(content, at);
        const std::string text = util::clip(util::sanitize_untrusted(line), kRowChars);
        const std::size_t cost = width + 1 + util::char_count(text) + 1;
        if (last >= start_line && total + cost > budget) break;
        total += cost;
        rows += fmt::format("{:>{}}│{}\n", last + 1, width, text);
        ++last;
        const std::size_t next = content.find('\n', at);
        if (next == std::string_view::npos) break;
        at = next + 1;
    }
    std::string out =
        fmt::format("{} — lines {}–{} of {}{}\n{}", head, start_line, last, group_digits(static_cast<std::int64_t>(lines)), note, rows);
    if (last < lines)
        out += fmt::format("(lines {}–{} not shown — call again with start_line={})", last + 1, lines, last + 1);
    return out;
}

} // namespace tallowin::plugins::kilnor_repos
