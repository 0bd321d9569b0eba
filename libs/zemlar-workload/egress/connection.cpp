/*
 * Opens, re-checks and closes a machine's live connections, which sit in the table of its egress
 * host under numeric ids. An open runs from name and grant checks through the connection figure to
 * the carrier, and an entry is added once a link is in hand. Later calls look the entry up by id
 * and compare it with the current grant, so a withdrawn site ends a connection that is already
 * running. Closing and letting go are separate steps: a closed entry stays in the table with its
 * reason until its id is dropped. Refusals travel as text whose leading code, such as
 * "egress_budget:", is also read by the code here.
 */
#include "zemlar-workload/egress/connection.hpp"

#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/local_address.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/tasks.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/wait.hpp"
#include "zemlar-workload/wake.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using namespace std::chrono_literals;

// The cap on one connect attempt; less time left in the machine's call shortens it further.
constexpr std::chrono::nanoseconds kLongestConnect = 10s;

bool site_holds(const EgressSite& site, SiteKind kind) {
    return std::find(site.kinds.begin(), site.kinds.end(), kind) != site.kinds.end();
}

// Whether the site still allows the entry's transport at all.
bool fits_transport(const EgressSite& site, ConnectionKind kind) {
    // QUIC fits with either streams or datagrams granted, so losing one of the two doesn't end the
    // connection; check_connection then refuses just the calls that need the lost one.
    switch (kind) {
    case ConnectionKind::Quic:
        return site_holds(site, SiteKind::Stream) || site_holds(site, SiteKind::Datagram);
    case ConnectionKind::Tcp:
        return site_holds(site, SiteKind::Tcp);
    case ConnectionKind::Udp:
        return site_holds(site, SiteKind::Udp);
    }
    return false;
}

std::string_view connection_open_label(ConnectionKind kind) {
    switch (kind) {
    case ConnectionKind::Quic:
        return "quic open";
    case ConnectionKind::Tcp:
        return "tcp open";
    case ConnectionKind::Udp:
        return "udp open";
    }
    return "quic open";
}

// The range 33 to 126 leaves out the space and control characters: "h3" passes, "my proto" fails
// on its space (32). The cast to uint8_t matters where char is signed, as bytes above 127 would
// otherwise compare as negative numbers.
bool is_protocol_name(std::string_view p) {
    return !p.empty() && p.size() <= 255 &&
           std::all_of(p.begin(), p.end(), [](char c) { return uint8_t(c) >= 33 && uint8_t(c) <= 126; });
}

TraceBuffer::Ids connection_ids_of(const RunHost& run) { return run.trace ? run.trace->ids() : TraceBuffer::Ids{}; }

// Call it after the entry is closed and before it is destroyed: the byte totals, name and opening
// time are read from the entry itself. A look at the machine leaves no event.
void record_connection_close(RunHost& run, const EgressConnection& entry, uint32_t code) {
    if (run.in_look || !run.trace) return;
    TraceFields fields = trace::egress_event(entry.name, entry.port, "ok", code, entry.bytes_in, entry.bytes_out,
                                             whole_ms_between(entry.opened_at, run.clocks.monotonic()));
    fields.emplace_back("alpn", trace::clip_field(entry.protocol, 64));
    run.trace->push(TraceEvent::host("egress.close", std::move(fields)));
}

// The reason has to be stored here because EgressConnection::close doesn't set it. From then on
// check_connection answers with this same text, and the entry no longer counts as live. The entry
// stays in the table, so a caller may do this while iterating over it.
void close_no_longer_allowed(RunHost& run, EgressConnection& entry, std::string reason_text) {
    entry.closed_reason = std::move(reason_text);
    const TraceBuffer::Ids ids = connection_ids_of(run);
    entry.close(0, "no longer allowed", run.clocks.monotonic(), ids.trace, ids.run);
}

// The counter is a working copy seeded from the host, so its position has to be written back;
// otherwise the next open would start from the same number again.
uint32_t take_connection_id(EgressHost& host) {
    IdCounter counter(host.next_connection);
    const uint32_t id = counter.take_for(host.connections);
    host.next_connection = counter.peek();
    return id;
}

// The checks run from cheap to costly, and the carrier isn't asked to connect until they have all
// passed. A failure up to that point goes through `refuse`, which records it, except for an empty
// name, which has nothing to record. Failures of the connect itself are traced by `event` instead.
std::expected<uint32_t, std::string> checked_connection_open(RunHost& run, std::string_view guest_name, uint16_t port,
                                                             std::string_view protocol, MonotonicInstant start) {
    // The match is exact: "tcp" asks for a raw connection, while "TCP" is taken as the protocol
    // name of a QUIC connection.
    const ConnectionKind kind = protocol == "tcp"   ? ConnectionKind::Tcp
                                : protocol == "udp" ? ConnectionKind::Udp
                                                    : ConnectionKind::Quic;
    const std::string name = egress::normalize_name(guest_name);
    // The protocol isn't validated until further down, yet earlier refusals already record it, so
    // they use this shortened copy.
    const std::string clipped = trace::clip_field(protocol, 64);
    auto refuse = [&](std::string message) {
        egress::record_refusal(run, name, port, clipped, connection_open_label(kind), message);
        return std::unexpected(std::move(message));
    };

    if (auto refused = egress::admit(run)) return refuse(std::move(*refused));
    if (name.empty())
        return std::unexpected(std::string("egress_refused: an address is needed, like https://api.example.com/"));
    if (egress::host_is_address(name))
        return refuse("egress_refused: machines reach the internet by name, not by address");
    if (port == 0) return refuse("egress_refused: 0 isn't a port");

    EgressHost& host = *run.machine->egress;
    // `site` below is a reference reached through this list, so the list is held in a local until
    // the function ends.
    const EgressHost::Sites sites = host.sites_for(Grant::current_arc(run.grant));
    auto found = egress::site_for(*sites, name, port);
    if (!found) return refuse(std::move(found).error());
    const EgressSite& site = **found;
    if (!fits_transport(site, kind)) return refuse(egress::kinds_refusal(site));
    // The two flags go to different places: streams_allowed is handed to the shared state,
    // datagrams_allowed decides whether a datagram task starts. A QUIC site granted for datagrams
    // alone therefore gets false and true.
    const bool streams_allowed =
        kind == ConnectionKind::Tcp || (kind == ConnectionKind::Quic && site_holds(site, SiteKind::Stream));
    const bool datagrams_allowed =
        kind == ConnectionKind::Udp || (kind == ConnectionKind::Quic && site_holds(site, SiteKind::Datagram));
    if (!is_protocol_name(protocol)) return refuse("egress_refused: a protocol name is 1 to 255 printable characters");
    EgressTarget target{.name = site.name, .addresses = {}, .port = site.port};
    // Addresses local to this computer are dropped one by one, so a site with a mix keeps the
    // others; the open is refused when none remain.
    for (const std::string& a : site.addresses)
        if (!egress::is_local_address(a)) target.addresses.push_back(a);
    if (target.addresses.empty()) return refuse(egress::no_address_refusal(*host.carrier, site.name, site.port));
    // The table size includes closed entries whose ids haven't been dropped. This limit can thus
    // be reached while few connections are live, which is what the figure further down counts.
    if (host.connections.size() >= egress::kMaxTableEntries)
        return refuse(
            fmt::format("egress_budget: this machine holds {} connections; close one first", egress::kMaxTableEntries));

    auto ticket = Grant::admit_call(run.grant, RungKind::Egress, 0);
    if (!ticket) return refuse(std::move(ticket).error());
    const uint32_t figure = egress::connection_figure(run.grant);
    // Pooled connections count against the figure too, but idle ones can make room. With a figure
    // of 8, 5 counted and 4 pooled, the sum 9 is too many, so shed(2) is asked for: 5 + 2 = 7
    // leaves one place for the new connection. The outer `counted < figure` keeps the subtraction
    // from wrapping below zero.
    const uint64_t counted = host.live->load() + host.live_connections();
    if (counted < figure && counted + host.carrier->pooled_count() >= figure)
        host.carrier->shed(uint32_t(figure - counted - 1));
    // The pool is asked again because shed lets go of idle connections only, and a carrier that
    // keeps the default shed lets go of none.
    if (counted >= figure || counted + host.carrier->pooled_count() >= figure) {
        Grant::settle(run.grant, *ticket, 0);
        return refuse(fmt::format("egress_budget: {} connections at once; close one to open another", figure));
    }
    const std::chrono::nanoseconds budget =
        EgressHost::time_left(run.machine->call_deadline, run.clocks.monotonic(), kLongestConnect);
    if (budget <= 0ns) return refuse("egress_timeout: this call has no time left to reach the internet");

    const TraceBuffer::Ids ids = connection_ids_of(run);
    const ConnectContext context{.trace_id = ids.trace, .run_id = ids.run};
    const std::shared_ptr<EgressCarrier> carrier = host.carrier;
    PendingLink pending = kind == ConnectionKind::Tcp ? carrier->connect_tcp(std::move(target), context)
                          : kind == ConnectionKind::Udp
                              ? carrier->connect_udp(std::move(target), context)
                              : carrier->connect_quic(std::move(target), std::string(protocol), context);
    // Timeout is the answer set in advance, and it stands unless the wait below ends with a
    // result.
    LinkAnswer answer = std::unexpected(EgressError{
        EgressErrorKind::Timeout, site.name + (kind == ConnectionKind::Quic ? " didn't finish the handshake in time"
                                                                            : " didn't answer in time")});
    // When the wait fails, the abandoned flag is set. The context was passed by value, but the
    // flag sits behind a shared pointer, so the carrier's copy sees the change.
    if (pending.valid() && wait_on(pending, std::chrono::steady_clock::now() + budget))
        answer = pending.get();
    else
        context.abandoned->store(true);
    // An answer can count as a success and still hold a null link; it becomes an error here, since
    // the code below calls methods on the link.
    if (answer && !*answer)
        answer = std::unexpected(EgressError{EgressErrorKind::Io, "the carrier handed over no connection"});
    // Traces how the attempt ended, "ok" or the error's code such as "egress_timeout". The time
    // runs from `start`, so it includes the checks above as well as the wait.
    const auto event = [&](std::string_view verdict) {
        if (run.trace)
            run.trace->push(
                TraceEvent::host("egress.open", trace::egress_event(site.name, port, verdict, 0, 0, 0,
                                                                    whole_ms_between(start, run.clocks.monotonic()))));
    };
    if (!answer) {
        event(egress_kind_name(answer.error().kind));
        return std::unexpected(answer.error().message());
    }

    auto entry = std::make_unique<EgressConnection>();
    entry->name = site.name;
    entry->link = std::move(*answer);
    // The shared state has to exist before the tasks, which are handed it together with the link.
    // Every QUIC connection gets an accepter, even with streams not allowed; TCP and UDP have
    // none.
    entry->shared = std::make_shared<ConnectionShared>(host.pool, host.wake, streams_allowed);
    if (kind == ConnectionKind::Quic) entry->tasks.push_back(egress::start_accepter(entry->shared, entry->link));
    if (datagrams_allowed) entry->tasks.push_back(egress::start_datagrams(entry->shared, entry->link));
    // The link's own protocol name wins; the requested one fills in when the link reports none.
    entry->protocol = entry->link->protocol().value_or(std::string(protocol));
    entry->opened_at = run.clocks.monotonic();
    entry->port = port;
    entry->kind = kind;
    const uint32_t id = take_connection_id(host);
    host.connections.emplace(id, std::move(entry));
    event("ok");
    return id;
}

} // namespace

// No run is at hand in a destructor, so the clock is read directly and the trace ids stay empty.
// After an earlier close this does nothing.
EgressConnection::~EgressConnection() { close(0, "dropped", std::chrono::steady_clock::now(), {}, {}); }

// Setting `closed` first makes a second call harmless, which the destructor relies on. `shared`
// and `link` are tested because an entry can be destroyed before they were filled in. The link
// goes last and takes the age and byte totals with it. closed_reason is left to the caller.
void EgressConnection::close(uint32_t code, std::string_view reason, MonotonicInstant now, const std::string& trace_id,
                             const std::string& run_id) {
    if (closed) return;
    closed = true;
    for (auto& [id, stream] : streams)
        stream.discard();
    streams.clear();
    for (const auto& task : tasks)
        task->stop();
    if (shared) shared->discard_queues();
    if (link)
        link->close(code, reason,
                    LinkCloseFacts{.age_ms = whole_ms_between(opened_at, now),
                                   .bytes_in = bytes_in,
                                   .bytes_out = bytes_out,
                                   .trace_id = trace_id,
                                   .run_id = run_id});
}

std::optional<std::string> EgressConnection::closed_text() const {
    if (closed_reason) return closed_reason;
    return shared ? shared->ended() : std::nullopt;
}

EgressHost::~EgressHost() = default;

// An entry whose far end or network has ended it no longer counts, although it still takes a place
// in the table.
uint64_t EgressHost::live_connections() const {
    return uint64_t(std::count_if(connections.begin(), connections.end(),
                                  [](const auto& entry) { return !entry.second->closed_text(); }));
}

void EgressHost::settle(RunHost& machine) {
    if (!machine.machine || !machine.machine->egress) return;
    const TraceBuffer::Ids ids = connection_ids_of(machine);
    machine.machine->egress->reconcile(machine.grant, machine.in_look, ids.trace, ids.run);
}

// Applies a changed grant to the connections already open. Settling comes before the test for an
// empty table, so it happens for a machine without connections too. Grant and site list are read
// once, and every entry is judged by the same state.
void EgressHost::revoke_sweep(RunHost& machine) {
    if (!machine.machine || !machine.machine->egress) return;
    settle(machine);
    EgressHost& host = *machine.machine->egress;
    if (host.connections.empty()) return;
    const EgressAllowance allowance = host.carrier->standing();
    const auto grant = Grant::current_arc(machine.grant);
    const EgressHost::Sites sites = host.sites_for(grant);
    // A spent daily allowance refuses only new connections.
    std::optional<std::string> lost_access = egress::access_refusal(allowance, *grant);
    if (lost_access && lost_access->starts_with("egress_budget:")) lost_access.reset();
    bool closed_any = false;
    for (auto& [id, entry] : host.connections) {
        if (entry->closed_reason || entry->closed) continue;
        // Each entry gets its own copy, because the text is moved into the entry that it closes.
        std::optional<std::string> reason = lost_access;
        if (!reason) {
            auto site = egress::site_for(*sites, entry->name, entry->port);
            if (!site || !fits_transport(**site, entry->kind)) reason = egress::no_longer_allowed(entry->name);
        }
        if (!reason) continue;
        close_no_longer_allowed(machine, *entry, std::move(*reason));
        closed_any = true;
    }
    // One wake after the loop covers all the entries closed in it.
    if (closed_any) host.wake->wake();
}

namespace egress {

// The start is taken before the checks, so the call statistics cover refused opens as well; their
// outcome is derived from the refusal text.
std::expected<uint32_t, std::string> open_connection(RunHost& run, std::string_view name, uint16_t port,
                                                     std::string_view protocol) {
    const MonotonicInstant start = run.clocks.monotonic();
    auto result = checked_connection_open(run, name, port, protocol, start);
    TraceStats::observe_call(run, CallFamily::EgressOpen, start,
                             result ? CallOutcome::Ok : obrixnet::refusal::call_outcome(result.error()));
    return result;
}

// No value means the call may go on. Some refusals end the connection and some only the call: lost
// access or a withdrawn site closes the entry for good, while asking a connection for something it
// can't carry leaves it open. An ending by the far end isn't tested here, so callers look at
// closed_text themselves.
std::optional<std::string> check_connection(RunHost& run, uint32_t id, Need need) {
    if (run.in_look) return std::string("egress_refused: reading a machine never reaches the internet");
    if (!run.machine || !run.machine->egress)
        return std::string("egress_refused: this computer lends no internet access");
    EgressHost& host = *run.machine->egress;
    auto it = host.connections.find(id);
    if (it == host.connections.end()) return fmt::format("egress_io: {} is not a connection of this machine", id);
    EgressConnection& entry = *it->second;
    if (entry.closed_reason) return entry.closed_reason;
    const auto grant = Grant::current_arc(run.grant);
    // A used-up budget is let through, so a connection that is already open outlives it, as in
    // revoke_sweep.
    if (auto refused = access_refusal(host.carrier->standing(), *grant);
        refused && !refused->starts_with("egress_budget:")) {
        close_no_longer_allowed(run, entry, *refused);
        return refused;
    }
    if (entry.kind == ConnectionKind::Tcp && need == Need::Datagrams)
        return std::string("egress_refused: a TCP connection carries no datagrams");
    if (entry.kind == ConnectionKind::Udp && need == Need::Streams)
        return std::string("egress_refused: a UDP flow carries no streams");
    const EgressHost::Sites sites = host.sites_for(grant);
    auto site = site_for(*sites, entry.name, entry.port);
    if (!site || !fits_transport(**site, entry.kind)) {
        std::string reason = egress::no_longer_allowed(entry.name);
        close_no_longer_allowed(run, entry, reason);
        return reason;
    }
    // The site still fits the transport here, but perhaps not this use. A QUIC connection to a
    // site granted for datagrams alone is refused a stream call and stays open for datagrams.
    const SiteKind needed = entry.kind == ConnectionKind::Tcp ? SiteKind::Tcp
                            : entry.kind == ConnectionKind::Udp
                                ? SiteKind::Udp
                                : (need == Need::Streams ? SiteKind::Stream : SiteKind::Datagram);
    if (!site_holds(**site, needed)) return kinds_refusal(**site);
    return std::nullopt;
}

// The entry keeps its place, so later calls on the id get "is closed" rather than "is not a
// connection". The event is recorded after the close, with the code the caller gave.
void close_connection(RunHost& run, uint32_t id, uint32_t code, std::string_view reason) {
    if (!run.machine || !run.machine->egress) return;
    EgressHost& host = *run.machine->egress;
    auto it = host.connections.find(id);
    if (it == host.connections.end() || it->second->closed_reason) return;
    EgressConnection& entry = *it->second;
    entry.closed_reason = fmt::format("egress_io: the connection to {} is closed", entry.name);
    const TraceBuffer::Ids ids = connection_ids_of(run);
    entry.close(code, trace::clip_field(reason, 256), run.clocks.monotonic(), ids.trace, ids.run);
    record_connection_close(run, entry, code);
}

// Extracting the node takes the id out of the table at once, while the entry lives until this
// function returns. Closing it here gives the link the reason "let go" and the trace ids; the
// destructor then finds it closed. An entry closed earlier gets no second event.
void drop_connection(RunHost& run, uint32_t id) {
    if (!run.machine || !run.machine->egress) return;
    EgressHost& host = *run.machine->egress;
    auto node = host.connections.extract(id);
    if (node.empty()) return;
    EgressConnection& entry = *node.mapped();
    if (entry.closed) return;
    const TraceBuffer::Ids ids = connection_ids_of(run);
    entry.close(0, "let go", run.clocks.monotonic(), ids.trace, ids.run);
    record_connection_close(run, entry, 0);
}

// No value can mean a refusal, an ended connection or a far end without datagrams. The lookup with
// at() can't miss, since check_connection refuses an unknown id.
std::optional<uint32_t> max_datagram(RunHost& run, uint32_t id) {
    if (check_connection(run, id, Need::Datagrams)) return std::nullopt;
    const EgressConnection& entry = *run.machine->egress->connections.at(id);
    if (entry.closed_text()) return std::nullopt;
    return entry.link->max_datagram();
}

// A used-up allowance still lists the sites; only a computer that lends none gives an empty list
// at this point.
std::vector<EgressSite> grants(const RunHost& run) {
    if (!run.machine || !run.machine->egress) return {};
    EgressHost& host = *run.machine->egress;
    if (host.carrier->standing().state == EgressAllowance::State::LendsNone) return {};
    return *host.sites_for(Grant::current_arc(run.grant));
}

std::chrono::nanoseconds wait_budget(const RunHost& run) {
    return EgressHost::time_left(run.machine ? run.machine->call_deadline : std::nullopt, run.clocks.monotonic(), 3s);
}

} // namespace egress

} // namespace zemlar_workload
