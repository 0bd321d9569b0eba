/*
 * Runs a local machine on a driver thread of its own and gives the tile a handle to it. open
 * starts the thread, which boots the machine and closes the channels when that returns. Keystrokes
 * pass from write through the input sender into the command channel, and output comes back through
 * try_output. Size, visibility and link state are kept in MachineStatus under its mutex, and a
 * Nudge command tells the driver that size or visibility changed. The handle and the thread share
 * channels and status by shared_ptr, so either may go first.
 */
#include "machines/local_machine.hpp"

#include "machines/builtin/builtin_machine.hpp"
#include "machines/leaving_drivers.hpp"
#include "machines/machine_boot.hpp"
#include "machines/model_bridge.hpp"
#include "machines/releases.hpp"
#include "machines/saved.hpp"
#include "machines/worker_loop.hpp"

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "paths.hpp"
#include "platform/helpers.hpp"
#include "platform/process.hpp"
#include "pty/pty.hpp"
#include "tab/tab.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

// Repaints only when the state or text differs, and after the lock is released: a callback that
// reads status() takes the same mutex and would otherwise deadlock.
void MachineStatus::set(pty::LinkState state, std::optional<std::string> text) {
    bool changed = false;
    {
        const std::lock_guard lock(mutex_);
        changed = state != state_ || text != text_;
        state_ = state;
        text_ = std::move(text);
    }
    if (changed) repaint();
}

pty::ConsoleStatus MachineStatus::status() const {
    const std::lock_guard lock(mutex_);
    return {state_, text_};
}

MachineStatus::Console MachineStatus::console() const {
    const std::lock_guard lock(mutex_);
    return console_;
}

// Answers whether anything changed, which resize uses to decide on a nudge. The size itself is
// stored here and not in the command, so the driver reads the latest one however many nudges were
// queued.
bool MachineStatus::set_size(std::uint16_t rows, std::uint16_t cols) {
    const std::lock_guard lock(mutex_);
    if (console_.rows == rows && console_.cols == cols) return false;
    console_.rows = rows;
    console_.cols = cols;
    return true;
}

bool MachineStatus::set_visible(bool visible) {
    const std::lock_guard lock(mutex_);
    if (console_.visible == visible) return false;
    console_.visible = visible;
    return true;
}

void MachineStatus::repaint() const {
    if (repaint_) repaint_();
}

AddressOpener desktop_browser(std::string opener) {
    return [opener = std::move(opener)](const std::string& address,
                                        OpenFailed failed) -> std::expected<void, std::string> {
        std::error_code ec;
        // A bare name such as "xdg-open" is looked up by platform::which, while anything with a
        // slash is taken as a path and only has to exist.
        const bool here = opener.find('/') == std::string::npos ? platform::which(opener)
                                                                : std::filesystem::exists(opener, ec);
        if (!here) return std::unexpected(fmt::format("no browser opener here: {} is not installed", opener));
        // An opener may wait for the browser it started to close: never the driver.
        auto started = base::spawn_named("tallowin-open-page", std::size_t(256) << 10,
                                         [opener, address, failed = std::move(failed)] {
                                             // Runs on the spawned thread, so `failed` is called
                                             // there too. The success returned to the caller means
                                             // just that this thread started; a non-zero exit is
                                             // known only here.
                                             const auto ran = platform::run_and_wait({opener, {address}});
                                             if (ran && *ran == 0) return;
                                             if (failed)
                                                 failed(ran ? fmt::format("{} exited with status {}", opener, *ran)
                                                            : ran.error().message);
                                         });
        if (!started)
            return std::unexpected(fmt::format("they could not be opened in your browser: {}", started.error()));
        return {};
    };
}

std::filesystem::path DriverConfig::disk() const { return machines_dir / (name + ".disk"); }

std::filesystem::path start_marker_path(const std::filesystem::path& machines_dir, std::string_view name) {
    return machines_dir / (std::string(name) + ".starting");
}

bool start_marker_left(const std::filesystem::path& machines_dir, std::string_view name) {
    // Only a file of its own: a link at the name is no marker any start made.
    const std::filesystem::path marker = start_marker_path(machines_dir, name);
    std::error_code ec;
    // symlink_status does not follow a link, so a link to a regular file is turned away as well. A
    // missing marker is not a regular file and also gives false.
    if (std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::regular) return false;
    const auto size = std::filesystem::file_size(marker, ec);
    // An empty file does not count as a marker, and a size that cannot be read gives false.
    return !ec && size > 0;
}

// The send callback holds the command channel itself rather than `this`. Any result other than
// Sent counts as the driver being gone, and the input sender then drops what it still keeps.
LocalMachine::LocalMachine(std::string name, std::shared_ptr<DriverChannels> channels,
                           std::shared_ptr<MachineStatus> status, std::size_t keep_input)
    : name_(std::move(name)), channels_(std::move(channels)), status_(std::move(status)),
      input_(keep_input, channels_->input, [commands = channels_->commands](std::string bytes) {
          return commands->try_send({DriverCommand::Kind::Input, std::move(bytes)}) == base::SendResult::Sent;
      }) {}

// Never answers null: a bad name or a thread that will not start gives a machine whose status is
// Refused and whose output is closed, so the tile can show the reason.
std::unique_ptr<LocalMachine> LocalMachine::open(DriverConfig config, std::function<void()> repaint) {
    auto channels = DriverChannels::make(config.input_bounds.driver);
    const std::size_t keep_input = config.input_bounds.tile;
    auto status = std::make_shared<MachineStatus>(std::move(repaint));
    std::string name = config.name;
    // The name becomes file names and the thread's name: anything else is refused before either.
    if (!is_valid_name(name) || name.find_first_of(" \t\r\n") != std::string::npos) {
        status->set(pty::LinkState::Refused, std::string("that is not a machine's name"));
        channels->output->close();
        return std::unique_ptr<LocalMachine>(new LocalMachine(std::move(name), channels, status, keep_input));
    }
    // Copied out of `config` before the closure below moves it away. `name` stays a separate
    // string because the log line and the returned machine need it after that.
    DriverSide side{name, channels, status, config.timing, config.open_address};
    auto started = base::spawn_named(fmt::format("tallowin-machine-{}", name), std::size_t(2) << 20,
                                     [config = std::move(config), side = std::move(side),
                                      ticket = std::make_shared<DriverTicket>()]() mutable {
                                         {
                                             // Moved into locals so that they are destroyed at the
                                             // end of this block. Left in the closure, they would
                                             // outlive the ticket's reset, and quitting could go
                                             // on while the driver still held them.
                                             const DriverConfig run_config = std::move(config);
                                             const DriverSide run_side = std::move(side);
                                             boot_machine(run_config, run_side);
                                             // From here on write drops its input, and
                                             // closed_notice turns true once the output left in
                                             // the channel has been read.
                                             run_side.channels->commands->close();
                                             run_side.channels->output->close();
                                         }
                                         // Counted out once everything of the machine is let go.
                                         ticket.reset();
                                     });
    if (!started) {
        base::log::error(kLocalMachineLog, "machine {} :: could not spawn the driver thread: {}", name,
                         started.error());
        status->set(pty::LinkState::Refused, fmt::format("could not start the machine: {}", started.error()));
        channels->commands->close();
        channels->output->close();
    }
    return std::unique_ptr<LocalMachine>(
        new LocalMachine(std::move(name), std::move(channels), std::move(status), keep_input));
}

tab::Tab LocalMachine::spawn_driver(std::uint64_t tab_id, const pty::Repaint& repaint, float font_size,
                                    std::string name, std::optional<std::filesystem::path> image, bool start_guard) {
    DriverConfig config;
    config.name = std::move(name);
    config.machines_dir = paths::machines_dir();
    config.start_guard = start_guard;
    config.model_bridge = machine_model;
    config.source = choose_source(image, std::make_shared<VortelLock>(VortelLock::pinned()),
                                  paths::machine_store_dirs().first, BuiltinSource::of_this_build());
    return tab::Tab::attach_console(tab_id, repaint, font_size, open(std::move(config), repaint.now));
}

BuiltinSource BuiltinSource::of_this_build() {
    BuiltinSource out{std::string(builtin::kImageName), builtin::machine_component(), {}, std::string(builtin::kNameKey)};
    for (const builtin::Program& program : builtin::programs())
        out.programs.push_back(
            {.name = std::string(program.name), .image = program.image, .folder = std::string(program.folder)});
    for (const builtin::Program& program : builtin::served_programs())
        out.served.push_back({std::string(program.name), program.image, std::string(program.world)});
    return out;
}

// An image named by the user wins, then a lock that pins a release, then the built-in machine. The
// image path is trimmed first: " /tmp/a.img " gives "/tmp/a.img", and one of blanks alone counts
// as none.
MachineSource choose_source(const std::optional<std::filesystem::path>& image, std::shared_ptr<const VortelLock> lock,
                            std::filesystem::path images_dir, BuiltinSource builtin) {
    const std::string chosen = image ? std::string(base::trim(image->string())) : std::string();
    if (!chosen.empty()) return ImageSource{chosen};
    if (lock && lock->pins_release()) {
        // Copied out first because braced initialisers are evaluated left to right: by the third
        // one `lock` has been moved from and is null.
        std::string ca_file = lock->ca_file;
        return VortelSource{std::move(images_dir), std::move(lock), std::move(ca_file)};
    }
    return builtin;
}

// Does not join the driver, so closing a tile never blocks on a machine that is shutting down. The
// thread keeps the channels alive through its own references.
LocalMachine::~LocalMachine() {
    // The driver sees the closed channels, lets go of the machine and flushes its disk.
    channels_->commands->close();
    channels_->output->close();
    channels_->halt->store(true, std::memory_order_release);
}

void LocalMachine::write(std::string_view bytes) {
    if (bytes.empty()) return;
    if (channels_->commands->closed()) {
        base::log::debug(kLocalMachineLog, "machine {} :: the driver is gone, dropped {} byte(s)", name_,
                         bytes.size());
        return;
    }
    // All or nothing: input that does not fit is refused whole, with a notice, before its
    // interrupts are counted or a byte is kept.
    if (auto room = input_.room_for(bytes.size()); !room) {
        base::log::warn(kLocalMachineLog, "machine {} :: {}", name_, room.error());
        (void)channels_->notice(name_, room.error());
        return;
    }
    // Counted before the driver can hand them over, which counts them out.
    channels_->interrupts->pressed(static_cast<std::size_t>(std::ranges::count(bytes, '\x03')));
    input_.write(bytes);
}

void LocalMachine::resize(std::uint16_t rows, std::uint16_t cols) {
    // An unchanged size sends nothing, so calling this repeatedly does not fill the channel that
    // input shares.
    if (status_->set_size(rows, cols)) (void)channels_->commands->try_send({DriverCommand::Kind::Nudge, {}});
}

void LocalMachine::set_active(bool active) {
    if (status_->set_visible(active)) (void)channels_->commands->try_send({DriverCommand::Kind::Nudge, {}});
}

void LocalMachine::open_page() { (void)channels_->commands->try_send({DriverCommand::Kind::OpenPage, {}}); }

pty::ConsoleStatus LocalMachine::status() const { return status_->status(); }

std::optional<pty::Chunk> LocalMachine::try_output() {
    // Every frame looks here: what the driver had no room for goes as it drains.
    input_.hand_over();
    return channels_->output->try_recv();
}

// Closed alone is not enough: output queued before the close, such as a last error line, has to be
// taken by try_output first.
bool LocalMachine::closed_notice() const { return channels_->output->closed() && channels_->output->size() == 0; }

} // namespace tallowin::machines
