#pragma once
// A running guest's file-system view: what its `program-fs` calls reach.
// The machine kernel's view does the file work on the machine's disk; this
// side finds the view of the guest on the calling thread, keeps the run's
// list of refused paths and opens a run's view with its root.

#include "obrixnet-wire/exec_error.hpp"
#include "vortel-kernel/vfs/store.hpp"
#include "wasm/error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vortel_kernel {
struct FsScope;
}
namespace wasm::canon {
class Linker;
}

namespace zemlar_workload {

// An operation's result, or the whole `program-fs` answer: a code such as
// `fs_not_found`, ": " and a sentence.
template <class T> using FsAnswer = std::expected<T, std::string>;
using FsBytes = std::vector<uint8_t>;

struct DirEntry {
    std::string name;
    bool dir = false;
    uint64_t size = 0;
    uint64_t mtime_unix_ms = 0; // 0 when no clock was known at the write
    friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// Every operation but `write_own` takes the run's working folder and the
// path as the program named it.
class ProgramFs {
  public:
    virtual ~ProgramFs() = default;
    [[nodiscard]] virtual FsAnswer<FsBytes> read(std::string_view cwd, std::string_view path) = 0;
    [[nodiscard]] virtual FsAnswer<void> write(std::string_view cwd, std::string_view path,
                                               std::span<const uint8_t> bytes) = 0;
    [[nodiscard]] virtual FsAnswer<void> append(std::string_view cwd, std::string_view path,
                                                std::span<const uint8_t> bytes) = 0;
    [[nodiscard]] virtual FsAnswer<std::vector<DirEntry>> read_dir(std::string_view cwd, std::string_view path) = 0;
    [[nodiscard]] virtual FsAnswer<DirEntry> stat(std::string_view cwd, std::string_view path) = 0;
    [[nodiscard]] virtual FsAnswer<void> mkdir(std::string_view cwd, std::string_view path) = 0;
    [[nodiscard]] virtual FsAnswer<void> remove(std::string_view cwd, std::string_view path) = 0;
    [[nodiscard]] virtual FsAnswer<FsBytes> read_at(std::string_view cwd, std::string_view path, uint64_t offset,
                                                    uint32_t length) = 0;
    [[nodiscard]] virtual FsAnswer<void> write_at(std::string_view cwd, std::string_view path, uint64_t offset,
                                                  std::span<const uint8_t> bytes) = 0;
    [[nodiscard]] virtual FsAnswer<void> truncate(std::string_view cwd, std::string_view path, uint64_t length) = 0;
    [[nodiscard]] virtual FsAnswer<uint64_t> size(std::string_view cwd, std::string_view path) = 0;
    // Forgets cached disk state: the next operation reads the disk afresh.
    [[nodiscard]] virtual FsAnswer<void> reload() = 0;
    // A whole-file write on the run's own behalf; the path is taken from "/".
    [[nodiscard]] virtual FsAnswer<void> write_own(std::string_view path, std::span<const uint8_t> bytes) = 0;
};

// The paths one run was refused, at most 8, shared with whoever answers the
// machine's question about its last refusals.
class DenialList {
  public:
    static constexpr size_t kMax = 8;
    struct Entry {
        std::string path; // as the program named it, resolved, without the view's root
        std::string kind; // "read" or "write"
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // Kept while the list holds fewer than 8 and has no equal entry.
    void note(std::string_view path, std::string_view kind);
    [[nodiscard]] std::vector<Entry> entries() const;
    // The entries, leaving the list empty.
    [[nodiscard]] std::vector<Entry> take();

  private:
    mutable std::mutex m_lock;
    std::vector<Entry> m_entries;
};

// What a worker thread carries: it reads and writes nothing itself.
class WorkerFs : public ProgramFs {
  public:
    static constexpr std::string_view kDenied = "fs_denied: a worker has no filesystem; its caller reads and writes";
    FsAnswer<FsBytes> read(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<void> write(std::string_view, std::string_view, std::span<const uint8_t>) override { return denied(); }
    FsAnswer<void> append(std::string_view, std::string_view, std::span<const uint8_t>) override { return denied(); }
    FsAnswer<std::vector<DirEntry>> read_dir(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<DirEntry> stat(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<void> mkdir(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<void> remove(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<FsBytes> read_at(std::string_view, std::string_view, uint64_t, uint32_t) override { return denied(); }
    FsAnswer<void> write_at(std::string_view, std::string_view, uint64_t, std::span<const uint8_t>) override {
        return denied();
    }
    FsAnswer<void> truncate(std::string_view, std::string_view, uint64_t) override { return denied(); }
    FsAnswer<uint64_t> size(std::string_view, std::string_view) override { return denied(); }
    FsAnswer<void> reload() override { return {}; }
    FsAnswer<void> write_own(std::string_view, std::span<const uint8_t>) override { return denied(); }

  private:
    static std::unexpected<std::string> denied() { return std::unexpected(std::string(kDenied)); }
};

// How a run's view is set up, as the run's starter decides it.
struct RunFsConfig {
    std::optional<uint64_t> fixed_clock_ms; // the modification time of every write; else the wall clock
    std::shared_ptr<const vortel_kernel::FsScope> scope; // what the run may read and write
    std::shared_ptr<DenialList> denials;
};

// What the view of one run is made with: the config and the settled root
// ("" for the machine's own root).
struct ViewSettings {
    std::string root;
    RunFsConfig config;
};

// The machine kernel's part of opening a view, over one machine's disk.
class FsOpener {
  public:
    virtual ~FsOpener() = default;
    // Opens the machine file system with the clock reading `now_ms`.
    [[nodiscard]] virtual std::expected<void, vortel_kernel::FsError> open(uint64_t now_ms) = 0;
    // Creates `folder` (absolute) and each missing parent, stamped `now_ms`.
    [[nodiscard]] virtual std::expected<void, vortel_kernel::FsError> make_dirs(std::string_view folder,
                                                                                uint64_t now_ms) = 0;
    // The view over what `open` opened.
    [[nodiscard]] virtual std::unique_ptr<ProgramFs> view(ViewSettings settings) = 0;
};

namespace program_fs {

inline constexpr std::string_view kNoFilesystem = "fs_io: this program has no filesystem";

// A path as the program named it and as it lies on the machine's disk.
struct ProgramPath {
    std::string resolved; // against the working folder, without the root
    std::string full;     // under the root
};
// Joins and folds `path` against `cwd` and places it under `root`; /bin,
// /net and what lies below them are refused with `fs_invalid_path`.
[[nodiscard]] FsAnswer<ProgramPath> resolve(std::string_view root, std::string_view cwd, std::string_view path);

// A file-system error as the program reads it: its code, ": " and its
// sentence, with `root` taken off the front of the path in it.
[[nodiscard]] std::string answer_of(std::string_view root, const vortel_kernel::FsError& error);

// Opens a run's view: the clock, the file system, the root trimmed and
// folded ("/" is the machine's own root), a missing root created with its
// parents. The run does not start on a failure.
[[nodiscard]] std::expected<std::unique_ptr<ProgramFs>, obrixnet::ExecError>
open_for_run(FsOpener& opener, RunFsConfig config, std::string_view root);

// The run's own write of its profile through the view of this thread.
[[nodiscard]] FsAnswer<void> write_profile(std::string_view path, std::span<const uint8_t> bytes);

} // namespace program_fs

// Binds the eleven `program-fs` functions on a program-family linker: each
// reaches the view of the guest on the calling thread.
[[nodiscard]] wasm::Result<void> bind_program_fs(wasm::canon::Linker& linker);

} // namespace zemlar_workload
