#pragma once
// A machine's disk: a key-value store held in memory and mirrored in one file
// as an append log of checksummed blocks. A lock beside the file keeps every
// other holder off it; a file that ends anywhere but at a whole block is set
// aside as damaged, and one of a later format is left alone.

#include "base/file_lock.hpp"
#include "base/files.hpp"
#include "vortel-kernel/vfs/store.hpp"
#include "zemlar-workload/disk_blocks.hpp"
#include "zemlar-workload/kv.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemlar_workload {

using vortel_kernel::Bytes;

// A failure of the disk file: what was being done, then the cause beneath it.
struct DiskError {
    std::string context;
    std::string cause;
    [[nodiscard]] std::string text() const { return cause.empty() ? context : context + ": " + cause; }
};

inline constexpr std::uint64_t kMachineDiskQuota = 67108864;

// Left beside a held disk's lock by an `open` that waits for it: a holder
// that only keeps its machine for reopening lets go on seeing it, and one that
// keeps it in use says no by taking the request away.
inline constexpr std::string_view kTakeOverSuffix = ".lock.wanted";
// The request holds the asking process's id, so a window never answers its own.
// The temporary earlier versions rewrote a disk through ("m1.disk" gives
// "m1.disk.tmp"), swept when the disk is opened.
[[nodiscard]] std::filesystem::path old_temporary(const std::filesystem::path& disk);
[[nodiscard]] std::filesystem::path take_over_request_path(const std::filesystem::path& disk);
[[nodiscard]] std::optional<std::uint32_t> take_over_requester(const std::filesystem::path& request);

class FileDisk {
  public:
    // Without a path the disk lives in memory and is never written.
    [[nodiscard]] static std::expected<std::shared_ptr<FileDisk>, DiskError> open(std::optional<std::filesystem::path> path,
                                                                                  std::uint64_t quota);

    // Writes what changed since the last persist: one block at the end, or the
    // whole file again through a temporary when the appends outweigh the data.
    [[nodiscard]] std::expected<void, DiskError> persist();
    // Whether a persist now would write: a change since the last one, or a failed last one.
    [[nodiscard]] bool unsaved() const;

    [[nodiscard]] std::optional<Bytes> get(std::string_view key) const;
    [[nodiscard]] std::expected<void, KvError> set(std::string_view key, std::span<const std::uint8_t> value);
    void remove(std::string_view key);
    [[nodiscard]] std::vector<std::string> list_keys(std::string_view prefix, std::uint32_t limit) const;
    [[nodiscard]] std::uint64_t quota() const { return quota_; }
    [[nodiscard]] std::uint64_t key_count() const;

    [[nodiscard]] const std::optional<std::filesystem::path>& set_aside_path() const { return set_aside_; }
    // How many bytes of the file read sound before the damage that was set aside.
    [[nodiscard]] std::uint64_t damaged_after() const { return damaged_after_; }
    // Why the file was no disk this program can read (too short, another
    // magic line, a key of the first format that is no text): it was set
    // aside and the disk starts fresh.
    [[nodiscard]] const std::optional<std::string>& unreadable() const { return unreadable_; }
    // Whether the damage took everything: its first block, the snapshot.
    [[nodiscard]] bool starts_empty() const { return starts_empty_; }
    // How many saves from the damaged one on were not loaded, counted from
    // the copy set aside (which no save touches), within `limits`: none when
    // no damage was set aside, or the disk starts fresh or empty.
    [[nodiscard]] std::optional<disk_blocks::Lost> count_lost(const disk_blocks::CountLimits& limits = {}) const;
    struct Counters {
        std::uint64_t live_bytes;
        std::uint64_t valid_length;
        std::uint64_t appended_bytes;
        bool must_rewrite;
        bool retry_persist;
    };
    [[nodiscard]] Counters counters() const;

    FileDisk(const FileDisk&) = delete;
    FileDisk& operator=(const FileDisk&) = delete;
    ~FileDisk() = default;

  private:
    struct Private {};

  public:
    FileDisk(Private, std::optional<std::filesystem::path> path, std::uint64_t quota)
        : path_(std::move(path)), quota_(quota) {}

  private:
    [[nodiscard]] std::expected<void, DiskError> load(const base::ReadableFile& file);
    // Under the state lock: the whole map as a snapshot, or the pending changes.
    [[nodiscard]] std::string build_block(bool whole) const;
    [[nodiscard]] std::expected<void, DiskError> write_whole(const std::string& block);
    // `whole_left`: after a failure, whether the file still ends at `valid`.
    [[nodiscard]] std::expected<void, DiskError> append(const std::string& block, std::uint64_t valid, bool& whole_left);

    std::optional<base::FileLock> lock_file_;
    std::optional<std::filesystem::path> path_;
    std::optional<std::filesystem::path> set_aside_;
    std::uint64_t damaged_after_ = 0;
    bool starts_empty_ = false;
    bool first_format_cut_ = false;
    std::optional<std::string> unreadable_;
    std::uint64_t quota_;

    mutable std::mutex state_;
    std::map<std::string, Bytes, std::less<>> entries_;
    std::uint64_t live_bytes_ = 0;
    // Keys changed since the last persist that reached the file: a new value
    // (the one in entries_) or a deletion, and the count of changes it was.
    struct Pending {
        bool set;
        std::uint64_t generation;
    };
    std::map<std::string, Pending, std::less<>> pending_;
    std::uint64_t changes_ = 0;
    // Appended bytes below which no fold into a whole rewrite is tried again after one failed.
    std::uint64_t fold_again_at_ = 0;
    std::uint64_t valid_length_ = 0;
    std::uint64_t appended_bytes_ = 0;
    bool must_rewrite_ = true;
    bool retry_persist_ = false;

    std::mutex persisting_;
};

// A look at a running machine's disk: it never waits, never writes and never
// keeps the disk alive.
class DiskLook final : public vortel_kernel::MachineKv {
  public:
    explicit DiskLook(std::weak_ptr<FileDisk> disk) : disk_(std::move(disk)) {}
    std::expected<std::optional<Bytes>, std::string> get(std::string_view key) override;
    std::expected<void, std::string> set(std::string_view key, std::span<const std::uint8_t> value) override;
    std::expected<void, std::string> remove(std::string_view key) override;
    std::expected<std::vector<std::string>, std::string> list_keys(std::string_view prefix, std::uint32_t limit) override;
    std::optional<std::uint32_t> call_budget() const override { return std::nullopt; }

  private:
    std::weak_ptr<FileDisk> disk_;
};

// A machine's disk as the key-value namespace of its runs.
class DiskNamespace final : public KvNamespace {
  public:
    explicit DiskNamespace(std::shared_ptr<FileDisk> disk) : disk_(std::move(disk)) {}
    std::expected<std::optional<KvBytes>, KvError> get(std::string_view key) override { return disk_->get(key); }
    std::expected<void, KvError> set(std::string_view key, std::span<const std::uint8_t> value) override {
        return disk_->set(key, value);
    }
    std::expected<void, KvError> remove(std::string_view key) override {
        disk_->remove(key);
        return {};
    }
    std::expected<std::vector<std::string>, KvError> list_keys(std::string_view prefix, std::uint32_t limit) override {
        return disk_->list_keys(prefix, limit);
    }
    std::optional<std::uint64_t> quota() const override { return disk_->quota(); }
    [[nodiscard]] const std::shared_ptr<FileDisk>& file() const { return disk_; }

  private:
    std::shared_ptr<FileDisk> disk_;
};

// The host's store over a disk, through which it opens a machine's file system.
class DiskStore final : public vortel_kernel::MachineKv {
  public:
    explicit DiskStore(std::shared_ptr<FileDisk> disk) : disk_(std::move(disk)) {}
    std::expected<std::optional<Bytes>, std::string> get(std::string_view key) override;
    std::expected<void, std::string> set(std::string_view key, std::span<const std::uint8_t> value) override;
    std::expected<void, std::string> remove(std::string_view key) override;
    std::expected<std::vector<std::string>, std::string> list_keys(std::string_view prefix, std::uint32_t limit) override;
    std::optional<std::uint32_t> call_budget() const override { return std::nullopt; }

  private:
    std::shared_ptr<FileDisk> disk_;
};

} // namespace zemlar_workload
