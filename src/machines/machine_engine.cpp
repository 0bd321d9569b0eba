/*
 * Shares one executor among local machines, tests images, opens disk files and passes calls to
 * running instances. An opened disk is one object seen two ways: guests write through the store
 * laid over it, while saving and damage reports go to the disk directly. Loss is counted
 * separately: lost_to_count says whether a count applies, count_lost makes it, and damage turns it
 * into wording. An instance is moved into a holder that copies of its slot share, and the running
 * list keeps weak references to that holder. The executor and the list are process-wide, each
 * behind its own mutex.
 */
#include "machines/machine_engine.hpp"

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/classify.hpp"
#include "zemlar-workload/engine.hpp"
#include "zemlar-workload/file_disk.hpp"
#include "zemlar-workload/held_machine.hpp"
#include "zemlar-workload/infer/session.hpp"
#include "zemlar-workload/machine_instance.hpp"
#include "zemlar-workload/pool.hpp"
#include "zemlar-workload/wake.hpp"

#include "base/files.hpp"
#include "base/rt.hpp"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace tallowin::machines {

namespace zw = zemlar_workload;

std::expected<std::shared_ptr<zw::WorkloadEngine>, std::string> MachineEngine::shared() {
    // The one engine of every local machine: concurrent first callers wait
    // for the one build and share it.
    static std::mutex lock;
    static std::shared_ptr<zw::WorkloadEngine> engine;
    const std::lock_guard held(lock);
    if (engine) return engine;
    auto built = zw::WorkloadEngine::build(zw::EngineOptions::driver(zw::hardware_threads()), base::rt::runtime());
    if (!built) return std::unexpected(fmt::format("the executor would not start: {}", built.error().text()));
    engine = std::move(*built);
    return engine;
}

std::optional<std::string> MachineImage::check(const zw::WorkloadEngine& engine, std::span<const std::uint8_t> bytes) {
    // Classification has three outcomes: true accepts the image, false means a service, and an
    // error means it could not be classified.
    auto kind = zw::classify_image(engine, bytes);
    if (kind && *kind) return std::nullopt;
    if (kind) return std::string("that image is a service, not a machine — it has no console");
    // Compiling here only picks the better message. Bytes that do not compile are reported with
    // the compiler's error chain; if they do compile, or the attempt itself fails, the
    // classification error below is told instead.
    if (auto compiled = zw::compile_component(engine, bytes); compiled && !compiled->component)
        return fmt::format("that image could not be read: {}", zw::chain_text(compiled->component.error()));
    return fmt::format("that image is not a {} component: {}", TALLOWIN_MACHINE_DOMAIN, kind.error().text());
}

std::expected<MachineDisk, std::string> MachineDisk::open(const std::filesystem::path& path) {
    if (auto made = base::create_private_folder(path.parent_path()); !made)
        return std::unexpected(made.error().message);
    auto disk = zw::FileDisk::open(path, zw::kMachineDiskQuota);
    if (!disk) return std::unexpected(disk.error().text());
    // A new machine's disk is made at its first boot: the machine is listed from then on.
    if (auto made = (*disk)->persist(); !made) return std::unexpected(made.error().text());
    MachineDisk out;
    out.disk_ = std::move(*disk);
    // The store is built over the same FileDisk that disk_ holds, so persist and unsaved act on
    // what guests write through it. Two separately opened disks would break that link.
    out.store_ = std::make_shared<zw::DiskNamespace>(out.disk_);
    return out;
}

std::uint64_t MachineDisk::key_count() const { return disk_->key_count(); }

// False when the whole file was unreadable or the machine starts empty, because damage words those
// cases without using a count.
bool MachineDisk::lost_to_count() const {
    return disk_->set_aside_path() && !disk_->unreadable() && !disk_->starts_empty();
}

std::optional<zw::disk_blocks::Lost> MachineDisk::count_lost(const zw::disk_blocks::CountLimits& limits) const {
    return disk_->count_lost(limits);
}

// Returns nothing unless a copy was set aside at open. An empty `counted` is accepted and gives
// general wording without numbers.
std::optional<MachineDisk::Damage> MachineDisk::damage(const std::filesystem::path& path,
                                                       const std::optional<zw::disk_blocks::Lost>& counted) const {
    const auto& copy = disk_->set_aside_path();
    if (!copy) return std::nullopt;
    const std::string kept_at = fmt::format("The file as it was is kept at {} for inspection.", copy->string());
    std::error_code ec;
    // The error_code overload does not throw when the copy's size cannot be read; the log then
    // shows 0 bytes, so 0 there can also mean an unknown size.
    const auto file_bytes = std::filesystem::file_size(*copy, ec);
    Damage out;
    if (disk_->unreadable()) {
        out.told = fmt::format("its disk file {} is not a disk tallowin can read, so it was set aside and the machine "
                               "starts on a fresh disk. {}",
                               path.string(), kept_at);
        out.logged = fmt::format("{} is not a vortel disk ({} bytes: {}); it was copied to {} and a fresh disk "
                                 "takes its place",
                                 path.string(), ec ? 0 : file_bytes, *disk_->unreadable(), copy->string());
        return out;
    }
    // An empty optional compares unequal to both 0 and 1, so an uncounted loss passes every
    // numbered branch below and keeps the general sentence. With changes = 3 and at_least set, the
    // text reads "so at least its last 3 changes are lost"; with changes = 0 and stray = 12 it
    // says the damage is only in 12 bytes after the last save.
    const std::optional<std::uint64_t> lost = counted ? std::optional(counted->changes) : std::nullopt;
    const std::uint64_t stray = counted ? counted->stray : 0;
    const std::string at_least = counted && counted->at_least ? "at least " : "";
    std::string kept = "so the machine starts from what it held before the damage, and what was saved after it is lost";
    if (disk_->starts_empty())
        kept = "so the machine starts empty: its disk could not be read from the start";
    else if (lost == 0 && stray)
        kept = fmt::format("but only in {} bytes after its last save: nothing it saved is lost", stray);
    else if (lost == 1)
        kept = fmt::format("so {}its last change is lost: the machine starts from what it held before it", at_least);
    else if (lost)
        kept = fmt::format("so {}its last {} changes are lost: the machine starts from what it held before them",
                           at_least, *lost);
    out.told = fmt::format("its disk file was damaged, {}. {}", kept, kept_at);
    const std::string not_loaded = disk_->starts_empty() ? std::string("nothing was loaded")
                                   : lost ? fmt::format("{}{} saved block(s) from there on were not loaded", at_least, *lost)
                                          : std::string("the saved blocks from there on were not loaded");
    out.logged = fmt::format("the disk was damaged after {} of its {} bytes; a copy is at {}; {}",
                             disk_->damaged_after(), ec ? 0 : file_bytes, copy->string(), not_loaded);
    return out;
}

std::expected<void, MachineDisk::FlushFailure> MachineDisk::persist() const {
    if (auto done = disk_->persist(); !done) {
        const auto& error = done.error();
        // The reason falls back to the error's context when it carries no cause.
        return std::unexpected(FlushFailure{error.text(), error.cause.empty() ? error.context : error.cause});
    }
    return {};
}

bool MachineDisk::unsaved() const { return disk_->unsaved(); }

MachineSlot::MachineSlot(zw::MachineInstance instance)
    : held_(std::make_shared<zw::HeldMachine>(std::move(instance))) {}

std::expected<zw::ConsoleFrame, zw::GuestError> MachineSlot::exchange(std::uint64_t since,
                                                                     std::span<const std::uint8_t> input,
                                                                     std::uint16_t cols, std::uint16_t rows) const {
    // Only the call's result is handed back; whether the call killed the instance has to be asked
    // through dead() afterwards.
    return held_->with([&](zw::MachineInstance& m) { return m.exchange(input, since, cols, rows).result; });
}

bool MachineSlot::dead() const {
    return held_->with([](zw::MachineInstance& m) { return m.dead; });
}

// The nudge belongs to the instance held at the time of the call. replace installs a model but no
// nudge, so a caller that swaps the instance has to see to the new one's wake-up itself.
void MachineSlot::wake_through(std::function<void()> nudge) const {
    held_->with([&](zw::MachineInstance& m) {
        if (!m.wake) return;
        auto handle = std::make_shared<zw::WakeHandle>();
        handle->driver = std::make_shared<zw::Notifier>(std::move(nudge));
        m.wake->set(std::move(handle));
    });
}

std::uint64_t MachineSlot::calls() const {
    return held_->with([](zw::MachineInstance& m) { return m.calls; });
}

void MachineSlot::replace(zw::MachineInstance fresh, const std::shared_ptr<zw::InferenceEngine>& model) const {
    held_->with([&](zw::MachineInstance& m) {
        // The instance is swapped inside the existing holder, so other copies of this slot and the
        // running list's entry reach the fresh one without being updated. The model is set under
        // the same hold, before another exchange can get in. A null model leaves the fresh
        // instance as it came, whereas set_model with null takes the model away.
        m = std::move(fresh);
        if (model) zw::infer::set_inference(m, zw::EngineConfig{model, {}, {}});
    });
}

void MachineSlot::set_model(std::shared_ptr<zw::InferenceEngine> model) const {
    held_->with([&](zw::MachineInstance& m) {
        if (!model) return zw::infer::set_inference(m, std::nullopt);
        zw::infer::set_inference(m, zw::EngineConfig{std::move(model), {}, {}});
    });
}

namespace {
struct RunningList {
    std::mutex lock;
    // Starts at 1 because serial 0 marks a Listed that was moved from and owns no entry.
    std::uint64_t next_serial = 1;
    struct Held {
        std::string name;
        std::uint64_t serial;
        // Weak, so being listed does not keep a machine alive.
        std::weak_ptr<zw::HeldMachine> machine;
    };
    std::vector<Held> entries;
};
RunningList& running_list() {
    static RunningList list;
    return list;
}
} // namespace

RunningMachines::Listed RunningMachines::add(std::string name, const MachineSlot& machine) {
    RunningList& list = running_list();
    const std::lock_guard held(list.lock);
    // The serial is taken and the entry appended under one lock, so list order matches serial
    // order: the first two calls get 1 and 2. Names are not checked for duplicates; the serial is
    // what tells entries apart. The returned value must be kept, since dropping it removes the
    // entry at once.
    const std::uint64_t serial = list.next_serial++;
    list.entries.push_back({std::move(name), serial, machine.held_});
    return Listed(serial);
}

RunningMachines::Listed::~Listed() {
    // Moving a Listed zeroes the source's serial, so only the final owner removes the entry.
    if (serial_ == 0) return;
    RunningList& list = running_list();
    const std::lock_guard held(list.lock);
    std::erase_if(list.entries, [&](const RunningList::Held& e) { return e.serial == serial_; });
}

std::vector<RunningMachines::Entry> RunningMachines::list() {
    RunningList& list = running_list();
    const std::lock_guard held(list.lock);
    std::vector<Entry> out;
    // Entries whose machine is already gone are skipped, even if their Listed still lives. Each
    // returned entry holds a strong reference, so a caller that keeps the result also keeps those
    // machines alive. No machine's own lock is taken here, so a long exchange does not hold up the
    // listing.
    for (const auto& e : list.entries)
        if (auto machine = e.machine.lock()) out.push_back({e.name, e.serial, MachineSlot(std::move(machine))});
    return out;
}

} // namespace tallowin::machines
