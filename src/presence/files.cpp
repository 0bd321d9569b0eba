/*
 * Turns the face's place and hushed topics into JSON and back, and limits how often they are
 * written. load reads presence.json and turns to pet.json, for the place alone, when the first
 * cannot be read or read_kept refuses it. Later changes set dirty, and save_when_due hands them to
 * save_json, which writes the text of kept_json. load starts last_saved and save_json moves it on
 * at each attempt, failed ones included, so retries keep the same pace as ordinary saves.
 */
#include "presence/files.hpp"

#include "daemon/brain/chat_line.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/log.hpp"

#include <cmath>

namespace tallowin::presence {
namespace {

namespace json = base::json;
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t(1) << 20;
constexpr const char* kLog = "tallowin::presence";

// What presence.json held. An empty optional around it means the file is unusable, an empty pos
// inside it means a usable file without a place; load needs the two apart, since only the first
// leads to pet.json.
struct Kept {
    std::optional<FacePos> pos;
    std::vector<HushedTopic> hushed;
};

// Exactly two numbers that are finite as 32-bit floats.
std::optional<FacePos> read_pair(const json::Value& v) {
    const auto* a = v.as_array();
    if (!a || a->size() != 2) return std::nullopt;
    const auto x = (*a)[0].as_f64(), y = (*a)[1].as_f64();
    if (!x || !y) return std::nullopt;
    const FacePos p{static_cast<float>(*x), static_cast<float>(*y)};
    // Checked after the narrowing: 1e300 is a finite double but not a finite float.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

// All or nothing: one bad entry refuses the whole text, so load never takes half a file. Unknown
// keys are skipped, and a missing key leaves its default.
std::optional<Kept> read_kept(std::string_view text) {
    auto doc = json::parse(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    Kept kept;
    bool seen_pos = false, seen_hushed = false;
    for (const auto& member : *doc->as_object()) {
        if (member.key == "pos") {
            // Marked before the null check, so a null place followed by a second "pos" is refused
            // as a duplicate too.
            if (std::exchange(seen_pos, true)) return std::nullopt;
            if (member.value.is_null()) continue;
            kept.pos = read_pair(member.value);
            if (!kept.pos) return std::nullopt;
        } else if (member.key == "hushed") {
            if (std::exchange(seen_hushed, true)) return std::nullopt;
            const auto* list = member.value.as_array();
            if (!list) return std::nullopt;
            for (const auto& entry : *list) {
                const auto* pair = entry.as_array();
                if (!pair || pair->size() != 2) return std::nullopt;
                const auto* key = (*pair)[0].as_string();
                const auto* until = (*pair)[1].as_string();
                if (!key || !until) return std::nullopt;
                auto at = daemon::parse_rfc3339(*until);
                if (!at) return std::nullopt;
                kept.hushed.push_back({*key, std::chrono::time_point_cast<Utc::duration>(*at)});
            }
        }
    }
    return kept;
}

std::optional<FacePos> read_pet_pos(const std::filesystem::path& file) {
    auto text = base::read_file(file, kMaxFileBytes);
    if (!text) return std::nullopt;
    auto doc = json::parse(*text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto* pos = doc->find("pos");
    return pos ? read_pair(*pos) : std::nullopt;
}

} // namespace

Presence load(const std::filesystem::path& daemon_dir, Utc now, Mono mono) {
    Presence p;
    p.path = daemon_dir / kPresenceFile;
    std::optional<Kept> kept;
    if (auto text = base::read_file(p.path, kMaxFileBytes)) kept = read_kept(*text);
    if (kept) {
        p.pos = kept->pos;
        p.hushed = std::move(kept->hushed);
    } else {
        p.pos = read_pet_pos(daemon_dir / kPetFile);
    }
    // Loading counts as a save here, so save_when_due first writes kSaveEvery after it.
    p.last_saved = mono;
    // The part of `now` below one second: a quarter past the full second gives 250,000,000.
    p.notice_counter = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % 1'000'000'000);
    p.last_active = now;
    return p;
}

std::string kept_json(const Presence& p) {
    json::Writer w(json::Style::Pretty);
    w.begin_object().key("pos");
    // A place that is not finite is no place: written as null, so that the
    // file still reads back with its hushed topics.
    if (p.pos && std::isfinite(p.pos->x) && std::isfinite(p.pos->y)) {
        w.begin_array().number(p.pos->x).number(p.pos->y).end_array();
    } else {
        w.null();
    }
    w.key("hushed").begin_array();
    for (const auto& h : p.hushed)
        w.begin_array()
            .string(h.key)
            .string(daemon::utc_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(h.until)))
            .end_array();
    w.end_array().end_object();
    return w.take();
}

void save_json(Presence& p, Mono now) {
    p.last_saved = now;
    // dirty stays set here, as the change has not reached a file.
    if (!p.keeps_files) return;
    auto written = base::create_private_folders(p.path.parent_path());
    // Not tried when the folders could not be made; `written` then still carries that error into
    // the warning.
    if (written) written = base::write_file_atomic(p.path, kept_json(p), base::kPrivateFile);
    if (!written) {
        base::log::warn(kLog, "presence :: could not save {}: {}", p.path.string(), written.error().message);
        return;
    }
    p.dirty = false;
}

void save_when_due(Presence& p, Mono now) {
    if (p.dirty && now - p.last_saved >= kSaveEvery) save_json(p, now);
}

} // namespace tallowin::presence
