#pragma once
// A run's view of its machine's disk: the machine file system confined to the
// run's root, acting as the run's identity under its file scope. Every
// failure reaches the program as an `fs_` text, never a trap.

#include "zemlar-workload/program_fs.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vortel_kernel {
class Vfs;
class FactsFiles;
class NetMount;
struct Inode;
namespace built {
class BuiltListHandle;
}
} // namespace vortel_kernel

namespace zemlar_workload {

class FileDisk;

class DiskProgramFs final : public ProgramFs {
  public:
    // `built`, when given, is told of every program image written.
    DiskProgramFs(std::unique_ptr<vortel_kernel::Vfs> vfs, ViewSettings settings,
                  std::shared_ptr<vortel_kernel::built::BuiltListHandle> built = nullptr);
    ~DiskProgramFs() override;

    FsAnswer<FsBytes> read(std::string_view cwd, std::string_view path) override;
    FsAnswer<void> write(std::string_view cwd, std::string_view path, std::span<const uint8_t> bytes) override;
    FsAnswer<void> append(std::string_view cwd, std::string_view path, std::span<const uint8_t> bytes) override;
    FsAnswer<std::vector<DirEntry>> read_dir(std::string_view cwd, std::string_view path) override;
    FsAnswer<DirEntry> stat(std::string_view cwd, std::string_view path) override;
    FsAnswer<void> mkdir(std::string_view cwd, std::string_view path) override;
    FsAnswer<void> remove(std::string_view cwd, std::string_view path) override;
    FsAnswer<FsBytes> read_at(std::string_view cwd, std::string_view path, uint64_t offset, uint32_t length) override;
    FsAnswer<void> write_at(std::string_view cwd, std::string_view path, uint64_t offset,
                            std::span<const uint8_t> bytes) override;
    FsAnswer<void> truncate(std::string_view cwd, std::string_view path, uint64_t length) override;
    FsAnswer<uint64_t> size(std::string_view cwd, std::string_view path) override;
    FsAnswer<void> reload() override;
    FsAnswer<void> write_own(std::string_view path, std::span<const uint8_t> bytes) override;

    [[nodiscard]] vortel_kernel::Vfs& vfs() { return *m_vfs; }

  private:
    [[nodiscard]] uint64_t now() const;
    [[nodiscard]] std::unexpected<std::string> refuse(const vortel_kernel::FsError& error, std::string_view shown,
                                                      std::string_view word) const;
    // The record behind a disk path, after the run's permission to look at it.
    [[nodiscard]] std::expected<vortel_kernel::Inode, vortel_kernel::FsError> stat_inode(std::string_view full);

    std::unique_ptr<vortel_kernel::Vfs> m_vfs;
    std::string m_root;
    std::optional<uint64_t> m_fixed_clock_ms;
    std::shared_ptr<DenialList> m_denials;
    std::shared_ptr<vortel_kernel::built::BuiltListHandle> m_built;
};

// Opens the file system of one machine's disk for `program_fs::open_for_run`.
class DiskFsOpener final : public FsOpener {
  public:
    // `facts`, when given, are the files the opened file system shows under
    // /etc; `net` makes the mount each opened file system shows under /net.
    using NetMaker = std::function<std::shared_ptr<vortel_kernel::NetMount>()>;
    DiskFsOpener(std::shared_ptr<FileDisk> disk, std::vector<std::string> bin_names,
                 std::shared_ptr<vortel_kernel::built::BuiltListHandle> built = nullptr,
                 std::shared_ptr<vortel_kernel::FactsFiles> facts = nullptr, NetMaker net = {});
    ~DiskFsOpener() override;
    std::expected<void, vortel_kernel::FsError> open(uint64_t now_ms) override;
    std::expected<void, vortel_kernel::FsError> make_dirs(std::string_view folder, uint64_t now_ms) override;
    // Null when `open` has not succeeded; the opened file system moves into the view.
    std::unique_ptr<ProgramFs> view(ViewSettings settings) override;

  private:
    std::shared_ptr<FileDisk> m_disk;
    std::vector<std::string> m_bin_names;
    std::shared_ptr<vortel_kernel::built::BuiltListHandle> m_built;
    std::shared_ptr<vortel_kernel::FactsFiles> m_facts;
    NetMaker m_net;
    std::unique_ptr<vortel_kernel::Vfs> m_vfs;
};

} // namespace zemlar_workload
