#pragma once
// The built-in machine's disk, readied before each boot: its name where the
// shell reads it, /home, and its programs in their folders (/usr/bin,
// /usr/apps, /srv), each written when it is missing there or holds other bytes. Nothing else on the disk is
// touched, so a user's own files stay as they are.

#include <cstdint>
#include <expected>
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
// their digests, signed by a key made for this run, and the cards a boot
// writes for them.
struct ServedPrograms {
    std::shared_ptr<zemlar_workload::ComponentSource> source;
    std::vector<zemlar_workload::LocalProgram> cards;
};
[[nodiscard]] std::expected<ServedPrograms, std::string> serve_programs(std::span<const BuiltinProgram> programs);

} // namespace tallowin::machines
