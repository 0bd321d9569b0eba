/*
 * Works out where a session's transcript should lie, lists the helper transcripts of a folder and
 * builds the source for activity entries. The transcript's path is only put together, not checked.
 * Listing errors are not reported: the caller just gets fewer files.
 */
#include "agents/claude/session_files.hpp"

#include "base/text.hpp"

#include <chrono>
#include <system_error>

namespace tallowin::claude {

namespace fs = std::filesystem;

// "/srv/my_app" becomes "-srv-my-app", and so does "/srv/my-app", so the name cannot be turned
// back into the folder. Characters beyond U+FFFF give two dashes, as many as their units in
// UTF-16.
std::string encode_folder(std::string_view cwd) {
    std::string out;
    out.reserve(cwd.size());
    for (std::size_t at = 0; at < cwd.size();) {
        const auto ch = base::decode_utf8(cwd, at);
        at += ch.length;
        const char32_t cp = ch.cp;
        const bool alnum = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9');
        if (alnum)
            out += static_cast<char>(cp);
        else
            out += cp > 0xFFFF ? "--" : "-";
    }
    return out;
}

fs::path transcript_path(const fs::path& claude_dir, const ClaudeStatusRecord& record) {
    return claude_dir / "projects" / encode_folder(record.cwd) / (record.session_id + ".jsonl");
}

void helper_transcripts(const fs::path& folder, std::vector<HelperTranscript>& out) {
    constexpr std::string_view kPrefix = "agent-";
    constexpr std::string_view kSuffix = ".jsonl";
    // Prefix and suffix take 6 bytes each, so 13 leaves an id of at least 1 byte and 140 one of at
    // most 128.
    constexpr std::size_t kMinName = 13;
    constexpr std::size_t kMaxName = 140;
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& entry = *it;
        const std::string name = entry.path().filename().string();
        if (!base::valid_utf8(name) || name.size() < kMinName || name.size() > kMaxName) continue;
        if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
        std::error_code kind_ec;
        // Asks about the entry itself; a plain status call would follow a link and report its
        // target.
        const auto status = entry.symlink_status(kind_ec);
        if (kind_ec || fs::is_directory(status) || fs::is_symlink(status)) continue;
        std::error_code time_ec;
        const auto written = entry.last_write_time(time_ec);
        if (time_ec) continue;
        HelperTranscript found;
        found.path = entry.path();
        // "agent-a1b2.jsonl" has 16 bytes, and 16 - 6 - 6 leaves the 4 of "a1b2".
        found.helper_id = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
        found.modified = std::chrono::time_point_cast<activity::Duration>(std::chrono::file_clock::to_sys(written));
        out.push_back(std::move(found));
    }
}

activity::ActivitySource session_source(const ClaudeStatusRecord& record, std::optional<std::string> helper) {
    activity::ClaudeSource source;
    source.session_id = record.session_id;
    source.label = record.name;
    source.cwd = record.cwd;
    source.helper = std::move(helper);
    // Zero stands for no usable pid; cast as it is, a negative one would turn into a large number.
    source.pid = record.pid > 0 ? static_cast<std::uint32_t>(record.pid) : 0;
    return activity::ActivitySource{std::move(source)};
}

} // namespace tallowin::claude
