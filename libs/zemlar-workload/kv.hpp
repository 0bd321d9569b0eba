#pragma once
// How a disk key-value operation fails, in the words a person reads and in
// the coded words a guest or the machine's kernel branches on; the interface
// of a key-value namespace; and the host side of the `kv` interface, which
// checks a guest's call against the run's caps before the namespace sees it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;

class KvError {
  public:
    enum class Kind : std::uint8_t { QuotaExceeded, KeyTooLarge, ValueTooLarge, Io };

    explicit KvError(Kind kind, std::string io = {}) : kind_(kind), io_(std::move(io)) {}

    [[nodiscard]] Kind kind() const { return kind_; }
    // "kv quota exceeded", "kv io: ...".
    [[nodiscard]] std::string display() const;
    // "kv_quota_exceeded: the service's storage quota is full", ...
    [[nodiscard]] std::string message() const;
    friend bool operator==(const KvError&, const KvError&) = default;

  private:
    Kind kind_;
    std::string io_;
};

using KvBytes = std::vector<std::uint8_t>;

// A key-value namespace: keys are text, values bytes. Shared by the runs of
// a machine, so it does its own locking.
class KvNamespace {
  public:
    virtual ~KvNamespace() = default;
    [[nodiscard]] virtual std::expected<std::optional<KvBytes>, KvError> get(std::string_view key) = 0;
    // One get per key, in order; the first failure ends it.
    [[nodiscard]] virtual std::expected<std::vector<std::optional<KvBytes>>, KvError>
    get_many(std::span<const std::string> keys);
    [[nodiscard]] virtual std::expected<void, KvError> set(std::string_view key,
                                                           std::span<const std::uint8_t> value) = 0;
    // An absent key succeeds.
    [[nodiscard]] virtual std::expected<void, KvError> remove(std::string_view key) = 0;
    // The keys beginning with `prefix`, in ascending byte order, at most `limit`.
    [[nodiscard]] virtual std::expected<std::vector<std::string>, KvError> list_keys(std::string_view prefix,
                                                                                     std::uint32_t limit) = 0;
    // The bytes of keys and values the namespace may hold, when it has a quota.
    [[nodiscard]] virtual std::optional<std::uint64_t> quota() const = 0;
};

// The host bodies of `kv` (and of `kv-typed`, which words their failures as
// refusals): one cap of calls per run, then the sizes, then the namespace.
// A failure is the text the guest gets; every call is counted in the run's
// call statistics.
namespace kv {

inline constexpr std::uint32_t kCallCap = 1000;
inline constexpr std::size_t kKeyCap = 512;
inline constexpr std::size_t kValueCap = 262'144;
inline constexpr std::uint32_t kListCap = 1024;

[[nodiscard]] std::expected<std::optional<KvBytes>, std::string> get(RunHost& run, std::string_view key);
[[nodiscard]] std::expected<void, std::string> set(RunHost& run, std::string_view key,
                                                   std::span<const std::uint8_t> value);
[[nodiscard]] std::expected<void, std::string> remove(RunHost& run, std::string_view key);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_keys(RunHost& run, std::string_view prefix,
                                                                             std::uint32_t limit);

} // namespace kv
} // namespace zemlar_workload
