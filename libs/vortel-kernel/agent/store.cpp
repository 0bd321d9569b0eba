/*
 * Reads run folders through the Vfs: the run ids, one run's record, and an event log that is
 * tailed by number. Each public call that takes an id tests it with is_run_id first, because the
 * id goes into a path. events_since gets a starting offset from search_start, which halves the log
 * using probe_at, then scans forward line by line; last_seq looks only at the log's end. The
 * halving relies on event numbers rising through the file.
 */
#include "vortel-kernel/agent/store.hpp"

#include "vortel-kernel/vfs/vfs.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vortel_kernel {
namespace {

constexpr std::string_view kSeqStart = "{\"seq\":";
constexpr std::uint64_t kTailWindow = kMaxEventLineBytes + 1;
constexpr std::uint64_t kSearchStop = 65536;
constexpr unsigned kMaxProbes = 64;
constexpr std::uint32_t kProbeRead = 4096;
constexpr std::uint32_t kScanPiece = 65536;

std::string run_file(std::string_view id, std::string_view file) { return fmt::format("{}/{}/{}", kRunsFolder, id, file); }

std::string_view text_of(const Bytes& bytes) { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }

// The size of a file the store's scope lets it read.
FsResult<std::uint64_t> readable_size(Vfs& vfs, std::string_view path) {
    if (auto allowed = vfs.check_access("/", path, AccessKind::Read); !allowed) return std::unexpected(allowed.error());
    auto inode = vfs.file_inode("/", path);
    if (!inode) return std::unexpected(inode.error());
    return inode->size;
}

struct Probe {
    std::uint64_t at = 0; // where a line begins
    std::optional<std::uint64_t> seq;
};

// The first line that starts at or after `mid`, with its number; none when no
// line feed turns up within a line's length. The number's 32 bytes usually
// come with the read that found the line feed.
std::optional<Probe> probe_at(Vfs& vfs, std::string_view path, std::uint64_t mid) {
    // Starting one byte early catches a line that begins exactly at `mid`: in "ab\ncd\n" with mid
    // 3, the line feed at 2 is found and the line at 3 is returned.
    std::uint64_t at = mid == 0 ? 0 : mid - 1;
    std::uint64_t looked = 0;
    while (looked < kTailWindow) {
        const auto piece = vfs.read_at("/", path, at, kProbeRead);
        if (!piece || piece->empty()) return std::nullopt;
        const auto text = text_of(*piece);
        const auto feed = mid == 0 ? std::string_view::npos : text.find('\n');
        if (mid == 0 || feed != std::string_view::npos) {
            const std::size_t begin = mid == 0 ? 0 : feed + 1;
            if (mid != 0 && looked + feed >= kTailWindow) return std::nullopt;
            const auto after = text.substr(begin);
            // 32 bytes hold the 7 of the prefix, up to 19 digits and the character after them. A
            // short read is taken as the end of the file, so the number is read from what is
            // there.
            if (after.size() >= 32 || piece->size() < kProbeRead) return Probe{at + begin, event_seq(after.substr(0, 32))};
            const auto head = vfs.read_at("/", path, at + begin, 32);
            return Probe{at + begin, head ? event_seq(text_of(*head)) : std::nullopt};
        }
        at += piece->size();
        looked += piece->size();
    }
    return std::nullopt;
}

// A point at or before the first line numbered above `since`, found by
// halving the log while the window is large.
std::uint64_t search_start(Vfs& vfs, std::string_view path, std::uint64_t since, std::uint64_t size) {
    // `lo` stays 0 or the start of a line numbered at most `since`; `hi` stays the size or the
    // start of a line numbered above it.
    std::uint64_t lo = 0, hi = size;
    // Tailers mostly ask for the last few events: one look at the final
    // window often settles the search before it starts.
    if (size > kSearchStop) {
        // In a log of 1000000 bytes this looks at 934464; a number there not above `since` moves
        // `lo` up and leaves at most 65536 bytes, so the loop below never runs.
        const auto probe = probe_at(vfs, path, size - kSearchStop);
        if (probe && probe->seq && probe->at < hi) (*probe->seq > since ? hi : lo) = probe->at;
    }
    for (unsigned probes = 0; hi - lo > kSearchStop && probes < kMaxProbes; ++probes) {
        const auto probe = probe_at(vfs, path, lo + (hi - lo) / 2);
        // Stopping early costs only a longer scan, since `lo` is still at or before the wanted
        // line.
        if (!probe || probe->at >= hi || !probe->seq) break;
        (*probe->seq > since ? hi : lo) = probe->at;
    }
    return lo;
}

} // namespace

std::optional<std::uint64_t> event_seq(std::string_view line) {
    if (!line.starts_with(kSeqStart)) return std::nullopt;
    const auto digits = line.substr(kSeqStart.size());
    const auto length = std::ranges::find_if(digits, [](char c) { return c < '0' || c > '9'; }) - digits.begin();
    // Nineteen digits always fit in 64 bits, so the sum below can't overflow. No digit right after
    // the colon, as with a blank there, gives none.
    if (length == 0 || length > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits.substr(0, static_cast<std::size_t>(length))) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    return value;
}

std::vector<std::string> AgentStore::list_runs() {
    std::vector<std::string> ids;
    const auto entries = vfs_.read_dir("/", kRunsFolder);
    // A folder that can't be read looks the same as one with no runs.
    if (!entries) return ids;
    for (const auto& entry : *entries) {
        if (!entry.is_dir || !is_run_id(entry.name)) continue;
        ids.push_back(entry.name);
        if (ids.size() == kMaxRunsListed) break;
    }
    return ids;
}

std::expected<RunRecord, std::string> AgentStore::read_run(std::string_view id) {
    // The id becomes a path: nothing but a run's id may name one.
    if (!is_run_id(id)) return std::unexpected(fmt::format("{} is not the id of a run", id));
    const auto path = run_file(id, "run.json");
    const auto size = readable_size(vfs_, path);
    if (!size) return std::unexpected(size.error().text());
    if (*size > kMaxRunRecordBytes) return std::unexpected(fmt::format("it is {} bytes, more than a record ever is", *size));
    const auto bytes = vfs_.read_file("/", path);
    if (!bytes) return std::unexpected(bytes.error().text());
    const auto text = text_of(*bytes);
    if (!base::valid_utf8(text)) return std::unexpected("it is not text");
    return RunRecord::parse(text, id);
}

std::optional<std::uint64_t> AgentStore::last_seq(std::string_view id) {
    if (!is_run_id(id)) return std::nullopt;
    const auto path = run_file(id, "events.jsonl");
    const auto size = readable_size(vfs_, path);
    if (!size) return std::nullopt;
    // The window holds the longest accepted line with its line feed, so the start of such a last
    // line is inside it. The length cast to 32 bits below is at most 524289.
    const auto from = *size > kTailWindow ? *size - kTailWindow : 0;
    const auto tail = vfs_.read_at("/", path, from, static_cast<std::uint32_t>(*size - from));
    if (!tail) return std::nullopt;
    auto text = text_of(*tail);
    // A last line without its line feed is still being written.
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    const auto before = text.rfind('\n');
    return event_seq(before == std::string_view::npos ? text : text.substr(before + 1));
}

EventPage AgentStore::events_since(std::string_view id, std::uint64_t since, std::size_t budget) {
    EventPage page;
    if (!is_run_id(id)) return page;
    const auto path = run_file(id, "events.jsonl");
    const auto size = readable_size(vfs_, path);
    if (!size) return page;
    // The size taken above stays the end of this pass: what is appended meanwhile waits for a
    // later call.
    std::uint64_t at = since == 0 ? 0 : search_start(vfs_, path, since, *size);

    std::string line;
    bool skipping = false; // inside a line longer than any event
    while (at < *size) {
        const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(kScanPiece, *size - at));
        const auto piece = vfs_.read_at("/", path, at, want);
        if (!piece || piece->empty()) break;
        at += piece->size();
        std::string_view rest = text_of(*piece);
        while (!rest.empty()) {
            const auto feed = rest.find('\n');
            const auto part = rest.substr(0, feed);
            // A line may span several pieces, so its length is summed as it grows. An overlong one
            // is dropped up to its line feed, and its number is not reported.
            if (!skipping && line.size() + part.size() > kMaxEventLineBytes) {
                skipping = true;
                line.clear();
            }
            if (!skipping) line.append(part);
            // The rest of a line waits in `line` for the next piece. If there is none, the
            // unfinished line is not returned.
            if (feed == std::string_view::npos) break;
            rest.remove_prefix(feed + 1);
            if (!skipping) {
                if (const auto seq = event_seq(line); seq && *seq > since) {
                    // Using >= leaves room for the line feed: with a budget of 100 and 60 bytes
                    // held, a line of 39 fits and one of 40 sets `more`. An empty page takes its
                    // first line whatever the budget, so passing `last` back as `since` moves on.
                    if (!page.text.empty() && page.text.size() + line.size() >= budget) {
                        page.more = true;
                        return page;
                    }
                    page.text.append(line).push_back('\n');
                    page.last = seq;
                }
            }
            line.clear();
            skipping = false;
        }
    }
    return page;
}

} // namespace vortel_kernel
