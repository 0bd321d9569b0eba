#pragma once
// The owner's consent to the keepers a machine's programs may ask: allow a
// persona, withdraw it, list them. One access check and one error serve all
// three; nothing here charges the grant.

#include "zemlar-workload/grant.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct KeeperError {
    enum class Code : uint8_t { Denied, Pending, Unreachable, Budget, TooLarge, Stale, Invalid, Io };
    Code code = Code::Io;
    std::string detail;

    [[nodiscard]] std::string_view code_word() const;
    [[nodiscard]] std::string text() const;
    friend bool operator==(const KeeperError&, const KeeperError&) = default;
};
[[nodiscard]] obrixnet::Refusal from_keeper_error(const KeeperError& error);

// Where the computer keeps its machines' consents.
class KeeperDirectory {
  public:
    virtual ~KeeperDirectory() = default;
    [[nodiscard]] virtual bool reachable() const = 0;
    [[nodiscard]] virtual std::expected<void, KeeperError> allow(std::string_view owner_id, std::string_view label,
                                                                 std::string_view persona) = 0;
    [[nodiscard]] virtual std::expected<bool, KeeperError> disallow(std::string_view owner_id, std::string_view label,
                                                                    std::string_view persona) = 0;
    [[nodiscard]] virtual std::expected<std::vector<std::string>, KeeperError> list(std::string_view owner_id,
                                                                                    std::string_view label) = 0;
};

// The machine host's handle on the directory; its lock is held only to take the handle.
class KeeperSlot {
  public:
    explicit KeeperSlot(std::shared_ptr<KeeperDirectory> directory = {}) : m_directory(std::move(directory)) {}
    void set(std::shared_ptr<KeeperDirectory> directory) {
        std::lock_guard lock(m_lock);
        m_directory = std::move(directory);
    }
    [[nodiscard]] std::shared_ptr<KeeperDirectory> get() const {
        std::lock_guard lock(m_lock);
        return m_directory;
    }

  private:
    mutable std::mutex m_lock;
    std::shared_ptr<KeeperDirectory> m_directory;
};

// What the consent bodies see of the machine host.
struct KeeperConsentHost {
    bool in_look = false;
    std::shared_ptr<const Grant> grant; // none: the host holds no grant
    const KeeperSlot* slot = nullptr;   // none: a computer that reaches no keeper
    std::string network = "obrixnet";   // named in the `keeper_invalid` detail
};

namespace keeper {

// 1 to 160 bytes of letters, digits, '+', '-', '.', '@', '_' with one '@' inside.
[[nodiscard]] bool is_persona(std::string_view text);

struct Access {
    std::shared_ptr<KeeperDirectory> directory;
    std::string owner_id;
    std::string label;
    std::string owner;
};
// `persona` none: the listing, which names nobody.
[[nodiscard]] std::expected<Access, KeeperError> access(const KeeperConsentHost& host,
                                                        std::optional<std::string_view> persona);

[[nodiscard]] std::expected<void, obrixnet::Refusal> keeper_allow(const KeeperConsentHost& host,
                                                                  std::string_view persona);
[[nodiscard]] std::expected<bool, obrixnet::Refusal> keeper_disallow(const KeeperConsentHost& host,
                                                                     std::string_view persona);
// Sorted bytewise, each persona once.
[[nodiscard]] std::expected<std::vector<std::string>, obrixnet::Refusal> keepers_allowed(const KeeperConsentHost& host);

} // namespace keeper
} // namespace zemlar_workload
