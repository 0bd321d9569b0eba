#pragma once
// The machine's current grant as the keeper and the sealed vault learn it:
// each holds the grant's slot beside the client that does its work, behind
// one lock. The slot is replaced whenever the machine's grant changes; the
// client stays the one the link was made with.

#include "zemlar-workload/grant.hpp"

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

namespace zemlar_workload {

// None, or the machine's grant as its run context holds it.
struct GrantSlot {
    struct Held {
        std::vector<Rung> rungs;
        std::shared_ptr<const Grant> grant;
        std::shared_ptr<HostRecord> meter;
    };
    std::optional<Held> held;

    // The slot of `context`: none when it holds no grant.
    [[nodiscard]] static GrantSlot of(const GrantContext& context);
    // A copy: none stays none, the rungs are copied and both handles shared.
    [[nodiscard]] GrantSlot clone() const { return *this; }
};

// The clients that do the links' work (secrets/keeper.hpp, secrets/vault.hpp).
class KeeperClient;
class VaultClient;

// A grant slot and the client it serves, behind one lock that is held for
// one copy or one call only.
template <class Client> class GrantLink {
  public:
    explicit GrantLink(std::shared_ptr<Client> client) : m_client(std::move(client)) {}

    // Drops the old slot and keeps `slot`; whether it is newer is the caller's question.
    void set(GrantSlot slot) {
        std::lock_guard lock(m_lock);
        m_slot = std::move(slot);
    }
    [[nodiscard]] GrantSlot slot() const {
        std::lock_guard lock(m_lock);
        return m_slot.clone();
    }
    [[nodiscard]] std::shared_ptr<Client> get() const {
        std::lock_guard lock(m_lock);
        return m_client;
    }

  protected:
    mutable std::mutex m_lock;
    GrantSlot m_slot;
    std::shared_ptr<Client> m_client;
};

class KeeperLink : public GrantLink<KeeperClient> {
  public:
    static constexpr std::string_view kUnreachable = "this computer cannot reach a keeper";
    // No grant, and the client of a computer that reaches no keeper.
    KeeperLink();
    explicit KeeperLink(std::shared_ptr<KeeperClient> client) : GrantLink(std::move(client)) {}
    // Asked while the lock is held.
    [[nodiscard]] bool reachable() const;
};

class VaultLink : public GrantLink<VaultClient> {
  public:
    static constexpr std::string_view kUnreachable = "this computer can't reach the sealed vault";
    // No grant, and the client of a computer that reaches no vault.
    VaultLink();
    explicit VaultLink(std::shared_ptr<VaultClient> client) : GrantLink(std::move(client)) {}
};

} // namespace zemlar_workload
