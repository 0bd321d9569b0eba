/*
 * Looks up files below a caller's folder and reads them under a size cap, reporting failures as
 * values instead of exceptions. The lookups by slug and by directory listing share one acceptance
 * test: the path must be a regular file, and its canonical form must lie under the canonical
 * folder. Both hand back the path as built from the folder argument, not the resolved one. Reading
 * is a separate step that opens the path again and checks its type on the open descriptor.
 */
#include "kestrin-runtime/folder_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrin_runtime::folder_io {
namespace fs = std::filesystem;
namespace {

// Reads errno at the moment of the call, so it has to run straight after the failed system call,
// before anything else can overwrite the value.
std::error_code last_error() { return {errno, std::generic_category()}; }

// Owns one descriptor and closes it on every return path. A negative value from a failed open may
// be stored and is never closed; copying is deleted because two owners would close the same number
// twice.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_;
};

// Resolves `candidate` and says whether it lies within `root` (already canonical).
bool resolves_inside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    // Canonicalising follows symbolic links and needs the target to exist, so a link leading out
    // of the folder shows its real place and a dangling one is refused.
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) return false;
    // Compares whole path components, not characters: with root /k/app, /k/app/x.wasm matches
    // while /k/apple/x.wasm stops at "apple". The root itself counts as inside.
    auto [r, c] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
    return r == root.end();
}

std::optional<fs::path> canonical_root(const fs::path& folder) {
    std::error_code ec;
    fs::path root = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    return root;
}

} // namespace

std::expected<struct stat, std::error_code> metadata(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return st;
}

std::expected<struct stat, std::error_code> link_metadata(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(last_error());
    return st;
}

bool regular_file_at(const fs::path& path) {
    auto st = metadata(path);
    return st && S_ISREG(st->st_mode);
}

bool folder_at(const fs::path& path) {
    auto st = metadata(path);
    return st && S_ISDIR(st->st_mode);
}

std::expected<Bytes, ReadFailure> read_at_most(const fs::path& path, std::size_t cap) {
    // Non-blocking so that a FIFO in the folder cannot stall the open; it is
    // refused below as not a regular file.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return std::unexpected(ReadFailure{ReadFault::Open, last_error()});
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the type and size belong to the very
    // file that is read below.
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure{ReadFault::Metadata, last_error()});
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{ReadFault::NotFile, {}});

    // The one byte beyond the cap tells a file of exactly cap bytes from a larger one without
    // reading the rest.
    const std::size_t limit = cap + 1;
    const auto hinted = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0));
    // The reported size is only a hint. For 10 bytes and a cap of 100 the buffer holds 11, leaving
    // room for the read that returns 0 at the end without growing.
    Bytes bytes(std::min(hinted + 1, limit));
    std::size_t total = 0;
    while (total < limit) {
        // Reached when the file yields more than its size promised: the 11-byte buffer would grow
        // to 4096 but is held to the limit of 101.
        if (total == bytes.size()) bytes.resize(std::min(std::max<std::size_t>(bytes.size() * 2, 4096), limit));
        const ssize_t n = ::read(fd.get(), bytes.data() + total, bytes.size() - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{ReadFault::Read, last_error()});
        }
        if (n == 0) break;
        total += static_cast<std::size_t>(n);
    }
    if (total > cap) return std::unexpected(ReadFailure{ReadFault::TooBig, {}});
    bytes.resize(total);
    return bytes;
}

bool has_wasm_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view ext = name.substr(dot + 1);
    return ext.size() == 4 && std::equal(ext.begin(), ext.end(), "wasm", [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

std::optional<fs::path> named_module(const fs::path& folder, std::string_view slug) {
    // A slug that is not one plain name could point elsewhere; the validation
    // refuses such slugs before this is asked, this keeps it true regardless.
    if (slug.empty() || slug == "." || slug == ".." || slug.find('/') != std::string_view::npos ||
        slug.find('\0') != std::string_view::npos)
        return std::nullopt;
    const std::string file = std::string(slug) + ".wasm";
    const auto root = canonical_root(folder);
    if (!root) return std::nullopt;
    // The folder's own file wins over the one in dist, and a first candidate that fails either
    // check does not stop the second from being tried.
    for (const fs::path& candidate : {folder / file, folder / "dist" / file})
        if (regular_file_at(candidate) && resolves_inside(*root, candidate)) return candidate;
    return std::nullopt;
}

std::expected<std::vector<fs::path>, std::error_code> wasm_files(const fs::path& folder, std::size_t limit) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec);
    const auto root = canonical_root(folder);
    std::vector<fs::path> found;
    // The limit counts accepted files, not entries looked at. On an error, increment turns the
    // iterator into the end iterator, which ends the loop.
    for (; it != fs::directory_iterator() && found.size() < limit; it.increment(ec)) {
        const fs::path& entry = it->path();
        if (!has_wasm_extension(entry.filename().native())) continue;
        if (root && regular_file_at(entry) && resolves_inside(*root, entry)) found.push_back(entry);
    }
    // An entry that cannot be read ends the walk with what was found so far.
    return found;
}

} // namespace kestrin_runtime::folder_io
