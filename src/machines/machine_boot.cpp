#include "machines/machine_boot.hpp"

#include "agents/vortel/disk_registry.hpp"

#include "machines/machine_engine.hpp"
#include "machines/releases.hpp"
#include "machines/remote/link_thread.hpp"
#include "machines/site_entries.hpp"
#include "machines/worker_loop.hpp"

#include "zemlar-workload/engine.hpp"

#include "base/log.hpp"
#include "config.hpp"

#include <fmt/format.h>

#include <fstream>
#include <system_error>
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
        if (command->kind == DriverCommand::Kind::Input) return true;
    return false;
}

std::optional<std::filesystem::path> write_start_marker(const DriverConfig& config) {
    const std::filesystem::path path = start_marker_path(config.machines_dir, config.name);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long secs = now.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now).count();
    const std::string text = fmt::format("pid {} started this machine at unix time {}\n", ::getpid(), secs);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        base::log::warn(kLocalMachineLog, "machine {} :: could not write {}: {}", config.name, path.string(),
                        std::error_code(errno, std::generic_category()).message());
        return std::nullopt;
    }
    return path;
}

std::string site_text(const SiteEntry& site) {
    if (site.udp) return fmt::format("{}:{}/udp", site.name, site.port);
    if (site.port == 443) return site.name;
    return fmt::format("{}:{}", site.name, site.port);
}

base::Result<SiteList> load_sites() {
    auto text = config::read_machine_sites();
    if (!text) return std::unexpected(std::move(text).error());
    return MachineNet::site_entries(*text);
}

// The module of the release this disk boots; the pinned release when the
// chosen one cannot be had.
std::expected<std::vector<std::uint8_t>, std::string> release_module(const DriverConfig& config,
                                                                     const VortelSource& source,
                                                                     const DriverSide& side) {
    if (!source.lock || source.lock->pinned_digest.empty())
        return std::unexpected(std::string("this build names no vortel release; set machine_image under [app] in "
                                           "Settings to a machine component"));
    const VortelLock& lock = *source.lock;
    // Releases accepted on this computer and what this disk booted are not kept yet: the pinned release is it.
    const AcceptedReleases accepted;
    RuntimeVersion version = releases::choose(lock, config::machines_auto_update(), {}, DiskRecord{});
    const auto fetch = [&](const RuntimeVersion& v) {
        side.status->set(pty::LinkState::Unknown, fmt::format("fetching vortel {}…", releases::version_text(v)));
        return RuntimeModule::load(source.images_dir, lock, accepted, v, source.ca_file);
    };
    auto bytes = fetch(version);
    if (!bytes && version != lock.pinned_version) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}; starting on vortel {}", config.name, bytes.error(),
                        releases::version_text(lock.pinned_version));
        version = lock.pinned_version;
        bytes = fetch(version);
    }
    return bytes;
}

} // namespace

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
    if (config.start_guard && !wait_for_key(config, side)) return;
    base::log::info(kLocalMachineLog, "machine {} :: booting here", config.name);
    std::optional<std::filesystem::path> marker;
    const auto fail = [&](const std::string& reason) {
        remove_start_marker(marker);
        side.fail_and_drain(reason);
    };

    std::vector<std::uint8_t> module;
    if (const auto* image = std::get_if<ImageSource>(&config.source)) {
        side.status->set(pty::LinkState::Unknown, fmt::format("reading {}…", image->path.string()));
        auto bytes = read_component(image->path, kLargestImage);
        if (!bytes) return fail(bytes.error());
        module.assign(bytes->begin(), bytes->end());
    } else {
        auto release = release_module(config, std::get<VortelSource>(config.source), side);
        if (!release) return fail(release.error());
        module = std::move(*release);
    }

    marker = write_start_marker(config);
    side.status->set(pty::LinkState::Unknown, std::string("booting…"));
    auto engine = MachineEngine::shared();
    if (!engine) return fail(engine.error());
    if (auto refused = MachineImage::check(**engine, module)) return fail(*refused);
    const std::filesystem::path disk_path = config.disk();
    auto disk = MachineDisk::open(disk_path);
    if (!disk) return fail(disk.error());
    // Its agent runs show in the activity stream while it runs.
    const auto looked_at = vortel::MachineDiskRegistry::shared().add(config.name, disk->file());

    MachineRun run{std::move(*engine), std::move(module), std::move(*disk), std::nullopt, {}, marker, {}, 0, 0};
    const MachineStatus::Console console = side.status->console();
    auto booted = boot_instance(run, console.cols, console.rows);
    if (!booted) return fail(booted.error().text());
    run.instance.emplace(std::move(*booted));

    base::log::info(kLocalMachineLog, "machine {} :: booted from {} KiB of image, {} key(s) on disk at {}",
                    config.name, run.module.size() / 1024, run.disk.key_count(), disk_path.string());
    (void)side.notice(fmt::format(
        "this machine runs on this computer only, with no account: {}. Its disk is kept at {} between launches.",
        internet_sentence(load_sites()), disk_path.string()));
    side.status->set(pty::LinkState::Ok, std::nullopt);
    run.pending_input = clock_command().value_or("");
    run.last_flush = std::chrono::steady_clock::now();

    run_machine(side, run);

    if (auto flushed = run.disk.persist(); !flushed)
        base::log::warn(kLocalMachineLog, "machine {} :: the disk would not flush: {}", config.name,
                        flushed.error().text());
    side.status->set(pty::LinkState::Ended, std::nullopt);
    base::log::info(kLocalMachineLog, "machine {} :: stopped, disk kept at {}", config.name, disk_path.string());
    remove_start_marker(run.start_marker);
}

} // namespace tallowin::machines
