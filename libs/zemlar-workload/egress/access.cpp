/*
 * Decides whether a run may use the internet and words the refusals. `admit` checks the run's own
 * state, then passes the carrier's allowance and the current grant to `access_refusal`; an empty
 * optional means allowed, a text is the reason why not. The other functions word narrower
 * refusals. `record_refusal` takes a finished message and reads its code back from the part before
 * the colon, so messages must keep the "code: sentence" form.
 */
#include "zemlar-workload/egress/access.hpp"

#include "zemlar-workload/egress/carrier.hpp"
#include "zemlar-workload/egress/state.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/text.hpp"

#include <fmt/format.h>

namespace zemlar_workload::egress {

namespace {

constexpr std::string_view kLendsNone = "egress_refused: this computer lends no internet access";

std::string_view kind_in_words(SiteKind kind) {
    switch (kind) {
    case SiteKind::Fetch:
        return "web requests";
    case SiteKind::Stream:
        return "connections";
    case SiteKind::Datagram:
        return "datagrams";
    case SiteKind::Tcp:
        return "TCP connections";
    case SiteKind::Udp:
        return "UDP";
    }
    return "nothing";
}

} // namespace

// The order matters: a look is refused before the machine is touched, and `machine` and `egress`
// are tested before the carrier behind them is used.
std::optional<std::string> admit(const RunHost& run) {
    if (run.in_look) return std::string("egress_refused: reading a machine never reaches the internet");
    if (!run.machine || !run.machine->egress) return std::string(kLendsNone);
    // Held in a local so that the grant stays alive while `access_refusal` works on a reference to
    // it.
    const auto grant = Grant::current_arc(run.grant);
    return access_refusal(run.machine->egress->carrier->standing(), *grant);
}

std::optional<std::string> access_refusal(const EgressAllowance& allowance, const Grant& grant) {
    switch (allowance.state) {
    case EgressAllowance::State::LendsNone:
        return std::string(kLendsNone);
    case EgressAllowance::State::UsedUp:
        // A reset time already past is raised to 0, which `resets_text` then shows as "1 s".
        return "egress_budget: this computer's internet allowance for today is used up; resets in " +
               resets_text(uint64_t(std::max<int64_t>(allowance.resets_in.count(), 0)));
    case EgressAllowance::State::Available:
        break;
    }
    // Comes before the grant's rung is looked at, so a signed Egress rung does not open the
    // internet to a machine on a closed grid or with a range.
    if (grant.grid.mode == "closed" || grant.range)
        return std::string("egress_refused: machines on a closed grid can't reach the internet");
    // Both are needed: an Egress rung in an unsigned grant is refused like a missing one.
    if (grant.is_signed && grant.rung(RungKind::Egress)) return std::nullopt;
    return std::string("egress_refused: this machine has no internet access");
}

std::string no_longer_allowed(std::string_view name) {
    return fmt::format("egress_refused: {} is no longer allowed for this machine", name);
}

std::string resets_text(uint64_t s) {
    s = std::max<uint64_t>(s, 1);
    if (s < 60) return fmt::format("{} s", s);
    // Minutes round up, so 60 s is "1 min" and 61 s is "2 min".
    if (s < 3600) return fmt::format("{} min", (s + 59) / 60);
    const uint64_t h = s / 3600;
    // From an hour on, minutes round down and a zero is dropped: 3659 s is "1 h" and 3660 s is "1
    // h 1 min".
    if (s % 3600 < 60) return fmt::format("{} h", h);
    return fmt::format("{} h {} min", h, (s % 3600) / 60);
}

std::string kinds_refusal(const EgressSite& site) {
    std::string words;
    const size_t n = site.kinds.size();
    for (size_t i = 0; i < n; ++i) {
        // " and " goes before the last kind and a comma before those in between: "web requests,
        // connections and UDP".
        if (i > 0) words += i + 1 == n ? " and " : ", ";
        words += kind_in_words(site.kinds[i]);
    }
    // A site without kinds would otherwise leave a gap in the sentence.
    if (words.empty()) words = "nothing";
    return fmt::format("egress_refused: {} is allowed for {} only", site.name, words);
}

std::string no_address_refusal(const EgressCarrier& carrier, std::string_view name, uint16_t port) {
    if (auto known = carrier.no_address(name, port)) return known->message();
    return fmt::format("egress_unreachable: {} has no address on record yet; try again in a moment", name);
}

void record_refusal(RunHost& run, std::string_view name, uint16_t port, std::string_view protocol,
                    std::string_view label, std::string_view message) {
    if (name.empty() || run.in_look) return;
    // "egress_budget: this computer's…" gives the code "egress_budget". Without a colon, `find`
    // returns npos and the whole message becomes the code.
    const size_t colon = message.find(':');
    const std::string code(base::trim(message.substr(0, colon)));
    // A run without a trace reports default-made ids.
    const TraceBuffer::Ids ids = run.trace ? run.trace->ids() : TraceBuffer::Ids{};
    if (run.machine && run.machine->egress)
        run.machine->egress->carrier->report_refusal({.name = std::string(name),
                                                      .port = port,
                                                      .protocol = std::string(protocol),
                                                      .label = std::string(label),
                                                      .code = code,
                                                      .message = std::string(message),
                                                      .trace_id = ids.trace,
                                                      .run_id = ids.run});
    // Separate from the carrier's report: the event is left even when the machine has no internet
    // state.
    if (run.trace)
        run.trace->push(TraceEvent::host("egress.refused", trace::egress_event(name, port, code, 0, 0, 0, 0)));
}

} // namespace zemlar_workload::egress
