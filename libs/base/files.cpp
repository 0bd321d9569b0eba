#include "base/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {
namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::strerror(err); }

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

Result<void> sync_folder(const fs::path& folder) {
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return fail("could not open folder `" + folder.string() + "`: " + errno_text(errno));
    if (::fsync(dir.fd) != 0 && errno != EINVAL)
        return fail("could not sync folder `" + folder.string() + "`: " + errno_text(errno));
    return {};
}

} // namespace

Result<void> write_file_atomic(const fs::path& path, std::span<const std::byte> bytes, const WriteOptions& options) {
    fs::path temp = path;
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    if (options.temp_name.empty()) {
        temp += ".";
        temp += std::string(options.temp_ending);
    } else {
        temp = path.parent_path() / std::string(options.temp_name);
        flags |= O_EXCL;
    }
    {
        Fd out(::open(temp.c_str(), flags, static_cast<mode_t>(options.mode)));
        if (out.fd < 0) return fail("could not write `" + temp.string() + "`: " + errno_text(errno));
        const auto* data = reinterpret_cast<const char*>(bytes.data());
        std::size_t left = bytes.size();
        while (left > 0) {
            ssize_t n = ::write(out.fd, data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                ::unlink(temp.c_str());
                return fail("could not write `" + temp.string() + "`: " + errno_text(err));
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(out.fd) != 0) {
            int err = errno;
            ::unlink(temp.c_str());
            return fail("could not flush `" + temp.string() + "`: " + errno_text(err));
        }
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return fail("could not replace `" + path.string() + "`: " + errno_text(err));
    }
    return sync_folder(path.parent_path());
}

Result<void> write_file_atomic(const fs::path& path, std::string_view text, const WriteOptions& options) {
    return write_file_atomic(path, std::as_bytes(std::span(text.data(), text.size())), options);
}

Result<fs::path> set_aside_unreadable(const fs::path& path) {
    fs::path aside = path;
    aside += ".unreadable";
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return fail("could not set `" + path.string() + "` aside: " + ec.message());
    return aside;
}

Result<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes) {
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) {
        int err = errno;
        return fail("could not open `" + path.string() + "`: " + errno_text(err),
                    err == ENOENT ? std::string(kNotFound) : std::string());
    }
    std::string data;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("could not read `" + path.string() + "`: " + errno_text(errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        if (data.size() > max_bytes) {
            // GCC 12 at -O3 sees overlapping copies in the inlined string concatenation
            // (its bug 105329): the strings are distinct temporaries.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
            return fail("`" + path.string() + "` is larger than " + std::to_string(max_bytes) + " bytes");
#pragma GCC diagnostic pop
        }
    }
    return data;
}

} // namespace base
