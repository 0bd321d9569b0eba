#pragma once
// What a run's sockets see of names and addresses: a lookup answers only
// names the run may reach, with the addresses the hub pinned for them, and
// the run remembers which name each answered address stands for; connects
// and binds are held to the few addresses a machine may use.

#include "wasm/wasi/sockets.hpp"
#include "vortel-kernel/sites.hpp"

#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zemlar_workload {

struct EgressSite;
struct RunEgress;
class TraceBuffer;

namespace sockets {

using wasm::wasi::IpAddress;
using wasm::wasi::IpAddressFamily;
using wasm::wasi::IpSocketAddress;
using wasm::wasi::NetErrorCode;

enum class Transport : uint8_t { Tcp, Udp };

// The granted site's kinds hold `tcp` or `udp`, as the transport needs.
[[nodiscard]] bool site_allows(const EgressSite& site, Transport transport);

// The answers a run was given, oldest first; each address once, for the
// name answered last. An IPv4-mapped IPv6 address is kept as IPv4.
class AddressTable {
  public:
    static constexpr size_t kMaxEntries = 1024;
    void record(const IpAddress& address, std::string name);
    // The name `address` was answered for, or none.
    [[nodiscard]] const std::string* find(const IpAddress& address) const;
    [[nodiscard]] size_t size() const { return names_.size(); }

  private:
    // The sixteen bytes of the address as IPv6, IPv4 as mapped.
    struct Key {
        uint64_t high = 0;
        uint64_t low = 0;
        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return size_t(k.high * 0x9E3779B97F4A7C15ull ^ k.low); }
    };
    struct Entry {
        std::string name;
        uint64_t stamp = 0; // of its latest answer
    };
    [[nodiscard]] static Key key_of(const IpAddress& address);

    std::unordered_map<Key, Entry, KeyHash> names_;
    std::deque<std::pair<Key, uint64_t>> order_; // oldest first; an entry whose stamp moved on is stale
    uint64_t next_stamp_ = 0;
};

// A run's socket state: the door to the machine's internet, the sites the
// run may reach, and the names its lookups answered.
struct SocketsHost {
    std::shared_ptr<RunEgress> door; // none: the run reaches nothing
    sites::SiteList sites;
    std::string machine;
    bool network = false;
    AddressTable addresses;
    uint32_t open_sockets = 0;
    uint16_t next_port = 49152;

    // Installs the run's trace sink in the door (the component cut to 64
    // characters), or clears it without a trace.
    [[nodiscard]] static SocketsHost create(std::shared_ptr<RunEgress> door, sites::SiteList sites, bool network,
                                            std::string_view machine, std::shared_ptr<TraceBuffer> trace,
                                            std::string_view component);
};

// IPv4-mapped IPv6 addresses become IPv4.
[[nodiscard]] IpAddress unmapped(const IpAddress& address);
// Dotted decimal, else IPv6 text; none when it is neither.
[[nodiscard]] std::optional<IpAddress> parse_address(std::string_view text);
[[nodiscard]] std::string address_text(const IpAddress& address);
[[nodiscard]] bool is_local_address(const IpAddress& address);
// The next text of `texts` from `at` that parses and is public, unmapped; `at` moves past it.
[[nodiscard]] std::optional<IpAddress> next_public_address(const std::vector<std::string>& texts, size_t& at);

// The public pinned addresses of the granted site for `name`, recorded in
// the run's table. Whether the network handle names a `network` resource is
// the caller's to check (a trap).
[[nodiscard]] std::expected<std::vector<IpAddress>, NetErrorCode> resolve_addresses(SocketsHost& host,
                                                                                    std::string_view name);
[[nodiscard]] std::expected<IpSocketAddress, NetErrorCode> check_remote_address(IpAddressFamily family,
                                                                               const IpSocketAddress& address);
[[nodiscard]] std::expected<void, NetErrorCode> check_bind_address(IpAddressFamily family,
                                                                   const IpSocketAddress& address);

} // namespace sockets
} // namespace zemlar_workload
