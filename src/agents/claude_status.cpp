/*
 * Finds Claude Code's folder and turns the status files in it into checked records.
 * read_status_records lists the folder, filters by file name and stamp, and hands the text of new
 * or changed files to parse_status, along with the process id from the name. The caller owns the
 * cache and passes the same one each time; it also remembers files that gave no record. A record
 * needs a usable process id and session id, while other fields fall back to defaults.
 */
#include "agents/claude_status.hpp"

#include "agents/claude_text.hpp"

#include "platform/user.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>

namespace tallowin::claude {
namespace {

namespace fs = std::filesystem;

constexpr std::uintmax_t kMaxStatusBytes = 65'536;
constexpr std::size_t kMaxSessionIdBytes = 128;
constexpr std::size_t kMaxCwdChars = 4096;
constexpr std::size_t kMaxNameChars = 120;
constexpr std::size_t kMaxShortChars = 40;
constexpr std::size_t kIdPrefixChars = 8;

// A variable that is set but empty counts as not set, so config_dir moves on to its next choice.
std::optional<std::string> non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// Accepts ASCII letters, digits, underscore and hyphen only, so an id holds no slash and cannot
// blur the parts of the slash-separated activity keys built from it.
bool session_id_ok(std::string_view id) {
    if (id.empty() || id.size() > kMaxSessionIdBytes) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-';
        if (!ok) return false;
    }
    return true;
}

constexpr std::string_view kStatusSuffix = ".json";

// "4711.json": digits, then ".json".
bool is_status_file_name(std::string_view name) {
    // Six bytes are one digit and the suffix, so ".json" alone is refused.
    if (name.size() < 6 || !name.ends_with(kStatusSuffix) || !base::valid_utf8(name)) return false;
    for (char c : name.substr(0, name.size() - kStatusSuffix.size()))
        if (c < '0' || c > '9') return false;
    return true;
}

// The process id a status file's name carries; 0 when it does not fit.
std::int32_t pid_in_name(std::string_view name) {
    // Needs a name that passed is_status_file_name; for a shorter one the length would wrap.
    // "99999999999.json" passes that check but overflows 32 bits, so it gives 0.
    std::string_view digits = name.substr(0, name.size() - kStatusSuffix.size());
    std::int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
}

// Null both for a missing key and for a value that is not a string, so callers treat the two
// alike.
const std::string* string_at(const base::json::Value& object, std::string_view key) {
    const base::json::Value* v = object.find(key);
    return v ? v->as_string() : nullptr;
}

} // namespace

std::optional<Time> time_from_ms(const base::json::Value* value) {
    if (value == nullptr || !value->is_number()) return std::nullopt;
    auto ms = value->as_f64();
    if (!ms || !std::isfinite(*ms)) return std::nullopt;
    const double whole = std::trunc(*ms);
    // Years far beyond any calendar the program shows count as no time.
    constexpr double kLimit = 8.0e15;
    // Checked before the cast below, since converting a double outside the integer's range is
    // undefined.
    if (whole > kLimit || whole < -kLimit) return std::nullopt;
    if (auto exact = value->as_i64()) return Time(std::chrono::milliseconds(*exact));
    return Time(std::chrono::milliseconds(static_cast<std::int64_t>(whole)));
}

std::optional<fs::path> config_dir() {
    if (auto dir = non_empty_env("CLAUDE_CONFIG_DIR")) return fs::path(*dir);
    if (auto home = non_empty_env("HOME")) return fs::path(*home) / ".claude";
    if (auto home = platform::passwd_home(); home && !home->empty()) return fs::path(*home) / ".claude";
    return std::nullopt;
}

std::optional<ClaudeStatusRecord> parse_status(std::string_view text, std::int32_t pid_from_name) {
    auto doc = base::json::parse(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    ClaudeStatusRecord r;

    const base::json::Value* pid = doc->find("pid");
    // Only a missing or null pid falls back to the file name. One that is present but out of range
    // or not whole rejects the file, even if the name holds a good number.
    if (pid == nullptr || pid->is_null()) {
        r.pid = pid_from_name;
    } else {
        auto whole = pid->as_i64();
        if (!whole || *whole < 1 || *whole > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
        r.pid = static_cast<std::int32_t>(*whole);
    }
    // Catches the 0 that stands for a name whose number did not fit.
    if (r.pid <= 0) return std::nullopt;

    const std::string* id = string_at(*doc, "sessionId");
    if (id == nullptr || !session_id_ok(*id)) return std::nullopt;
    r.session_id = *id;

    if (const std::string* cwd = string_at(*doc, "cwd")) r.cwd = clip(*cwd, kMaxCwdChars);

    // What is drawn is cleaned here, once: another program wrote these files.
    if (const std::string* given = string_at(*doc, "name")) r.name = clip(collapse_ws(*given), kMaxNameChars);
    // The name falls back to the last part of the folder, then to the start of the id:
    // "/work/demo" gives "demo", while "/work/demo/" has an empty last part and an id
    // "3f2a91c0-77" gives "3f2a91c0". As ids are never empty, neither is the name.
    if (r.name.empty()) r.name = clip(collapse_ws(fs::path(r.cwd).filename().string()), kMaxNameChars);
    if (r.name.empty()) r.name = r.session_id.substr(0, kIdPrefixChars);

    // A missing or blank status keeps the record's default, "unknown".
    if (const std::string* status = string_at(*doc, "status")) {
        if (*status == "busy") r.status = Busy{};
        else if (*status == "idle") r.status = Idle{};
        else if (std::string text = clip(collapse_ws(*status), kMaxShortChars); !text.empty())
            r.status = OtherStatus{std::move(text)};
    }
    r.status_updated_at = time_from_ms(doc->find("statusUpdatedAt"));
    if (!r.status_updated_at) r.status_updated_at = time_from_ms(doc->find("updatedAt"));
    if (const std::string* kind = string_at(*doc, "kind")) r.kind = clip(collapse_ws(*kind), kMaxShortChars);
    r.started_at = time_from_ms(doc->find("startedAt"));
    return r;
}

std::vector<ClaudeStatusRecord> read_status_records(StatusFileCache& cache, const fs::path& claude_dir) {
    std::vector<ClaudeStatusRecord> out;
    std::error_code ec;
    fs::directory_iterator listing(claude_dir / "sessions", ec);
    if (ec) {
        // With no readable folder nothing cached can be matched, so all of it is dropped and later
        // files are parsed anew.
        cache.clear();
        return out;
    }
    // One look per file: an unchanged one is answered from the cache.
    std::set<std::string, std::less<>> seen;
    for (const fs::directory_entry& entry : listing) {
        const std::string& full = entry.path().native();
        std::string file_name = full.substr(full.rfind('/') + 1);
        if (!is_status_file_name(file_name)) continue;
        // The stamp is taken before the text is read. If the file is written in between, the cache
        // holds the older stamp and the next pass reads it again.
        const auto stamp = platform::file_stamp(entry.path());
        if (!stamp || stamp->kind != platform::FileStamp::Kind::Regular) continue;

        std::optional<ClaudeStatusRecord> record;
        if (auto it = cache.find(file_name); it != cache.end() && it->second.stamp == *stamp) {
            record = it->second.record;
        } else {
            // A larger file is not opened; its empty record is cached like that of a file that
            // failed to parse.
            if (stamp->size <= kMaxStatusBytes) {
                auto text = base::read_file(entry.path(), kMaxStatusBytes);
                if (text && base::valid_utf8(*text)) record = parse_status(*text, pid_in_name(file_name));
            }
            cache.insert_or_assign(file_name, CachedStatusFile{*stamp, record});
        }
        seen.insert(std::move(file_name));
        // The record is a copy of the cached one, so moving it out leaves the cache whole.
        if (record) out.push_back(std::move(*record));
    }
    // Forgets files that are gone or no longer regular, which keeps the cache no larger than the
    // folder's listing.
    std::erase_if(cache, [&](const auto& item) { return !seen.contains(item.first); });
    return out;
}

} // namespace tallowin::claude
