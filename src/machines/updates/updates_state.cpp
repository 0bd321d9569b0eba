#include "machines/updates/updates_state.hpp"

#include "machines/releases_records.hpp"
#include "machines/updates/update_check.hpp"

#include "base/files.hpp"
#include "base/lasting.hpp"
#include "base/log.hpp"
#include "base/sha256.hpp"
#include "base/thread.hpp"
#include "base/toml.hpp"
#include "config.hpp"
#include "paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <system_error>

namespace tallowin::machines {
namespace {

constexpr std::string_view kStateFile = "vortel-updates.toml";
constexpr std::string_view kStateHeader =
    "# When tallowin last looked for a newer vortel for local machines, and whether\n"
    "# that finished. Written by tallowin; deleting it makes the next machine start look.\n";
constexpr std::uint64_t kAfterSuccess = 86'400;
constexpr std::uint64_t kAfterFailure = 3'600;
constexpr std::size_t kCheckStack = std::size_t(8) << 20;
constexpr std::uintmax_t kModuleCap = 67'108'864;
constexpr std::uintmax_t kStateCap = 1u << 20;

std::optional<UpdateState> state_does_not_read(const std::string& why) {
    base::log::warn(kUpdatesLog, "vortel updates :: {}; looking again", why);
    return std::nullopt;
}

bool look_due(const std::optional<UpdateState>& state, std::uint64_t now) {
    if (!state || now < state->checked_at) return true;
    return now - state->checked_at >= (state->ok ? kAfterSuccess : kAfterFailure);
}

} // namespace

std::optional<UpdateState> UpdateState::load(const std::filesystem::path& images_dir) {
    const std::filesystem::path path = images_dir / kStateFile;
    auto text = base::read_file(path, kStateCap);
    if (!text) {
        if (text.error().code == base::kNotFound) return std::nullopt;
        return state_does_not_read(fmt::format("{} could not be read: {}", path.string(), text.error().message));
    }
    const auto does_not_read = [&](std::string_view why) {
        return state_does_not_read(releases::does_not_read(path, why));
    };
    auto doc = base::toml::parse(*text);
    if (!doc) return does_not_read(doc.error().message);
    const ::toml::node* at = doc->get("checked_at");
    const ::toml::node* ok = doc->get("ok");
    if (!at) return does_not_read("checked_at is missing");
    if (!ok) return does_not_read("ok is missing");
    const auto seconds = at->value_exact<std::int64_t>();
    if (!seconds || *seconds < 0) return does_not_read("checked_at is not a whole number of seconds");
    const auto flag = ok->value_exact<bool>();
    if (!flag) return does_not_read("ok is not true or false");
    UpdateState state{static_cast<std::uint64_t>(*seconds), *flag, {}};
    if (const ::toml::node* note = doc->get("note")) {
        auto value = note->value_exact<std::string>();
        if (!value) return does_not_read("note is not a string");
        state.note = std::move(*value);
    }
    return state;
}

std::expected<void, std::string> UpdateState::save(const std::filesystem::path& images_dir) const {
    // TOML integers are signed: a time beyond them is written as the largest.
    const auto at = static_cast<std::int64_t>(std::min<std::uint64_t>(checked_at, INT64_MAX));
    std::string text(kStateHeader);
    text += fmt::format("checked_at = {}\nok = {}\n", at, ok);
    if (!note.empty()) text += fmt::format("note = {}\n", releases::toml_quoted(note));
    return releases::store_file(images_dir / kStateFile, text);
}

struct CheckHandle::Latch {
    mutable std::mutex mutex;
    mutable std::condition_variable closed_cv;
    bool closed = false;
};

bool CheckHandle::ended() const {
    const std::lock_guard held(latch_->mutex);
    return latch_->closed;
}

bool CheckHandle::wait_for(std::chrono::milliseconds limit, const std::atomic<bool>* stop) const {
    constexpr std::chrono::milliseconds kStopLook{10};
    const auto until = std::chrono::steady_clock::now() + limit;
    std::unique_lock held(latch_->mutex);
    if (!stop) return latch_->closed_cv.wait_until(held, until, [&] { return latch_->closed; });
    while (!stop->load(std::memory_order_acquire)) {
        const auto look = std::min(until, std::chrono::steady_clock::now() + kStopLook);
        if (latch_->closed_cv.wait_until(held, look, [&] { return latch_->closed; })) return true;
        if (look == until) return false;
    }
    return false;
}

CheckDone::CheckDone() : latch_(std::make_shared<CheckHandle::Latch>()) {}

CheckDone::~CheckDone() {
    if (!latch_) return; // moved from
    {
        const std::lock_guard held(latch_->mutex);
        latch_->closed = true;
    }
    latch_->closed_cv.notify_all();
}

std::optional<std::string> ModuleDigests::of(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return std::nullopt;
    const auto changed = std::filesystem::last_write_time(path, ec);
    if (ec) return std::nullopt;
    {
        const std::lock_guard held(mutex_);
        if (auto found = seen_.find(path);
            found != seen_.end() && found->second.size == size && found->second.changed == changed)
            return found->second.digest;
    }
    auto bytes = base::read_file(path, kModuleCap);
    if (!bytes) return std::nullopt;
    std::string digest = base::hex(base::sha256(*bytes));
    const std::lock_guard held(mutex_);
    seen_.insert_or_assign(path, Seen{size, changed, digest});
    return digest;
}

std::vector<RuntimeVersion> ready_releases(const std::filesystem::path& images_dir, const VortelLock& lock,
                                           const UpdateTrust& trust, ModuleDigests& digests) {
    std::vector<RuntimeVersion> out;
    for (const auto& [text, digest] : trust.accepted) {
        const auto v = releases::parse_version(text);
        // Looked up by its own text later: a key spelt otherwise ("0.06.1") is never one.
        if (!v || releases::version_text(*v) != text || !lock.accepts.satisfied_by(*v) || trust.rejected.contains(text))
            continue;
        const std::filesystem::path module = releases::module_path(images_dir, *v);
        std::error_code ec;
        // A module changed on disk is not the release that was accepted.
        if (std::filesystem::is_regular_file(module, ec) && digests.of(module) == digest) out.push_back(*v);
    }
    std::ranges::sort(out);
    return out;
}

UpdatesSources UpdatesSources::system() {
    return UpdatesSources{
        .auto_update = [] { return config::machines_auto_update(); },
        .now =
            [] {
                const auto since = std::chrono::system_clock::now().time_since_epoch();
                const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
                return secs < 0 ? std::uint64_t(0) : static_cast<std::uint64_t>(secs);
            },
        .ca_file = VortelLock::pinned().ca_file,
    };
}

UpdatesState::UpdatesState(VortelLock lock, UpdatesSources sources) : sources_(std::move(sources)) {
    fields_.lock = std::move(lock);
}

void UpdatesState::refresh_locked(const FolderPair& dirs) {
    if (fields_.dirs && *fields_.dirs == dirs) return;
    fields_.state = UpdateState::load(dirs.images);
    auto trust = UpdateTrust::load(dirs.images);
    fields_.ready = trust ? ready_releases(dirs.images, fields_.lock, *trust, digests_) : std::vector<RuntimeVersion>{};
    fields_.auto_update = sources_.auto_update();
    fields_.dirs = dirs;
}

void UpdatesState::refresh(const FolderPair& dirs) {
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
}

void UpdatesState::reload(const FolderPair& dirs) {
    const std::lock_guard held(mutex_);
    fields_.dirs.reset();
    refresh_locked(dirs);
}

bool UpdatesState::auto_update_for(const FolderPair& dirs) {
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
    return fields_.auto_update;
}

UpdatesState::Choice UpdatesState::choice_for(const FolderPair& dirs) {
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
    return {fields_.auto_update, fields_.ready};
}

void UpdatesState::set_auto_update(bool on) {
    const std::lock_guard held(mutex_);
    fields_.auto_update = on;
}

std::optional<CheckHandle> UpdatesState::start_check(const FolderPair& dirs) {
    const std::uint64_t now = sources_.now();
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
    if (!fields_.auto_update) return std::nullopt;
    if (fields_.check) {
        if (!fields_.check->ended()) return fields_.check;
        fields_.check.reset();
    }
    if (!look_due(fields_.state, now)) return std::nullopt;
    auto job = std::make_shared<CheckJob>(CheckJob{{}, dirs, fields_.lock, sources_.ca_file, sources_.now, this});
    CheckHandle handle = job->done.handle();
    auto started = base::spawn_named("tallowin-vortel-updates", kCheckStack,
                                     [job] { vortel_updates::run_check(std::move(*job)); });
    if (!started) {
        base::log::warn(kUpdatesLog, "vortel updates :: could not start a check: {}", started.error());
        return std::nullopt;
    }
    fields_.check = handle;
    return handle;
}

UpdatesFields UpdatesState::snapshot() const {
    const std::lock_guard held(mutex_);
    return fields_;
}

std::vector<RuntimeVersion> UpdatesState::ready(const std::filesystem::path& images_dir, const VortelLock& lock,
                                                const UpdateTrust& trust) {
    return ready_releases(images_dir, lock, trust, digests_);
}

std::uint64_t UpdatesState::lease(const FolderPair& dirs, const RuntimeVersion& version) {
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
    const std::uint64_t ticket = next_ticket_++;
    fields_.running.emplace_back(ticket, version);
    return ticket;
}

void UpdatesState::end_lease(std::uint64_t ticket) {
    const std::lock_guard held(mutex_);
    std::erase_if(fields_.running, [&](const auto& entry) { return entry.first == ticket; });
}

void UpdatesState::publish(const FolderPair& dirs, UpdateState state, std::vector<RuntimeVersion> ready) {
    const std::lock_guard held(mutex_);
    refresh_locked(dirs);
    fields_.state = std::move(state);
    fields_.ready = std::move(ready);
    fields_.check.reset();
}

UpdatesState& updates_state() {
    // Never destroyed: a check still running while the process exits holds it.
    static base::Lasting<UpdatesState> state(VortelLock::pinned(), UpdatesSources::system());
    return *state;
}

} // namespace tallowin::machines
