/*
 * Brings one session's cache up to date, one pass at a time: it finds the transcript, feeds what
 * is new in it to the summary and the item buffer, then lists the helpers and follows those that
 * write. The listing fills `subagents`, which the following step reads, so their order matters.
 * The summary is kept up whether or not items are wanted, while item buffers live only as long as
 * they are. File errors leave a step without a result and do not stop the ones after it.
 */
#include "agents/claude/session_cache.hpp"

#include "agents/claude/session_files.hpp"
#include "agents/claude_text.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "platform/file_stamp.hpp"

#include <algorithm>
#include <system_error>

namespace tallowin::claude {

namespace fs = std::filesystem;

namespace {

// A transcript is read only when it is a plain file; its size, then.
std::optional<std::uint64_t> transcript_size(const fs::path& path) {
    const auto stamp = platform::file_stamp(path);
    if (!stamp || stamp->kind != platform::FileStamp::Kind::Regular) return std::nullopt;
    return stamp->size;
}

struct Found {
    fs::path path;
    std::uint64_t size = 0;
};

// Tries the cheapest place first: the remembered path, then the one worked out from the working
// folder, and last a look into every project folder. A hit in any of them is remembered for the
// next pass.
std::optional<Found> find_transcript(ClaudeSessionCache& cache, const fs::path& claude_dir,
                                     const ClaudeStatusRecord& record, activity::Time now) {
    if (cache.transcript_path) {
        if (auto size = transcript_size(*cache.transcript_path)) return Found{*cache.transcript_path, *size};
        // The file has gone or is no longer a plain one, so the path is forgotten and the other
        // places get their turn.
        cache.transcript_path.reset();
    }
    // An empty working folder encodes to an empty name, which would point straight into
    // "projects".
    if (!record.cwd.empty()) {
        fs::path expected = transcript_path(claude_dir, record);
        if (auto size = transcript_size(expected)) {
            cache.transcript_path = expected;
            return Found{std::move(expected), *size};
        }
    }
    if (cache.next_search_at && now < *cache.next_search_at) return std::nullopt;
    // Set before the search, so a failed or fruitless one waits as well. After a search at
    // 12:00:00 the next may run at 12:00:10; the two cheaper places above are still tried on every
    // pass.
    cache.next_search_at = now + std::chrono::seconds(10);
    std::error_code ec;
    fs::directory_iterator listing(claude_dir / "projects", ec);
    if (ec) return std::nullopt;
    const std::string name = record.session_id + ".jsonl";
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path candidate = it->path() / name;
        if (auto size = transcript_size(candidate)) {
            cache.transcript_path = candidate;
            return Found{std::move(candidate), *size};
        }
    }
    return std::nullopt;
}

// "<the transcript's folder>/<session id>/subagents", put together as text:
// every pass asks for it, and most passes only compare it.
std::string helpers_folder(const fs::path& transcript, std::string_view session_id) {
    // For "/c/projects/p/abc.jsonl" and the id "abc" this gives "/c/projects/p/abc/subagents".
    const std::string& text = transcript.native();
    const auto slash = text.rfind('/');
    std::string out = slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
    out += session_id;
    out += "/subagents";
    return out;
}

bool listing_due(const ClaudeSessionCache& cache, const ClaudeStatusRecord& record, const std::string& folder,
                 activity::Time now) {
    // A busy session may start helpers at any moment, so it is listed on every pass.
    if (std::holds_alternative<Busy>(record.status)) return true;
    if (!cache.subagents_folder || cache.subagents_folder->native() != folder) return true;
    // A listing time ahead of `now` means the clock was set back. Without this test the difference
    // below would be negative and hold off the listing until the clock caught up.
    if (!cache.listed_at || *cache.listed_at > now) return true;
    // The cast drops fractions, so 29.9 s counts as 29 and is not yet due.
    return std::chrono::duration_cast<std::chrono::seconds>(now - *cache.listed_at) >= std::chrono::seconds(30);
}

std::vector<HelperTranscript> helper_files(const fs::path& folder, activity::Time now) {
    std::vector<HelperTranscript> files;
    helper_transcripts(folder, files);
    std::error_code ec;
    fs::directory_iterator workflows(folder / "workflows", ec);
    if (!ec)
        for (auto it = workflows; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code kind_ec;
            // symlink_status judges the entry itself, so a link to a folder is not entered.
            if (fs::is_directory(it->symlink_status(kind_ec)) && !kind_ec) helper_transcripts(it->path(), files);
        }
    std::erase_if(files, [&](const HelperTranscript& f) { return f.modified < now - kHelperListedFor; });
    // Newest first, so the cut below drops the oldest. The id settles equal times, which keeps the
    // choice the same from one listing to the next.
    std::ranges::sort(files, [](const HelperTranscript& a, const HelperTranscript& b) {
        if (a.modified != b.modified) return a.modified > b.modified;
        return a.helper_id < b.helper_id;
    });
    if (files.size() > kMaxHelpers) files.resize(kMaxHelpers);
    return files;
}

void list_helpers(ClaudeSessionCache& cache, const fs::path& folder, activity::Time now) {
    const std::vector<HelperTranscript> files = helper_files(folder, now);
    // Names of files that left the listing are dropped, so the cache never outgrows `kMaxHelpers`.
    std::erase_if(cache.meta_cache, [&](const auto& kept) {
        return std::ranges::none_of(files, [&](const HelperTranscript& f) { return f.path == kept.first; });
    });
    std::vector<ClaudeSubagent> listed;
    listed.reserve(files.size());
    for (const HelperTranscript& f : files) {
        // "agent" stays as the label when no meta file can be read; that outcome is not cached, so
        // a meta file written later is still picked up.
        ClaudeSubagent agent{.id = f.helper_id, .label = "agent", .agent_type = {}, .path = f.path,
                             .modified_at = f.modified};
        if (auto known = cache.meta_cache.find(f.path); known != cache.meta_cache.end()) {
            agent.label = known->second.first;
            agent.agent_type = known->second.second;
        } else if (auto meta = read_helper_meta(f.path)) {
            agent.label = meta->first;
            agent.agent_type = meta->second;
            cache.meta_cache.emplace(f.path, std::move(*meta));
        }
        listed.push_back(std::move(agent));
    }
    cache.subagents = std::move(listed);
    cache.listed_at = now;
    cache.subagents_folder = folder;
}

void follow_helpers(ClaudeSessionCache& cache, const ClaudeStatusRecord& record, activity::Time now) {
    // Feeds go with their helper: once it leaves the list, its buffer and read position are
    // dropped.
    std::erase_if(cache.subagent_feeds, [&](const auto& feed) {
        return std::ranges::none_of(cache.subagents, [&](const ClaudeSubagent& a) { return a.id == feed.first; });
    });
    for (const ClaudeSubagent& agent : cache.subagents) {
        auto feed = cache.subagent_feeds.find(agent.id);
        if (feed == cache.subagent_feeds.end()) {
            // Only a helper written to in the last 90 s gets a new feed. One already followed
            // keeps its feed when it falls quiet, so its place in the file is not lost.
            if (now - agent.modified_at > kHelperActiveFor) continue;
            SubagentFeed fresh{.tail = {}, .items = TranscriptItems::for_helper(record.session_id, agent.id, {})};
            fresh.tail.window = kHelperWindow;
            feed = cache.subagent_feeds.emplace(agent.id, std::move(fresh)).first;
        }
        // Set before the read below, because the session's name or the helper's label may have
        // changed since the last pass.
        feed->second.items.source = session_source(record, agent.label);
        feed->second.items.refreshed_at = now;
        const auto size = transcript_size(agent.path);
        if (!size) continue;
        TranscriptItems& items = feed->second.items;
        // No summary is passed: what helpers write goes to their own items and leaves the
        // session's summary alone.
        feed->second.tail.advance(
            agent.path, *size, [&items](std::string_view block) { feed_items(items, block); }, nullptr, &items);
    }
}

} // namespace

std::optional<std::pair<std::string, std::string>> read_helper_meta(const fs::path& agent_file) {
    fs::path meta = agent_file;
    // "agent-7.jsonl" becomes "agent-7.meta.json".
    meta.replace_extension(".meta.json");
    std::error_code ec;
    const auto size = fs::file_size(meta, ec);
    if (ec || size > kMaxMetaBytes) return std::nullopt;
    auto text = base::read_file(meta, kMaxMetaBytes);
    if (!text) return std::nullopt;
    auto value = base::json::parse(*text);
    if (!value) return std::nullopt;
    // JSON that is not an object has no members, so every look-up below comes up empty instead of
    // failing.
    const auto member = [&](std::string_view key) { return value->is_object() ? value->find(key) : nullptr; };
    std::string agent_type = text_of(member("agentType"), 80).value_or("");
    std::optional<std::string> label;
    // The first key that gives a text wins. With only an agentType of "Explore", both label and
    // type are "Explore"; with nothing usable, the label is "agent" and the type empty.
    for (std::string_view key : {"description", "label", "name"})
        if (!label) label = text_of(member(key), 200);
    if (!label) label = agent_type.empty() ? std::string("agent") : agent_type;
    return std::pair{std::move(*label), std::move(agent_type)};
}

// The transcript's tail and summary are left as they are, so reading goes on from the same place
// without items.
void ClaudeSessionCache::drop_items() {
    items.reset();
    backfill_pending = false;
    subagent_feeds.clear();
}

void ClaudeSessionCache::refresh(const fs::path& claude_dir, const ClaudeStatusRecord& record, activity::Time now,
                                 bool items_wanted) {
    if (!items_wanted) {
        drop_items();
    } else if (!items) {
        items = TranscriptItems::for_session(record.session_id, session_source(record, std::nullopt));
        items->refreshed_at = now;
        // What the tail has already read will not pass through it again, so a buffer made late
        // needs its own filling. If nothing was read yet, the first advance fills it.
        backfill_pending = tail.has_read;
    } else {
        items->source = session_source(record, std::nullopt);
        items->refreshed_at = now;
    }

    if (auto found = find_transcript(*this, claude_dir, record, now)) {
        // This runs before the tail advances, while it still stands where the last pass left it.
        // The flag stays set through passes that find no transcript.
        if (backfill_pending) {
            backfill_pending = false;
            if (items) backfill_items(tail, found->path, *items);
        }
        if (items) {
            TranscriptItems& buffer = *items;
            // Each block is handed over once and serves both the summary and the items.
            tail.advance(
                found->path, found->size,
                [this, &buffer](std::string_view block) { feed_summary_and_items(summary, buffer, block); },
                &summary, &buffer);
        } else {
            tail.advance(
                found->path, found->size, [this](std::string_view block) { feed_summary(summary, block); }, &summary,
                nullptr);
        }
    }

    // The helpers lie beside the transcript really found, which may be in another project folder
    // than the working folder suggests.
    std::string folder = helpers_folder(
        transcript_path ? *transcript_path : claude::transcript_path(claude_dir, record), record.session_id);
    if (listing_due(*this, record, folder, now)) list_helpers(*this, fs::path(std::move(folder)), now);
    if (items_wanted) follow_helpers(*this, record, now);
}

} // namespace tallowin::claude
