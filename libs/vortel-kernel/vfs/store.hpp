#pragma once
// The store a machine's file system lives in, and the file system's one
// error. The kernel inside the machine and this host read and write the same
// records in it.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vortel_kernel {

using Bytes = std::vector<std::uint8_t>;

// Keys are text, values bytes. A failure is a message that starts with a code
// word ("kv_quota_exceeded: ..."); the file system looks only at that start.
class MachineKv {
  public:
    virtual ~MachineKv() = default;
    [[nodiscard]] virtual std::expected<std::optional<Bytes>, std::string> get(std::string_view key) = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set(std::string_view key,
                                                               std::span<const std::uint8_t> value) = 0;
    // Also done when the key is absent.
    [[nodiscard]] virtual std::expected<void, std::string> remove(std::string_view key) = 0;
    [[nodiscard]] virtual std::expected<std::vector<std::string>, std::string> list_keys(std::string_view prefix,
                                                                                       std::uint32_t limit) = 0;
    // How many inode records a folder listing may read; none for no limit.
    [[nodiscard]] virtual std::optional<std::uint32_t> call_budget() const = 0;
};

class FsError {
  public:
    enum class Kind : std::uint8_t {
        NotFound,
        NotADirectory,
        IsADirectory,
        Exists,
        NotEmpty,
        NoSpace,
        Denied,
        ReadOnly,
        Remote,
        TooLarge,
        TooDeep,
        InvalidPath,
        Io,
        Other,
    };

    FsError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    [[nodiscard]] static FsError no_space() { return {Kind::NoSpace, {}}; }
    [[nodiscard]] static FsError io(std::string message) { return {Kind::Io, std::move(message)}; }

    // What a failed store call becomes.
    [[nodiscard]] static FsError from_kv(std::string_view message);

    [[nodiscard]] Kind kind() const { return kind_; }
    // The path, or the message of Io and Other.
    [[nodiscard]] const std::string& detail() const { return detail_; }
    // The sentence a person reads.
    [[nodiscard]] std::string text() const;
    // "fs_not_found", ...: what a program's failed file call starts with.
    [[nodiscard]] std::string_view code() const;

    friend bool operator==(const FsError&, const FsError&) = default;

  private:
    Kind kind_;
    std::string detail_;
};

template <class T>
using FsResult = std::expected<T, FsError>;

inline constexpr unsigned kMaxFolderDepth = 128;
inline constexpr std::string_view kBusySentence = "the machine had too much to do on its disk at once, and stopped partway";
inline constexpr std::string_view kFolderFullEnding = " is full: a folder holds 256 KiB of names. Put more in another folder";
inline constexpr std::string_view kReadCapEnding = ", and commands here read files of up to 16 MiB";

} // namespace vortel_kernel
