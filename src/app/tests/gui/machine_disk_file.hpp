#pragma once
// What the program left on a machine's disk, read back through the machine's
// file system: a file's text, or the reason in angle brackets.

#include "zemlar-workload/file_disk.hpp"
#include "vortel-kernel/vfs/vfs.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tallowin::gui_test {

inline std::string disk_file(const std::filesystem::path& disk_path, std::string_view path) {
    auto disk = zemlar_workload::FileDisk::open(disk_path, zemlar_workload::kMachineDiskQuota);
    if (!disk) return "<" + disk.error().text() + ">";
    auto fs = vortel_kernel::Vfs::open(std::make_shared<zemlar_workload::DiskStore>(*disk), {}, 0);
    if (!fs) return "<no file system>";
    auto bytes = fs->vfs.read_file("/", path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<" + bytes.error().text() + ">";
}

} // namespace tallowin::gui_test
