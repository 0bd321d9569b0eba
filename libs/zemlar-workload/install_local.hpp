#pragma once
// Programs of this computer installed into a machine before it boots: each
// becomes a program card (the kernel's, vortel-kernel/programs/card.hpp) in
// the machine's /usr/bin, marked as served from this computer, with its
// mount when it has one.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class FileDisk;

struct LocalProgram {
    std::string name;
    std::string digest;
    std::string kid;
    std::vector<uint8_t> signature;
    std::string world;
    std::optional<std::string> mount; // an absolute path
    uint64_t size = 0;
};

// Writes `text` at `path` on the machine's disk, making /usr/bin when it is
// missing; refused on a disk that was never booted.
struct InstallRequest {
    std::shared_ptr<FileDisk> disk;
    std::string name;
    std::string path;
    std::string text;
    std::optional<uint64_t> fixed_time_ms; // none: the clock's
};
[[nodiscard]] std::expected<void, std::string> install_body(const InstallRequest& request);

// Checks the name and mount, renders the card and writes it on a program thread.
[[nodiscard]] std::expected<void, std::string> install_local_program(const std::shared_ptr<FileDisk>& disk,
                                                                     const LocalProgram& program,
                                                                     std::optional<uint64_t> fixed_time_ms = {});

} // namespace zemlar_workload
