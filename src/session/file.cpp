/*
 * Moves session state between memory and session.json and converts the times stored with it. A
 * save runs path, serialize and an atomic replace, in that order. Start-up reading tells three
 * outcomes apart: no file, a usable state, or an unusable file that is moved aside before a save
 * could replace it. load_window is a separate reader that stays free of side effects.
 */
#include "session/file.hpp"

#include "base/files.hpp"
#include "base/log.hpp"

#include <charconv>
#include <ctime>
#include <fmt/format.h>
#include <system_error>

namespace tallowin::session {
namespace fs = std::filesystem;

namespace {
// session.json never comes near this; a larger file is refused unread.
constexpr std::uintmax_t kMaxSessionBytes = 64u << 20;
}  // namespace

std::optional<fs::path> path(const std::optional<fs::path>& config_dir) {
    if (!config_dir) return std::nullopt;
    if (auto made = base::create_private_folder(*config_dir); !made) {
        base::log::warn(kLog, "session: failed to create {}: {}", config_dir->string(), made.error().message);
        return std::nullopt;
    }
    return *config_dir / "session.json";
}

bool write(const std::optional<fs::path>& config_dir, const SessionState& state) {
    // Tested before path, whose empty result would otherwise be taken for a folder that could not
    // be created and reported as a failed save.
    if (!config_dir) return true;
    auto file = path(config_dir);
    if (!file) return false;
    const std::string text = SessionState::serialize(state);
    if (auto done = base::write_file_atomic(*file, text, base::kPrivateFile); !done) {
        base::log::warn(kLog, "session: write {} failed: {}", file->string(), done.error().message);
        return false;
    }
    base::log::debug(kLog, "session: saved {} tab(s) to {}", state.tabs.size(), file->string());
    return true;
}

StartupRead read_at_startup(const std::optional<fs::path>& config_dir) {
    auto file = path(config_dir);
    if (!file) return {};
    auto text = base::read_file(*file, kMaxSessionBytes);
    // Must come before the general error branch: a first run has no file and would otherwise be
    // reported as unusable.
    if (!text && text.error().code == base::kNotFound) return {};
    if (!text) {
        base::log::warn(kLog, "session: read {} failed: {}", file->string(), text.error().message);
    } else if (auto parsed = SessionState::deserialize(*text); !parsed) {
        base::log::warn(kLog, "session: parse {} failed: {} — starting fresh", file->string(),
                        parsed.error().message);
    } else {
        base::log::info(kLog, "session: restored {} tab(s) from {}", parsed->tabs.size(), file->string());
        return {.state = std::move(*parsed)};
    }
    // Keep what could not be used for the user instead of letting the next save replace it.
    StartupRead out{.unusable = true};
    if (auto aside = base::set_aside_unreadable(*file); aside) {
        base::log::warn(kLog, "session: kept the unusable session as {}", aside->string());
    } else {
        out.keep_reason = aside.error().message;
        base::log::warn(kLog, "session: {}; no save replaces {} while this window runs", aside.error().message,
                        file->string());
    }
    return out;
}

std::optional<WindowSnapshot> load_window(const std::optional<fs::path>& config_dir) {
    if (!config_dir) return std::nullopt;
    // Built by hand because path would create the folder and log.
    auto text = base::read_file(*config_dir / "session.json", kMaxSessionBytes);
    if (!text) return std::nullopt;
    auto state = SessionState::deserialize(*text);
    if (!state) return std::nullopt;
    return checked_window(state->window);
}

std::string rfc3339_local(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ns_total = duration_cast<nanoseconds>(when.time_since_epoch()).count();
    std::time_t secs = static_cast<std::time_t>(ns_total / 1'000'000'000);
    long long nanos = ns_total % 1'000'000'000;
    // Division truncates toward zero, so times before 1970 leave a negative rest: -1.5 s splits
    // into -1 and -500,000,000, corrected to -2 and 500,000,000.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        --secs;
    }
    std::tm local{};
    localtime_r(&secs, &local);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // 120,000,000 gives .120, 120,500,000 gives .120500, and a whole second gives no fraction.
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) out += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0) out += fmt::format(".{:06}", nanos / 1'000);
        else out += fmt::format(".{:09}", nanos);
    }
    const long offset = local.tm_gmtoff;
    // The sign is split off first so that hours and minutes come out positive: -12,600 seconds
    // becomes -03:30.
    const long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
    return out;
}

// The length test guards the fixed positions read after it, up to index 15. Seconds and offset are
// not looked at, so the fields stay in the text's own offset.
std::optional<SavedTime> parse_saved_at(std::string_view text) {
    // "YYYY-MM-DDTHH:MM" is all the earlier line needs; the rest is checked loosely.
    if (text.size() < 16 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
        text[13] != ':')
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t len, int& out) {
        // from_chars stops without an error at the first character that does not fit, so the end
        // is compared too: a digit and a colon in a two-character field are refused.
        auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + len, out);
        return ec == std::errc() && end == text.data() + at + len;
    };
    SavedTime t;
    if (!number(0, 4, t.year) || !number(5, 2, t.month) || !number(8, 2, t.day) || !number(11, 2, t.hour) ||
        !number(14, 2, t.minute))
        return std::nullopt;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59) return std::nullopt;
    return t;
}

}  // namespace tallowin::session
