/*
 * Serves a run's file calls from an ordinary folder on the host. FolderOpener hands out FolderFs
 * views and records the clocks and roots it is given, so a test can check them afterwards.
 * Ordinary path calls in a view go through reach(), which resolves the path, refuses the /private
 * subtree and yields two spellings: the machine path for error answers and the host path for the
 * disk. A view keeps no cache, so views on the same folder see each other's writes. Writes at an
 * offset and truncation are refused outright.
 */
#pragma once
// A run's file-system view over real files in a folder, for the tests that
// need a program to reach a disk.

#include "zemlar-workload/program_fs.hpp"

#include "vortel-kernel/vfs/vfs.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace zemlar_workload::testing {

namespace fs = std::filesystem;

// A run's view over real files below `disk`, answering as the machine
// kernel's view does. Paths below /private are refused by the run's scope.
class FolderFs final : public ProgramFs {
  public:
    FolderFs(fs::path disk, ViewSettings s) : m_disk(std::move(disk)), m_s(std::move(s)) {}

    FsAnswer<FsBytes> read(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "read");
        if (!at) return std::unexpected(at.error());
        if (!fs::exists(at->host)) return fail(vortel_kernel::FsError::Kind::NotFound, at->full);
        if (fs::is_directory(at->host)) return fail(vortel_kernel::FsError::Kind::IsADirectory, at->full);
        std::ifstream f(at->host, std::ios::binary);
        return FsBytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    FsAnswer<void> write(std::string_view cwd, std::string_view path, std::span<const uint8_t> b) override {
        auto at = reach(cwd, path, "write");
        if (!at) return std::unexpected(at.error());
        return put(*at, b, std::ios::trunc);
    }
    // Asks for "write", not a kind of its own, so a refused append is noted in the denials just as
    // a refused write is. A missing file is created.
    FsAnswer<void> append(std::string_view cwd, std::string_view path, std::span<const uint8_t> b) override {
        auto at = reach(cwd, path, "write");
        if (!at) return std::unexpected(at.error());
        return put(*at, b, std::ios::app);
    }
    FsAnswer<std::vector<DirEntry>> read_dir(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "read");
        if (!at) return std::unexpected(at.error());
        if (!fs::is_directory(at->host)) return fail(vortel_kernel::FsError::Kind::NotADirectory, at->full);
        std::vector<DirEntry> out;
        // The order of directory_iterator is unspecified, so a test must not expect sorted names.
        // Directories are listed with size 0 because file_size applies to files.
        for (const auto& e : fs::directory_iterator(at->host))
            out.push_back({e.path().filename().string(), e.is_directory(), e.is_directory() ? 0 : e.file_size(), 0});
        return out;
    }
    FsAnswer<DirEntry> stat(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "read");
        if (!at) return std::unexpected(at.error());
        if (!fs::exists(at->host)) return fail(vortel_kernel::FsError::Kind::NotFound, at->full);
        bool dir = fs::is_directory(at->host);
        return DirEntry{at->host.filename().string(), dir, dir ? 0 : fs::file_size(at->host), 0};
    }
    FsAnswer<void> mkdir(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "write");
        if (!at) return std::unexpected(at.error());
        // Creates missing parents too, and a folder that already exists counts as success.
        fs::create_directories(at->host);
        return {};
    }
    FsAnswer<void> remove(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "write");
        if (!at) return std::unexpected(at.error());
        // fs::remove answers false when nothing was there, which becomes NotFound.
        if (!fs::remove(at->host)) return fail(vortel_kernel::FsError::Kind::NotFound, at->full);
        return {};
    }
    FsAnswer<FsBytes> read_at(std::string_view cwd, std::string_view path, uint64_t offset, uint32_t n) override {
        auto all = read(cwd, path);
        // An offset at or past the end is an empty success, while a failed read passes its error
        // through. Otherwise the count is cut to what is left: 5 bytes asked at offset 8 of a
        // 10-byte file give 2.
        if (!all || offset >= all->size()) return all ? FsBytes{} : all;
        auto from = all->begin() + std::ptrdiff_t(offset);
        return FsBytes(from, from + std::ptrdiff_t(std::min<uint64_t>(n, all->size() - offset)));
    }
    FsAnswer<void> write_at(std::string_view, std::string_view, uint64_t, std::span<const uint8_t>) override {
        return std::unexpected(std::string("fs_io: not kept by this test's disk"));
    }
    FsAnswer<void> truncate(std::string_view, std::string_view, uint64_t) override {
        return std::unexpected(std::string("fs_io: not kept by this test's disk"));
    }
    FsAnswer<uint64_t> size(std::string_view cwd, std::string_view path) override {
        auto at = reach(cwd, path, "read");
        if (!at) return std::unexpected(at.error());
        if (!fs::exists(at->host)) return fail(vortel_kernel::FsError::Kind::NotFound, at->full);
        if (fs::is_directory(at->host)) return fail(vortel_kernel::FsError::Kind::IsADirectory, at->full);
        return fs::file_size(at->host);
    }
    // Nothing to refresh, as the other calls go to the host folder each time.
    FsAnswer<void> reload() override { return {}; }
    // Resolves from "/" and goes straight to put(), past the scope check in reach(), so a path
    // below /private is accepted here and no denial is noted. The parent folder must still exist.
    FsAnswer<void> write_own(std::string_view path, std::span<const uint8_t> b) override {
        auto p = program_fs::resolve(m_s.root, "/", path);
        if (!p) return std::unexpected(p.error());
        return put(Reached{p->full, host_of(p->full)}, b, std::ios::trunc);
    }

  private:
    struct Reached {
        std::string full;
        fs::path host;
    };
    std::unexpected<std::string> fail(vortel_kernel::FsError::Kind kind, std::string path) const {
        return std::unexpected(program_fs::answer_of(m_s.root, vortel_kernel::FsError(kind, std::move(path))));
    }
    // The leading slash has to go, because joining an absolute path with / would replace m_disk
    // instead of extending it. With a disk of /tmp/d, "/a/b" becomes /tmp/d/a/b. `full` must not
    // be empty, or substr throws.
    fs::path host_of(std::string_view full) const { return m_disk / std::string(full.substr(1)); }
    std::expected<Reached, std::string> reach(std::string_view cwd, std::string_view path, std::string_view kind) {
        auto p = program_fs::resolve(m_s.root, cwd, path);
        if (!p) return std::unexpected(p.error());
        // Matches the folder itself or anything below it, so "/private/x" is refused but
        // "/privateer" is not. The test is made on `resolved`, while the error names `full`. The
        // denial list is optional.
        if (p->resolved == "/private" || p->resolved.starts_with("/private/")) {
            if (m_s.config.denials) m_s.config.denials->note(p->resolved, kind);
            return fail(vortel_kernel::FsError::Kind::Denied, p->full);
        }
        return Reached{p->full, host_of(p->full)};
    }
    FsAnswer<void> put(const Reached& at, std::span<const uint8_t> b, std::ios::openmode mode) const {
        // Parents are not created on the way: a missing one is answered as NotFound, naming the
        // file that was to be written.
        if (!fs::is_directory(at.host.parent_path())) return fail(vortel_kernel::FsError::Kind::NotFound, at.full);
        std::ofstream f(at.host, std::ios::binary | mode);
        f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return {};
    }

    fs::path m_disk;
    ViewSettings m_s;
};

// Opens FolderFs views, and remembers the clock it was given.
struct FolderOpener final : FsOpener {
    explicit FolderOpener(fs::path disk) : disk(std::move(disk)) {}
    std::expected<void, vortel_kernel::FsError> open(uint64_t now_ms) override {
        // Noted before the `unreadable` check, so a failed open leaves its clock in the list as
        // well.
        clocks.push_back(now_ms);
        if (unreadable) return std::unexpected(vortel_kernel::FsError::io("unreadable superblock"));
        return {};
    }
    std::expected<void, vortel_kernel::FsError> make_dirs(std::string_view folder, uint64_t now_ms) override {
        clocks.push_back(now_ms);
        std::string walked;
        // Checks every prefix before anything is created, so a file in the way leaves the folder
        // as it was. With a file at /a/b, asking for /a/b/c answers NotADirectory for "/a/b".
        for (const auto& part : vortel_kernel::vfs::fold_segments(folder)) {
            walked += "/" + part;
            fs::path at = disk / walked.substr(1);
            if (fs::exists(at) && !fs::is_directory(at)) return std::unexpected(vortel_kernel::FsError(vortel_kernel::FsError::Kind::NotADirectory, walked));
        }
        fs::create_directories(disk / std::string(folder.substr(1)));
        return {};
    }
    std::unique_ptr<ProgramFs> view(ViewSettings s) override {
        // The root has to be copied out first, since the next line moves `s` into the view.
        roots.push_back(s.root);
        return std::make_unique<FolderFs>(disk, std::move(s));
    }
    fs::path disk;
    bool unreadable = false;
    std::vector<uint64_t> clocks;
    std::vector<std::string> roots;
};

} // namespace zemlar_workload::testing
