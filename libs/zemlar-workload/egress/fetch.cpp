/*
 * Carries one guest web request to a granted site and brings back the answer or a refusal text.
 * The request passes its free checks first, then a ticket is charged on the grant, then room is
 * taken in the connection and bytes-out limits, and only then does the carrier get it. Each step
 * relies on the one before, and once the ticket exists each way out has to settle it. The
 * connection count and the bytes-out window belong to the machine's egress host, so concurrent
 * fetches share them.
 */
#include "zemlar-workload/egress/fetch.hpp"

#include "zemlar-workload/egress/access.hpp"
#include "zemlar-workload/egress/local_address.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/egress/url.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"
#include "zemlar-workload/wait.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload::egress {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kLongestFetch = 30s;

// Changes only ASCII a to z, whatever the locale. Other bytes stay as they are, so a method
// holding them still fails the letters check in `checked_fetch`.
std::string upper_letters(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// A slot of the grant's connections at once, held for as long as the fetch lives.
class FetchSlot {
  public:
    // Adds nothing to the count: `reserve` has already added the one that the destructor takes
    // off.
    explicit FetchSlot(std::atomic<uint64_t>& live) : live_(&live) {}
    // A copy would take the same slot off the count twice.
    FetchSlot(const FetchSlot&) = delete;
    FetchSlot& operator=(const FetchSlot&) = delete;
    ~FetchSlot() { live_->fetch_sub(1); }

    // The free slots left after this one, or none when every slot was taken.
    [[nodiscard]] static std::optional<std::pair<std::unique_ptr<FetchSlot>, uint32_t>>
    reserve(std::atomic<uint64_t>& live, uint32_t figure, uint64_t held_elsewhere) {
        // When another thread changes the count first, the failed exchange reloads `in_use`, so
        // the limit is tested again on the new value. With a figure of 16, 14 fetches live and 2
        // connections held elsewhere, 14 + 2 reaches 16 and nothing is reserved.
        uint64_t in_use = live.load();
        do {
            if (in_use + held_elsewhere >= figure) return std::nullopt;
        } while (!live.compare_exchange_weak(in_use, in_use + 1));
        return std::pair{std::make_unique<FetchSlot>(live), uint32_t(figure - in_use - held_elsewhere)};
    }

  private:
    std::atomic<uint64_t>* live_;
};

uint64_t head_bytes(const HeaderList& headers) {
    uint64_t n = 0;
    for (const auto& [name, value] : headers)
        n += name.size() + value.size();
    return n;
}

std::expected<EgressResponse, std::string> checked_fetch(RunHost& run, std::string_view url, EgressRequest guest,
                                                         MonotonicInstant start) {
    // The record of a refusal names the site the URL meant, when it means one.
    auto parsed = check_url(url);
    const std::string record_name = parsed ? parsed->name : std::string();
    const uint16_t record_port = parsed ? parsed->port : 0;
    const std::string guest_method = guest.method;
    auto refuse = [&](std::string message) {
        const std::string label =
            upper_letters(guest_method) + " " + trace::clip_url(parsed ? std::string_view(parsed->path) : "/");
        record_refusal(run, record_name, record_port, "h3", label, message);
        return std::unexpected(std::move(message));
    };

    // Comes before the URL error, so a run that isn't admitted gets that refusal even for a URL
    // that doesn't parse.
    if (auto refused = admit(run)) return refuse(std::move(*refused));
    // Returns directly and calls no `record_refusal`, as there is no site to name.
    if (!parsed) return std::unexpected("egress_refused: " + parsed.error());
    const EgressUrl& where = *parsed;

    // Kept in a local until the end, because `granted` is still read after the wait for the
    // carrier.
    const EgressHost::Sites sites = run.machine->egress->sites_for(Grant::current_arc(run.grant));
    auto site = site_for(*sites, where.name, where.port);
    if (!site) return refuse(std::move(site).error());
    const EgressSite& granted = **site;
    if (std::find(granted.kinds.begin(), granted.kinds.end(), SiteKind::Fetch) == granted.kinds.end())
        return refuse(kinds_refusal(granted));
    // The hub's pins are trusted for the name, never to reach this computer or its networks.
    EgressTarget target{.name = granted.name, .addresses = {}, .port = granted.port};
    // With two pins of which one is local, the carrier gets the other one. With none left the
    // fetch is refused here, so the carrier never gets a target that has only a name.
    for (const std::string& a : granted.addresses)
        if (!is_local_address(a)) target.addresses.push_back(a);
    if (target.addresses.empty())
        return refuse(no_address_refusal(*run.machine->egress->carrier, granted.name, granted.port));
    // The guest may leave its path empty. The path sent is the URL's in either case, so a
    // different one is refused, not silently replaced.
    if (!guest.path.empty() && guest.path != where.path)
        return refuse("egress_refused: the address and the request's path disagree");
    std::string method = upper_letters(guest.method);
    // The empty test is needed because `all_of` is true for an empty range. "get" goes out as
    // "GET", while "M-SEARCH" is refused for its hyphen.
    if (method.empty() || !std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        return refuse(fmt::format("egress_refused: {} isn't a request method", trace::clip_field(guest.method, 16)));
    auto headers = outbound_headers(std::move(guest.headers));
    if (!headers) return refuse("egress_refused: " + headers.error());
    if (guest.body.size() > kMaxRequestBody)
        return refuse(fmt::format("egress_too_large: a request body may be {} bytes", kMaxRequestBody));
    const uint64_t head = where.path.size() + method.size() + head_bytes(*headers);
    if (head > kMaxRequestHead)
        return refuse(fmt::format("egress_too_large: a request's headers may be {} bytes", kMaxRequestHead));

    // The charge, the minute's window, the settlement and the trace event all use this one figure.
    const uint64_t bytes_out = head + guest.body.size();
    auto ticket = Grant::admit_call(run.grant, RungKind::Egress, bytes_out);
    if (!ticket) return refuse(std::move(ticket).error());
    auto refuse_settled = [&](std::string message) {
        Grant::settle(run.grant, *ticket, 0);
        return refuse(std::move(message));
    };

    // From here to the carrier call, a refusal has to go through `refuse_settled`, or the ticket
    // would stay unsettled.
    EgressHost& host = *run.machine->egress;
    const uint32_t connections = connection_figure(run.grant);
    const uint64_t bytes_out_figure = egress::bytes_out_figure(run.grant);
    const uint64_t now_s = unix_seconds();
    std::optional<std::pair<std::unique_ptr<FetchSlot>, uint32_t>> slot;
    std::chrono::nanoseconds allowance{0};
    const uint64_t open_connections = host.live_connections();
    // Checked and booked under one lock, so two fetches never both take the
    // minute's last bytes; a refusal is recorded once the lock is let go.
    auto take_room = [&]() -> std::optional<std::string> {
        std::lock_guard lock(host.out->lock);
        if (auto wait = host.out->window.wait_for(now_s, bytes_out_figure, bytes_out))
            return fmt::format("egress_budget: {} bytes out a minute; resets in {} s", bytes_out_figure, *wait);
        // The booking comes last, so a refusal for connections or for time leaves the minute's
        // window untouched.
        slot = FetchSlot::reserve(*host.live, connections, open_connections);
        if (!slot)
            return fmt::format("egress_budget: {} connections at once; close one to reach another site", connections);
        allowance = EgressHost::time_left(run.machine->call_deadline, run.clocks.monotonic(), kLongestFetch);
        if (allowance <= 0ns) return std::string("egress_timeout: this call has no time left to reach the internet");
        host.out->window.book(now_s, bytes_out);
        return std::nullopt;
    };
    // The time check fails with the slot already taken, so the slot is given back before the
    // refusal is settled and recorded.
    if (auto refused = take_room()) {
        slot.reset();
        return refuse_settled(std::move(*refused));
    }

    const TraceBuffer::Ids ids = run.trace ? run.trace->ids() : TraceBuffer::Ids{};
    const std::shared_ptr<EgressCarrier> carrier = host.carrier;
    const FetchContext context{
        .trace_id = ids.trace, .run_id = ids.run, .allowance = allowance, .free_slots = slot->second};
    PendingFetch pending = carrier->fetch(
        std::move(target), EgressRequest{std::move(method), where.path, std::move(*headers), std::move(guest.body)},
        context);

    // The timeout is set beforehand and stands unless the carrier's answer arrives within the
    // allowance.
    FetchAnswer answer =
        std::unexpected(EgressError{EgressErrorKind::Timeout, granted.name + " didn't answer in time"});
    // A future that isn't valid counts as a timeout too. In both cases the abandoned flag is
    // raised, since nobody will read the answer any more.
    if (pending.valid() && wait_on(pending, std::chrono::steady_clock::now() + allowance))
        answer = pending.get();
    else
        context.abandoned->store(true);
    uint64_t bytes_in = 0;
    if (answer && answer->body.size() > kMaxAnswerBody)
        answer = std::unexpected(EgressError{
            EgressErrorKind::TooLarge, fmt::format("{}'s answer is over {} bytes", granted.name, kMaxAnswerBody)});
    if (answer) {
        // Names that start with a colon are HTTP/2 and HTTP/3 pseudo-headers, not fields for the
        // guest. They go before the count, so they aren't charged either.
        std::erase_if(answer->headers, [](const auto& h) { return h.first.starts_with(':'); });
        bytes_in = answer->body.size() + head_bytes(answer->headers);
    }
    // With 14 bytes out and an answer of 100 body bytes and 20 header bytes, the ticket settles at
    // 134. A timeout still settles the bytes out.
    Grant::settle(run.grant, *ticket, bytes_out + bytes_in);
    if (run.trace) {
        const std::string_view verdict = answer ? std::string_view("ok") : egress_kind_name(answer.error().kind);
        run.trace->push(TraceEvent::host(
            "egress.fetch", trace::egress_event(granted.name, granted.port, verdict, answer ? answer->status : 0,
                                                bytes_in, bytes_out, whole_ms_between(start, run.clocks.monotonic()))));
    }
    if (!answer) return std::unexpected(answer.error().message());
    return std::move(*answer);
}

} // namespace

// Takes the start before any check, so refused calls are timed as well. The outcome of a failure
// is read from its text, so the prefixes of these messages matter.
std::expected<EgressResponse, std::string> fetch(RunHost& run, std::string_view url, EgressRequest guest) {
    const MonotonicInstant start = run.clocks.monotonic();
    auto result = checked_fetch(run, url, std::move(guest), start);
    TraceStats::observe_call(run, CallFamily::EgressFetch, start,
                             result ? CallOutcome::Ok : obrixnet::refusal::call_outcome(result.error()));
    return result;
}

} // namespace zemlar_workload::egress
