#include "machines/machine_boot.hpp"

#include "agents/vortel/disk_registry.hpp"
#include "machines/builtin_programs.hpp"
#include "machines/machine_engine.hpp"
#include "machines/releases.hpp"
#include "machines/releases_records.hpp"
#include "machines/remote/link_thread.hpp"
#include "machines/net/machine_net_handle.hpp"
#include "machines/updates/updates_state.hpp"
#include "machines/worker_loop.hpp"

#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/trap_notes.hpp"

#include "base/disk_file.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/thread.hpp"
#include "config.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <limits>
#include <stop_token>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace tallowin::machines {
namespace {

constexpr std::uintmax_t kLargestImage = std::uintmax_t(256) << 20;

// Waits for a key before booting a machine whose last start never finished;
// false when the tile let go first.
bool wait_for_key(const DriverConfig& config, const DriverSide& side) {
    base::log::warn(kLocalMachineLog, "machine {} :: its last start never finished; waiting for a key before booting "
                                      "it again", config.name);
    (void)side.notice("tallowin closed while this machine was starting last time, so it has not been started again. "
                      "Its disk is untouched. Press any key to start it.");
    side.status->set(pty::LinkState::Paused,
                     std::string("tallowin closed while it was starting last time. Press any key to start it."));
    while (auto command = side.channels->commands->recv())
        if (command->kind == DriverCommand::Kind::Input) {
            (void)side.channels->input->holds(0, command->bytes.size());
            return true;
        }
    return false;
}

// Whether a start guard is to be kept: the marker the last start left is
// removed first, and one that cannot be is no sign the last start stopped
// half-way (the start that left it could not have removed it either), so
// the machine starts at once and says so.
bool keep_start_guard(const DriverConfig& config, const DriverSide& side) {
    const std::filesystem::path path = start_marker_path(config.machines_dir, config.name);
    const auto why = clear_start_marker(path);
    if (!why) return true;
    (void)side.notice(stuck_marker_sentence(path, *why));
    return false;
}

std::optional<std::filesystem::path> write_start_marker(const DriverConfig& config) {
    const std::filesystem::path path = start_marker_path(config.machines_dir, config.name);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long secs = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const std::string text = fmt::format("pid {} started this machine at unix time {}\n", ::getpid(), secs);
    // Made new, never written through what is at its name: a link there
    // goes (the link, not what it leads to), and a name that cannot be
    // freed leaves this start without a marker.
    ec.clear();
    std::filesystem::remove(path, ec);
    std::optional<std::string> failed;
    if (auto file = base::DiskFile::create_new(path); !file) {
        failed = file.error().message;
    } else if (auto done = file->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
               !done) {
        failed = done.error().message;
        // A marker that is not whole would stop the next start for a key it never needed.
        std::filesystem::remove(path, ec);
    }
    if (!failed) return path;
    base::log::warn(kLocalMachineLog, "machine {} :: could not write {}: {}", config.name, path.string(), *failed);
    return std::nullopt;
}

std::string site_text(const SiteEntry& site) {
    if (site.udp) return fmt::format("{}:{}/udp", site.name, site.port);
    if (site.port == 443) return site.name;
    return fmt::format("{}:{}", site.name, site.port);
}

// A machine start waits this long for a look for a newer release; a longer
// look goes on alone, and its release is used from the next start.
constexpr std::chrono::seconds kLookWait{2};
constexpr std::string_view kLetGoFirst = "its tile let go of it before it started, so it was not started";

// What a start on a vortel release knows: the records it chose by, the
// release it is on now and what it did to the disk so far.
struct ReleaseStart {
    const DriverConfig& config;
    const VortelSource& source;
    const VortelLock& lock;
    const DriverSide& side;
    UpdatesState& updates;
    FolderPair folders;
    UpdateTrust trust;
    std::vector<RuntimeVersion> usable;
    DiskRecord record;
    RuntimeVersion version;
    std::optional<std::filesystem::path> copy; // made in this start
    bool without_copy = false;

    [[nodiscard]] std::string v() const { return releases::version_text(version); }

    std::expected<std::vector<std::uint8_t>, std::string> fetch(const RuntimeVersion& which) const {
        side.status->set(pty::LinkState::Unknown, fmt::format("fetching vortel {}…", releases::version_text(which)));
        return RuntimeModule::load(source.images_dir, lock, trust.accepted, which, source.ca_file);
    }
};

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

// Chooses the release this disk boots and fetches it; the pinned release
// when the chosen one cannot be had.
std::expected<std::pair<ReleaseStart, std::vector<std::uint8_t>>, std::string>
choose_release(const DriverConfig& config, const VortelSource& source, const DriverSide& side) {
    if (!source.lock || source.lock->pinned_digest.empty())
        return std::unexpected(std::string("this build names no vortel release; set machine_image under [app] in "
                                           "Settings to a machine component"));
    const VortelLock& lock = *source.lock;
    UpdatesState& updates = source.updates ? *source.updates : updates_state();
    ReleaseStart start{config, source, lock, side, updates, FolderPair{source.images_dir, config.machines_dir},
                       {}, {}, {}, lock.pinned_version, std::nullopt, false};
    const bool auto_update = config.auto_update.value_or(config::machines_auto_update());
    updates.refresh(start.folders);
    updates.set_auto_update(auto_update);
    if (auto look = updates.start_check(start.folders)) {
        side.status->set(pty::LinkState::Unknown, std::string("looking for a newer vortel…"));
        (void)look->wait_for(kLookWait, side.channels->halt.get());
        if (side.channels->halt->load(std::memory_order_acquire)) return std::unexpected(std::string(kLetGoFirst));
    }
    if (auto trust = UpdateTrust::load(source.images_dir)) {
        start.trust = std::move(*trust);
    } else {
        base::log::warn(kUpdatesLog, "vortel updates :: {}; only the pinned vortel is used until it reads",
                        trust.error());
    }
    start.usable = updates.ready(source.images_dir, lock, start.trust);
    if (file_size_or_zero(config.disk()) > 0)
        start.record = releases::read_disk_record(config.machines_dir, config.name);
    start.version = releases::choose(lock, auto_update, start.usable, start.record);
    auto bytes = start.fetch(start.version);
    if (!bytes && start.version != lock.pinned_version) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}; starting on vortel {}", config.name, bytes.error(),
                        releases::version_text(lock.pinned_version));
        start.version = lock.pinned_version;
        bytes = start.fetch(start.version);
    }
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return std::pair(std::move(start), std::move(*bytes));
}

// Copies `from` to `to` through "<to>.part"; the system's sentence when it could not.
std::optional<std::string> copy_through_part(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::path part = to;
    part += ".part";
    std::error_code ec;
    std::filesystem::create_directories(to.parent_path(), ec);
    ec.clear();
    std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) std::filesystem::rename(part, to, ec);
    if (!ec) return std::nullopt;
    std::error_code ignored;
    std::filesystem::remove(part, ignored);
    return ec.message();
}

// The disk as it was before the machine first runs a release it never ran:
// `<name>.disk.before-<version>`, the only such copy kept.
std::optional<std::string> copy_disk(ReleaseStart& start) {
    const DriverConfig& config = start.config;
    const std::filesystem::path disk = config.disk();
    const std::filesystem::path copy = config.machines_dir / fmt::format("{}.disk.before-{}", config.name, start.v());
    if (auto why = copy_through_part(disk, copy))
        return fmt::format("{} could not be copied to {}: {}", disk.string(), copy.string(), *why);
    start.copy = copy;
    const std::string older = config.name + ".disk.before-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(config.machines_dir, ec)) {
        const std::string file = entry.path().filename().string();
        if (!file.starts_with(older) || entry.path() == copy) continue;
        std::error_code removed;
        std::filesystem::remove(entry.path(), removed);
        if (removed)
            base::log::warn(kUpdatesLog, "machine {} :: an older copy of its disk, {}, could not be removed: {}",
                            config.name, entry.path().string(), removed.message());
    }
    return std::nullopt;
}

bool needs_copy(const ReleaseStart& start) {
    if (start.without_copy || file_size_or_zero(start.config.disk()) == 0) return false;
    const auto booted = start.record.booted ? releases::parse_version(*start.record.booted) : std::nullopt;
    return booted != start.version;
}

enum class Stage : std::uint8_t { Engine, NotAMachine, Disk, Copy, Start };
struct StageFailure {
    Stage stage;
    std::string text;
};

std::uint64_t now_ms() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return now.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The built-in machine's name and programs on its disk; a disk that will not
// take them still boots, and the console says why they are missing.
void ready_disk(const DriverConfig& config, const DriverSide& side, const BuiltinSource& builtin,
                const MachineDisk& disk) {
    const auto file = disk.file().lock();
    if (!file) return;
    auto readied = ready_builtin_disk(file, builtin.name_key, config.name, builtin.programs, now_ms());
    if (!readied) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, readied.error());
        (void)side.notice(readied.error());
    } else if (!readied->empty()) {
        base::log::info(kLocalMachineLog, "machine {} :: wrote {} program(s) to /usr/bin", config.name,
                        readied->size());
    }
}

// One attempt at starting the machine: the engine, the image check, the
// disk, the copy before a new release and the boot.
std::expected<MachineRun, StageFailure> attempt(const DriverConfig& config, const DriverSide& side,
                                                 std::vector<std::uint8_t>& module, ReleaseStart* release) {
    auto engine = MachineEngine::shared();
    if (!engine) return std::unexpected(StageFailure{Stage::Engine, engine.error()});
    if (auto refused = MachineImage::check(**engine, module)) {
        // A file the settings chose is named, so the user knows which setting to mend.
        if (const auto* image = std::get_if<ImageSource>(&config.source))
            return std::unexpected(StageFailure{
                Stage::NotAMachine, fmt::format("{} is not a machine component ({})", image->path.string(), *refused)});
        return std::unexpected(StageFailure{Stage::NotAMachine, *refused});
    }
    // Decided before the open, which makes a new machine's disk file.
    const bool copy = release && needs_copy(*release);
    const bool first = file_size_or_zero(config.disk()) == 0;
    auto disk = MachineDisk::open(config.disk());
    if (!disk) return std::unexpected(StageFailure{Stage::Disk, disk.error()});
    if (copy)
        if (auto failed = copy_disk(*release)) return std::unexpected(StageFailure{Stage::Copy, *failed});
    const auto* builtin = std::get_if<BuiltinSource>(&config.source);
    if (builtin) ready_disk(config, side, *builtin, *disk);
    MachineRun run;
    run.name = config.name;
    run.interrupts = side.channels->interrupts;
    // Every local machine runs by digest what this computer serves it, the built-in one its own programs.
    if (auto served = serve_programs(builtin ? std::span(builtin->served) : std::span<const BuiltinProgram>{},
                                     config.machines_dir / kProgramKeyFile)) {
        run.programs = std::move(served->source);
        run.install = std::move(served->cards);
        if (served->key_note) {
            base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, *served->key_note);
            (void)side.notice(*served->key_note);
        }
        if (const auto file = disk->file().lock(); builtin && file) {
            if (auto resigned = resign_cards(file, run.install, now_ms()); !resigned)
                base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, resigned.error());
            else if (!resigned->empty())
                base::log::info(kLocalMachineLog, "machine {} :: signed {} card(s) again: {}", config.name,
                                resigned->size(), fmt::join(*resigned, ", "));
        }
    } else {
        base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, served.error());
        (void)side.notice(served.error());
    }
    if (builtin) {
        run.image_name = builtin->image_name;
        // It reads the time itself: no line of the shell's history is typed by anyone but the user.
        run.types_clock = false;
    }
    run.engine = std::move(*engine);
    run.disk = std::move(*disk);
    run.module.swap(module);
    run.network = std::make_shared<const MachineNetHandle>(MachineNet::start(config.name, MachineNet::load_sites().entries));
    run.halt = side.channels->halt;
    const MachineStatus::Console console = side.status->console();
    auto booted = boot_instance(run, console.cols, console.rows,
                                first ? zemlar_workload::BootKind::First : zemlar_workload::BootKind::Boot);
    if (!booted) {
        module.swap(run.module); // kept for the next attempt
        return std::unexpected(StageFailure{Stage::Start, booted.error().text()});
    }
    run.instance.emplace(std::move(*booted));
    run.network->follow(run.instance->holder());
    wake_driver_through(*run.instance, side.channels);
    return run;
}

// Says in the log and the console what damage the disk was opened with.
void tell_damage(const std::string& name, const DriverChannels& channels,
                 const std::optional<MachineDisk::Damage>& damaged) {
    if (!damaged) return;
    base::log::warn(kLocalMachineLog, "machine {} :: {}", name, damaged->logged);
    base::log::warn(kLocalMachineLog, "machine {} :: {}", name, damaged->told);
    (void)channels.notice(name, damaged->told);
}

// Writes the copy taken in this start back over the disk, where a link
// leads, as a rewrite of the disk does, and into the file itself where it
// has other names (hard links), which a file named over it would part from
// it (the copy stays, should that write stop half-way). Why it could not be,
// when it could not.
std::optional<std::string> put_copy_back(const ReleaseStart& start) {
    const std::string& name = start.config.name;
    std::filesystem::path disk = start.config.disk();
    std::error_code ec;
    if (std::filesystem::is_symlink(disk, ec)) {
        disk = std::filesystem::canonical(start.config.disk(), ec);
        if (ec) return fmt::format("{} is a link to nothing: {}", start.config.disk().string(), ec.message());
    }
    auto bytes = read_component(*start.copy, std::numeric_limits<std::uintmax_t>::max());
    if (!bytes) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}", name, bytes.error());
        return bytes.error();
    }
    const auto names = std::filesystem::is_regular_file(disk, ec) ? std::filesystem::hard_link_count(disk, ec) : 1;
    base::Result<void> written;
    if (!ec && names > 1) {
        auto file = base::DiskFile::open_existing(disk);
        written = file ? file->write_all({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()})
                       : base::Result<void>(std::unexpected(file.error()));
        if (written) written = file->truncate(bytes->size());
        if (written) written = file->sync();
    } else {
        written = base::write_file_atomic(disk, *bytes, base::kPrivateFile);
    }
    if (written) return std::nullopt;
    base::log::warn(kLocalMachineLog, "machine {} :: {} could not be written: {}", name, disk.string(),
                    written.error().message);
    return fmt::format("{} could not be written: {}", disk.string(), written.error().message);
}

// Where a start that failed on a new release goes: back to the release the
// disk ran before when it may be had (its module), on without a copy (none),
// or nowhere (the sentence the start fails with).
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> fall_back(ReleaseStart& start,
                                                                              const StageFailure& failure) {
    const DriverConfig& config = start.config;
    const VortelLock& lock = start.lock;
    const std::string& text = failure.text;
    if (failure.stage == Stage::Engine || failure.stage == Stage::Disk) return std::unexpected(text);
    RuntimeVersion previous = lock.pinned_version;
    bool previous_usable = true;
    if (const auto booted = start.record.booted ? releases::parse_version(*start.record.booted) : std::nullopt) {
        previous = *booted;
        previous_usable = previous == lock.pinned_version || (lock.previous && lock.previous->first == previous) ||
                          (std::ranges::find(start.usable, previous) != start.usable.end() &&
                           lock.accepts.satisfied_by(previous));
    }
    const std::string p = releases::version_text(previous);
    if (!previous_usable || previous == start.version ||
        std::ranges::find(start.record.rejected, previous) != start.record.rejected.end()) {
        if (failure.stage != Stage::Copy) return std::unexpected(text);
        base::log::warn(kLocalMachineLog, "machine {} :: {}; starting on vortel {} without a copy", config.name, text,
                        start.v());
        start.without_copy = true;
        return std::nullopt;
    }
    if (failure.stage == Stage::Copy) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}; staying on vortel {} for now", config.name, text, p);
        (void)start.side.notice(fmt::format("its disk could not be copied before moving to vortel {} ({}), so it "
                                            "starts on {}, the system it ran before, and tries again next time.",
                                            start.v(), text, p));
    } else {
        const bool ours =
            start.version == lock.pinned_version || (lock.previous && lock.previous->first == start.version);
        if (failure.stage == Stage::NotAMachine && !ours) {
            auto trust = UpdateTrust::reject(start.source.images_dir, start.version,
                                             fmt::format("it does not start as a machine here: {}", text));
            if (trust) {
                start.trust = std::move(*trust);
                start.updates.reload(start.folders);
            } else {
                base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, trust.error());
            }
        } else if (std::ranges::find(start.record.rejected, start.version) == start.record.rejected.end()) {
            start.record.rejected.push_back(start.version);
            if (auto saved = releases::save_disk_record(config.machines_dir, config.name, start.record); !saved)
                base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, saved.error());
        }
        const auto not_back = start.copy ? put_copy_back(start) : std::nullopt;
        base::log::warn(kLocalMachineLog, "machine {} :: vortel {} would not start ({}); going back to {}", config.name,
                        start.v(), text, p);
        const std::string disk_now =
            not_back ? fmt::format("Its disk could not be put back as it was ({}); the copy is kept at {}.", *not_back,
                                   start.copy->string())
                     : std::string("Its disk is as it was.");
        (void)start.side.notice(fmt::format("vortel {} would not start on this machine's disk ({}), so it starts on "
                                            "{}, the system it ran before. {}",
                                            start.v(), text, p, disk_now));
    }
    start.version = previous;
    auto bytes = start.fetch(previous);
    if (!bytes) return std::unexpected(std::move(bytes).error());
    start.side.status->set(pty::LinkState::Unknown, std::string("booting…"));
    return std::move(*bytes);
}

// After a start on a release: the notice of a move to it, its record and the hold on it.
void started_on(ReleaseStart& start, MachineRun& run) {
    const DriverConfig& config = start.config;
    const auto before = start.record.booted ? releases::parse_version(*start.record.booted) : std::nullopt;
    if (start.copy && before && *before != start.version)
        (void)start.side.notice(fmt::format("this machine now runs vortel {} (it ran {} before). Its disk as it was "
                                            "before is kept at {}.",
                                            start.v(), releases::version_text(*before), start.copy->string()));
    start.record.booted = start.v();
    if (auto saved = releases::save_disk_record(config.machines_dir, config.name, start.record); !saved)
        base::log::warn(kLocalMachineLog, "machine {} :: {}", config.name, saved.error());
    base::log::info(kLocalMachineLog, "machine {} :: running vortel {}", config.name, start.v());
    run.lease.emplace(start.updates, start.folders, start.version);
    run.release = RunRelease{start.folders, start.source.lock, start.record, start.version, &start.updates};
}

} // namespace

base::Result<SiteList> local_machine_sites() {
    auto text = config::read_machine_sites();
    if (!text) return std::unexpected(std::move(text).error());
    return MachineNet::site_entries(*text);
}

std::string internet_sentence(const base::Result<SiteList>& sites) {
    if (!sites)
        return fmt::format("it has no internet, because tallowin's settings file {}. Nothing is saved to that file "
                           "until it is fixed, or moved away to start with new settings (Settings shows where it "
                           "is); then start the machine again",
                           sites.error().message);
    const auto& entries = sites->entries;
    if (entries.empty()) return "it has no internet (list sites for local machines in Settings to give it some)";
    if (entries.size() == 1) return "it connects only to the addresses of " + site_text(entries.front());
    return fmt::format("it connects only to the addresses of the {} sites listed for local machines in Settings",
                       entries.size());
}

void boot_machine(const DriverConfig& config, const DriverSide& side) {
    if (config.start_guard && keep_start_guard(config, side) && !wait_for_key(config, side)) return;
    base::log::info(kLocalMachineLog, "machine {} :: booting here", config.name);
    std::optional<std::filesystem::path> marker;
    const auto fail = [&](const std::string& reason) {
        remove_start_marker(side, marker);
        side.fail_and_drain(reason);
    };

    std::vector<std::uint8_t> module;
    std::optional<ReleaseStart> release;
    if (const auto* image = std::get_if<ImageSource>(&config.source)) {
        side.status->set(pty::LinkState::Unknown, fmt::format("reading {}…", image->path.string()));
        auto bytes = read_component(image->path, kLargestImage);
        if (!bytes) return fail(bytes.error());
        module.assign(bytes->begin(), bytes->end());
    } else if (const auto* builtin = std::get_if<BuiltinSource>(&config.source)) {
        module.assign(builtin->machine.begin(), builtin->machine.end());
    } else {
        auto chosen = choose_release(config, std::get<VortelSource>(config.source), side);
        if (!chosen && side.channels->halt->load(std::memory_order_acquire))
            return base::log::info(kLocalMachineLog, "machine {} :: {}", config.name, chosen.error());
        if (!chosen) return fail(chosen.error());
        release.emplace(std::move(chosen->first));
        module = std::move(chosen->second);
    }

    marker = write_start_marker(config);
    side.status->set(pty::LinkState::Unknown, std::string("booting…"));
    std::optional<MachineRun> up;
    // Ends: a going back leaves the start on the release the disk ran before,
    // whose next failure fails it, and going on without a copy happens once.
    for (;;) {
        auto tried = attempt(config, side, module, release ? &*release : nullptr);
        if (tried) {
            up.emplace(std::move(*tried));
            break;
        }
        if (!release) return fail(tried.error().text);
        auto next = fall_back(*release, tried.error());
        if (!next) return fail(next.error());
        if (*next) module = std::move(**next);
    }
    MachineRun& run = *up;
    run.start_marker = marker;
    // Its agent runs show in the activity stream while it runs.
    const auto looked_at = vortel::MachineDiskRegistry::shared().add(config.name, run.disk.file());
    if (release) started_on(*release, run);
    run.model_bridge = config.model_bridge;
    if (run.model_bridge) {
        if (auto model = run.model_bridge()) {
            run.instance->set_model(std::move(model));
            base::log::info(kLocalMachineLog, "machine {} :: a model is bridged to `infer` — `ask` answers here",
                            config.name);
        }
    }

    const std::filesystem::path disk_path = config.disk();
    base::log::info(kLocalMachineLog, "machine {} :: booted from {} KiB of image, {} key(s) on disk at {}",
                    config.name, run.module.size() / 1024, run.disk.key_count(), disk_path.string());
    if (run.image_name) base::log::info(kLocalMachineLog, "machine {} :: runs the {}", config.name, *run.image_name);
    (void)side.notice(fmt::format(
        "this machine runs on this computer only, with no account: {}. Its disk is kept at {} between launches.",
        internet_sentence(local_machine_sites()), disk_path.string()));
    if (run.disk.lost_to_count()) {
        // Counted from the copy while the machine runs, so that no damage
        // keeps its prompt waiting; the sentence follows when the count ends.
        run.damage_count = base::spawn_named(
            fmt::format("tallowin-count-{}", config.name),
            [disk = run.disk, channels = side.channels, name = config.name, disk_path](std::stop_token stop) {
                const auto lost = disk.count_lost({.stop = stop});
                if (stop.stop_requested()) return;
                tell_damage(name, *channels, disk.damage(disk_path, lost));
            });
    } else {
        tell_damage(config.name, *side.channels, run.disk.damage(disk_path, std::nullopt));
    }
    side.status->set(pty::LinkState::Ok, status_text(run.image_name, std::nullopt, std::nullopt));
    run.listed.emplace(RunningMachines::add(config.name, *run.instance));
    if (run.types_clock) run.pending_input = clock_command().value_or("");
    run.last_flush = std::chrono::steady_clock::now();

    run_machine(side, run);

    if (auto flushed = run.disk.persist(); !flushed) {
        // Said where the user reads it after quitting: the log, and the tile if it is still shown.
        const std::string lost = fmt::format(
            "stopped, but its disk file {} could not be written ({}): what the machine did since the file was last "
            "written is not kept",
            disk_path.string(), flushed.error().reason);
        base::log::warn(kLocalMachineLog, "machine {} :: the disk would not flush: {}", config.name,
                        flushed.error().text);
        base::log::error(kLocalMachineLog, "machine {} :: {}", config.name, lost);
        (void)side.notice(lost);
        side.status->set(pty::LinkState::Ended, lost);
    } else {
        side.status->set(pty::LinkState::Ended, std::nullopt);
        base::log::info(kLocalMachineLog, "machine {} :: stopped, disk kept at {}", config.name, disk_path.string());
    }
    remove_start_marker(side, run.start_marker);
}

} // namespace tallowin::machines
