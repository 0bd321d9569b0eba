/*
 * Answers a run's lookups from its granted sites and keeps track of which name each answered
 * address stands for. resolve_addresses needs the name in both the run's own site list and the
 * door's current grant, then filters the pinned addresses to public ones and records them in the
 * host's AddressTable. A later connect can then be traced from address to name. Addresses are
 * unmapped on the way, so an IPv4 address and its mapped IPv6 form count as one.
 */
#include "zemlar-workload/egress/names.hpp"

#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/local_address.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/trace/buffer.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace zemlar_workload::sockets {

namespace {

// The longest a DNS name can be in text form.
constexpr size_t kLongestName = 253;
constexpr size_t kLongestComponent = 64;

bool is_name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == ':' || c == '_';
}

} // namespace

bool site_allows(const EgressSite& site, Transport t) {
    const SiteKind need = t == Transport::Tcp ? SiteKind::Tcp : SiteKind::Udp;
    return std::find(site.kinds.begin(), site.kinds.end(), need) != site.kinds.end();
}

// Mapped means five zero groups, then 0xFFFF. Groups 0x0102 and 0x0304 after that become 1.2.3.4.
// The result keeps IpAddress's default family, which has to be IPv4 here.
IpAddress unmapped(const IpAddress& a) {
    if (a.family != IpAddressFamily::Ipv6) return a;
    for (size_t i = 0; i < 5; ++i)
        if (a.v6[i] != 0) return a;
    if (a.v6[5] != 0xFFFF) return a;
    IpAddress out;
    out.v4 = {uint8_t(a.v6[6] >> 8), uint8_t(a.v6[6]), uint8_t(a.v6[7] >> 8), uint8_t(a.v6[7])};
    return out;
}

std::optional<IpAddress> parse_address(std::string_view text) {
    const std::string copy(text);
    std::array<uint8_t, 16> bytes{};
    IpAddress out;
    if (inet_pton(AF_INET, copy.c_str(), bytes.data()) == 1) {
        std::copy_n(bytes.begin(), 4, out.v4.begin());
        return out;
    }
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1) return std::nullopt;
    out.family = IpAddressFamily::Ipv6;
    // The parsed bytes are in network order, so 0x20 and 0x01 make the group 0x2001.
    for (size_t i = 0; i < 8; ++i)
        out.v6[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    return out;
}

std::string address_text(const IpAddress& a) {
    std::array<uint8_t, 16> bytes{};
    std::array<char, 64> text{};
    if (a.family == IpAddressFamily::Ipv4) {
        std::copy(a.v4.begin(), a.v4.end(), bytes.begin());
        inet_ntop(AF_INET, bytes.data(), text.data(), text.size());
    } else {
        for (size_t i = 0; i < 8; ++i) {
            bytes[2 * i] = uint8_t(a.v6[i] >> 8);
            bytes[2 * i + 1] = uint8_t(a.v6[i]);
        }
        inet_ntop(AF_INET6, bytes.data(), text.data(), text.size());
    }
    return text.data();
}

// Goes through text so that the ranges are kept in one place, in egress::is_local_address.
bool is_local_address(const IpAddress& address) { return egress::is_local_address(address_text(address)); }

// Texts that don't parse or are local are skipped. Because `at` is already past the returned text,
// calling again with the same `at` walks the whole list.
std::optional<IpAddress> next_public_address(const std::vector<std::string>& texts, size_t& at) {
    while (at < texts.size()) {
        const auto parsed = parse_address(texts[at++]);
        if (parsed && !is_local_address(*parsed)) return unmapped(*parsed);
    }
    return std::nullopt;
}

AddressTable::Key AddressTable::key_of(const IpAddress& address) {
    const IpAddress a = unmapped(address);
    if (a.family == IpAddressFamily::Ipv4)
        return {.high = 0,
                .low = 0xFFFF'0000'0000ull | uint64_t(a.v4[0]) << 24 | uint64_t(a.v4[1]) << 16 |
                       uint64_t(a.v4[2]) << 8 | a.v4[3]};
    Key k;
    for (size_t i = 0; i < 4; ++i) {
        k.high = k.high << 16 | a.v6[i];
        k.low = k.low << 16 | a.v6[i + 4];
    }
    return k;
}

// Each answer gets a new stamp and a new place at the back of order_, so an address answered again
// counts as young. Its older place stays behind, but the stamp no longer matches.
void AddressTable::record(const IpAddress& address, std::string name) {
    const Key key = key_of(address);
    const uint64_t stamp = next_stamp_++;
    names_.insert_or_assign(key, Entry{std::move(name), stamp});
    order_.emplace_back(key, stamp);
    const auto live = [&](const std::pair<Key, uint64_t>& at) {
        auto found = names_.find(at.first);
        return found != names_.end() && found->second.stamp == at.second;
    };
    // Stale places are popped without erasing. After answers A, B, A, the first place is stale, so
    // B is the first entry to go. Each name has one live place, so order_ can't run empty while
    // names_ is over the limit.
    while (names_.size() > kMaxEntries) {
        if (live(order_.front())) names_.erase(order_.front().first);
        order_.pop_front();
    }
    // Answers given again leave stale places behind; past twice the table, drop them.
    if (order_.size() > 2 * kMaxEntries) std::erase_if(order_, [&](const auto& at) { return !live(at); });
}

// The pointer leads into the table, and a later record may replace or evict the entry, so copy the
// name before recording more.
const std::string* AddressTable::find(const IpAddress& address) const {
    auto found = names_.find(key_of(address));
    return found == names_.end() ? nullptr : &found->second.name;
}

SocketsHost SocketsHost::create(std::shared_ptr<RunEgress> door, sites::SiteList sites, bool network,
                                std::string_view machine, std::shared_ptr<TraceBuffer> trace,
                                std::string_view component) {
    if (door) {
        RunEgress::TraceSink sink;
        if (trace) sink = {.buffer = std::move(trace), .component = trace::clip_field(component, kLongestComponent)};
        // Set even when there is no trace: the empty sink replaces whatever an earlier run left in
        // the shared door.
        door->set_trace_sink(std::move(sink));
    }
    SocketsHost host;
    host.door = std::move(door);
    host.sites = std::move(sites);
    host.machine = std::string(machine);
    host.network = network;
    return host;
}

std::expected<std::vector<IpAddress>, NetErrorCode> resolve_addresses(SocketsHost& host, std::string_view name) {
    if (name.empty() || name.size() > kLongestName || !std::all_of(name.begin(), name.end(), is_name_byte))
        return std::unexpected(NetErrorCode::InvalidArgument);
    // Normalized before comparing, and also the form recorded in the table below.
    const std::string wanted = egress::normalize_name(name);
    std::vector<std::pair<uint16_t, Transport>> pairs;
    if (host.network)
        for (const sites::Site& s : host.sites.sites)
            if (s.name == wanted)
                pairs.emplace_back(s.port, s.kind == sites::SiteKind::tcp ? Transport::Tcp : Transport::Udp);
    if (pairs.empty() || !host.door) return std::unexpected(NetErrorCode::NameUnresolvable);

    // The grant is read inside the view and the addresses are returned as a copy, so the filtering
    // below doesn't depend on the grant staying in place.
    const auto pinned = host.door->with_view([&](const RunEgress::View& view) -> std::optional<std::vector<std::string>> {
        if (view.look) return std::nullopt;
        const auto grant = Grant::current_arc(view.grant);
        if (!grant || egress::access_refusal(view.carrier->standing(), *grant)) return std::nullopt;
        for (const EgressSite& site : egress::sites_of(*grant))
            if (site.name == wanted)
                for (const auto& [port, transport] : pairs)
                    if (site.port == port && site_allows(site, transport)) return site.addresses;
        return std::nullopt;
    });
    if (!pinned) return std::unexpected(NetErrorCode::NameUnresolvable);

    std::vector<IpAddress> answers;
    size_t at = 0;
    while (auto next = next_public_address(*pinned, at))
        if (std::find(answers.begin(), answers.end(), *next) == answers.end()) answers.push_back(*next);
    // The name is granted here but has no public address pinned, which gets a different code from
    // a name the run can't reach.
    if (answers.empty()) return std::unexpected(NetErrorCode::TemporaryResolverFailure);
    for (const IpAddress& a : answers)
        host.addresses.record(a, wanted);
    return answers;
}

// Refuses the wrong family, port 0 and the family's unspecified address, such as 0.0.0.0.
std::expected<IpSocketAddress, NetErrorCode> check_remote_address(IpAddressFamily family,
                                                                 const IpSocketAddress& address) {
    if (address.address.family != family || address.port == 0 || address.address == IpAddress{.family = family})
        return std::unexpected(NetErrorCode::InvalidArgument);
    return address;
}

std::expected<void, NetErrorCode> check_bind_address(IpAddressFamily family, const IpSocketAddress& address) {
    if (address.address.family != family) return std::unexpected(NetErrorCode::InvalidArgument);
    // Only the unspecified address with port 0 passes, so a guest can bind but can't choose its
    // local address or port.
    if (address.port != 0 || address.address != IpAddress{.family = family})
        return std::unexpected(NetErrorCode::AddressNotBindable);
    return {};
}

} // namespace zemlar_workload::sockets
