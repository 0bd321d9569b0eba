#pragma once
// The built-in machine's disk, readied before each boot: its name where the
// shell reads it, /home, and its programs in their folders (/usr/bin,
// /usr/apps, /srv), each written when it is missing there or holds other bytes. Nothing else on the disk is
// touched, so a user's own files stay as they are.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {
class FileDisk;
class ComponentSource;
struct LocalProgram;
} // namespace zemlar_workload

namespace tallowin::machines {

struct BuiltinProgram {
    std::string name; // installed as <folder>/<name>
    std::span<const std::uint8_t> image;
    std::string world = "vortel-program"; // what a served program's card names
    std::string folder = "/usr/bin";
};

// The programs written this time, or the sentence why the disk would not take them.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
install_programs(const std::shared_ptr<zemlar_workload::FileDisk>& disk, std::span<const BuiltinProgram> programs,
                 std::uint64_t now_ms);

// Writes `name` under `key`, then installs the programs.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
ready_builtin_disk(const std::shared_ptr<zemlar_workload::FileDisk>& disk, std::string_view key, std::string_view name,
                   std::span<const BuiltinProgram> programs, std::uint64_t now_ms);

// The local program source of one machine run: `programs` served under
// their digests, signed by this computer's key kept in `key_file`, and the
// cards a boot writes for them. A card copied on the disk verifies after a
// restart, as the boot's own do.
struct ServedPrograms {
    std::shared_ptr<zemlar_workload::ComponentSource> source;
    std::vector<zemlar_workload::LocalProgram> cards;
    std::optional<std::string> key_note; // the key could not be kept, and why
};
inline constexpr std::string_view kProgramKeyFile = "programs.key";

// Cards in /usr/bin that name a served program under the local key but carry
// an older key's signature (a copy `install` made before the key was kept)
// are signed again, so that no card a run finds first fails to verify.
// Answers the names signed again, or the sentence why the cards could not be read.
[[nodiscard]] std::expected<std::vector<std::string>, std::string>
resign_cards(const std::shared_ptr<zemlar_workload::FileDisk>& disk,
             std::span<const zemlar_workload::LocalProgram> served, std::uint64_t now_ms);
[[nodiscard]] std::expected<ServedPrograms, std::string> serve_programs(std::span<const BuiltinProgram> programs,
                                                                        const std::filesystem::path& key_file);

} // namespace tallowin::machines
