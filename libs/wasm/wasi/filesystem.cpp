/*
 * Carries out a guest's file and directory calls on Linux descriptors and turns errno values into
 * FsErrorCode. A path goes through check_path; then open_beneath resolves either the whole path
 * or, through open_parent, just the folder above its last component, so that a plain *at call can
 * act on one name in that folder. Descriptor methods that depend on the directory kind or on the
 * rights in m_flags test these before the system call. File streams share the descriptor's Fd but
 * use pread and pwrite with offsets of their own, so they do not move one another's position and
 * can outlive the Descriptor that made them.
 */
#include "wasm/wasi/filesystem.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace wasm::wasi {

namespace {

std::unexpected<FsErrorCode> fail(FsErrorCode c) { return std::unexpected(c); }
// Reads errno, so it must come right after the failed call. The result is built before the
// caller's locals are destroyed, so a close() in an Fd destructor cannot change the code.
std::unexpected<FsErrorCode> fail_errno() { return std::unexpected(fs_error_from_errno(errno)); }

DescriptorType type_of_mode(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFBLK: return DescriptorType::BlockDevice;
    case S_IFCHR: return DescriptorType::CharacterDevice;
    case S_IFDIR: return DescriptorType::Directory;
    case S_IFIFO: return DescriptorType::Fifo;
    case S_IFLNK: return DescriptorType::SymbolicLink;
    case S_IFREG: return DescriptorType::RegularFile;
    case S_IFSOCK: return DescriptorType::Socket;
    default: return DescriptorType::Unknown;
    }
}

// The initialisers follow the field order of DescriptorStat. st_ctim is the time of the last inode
// change, not of creation.
DescriptorStat to_stat(const struct stat& st) {
    return {type_of_mode(st.st_mode), uint64_t(st.st_nlink), uint64_t(st.st_size), to_datetime(st.st_atim),
            to_datetime(st.st_mtim), to_datetime(st.st_ctim)};
}

// Scrambles 64 bits. Adding, xor-shifting and multiplying by an odd number can each be undone
// modulo 2^64, so different inputs give different outputs.
uint64_t mix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Depends on device and inode alone: two hard links to one file hash the same, and writing to the
// file changes nothing. The `dev + 1` keeps the halves from coming out equal when dev and ino are
// the same number.
MetadataHash hash_of(const struct stat& st) {
    uint64_t dev = uint64_t(st.st_dev), ino = uint64_t(st.st_ino);
    return {mix(dev ^ mix(ino)), mix(ino ^ mix(dev + 1))};
}

timespec to_timespec(const NewTimestamp& t) {
    switch (t.kind) {
    // The kernel ignores the seconds when the nanoseconds field holds UTIME_OMIT or UTIME_NOW.
    case NewTimestamp::Kind::NoChange: return {0, UTIME_OMIT};
    case NewTimestamp::Kind::Now: return {0, UTIME_NOW};
    case NewTimestamp::Kind::Timestamp: break;
    }
    return {time_t(t.at.seconds), long(t.at.nanoseconds)};
}

// A guest path must be relative, non-empty and free of NUL bytes.
FsResult<std::string> check_path(std::string_view path) {
    if (path.empty())
        return fail(FsErrorCode::NoEntry);
    if (path.front() == '/')
        return fail(FsErrorCode::NotPermitted);
    // c_str() would end at the NUL, so the kernel would see "a" for "a\0b" and act on another file
    // than the one named.
    if (path.find('\0') != std::string_view::npos)
        return fail(FsErrorCode::IllegalByteSequence);
    return std::string(path);
}

// openat2 beneath `dirfd`; an escape (EXDEV) is refused as not permitted.
FsResult<Fd> open_beneath(int dirfd, const std::string& path, uint64_t flags, uint64_t mode = 0) {
    // Zeroed because openat2 refuses a structure with unknown bits set.
    open_how how{};
    how.flags = flags | O_CLOEXEC;
    how.mode = (flags & O_CREAT) ? mode : 0; // the kernel refuses a mode without O_CREAT
    // RESOLVE_BENEATH also refuses absolute links, and RESOLVE_NO_MAGICLINKS refuses links such as
    // those in /proc/self/fd, which jump straight to an open file.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0)
            return Fd(int(fd));
        if (errno == EAGAIN || errno == EINTR)
            continue; // a rename raced the lookup; try again
        // Must be tested before fail_errno, which would turn EXDEV into CrossDevice. That code is
        // kept for calls such as rename and link across file systems.
        if (errno == EXDEV)
            return fail(FsErrorCode::NotPermitted);
        return fail_errno();
    }
}

// The folder that holds the last component of `path`, and that component.
// The folder is resolved beneath `dirfd`; the name is a single component, so
// an operation on (folder, name) cannot reach outside either.
struct Parent {
    // Empty when the folder is the caller's own descriptor; otherwise it keeps the opened folder
    // alive as long as this Parent.
    Fd owned;
    // Borrowed, never closed through this field: either the caller's `dirfd` or the number held by
    // `owned`. It stays right when the Parent is moved, since moving an Fd keeps the number.
    int fd = -1;
    std::string name;
};

// Splits at the last slash after dropping trailing ones: "a/b/c/" becomes "a/b/c", so the folder
// is "a/b" and the name "c". A bare "c" needs no open and uses `dirfd` itself. For "../x" the
// folder is "..", which open_beneath refuses with NotPermitted. The name may still be "." or "..",
// which callers must handle.
FsResult<Parent> open_parent(int dirfd, std::string_view raw) {
    auto path = check_path(raw);
    if (!path)
        return std::unexpected(path.error());
    std::string p = *path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    Parent out;
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        out.fd = dirfd;
        out.name = p;
    } else {
        // O_PATH is enough for a descriptor that only serves as the base of *at calls, and it
        // needs no read permission on the folder.
        auto dir = open_beneath(dirfd, p.substr(0, slash), O_PATH | O_DIRECTORY);
        if (!dir)
            return std::unexpected(dir.error());
        out.owned = std::move(*dir);
        out.fd = out.owned.get();
        out.name = p.substr(slash + 1);
    }
    if (out.name.empty())
        return fail(FsErrorCode::NoEntry);
    return out;
}

// As a last component, ".." would take an *at call to the parent of the resolved folder, so
// methods using a Parent either refuse such names or resolve the whole path through open_beneath.
bool is_dot_name(const std::string& name) { return name == "." || name == ".."; }

// Reads a file from a given offset onwards. The position lives here, not in the kernel's file
// offset, so several streams on one Fd advance independently.
class FileInput final : public InputStream {
public:
    FileInput(std::shared_ptr<Fd> fd, uint64_t offset) : m_fd(std::move(fd)), m_offset(offset) {}
    StreamResult<Bytes> read(uint64_t len) override {
        // The cap bounds the memory one call can ask for, whatever length the guest passes.
        Bytes buf(static_cast<size_t>(std::min(len, kMaxReadChunk)));
        // A zero-length read has to return here: pread would answer 0, which below means the end
        // of the file and closes the stream.
        if (buf.empty())
            return buf;
        ssize_t n = ::pread(m_fd->get(), buf.data(), buf.size(), off_t(m_offset));
        if (n < 0) {
            // The code is taken first because strerror is allowed to change errno.
            FsErrorCode code = fs_error_from_errno(errno);
            return std::unexpected(StreamError::failed({std::strerror(errno), code, {}}));
        }
        if (n == 0)
            return std::unexpected(StreamError::closed());
        buf.resize(size_t(n));
        m_offset += uint64_t(n);
        return buf;
    }
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }

private:
    std::shared_ptr<Fd> m_fd;
    uint64_t m_offset;
};

// Writes at a running offset, or at the end of the file when it has no offset.
class FileOutput final : public OutputStream {
public:
    FileOutput(std::shared_ptr<Fd> fd, std::optional<uint64_t> offset) : m_fd(std::move(fd)), m_offset(offset) {}
    // A constant allowance: the stream keeps no queue that could fill up, and write() blocks until
    // it is done.
    StreamResult<uint64_t> check_write() override { return 65'536; }
    // Repeats pwrite until all bytes are taken, as one call may take fewer. With 10 bytes at
    // offset 100 and a pwrite that takes 6, the offset becomes 106 and the last 4 go there. After
    // an error the offset still counts the bytes already written.
    StreamResult<void> write(std::span<const uint8_t> bytes) override {
        while (!bytes.empty()) {
            uint64_t at = 0;
            if (m_offset) {
                at = *m_offset;
            } else {
                // Append mode looks the size up again before every pwrite, so the second part of a
                // short write lands after the first.
                struct stat st{};
                if (::fstat(m_fd->get(), &st) != 0)
                    return failed();
                at = uint64_t(st.st_size);
            }
            ssize_t n = ::pwrite(m_fd->get(), bytes.data(), bytes.size(), off_t(at));
            if (n < 0) {
                // Nothing was written when EINTR is reported, so the same bytes are tried again.
                if (errno == EINTR)
                    continue;
                return failed();
            }
            if (m_offset)
                *m_offset += uint64_t(n);
            bytes = bytes.subspan(size_t(n));
        }
        return {};
    }
    // write() hands its bytes straight to the kernel, so nothing is held back here. This does not
    // force them to disk; sync and sync_data do that.
    StreamResult<void> flush() override { return {}; }
    bool ready() override { return true; }
    WaitHint hint() const override { return {}; }

private:
    std::unexpected<StreamError> failed() {
        FsErrorCode code = fs_error_from_errno(errno);
        return std::unexpected(StreamError::failed({std::strerror(errno), code, {}}));
    }
    std::shared_ptr<Fd> m_fd;
    std::optional<uint64_t> m_offset; // none: append
};

} // namespace

// Codes without a case of their own become Io. On Linux EWOULDBLOCK equals EAGAIN and EOPNOTSUPP
// equals ENOTSUP, so they are covered, and adding them would be a duplicate case that does not
// compile.
FsErrorCode fs_error_from_errno(int err) {
    switch (err) {
    case EACCES: return FsErrorCode::Access;
    case EAGAIN: return FsErrorCode::WouldBlock;
    case EALREADY: return FsErrorCode::Already;
    case EBADF: return FsErrorCode::BadDescriptor;
    case EBUSY: return FsErrorCode::Busy;
    case EDEADLK: return FsErrorCode::Deadlock;
    case EDQUOT: return FsErrorCode::Quota;
    case EEXIST: return FsErrorCode::Exist;
    case EFBIG: return FsErrorCode::FileTooLarge;
    case EILSEQ: return FsErrorCode::IllegalByteSequence;
    case EINPROGRESS: return FsErrorCode::InProgress;
    case EINTR: return FsErrorCode::Interrupted;
    case EINVAL: return FsErrorCode::Invalid;
    case EISDIR: return FsErrorCode::IsDirectory;
    case ELOOP: return FsErrorCode::Loop;
    case EMLINK: return FsErrorCode::TooManyLinks;
    case EMSGSIZE: return FsErrorCode::MessageSize;
    case ENAMETOOLONG: return FsErrorCode::NameTooLong;
    case ENODEV: return FsErrorCode::NoDevice;
    case ENOENT: return FsErrorCode::NoEntry;
    case ENOLCK: return FsErrorCode::NoLock;
    case ENOMEM: return FsErrorCode::InsufficientMemory;
    case ENOSPC: return FsErrorCode::InsufficientSpace;
    case ENOTDIR: return FsErrorCode::NotDirectory;
    case ENOTEMPTY: return FsErrorCode::NotEmpty;
    case ENOTRECOVERABLE: return FsErrorCode::NotRecoverable;
    case ENOTSUP: return FsErrorCode::Unsupported;
    case ENOTTY: return FsErrorCode::NoTty;
    case ENXIO: return FsErrorCode::NoSuchDevice;
    case EOVERFLOW: return FsErrorCode::Overflow;
    case EPERM: return FsErrorCode::NotPermitted;
    case EPIPE: return FsErrorCode::Pipe;
    case EROFS: return FsErrorCode::ReadOnly;
    case ESPIPE: return FsErrorCode::InvalidSeek;
    case ETXTBSY: return FsErrorCode::TextFileBusy;
    case EXDEV: return FsErrorCode::CrossDevice;
    default: return FsErrorCode::Io;
    }
}

// The table is indexed by the enum's value, so both must list the codes in the same order: Io is
// value 13 and "io" is entry 13. The index is not checked.
const char* describe(FsErrorCode code) {
    static constexpr const char* kNames[] = {
        "access", "would-block", "already", "bad-descriptor", "busy", "deadlock", "quota", "exist",
        "file-too-large", "illegal-byte-sequence", "in-progress", "interrupted", "invalid", "io", "is-directory",
        "loop", "too-many-links", "message-size", "name-too-long", "no-device", "no-entry", "no-lock",
        "insufficient-memory", "insufficient-space", "not-directory", "not-empty", "not-recoverable",
        "unsupported", "no-tty", "no-such-device", "overflow", "not-permitted", "pipe", "read-only",
        "invalid-seek", "text-file-busy", "cross-device",
    };
    return kNames[size_t(code)];
}

Fd& Fd::operator=(Fd&& o) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its dead
    // number.
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(o.m_fd, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (m_fd >= 0)
        ::close(m_fd);
}

DirectoryEntryStream::~DirectoryEntryStream() {
    if (m_dir)
        ::closedir(m_dir);
}

// Skips "." and ".." and answers an empty optional at the end, so an error and the end of the
// listing stay distinct for the caller.
FsResult<std::optional<DirectoryEntry>> DirectoryEntryStream::next() {
    for (;;) {
        // readdir returns null both at the end and on failure, and leaves errno alone at the end.
        // It must be cleared before each call, or an older error would be taken for a failed read.
        errno = 0;
        dirent* e = ::readdir(m_dir);
        if (!e) {
            if (errno != 0)
                return fail_errno();
            return std::optional<DirectoryEntry>{};
        }
        // Copied because a later readdir on the same stream may overwrite the entry.
        std::string name = e->d_name;
        if (is_dot_name(name))
            continue;
        DescriptorType type = DescriptorType::Unknown;
        switch (e->d_type) {
        case DT_BLK: type = DescriptorType::BlockDevice; break;
        case DT_CHR: type = DescriptorType::CharacterDevice; break;
        case DT_DIR: type = DescriptorType::Directory; break;
        case DT_FIFO: type = DescriptorType::Fifo; break;
        case DT_LNK: type = DescriptorType::SymbolicLink; break;
        case DT_REG: type = DescriptorType::RegularFile; break;
        case DT_SOCK: type = DescriptorType::Socket; break;
        // Some file systems leave d_type unknown, so the type is looked up by name, without
        // following a link. If the lookup fails, for instance because the entry has just been
        // removed, the entry is still returned as Unknown.
        default: {
            struct stat st{};
            if (::fstatat(::dirfd(m_dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                type = type_of_mode(st.st_mode);
        }
        }
        return std::optional<DirectoryEntry>(DirectoryEntry{type, std::move(name)});
    }
}

// Uses a plain open, not open_beneath: the path belongs to the host, so it may be absolute and its
// links are followed. `flags` become the descriptor's rights as given.
base::Result<std::shared_ptr<Descriptor>> Descriptor::open_directory(const std::filesystem::path& path,
                                                                     uint8_t flags) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return base::fail("The folder `" + path.string() + "` could not be opened: " + std::strerror(errno) + ".");
    return std::make_shared<Descriptor>(std::make_shared<Fd>(fd), flags, true);
}

// The kind is tested before the right, so a file answers NotDirectory even when a change was asked
// for.
FsResult<void> Descriptor::need_directory(bool mutate) const {
    if (!m_directory)
        return fail(FsErrorCode::NotDirectory);
    if (mutate && !(m_flags & descriptor_flags::MutateDirectory))
        return fail(FsErrorCode::NotPermitted);
    return {};
}

FsResult<std::shared_ptr<InputStream>> Descriptor::read_via_stream(uint64_t offset) {
    if (!(m_flags & descriptor_flags::Read))
        return fail(FsErrorCode::BadDescriptor);
    if (m_directory)
        return fail(FsErrorCode::IsDirectory);
    return std::make_shared<FileInput>(m_fd, offset);
}

FsResult<std::shared_ptr<OutputStream>> Descriptor::write_via_stream(uint64_t offset) {
    if (!(m_flags & descriptor_flags::Write))
        return fail(FsErrorCode::BadDescriptor);
    if (m_directory)
        return fail(FsErrorCode::IsDirectory);
    return std::make_shared<FileOutput>(m_fd, offset);
}

// No offset puts the FileOutput in append mode.
FsResult<std::shared_ptr<OutputStream>> Descriptor::append_via_stream() {
    if (!(m_flags & descriptor_flags::Write))
        return fail(FsErrorCode::BadDescriptor);
    if (m_directory)
        return fail(FsErrorCode::IsDirectory);
    return std::make_shared<FileOutput>(m_fd, std::nullopt);
}

FsResult<void> Descriptor::advise(uint64_t offset, uint64_t length, Advice advice) {
    // Indexed by Advice, so the entries must keep that enum's order.
    static constexpr int kAdvice[] = {POSIX_FADV_NORMAL,   POSIX_FADV_SEQUENTIAL, POSIX_FADV_RANDOM,
                                      POSIX_FADV_WILLNEED, POSIX_FADV_DONTNEED,   POSIX_FADV_NOREUSE};
    // posix_fadvise returns the error number and does not set errno, so fail_errno would report a
    // stale code. A length of 0 means up to the end of the file.
    if (int e = ::posix_fadvise(fd(), off_t(offset), off_t(length), kAdvice[size_t(advice)]); e != 0)
        return fail(fs_error_from_errno(e));
    return {};
}

// fdatasync may leave out metadata that is not needed to read the data back, such as timestamps;
// sync() writes that too.
FsResult<void> Descriptor::sync_data() {
    if (::fdatasync(fd()) != 0)
        return fail_errno();
    return {};
}

FsResult<void> Descriptor::sync() {
    if (::fsync(fd()) != 0)
        return fail_errno();
    return {};
}

FsResult<DescriptorType> Descriptor::get_type() const {
    auto st = stat();
    if (!st)
        return std::unexpected(st.error());
    return st->type;
}

// Shrinking drops the bytes past `size`; growing fills the gap with zeros.
FsResult<void> Descriptor::set_size(uint64_t size) {
    if (!(m_flags & descriptor_flags::Write))
        return fail(FsErrorCode::BadDescriptor);
    if (::ftruncate(fd(), off_t(size)) != 0)
        return fail_errno();
    return {};
}

FsResult<void> Descriptor::set_times(NewTimestamp atime, NewTimestamp mtime) {
    timespec ts[2] = {to_timespec(atime), to_timespec(mtime)};
    if (::futimens(fd(), ts) != 0)
        return fail_errno();
    return {};
}

// Answers the bytes and whether the end was met. In a 1000-byte file, 100 bytes at offset 950 give
// 50 and true. At offset 900 they give 100 and false, and the next read gives 0 and true. A zero
// length never reports the end. The count is compared with the capped buffer, not with `length`,
// so a long request cut to kMaxReadChunk is not taken for the end.
FsResult<std::pair<Bytes, bool>> Descriptor::read(uint64_t length, uint64_t offset) {
    if (!(m_flags & descriptor_flags::Read))
        return fail(FsErrorCode::BadDescriptor);
    Bytes buf(static_cast<size_t>(std::min(length, kMaxReadChunk)));
    ssize_t n = buf.empty() ? 0 : ::pread(fd(), buf.data(), buf.size(), off_t(offset));
    if (n < 0)
        return fail_errno();
    // A regular file reads short only at its end.
    bool end = length > 0 && size_t(n) < buf.size();
    buf.resize(size_t(n));
    return std::pair{std::move(buf), end};
}

// One pwrite, which may take fewer bytes than given; the caller gets the count and has to send the
// rest. FileOutput::write loops instead.
FsResult<uint64_t> Descriptor::write(std::span<const uint8_t> bytes, uint64_t offset) {
    if (!(m_flags & descriptor_flags::Write))
        return fail(FsErrorCode::BadDescriptor);
    ssize_t n = ::pwrite(fd(), bytes.data(), bytes.size(), off_t(offset));
    if (n < 0)
        return fail_errno();
    return uint64_t(n);
}

FsResult<std::unique_ptr<DirectoryEntryStream>> Descriptor::read_directory() {
    if (auto d = need_directory(false); !d)
        return std::unexpected(d.error());
    // Opening "." afresh gives the listing a read position of its own. A dup() would share the
    // position, so a second listing would start where the first one stopped.
    auto own = open_beneath(fd(), ".", O_RDONLY | O_DIRECTORY);
    if (!own)
        return std::unexpected(own.error());
    DIR* dir = ::fdopendir(own->get());
    if (!dir)
        return fail_errno();
    // Without the release both the Fd and closedir would close the same number, which might belong
    // to another file by then.
    own->release(); // the DIR owns the descriptor now
    return std::make_unique<DirectoryEntryStream>(dir);
}

FsResult<void> Descriptor::create_directory_at(std::string_view path) {
    if (auto d = need_directory(true); !d)
        return d;
    auto p = open_parent(fd(), path);
    if (!p)
        return std::unexpected(p.error());
    // Both names stand for folders that already exist, which is what mkdir reports for them.
    if (is_dot_name(p->name))
        return fail(FsErrorCode::Exist);
    // The process umask takes bits away from 0777.
    if (::mkdirat(p->fd, p->name.c_str(), 0777) != 0)
        return fail_errno();
    return {};
}

FsResult<DescriptorStat> Descriptor::stat() const {
    struct stat st{};
    if (::fstat(fd(), &st) != 0)
        return fail_errno();
    return to_stat(st);
}

// Shared by stat_at and metadata_hash_at, so both agree on which object a path names.
FsResult<struct ::stat> Descriptor::stat_beneath(uint8_t flags, std::string_view path) {
    if (auto d = need_directory(false); !d)
        return std::unexpected(d.error());
    auto p = open_parent(fd(), path);
    // Also needed when links are followed: it validates the path and yields the last name for the
    // test below.
    if (!p)
        return std::unexpected(p.error());
    struct stat st{};
    // "." and ".." come here even without SymlinkFollow, because fstatat on them would not be held
    // beneath this folder.
    if ((flags & path_flags::SymlinkFollow) || is_dot_name(p->name)) {
        // Follow links only as far as the kernel keeps them beneath this folder.
        auto f = open_beneath(fd(), std::string(path), O_PATH);
        if (!f)
            return std::unexpected(f.error());
        if (::fstat(f->get(), &st) != 0)
            return fail_errno();
    } else if (::fstatat(p->fd, p->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return fail_errno();
    }
    return st;
}

FsResult<DescriptorStat> Descriptor::stat_at(uint8_t flags, std::string_view path) {
    auto st = stat_beneath(flags, path);
    if (!st)
        return std::unexpected(st.error());
    return to_stat(*st);
}

// Has the same two ways as stat_beneath: resolve the whole path and act on what it reaches, or act
// on the last name itself, which may be a link.
FsResult<void> Descriptor::set_times_at(uint8_t flags, std::string_view path, NewTimestamp atime,
                                        NewTimestamp mtime) {
    if (auto d = need_directory(true); !d)
        return d;
    timespec ts[2] = {to_timespec(atime), to_timespec(mtime)};
    auto p = open_parent(fd(), path);
    if (!p)
        return std::unexpected(p.error());
    if ((flags & path_flags::SymlinkFollow) || is_dot_name(p->name)) {
        auto f = open_beneath(fd(), std::string(path), O_PATH);
        if (!f)
            return std::unexpected(f.error());
        // An O_PATH descriptor takes no futimens; its /proc name reaches the same file.
        std::string proc = "/proc/self/fd/" + std::to_string(f->get());
        // Flags of 0 let the kernel follow the /proc entry to the open file. `f` must stay open
        // until this call is done, as the name refers to its number.
        if (::utimensat(AT_FDCWD, proc.c_str(), ts, 0) != 0)
            return fail_errno();
        return {};
    }
    if (::utimensat(p->fd, p->name.c_str(), ts, AT_SYMLINK_NOFOLLOW) != 0)
        return fail_errno();
    return {};
}

// Both folders need the right to change, since the new name appears in `new_dir` while the link
// count changes on a file of this one.
FsResult<void> Descriptor::link_at(uint8_t old_flags, std::string_view old_path, Descriptor& new_dir,
                                   std::string_view new_path) {
    if (auto d = need_directory(true); !d)
        return d;
    if (auto d = new_dir.need_directory(true); !d)
        return d;
    // Following a link here would let the kernel resolve its target outside the folder.
    if (old_flags & path_flags::SymlinkFollow)
        return fail(FsErrorCode::Invalid);
    auto from = open_parent(fd(), old_path);
    if (!from)
        return std::unexpected(from.error());
    auto to = open_parent(new_dir.fd(), new_path);
    if (!to)
        return std::unexpected(to.error());
    if (is_dot_name(from->name) || is_dot_name(to->name))
        return fail(FsErrorCode::Invalid);
    // With flags of 0, linkat does not follow a last link: the new name is then a second name for
    // the symbolic link.
    if (::linkat(from->fd, from->name.c_str(), to->fd, to->name.c_str(), 0) != 0)
        return fail_errno();
    return {};
}

// Opens a path and gives the result rights of its own. Write and MutateDirectory can be had only
// through a folder that holds MutateDirectory, so a folder without it passes on neither, at any
// depth.
FsResult<std::shared_ptr<Descriptor>> Descriptor::open_at(uint8_t pflags, std::string_view path, uint8_t oflags,
                                                          uint8_t flags) {
    using namespace descriptor_flags;
    if (auto d = need_directory(false); !d)
        return std::unexpected(d.error());
    auto checked = check_path(path);
    if (!checked)
        return std::unexpected(checked.error());
    // Create and Truncate count as changes even when only Read is asked for, since the open itself
    // alters the folder or the file.
    bool mutating = (flags & (Write | MutateDirectory)) ||
                    (oflags & (open_flags::Create | open_flags::Truncate));
    if (mutating && !(m_flags & MutateDirectory))
        return fail(FsErrorCode::NotPermitted);

    uint64_t os = 0;
    // With neither Read nor Write the file is still opened read-only, as the kernel needs some
    // mode, but the missing Read bit makes read() and read_via_stream() refuse.
    if ((flags & Read) && (flags & Write))
        os = O_RDWR;
    else if (flags & Write)
        os = O_WRONLY;
    else
        os = O_RDONLY;
    if (oflags & open_flags::Create)
        os |= O_CREAT;
    if (oflags & open_flags::Exclusive)
        os |= O_EXCL;
    if (oflags & open_flags::Truncate)
        os |= O_TRUNC;
    if (oflags & open_flags::Directory)
        os |= O_DIRECTORY;
    if (flags & FileIntegritySync)
        os |= O_SYNC;
    if (flags & DataIntegritySync)
        os |= O_DSYNC;
    if (flags & RequestedWriteSync)
        os |= O_RSYNC;
    // Affects the last component only; links earlier in the path are still followed beneath the
    // folder.
    if (!(pflags & path_flags::SymlinkFollow))
        os |= O_NOFOLLOW;
    // The mode 0666, less the umask, matters only when the file is created.
    auto f = open_beneath(fd(), *checked, os, 0666);
    if (!f)
        return std::unexpected(f.error());
    struct stat st{};
    if (::fstat(f->get(), &st) != 0)
        return fail_errno();
    bool dir = S_ISDIR(st.st_mode);
    uint8_t kept = flags;
    // Keeps the rights that fit what was really opened, as the guest may not know the kind
    // beforehand. Read | MutateDirectory is 33: a directory keeps 33, a regular file keeps 1.
    if (dir)
        kept &= uint8_t(Read | MutateDirectory);
    else
        kept &= uint8_t(~MutateDirectory);
    return std::make_shared<Descriptor>(std::make_shared<Fd>(std::move(*f)), kept, dir);
}

// Returns the target text unresolved, so it may name something that does not exist.
FsResult<std::string> Descriptor::readlink_at(std::string_view path) {
    if (auto d = need_directory(false); !d)
        return std::unexpected(d.error());
    auto p = open_parent(fd(), path);
    if (!p)
        return std::unexpected(p.error());
    if (is_dot_name(p->name))
        return fail(FsErrorCode::Invalid);
    std::string buf(4096, '\0');
    ssize_t n = ::readlinkat(p->fd, p->name.c_str(), buf.data(), buf.size());
    if (n < 0)
        return fail_errno();
    // readlinkat adds no NUL and returns the length, so the string is cut to that.
    buf.resize(size_t(n));
    return buf;
}

FsResult<void> Descriptor::remove_directory_at(std::string_view path) {
    if (auto d = need_directory(true); !d)
        return d;
    auto p = open_parent(fd(), path);
    if (!p)
        return std::unexpected(p.error());
    if (is_dot_name(p->name))
        return fail(FsErrorCode::Invalid);
    // AT_REMOVEDIR makes this an rmdir: it fails on a file, and on a folder that still has
    // entries.
    if (::unlinkat(p->fd, p->name.c_str(), AT_REMOVEDIR) != 0)
        return fail_errno();
    return {};
}

// An existing target may be replaced in one step. Links in the last component are renamed
// themselves, not followed, and a move between file systems fails with CrossDevice.
FsResult<void> Descriptor::rename_at(std::string_view old_path, Descriptor& new_dir, std::string_view new_path) {
    if (auto d = need_directory(true); !d)
        return d;
    if (auto d = new_dir.need_directory(true); !d)
        return d;
    auto from = open_parent(fd(), old_path);
    if (!from)
        return std::unexpected(from.error());
    auto to = open_parent(new_dir.fd(), new_path);
    if (!to)
        return std::unexpected(to.error());
    if (is_dot_name(from->name) || is_dot_name(to->name))
        return fail(FsErrorCode::Invalid);
    if (::renameat(from->fd, from->name.c_str(), to->fd, to->name.c_str()) != 0)
        return fail_errno();
    return {};
}

// `old_path` is the text stored in the link, not a path looked up now. It gets the checks of
// check_path but may hold ".." or name nothing; open_beneath judges where it leads when a later
// call follows it.
FsResult<void> Descriptor::symlink_at(std::string_view old_path, std::string_view new_path) {
    if (auto d = need_directory(true); !d)
        return d;
    if (old_path.empty())
        return fail(FsErrorCode::NoEntry);
    if (old_path.front() == '/')
        return fail(FsErrorCode::NotPermitted);
    if (old_path.find('\0') != std::string_view::npos)
        return fail(FsErrorCode::IllegalByteSequence);
    auto p = open_parent(fd(), new_path);
    if (!p)
        return std::unexpected(p.error());
    if (is_dot_name(p->name))
        return fail(FsErrorCode::Exist);
    if (::symlinkat(std::string(old_path).c_str(), p->fd, p->name.c_str()) != 0)
        return fail_errno();
    return {};
}

FsResult<void> Descriptor::unlink_file_at(std::string_view path) {
    if (auto d = need_directory(true); !d)
        return d;
    auto p = open_parent(fd(), path);
    if (!p)
        return std::unexpected(p.error());
    // Both names are folders, which unlink does not remove.
    if (is_dot_name(p->name))
        return fail(FsErrorCode::IsDirectory);
    // Removes the name itself, so a link goes and its target stays.
    if (::unlinkat(p->fd, p->name.c_str(), 0) != 0)
        return fail_errno();
    return {};
}

// Inode numbers are unique only within one device, so both are compared. A failed fstat on either
// side answers false.
bool Descriptor::is_same_object(const Descriptor& other) const {
    struct stat a{}, b{};
    if (::fstat(fd(), &a) != 0 || ::fstat(other.fd(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FsResult<MetadataHash> Descriptor::metadata_hash() const {
    struct stat st{};
    if (::fstat(fd(), &st) != 0)
        return fail_errno();
    return hash_of(st);
}

// Gives the same value as metadata_hash() on a descriptor opened for the same object.
FsResult<MetadataHash> Descriptor::metadata_hash_at(uint8_t flags, std::string_view path) {
    auto st = stat_beneath(flags, path);
    if (!st)
        return std::unexpected(st.error());
    return hash_of(*st);
}

} // namespace wasm::wasi
