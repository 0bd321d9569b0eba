#pragma once
// How a disk key-value operation fails, in the words a person reads and in
// the coded words a guest or the machine's kernel branches on.

#include <cstdint>
#include <string>

namespace zemlar_workload {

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

} // namespace zemlar_workload
