#pragma once
// A machine booted on this computer, as its console tile holds it. The tile
// never touches the machine: one driver thread ("tallowin-machine-<name>")
// owns it, boots it and exchanges console bytes with it, and the handle
// talks to that thread only through its channels and a small shared status.
// The handle itself is used from one thread at a time, as a tile uses it.

#include "pty/console_link.hpp"
#include "pty/types.hpp"

#include "machines/builtin_programs.hpp"
#include "machines/console_input.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tallowin::tab {
class Tab;
}
namespace zemlar_workload {
class InferenceEngine;
}

namespace tallowin::machines {

inline constexpr std::string_view kLocalMachineLog = "tallowin::machines::local_machine";

// What the tile asks of the driver thread.
struct DriverCommand {
    enum class Kind : std::uint8_t { Input, Nudge, OpenPage };
    Kind kind = Kind::Nudge;
    std::string bytes; // Input: never empty
};

// What the tile and the driver share, behind one short-held lock.
class MachineStatus {
  public:
    explicit MachineStatus(std::function<void()> repaint) : repaint_(std::move(repaint)) {}
    // Asks for a repaint only when the state or the text changed.
    void set(pty::LinkState state, std::optional<std::string> text);
    [[nodiscard]] pty::ConsoleStatus status() const;
    struct Console {
        std::uint16_t cols = 100, rows = 30;
        bool visible = true;
    };
    [[nodiscard]] Console console() const;
    // True when the value changed.
    bool set_size(std::uint16_t rows, std::uint16_t cols);
    bool set_visible(bool visible);
    void repaint() const;

  private:
    mutable std::mutex mutex_;
    std::function<void()> repaint_;
    std::optional<std::string> text_;
    Console console_;
    pty::LinkState state_ = pty::LinkState::Unknown;
};

// Boot the component file the settings name.
struct ImageSource {
    std::filesystem::path path;
};
struct VortelLock;
class UpdatesState;
// Boot a release of the vortel runtime kept in the images folder.
struct VortelSource {
    std::filesystem::path images_dir;
    std::shared_ptr<const VortelLock> lock; // the release this build pins
    std::string ca_file;                    // extra trust for the release host (tests)
    UpdatesState* updates = nullptr;        // none: the process's record
};
// Boot the machine this program brings, its programs put in /usr/bin.
struct BuiltinSource {
    std::string image_name; // what the status line says booted
    std::span<const std::uint8_t> machine;
    std::vector<BuiltinProgram> programs;
    std::string name_key; // the disk key the machine reads its name from
    // Served from this computer by digest, each with its card in /usr/bin.
    std::vector<BuiltinProgram> served = {};
    // The machine this build brings.
    [[nodiscard]] static BuiltinSource of_this_build();
};
using MachineSource = std::variant<ImageSource, VortelSource, BuiltinSource>;

// What a machine boots: the settings' image when one is named, else the
// release this build pins, else the built-in machine.
[[nodiscard]] MachineSource choose_source(const std::optional<std::filesystem::path>& image,
                                          std::shared_ptr<const VortelLock> lock, std::filesystem::path images_dir,
                                          BuiltinSource builtin);

// The driver's waits; tests shorten the reboot waits.
struct DriverTiming {
    std::chrono::milliseconds visible_floor{30};
    std::chrono::milliseconds hidden_floor{1000};
    std::chrono::milliseconds flush_every{500};
    std::chrono::milliseconds first_reboot_wait{1000};
    std::chrono::milliseconds longest_reboot_wait{60000};
    std::chrono::milliseconds trap_window{600000};
    std::size_t traps_to_stop = 5;
};

// Makes the model a machine's programs reach through `infer`; none when this
// computer has none to offer. Called for every booted instance.
using ModelBridgeMaker = std::function<std::shared_ptr<zemlar_workload::InferenceEngine>()>;

// Hands a page address to the desktop's browser without waiting for it. The
// reason, a phrase, when it could not even try; `failed` hears the reason
// later, from another thread, when the opener ran and could not open it.
using OpenFailed = std::function<void(std::string)>;
using AddressOpener = std::function<std::expected<void, std::string>(const std::string& address, OpenFailed failed)>;
// The desktop's opener, xdg-open, or another program named on PATH or by its path.
[[nodiscard]] AddressOpener desktop_browser(std::string opener = "xdg-open");

struct DriverConfig {
    std::string name;
    std::filesystem::path machines_dir;
    MachineSource source;
    bool start_guard = false;
    DriverTiming timing;
    std::optional<bool> auto_update; // none: the [machines] setting
    ModelBridgeMaker model_bridge;
    AddressOpener open_address = desktop_browser();
    ConsoleInputBounds input_bounds;
    [[nodiscard]] std::filesystem::path disk() const;
};

struct DriverChannels;

class LocalMachine final : public pty::ConsoleLink {
  public:
    // Opens machine `name` into a console tile and starts its driver; never
    // fails: a machine that cannot start leaves a tile that says why.
    [[nodiscard]] static tab::Tab spawn_driver(std::uint64_t tab_id, const pty::Repaint& repaint, float font_size,
                                               std::string name, std::optional<std::filesystem::path> image,
                                               bool start_guard);
    // The handle alone, its driver started from `config`.
    [[nodiscard]] static std::unique_ptr<LocalMachine> open(DriverConfig config, std::function<void()> repaint);
    // Stops the machine's running call and leaves the driver to flush the
    // disk and let go of it; never waits (`wait_for_drivers` does).
    ~LocalMachine() override;
    LocalMachine(const LocalMachine&) = delete;
    LocalMachine& operator=(const LocalMachine&) = delete;

    void write(std::string_view bytes) override;
    void resize(std::uint16_t rows, std::uint16_t cols) override;
    void set_active(bool active) override;
    [[nodiscard]] pty::ConsoleStatus status() const override;
    [[nodiscard]] std::optional<pty::Chunk> try_output() override;
    [[nodiscard]] bool closed_notice() const override;
    [[nodiscard]] std::string machine_name() const override { return name_; }
    [[nodiscard]] std::string name() const override { return name_; }
    [[nodiscard]] bool is_local_machine() const override { return true; }
    [[nodiscard]] bool captures_commands() const override { return false; }
    void open_page() override;

  private:
    LocalMachine(std::string name, std::shared_ptr<DriverChannels> channels, std::shared_ptr<MachineStatus> status,
                 std::size_t keep_input);
    std::string name_;
    std::shared_ptr<DriverChannels> channels_;
    std::shared_ptr<MachineStatus> status_;
    ConsoleInputSender input_; // what the driver has no room for yet
};

// `<name>.starting` in the machines folder: a start that never finished.
[[nodiscard]] std::filesystem::path start_marker_path(const std::filesystem::path& machines_dir, std::string_view name);
// Whether a start of machine `name` left its marker: an empty one is a
// write that never happened (a full folder), not a start that never ended.
[[nodiscard]] bool start_marker_left(const std::filesystem::path& machines_dir, std::string_view name);

} // namespace tallowin::machines
