/*
 * Checks a machine's target first, then hands only the addresses that passed to a web request, a
 * TCP connection or a UDP flow. A web request runs the blocking `fetch_exchange` on a thread of
 * its own and answers through a promise, while TCP and UDP share `flow_plan` and leave the opening
 * to their own flow functions. The log and the refusal table are shared with the rest of the
 * machine's network. Request threads capture what they need by value or shared pointer and never
 * touch the carrier, so `m_mutex` guards only the list of threads.
 */
#include "machines/net/local_egress.hpp"

#include "machines/net/fetch.hpp"
#include "machines/net/machine_net_log.hpp"
#include "machines/net/tcp_flow.hpp"
#include "machines/net/udp_flow.hpp"

#include "zemlar-workload/clocks.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

namespace zw = zemlar_workload;

namespace {

using EgressClock = std::chrono::steady_clock;

// The path as the log shows it: with its slash, without query or fragment.
std::string fetch_log_path(std::string_view path) {
    // `find` gives `npos`, the largest value, for a missing character, so `min` picks whichever
    // mark comes first and keeps the whole path when neither is there. For example
    // `search?q=1#top` becomes `search`, then `/search`.
    path = path.substr(0, std::min(path.find('?'), path.find('#')));
    std::string out = clip_for_log(path, 200);
    return out.starts_with('/') ? out : "/" + out;
}

} // namespace

// Neither pointer may be null: the methods dereference both without testing them.
LocalEgress::LocalEgress(std::shared_ptr<MachineNetLog> log, std::shared_ptr<SiteRefusals> refusals,
                         LocalEgressOptions options)
    : m_log(std::move(log)), m_refusals(std::move(refusals)), m_options(std::move(options)) {}

LocalEgress::~LocalEgress() {
    // The list is taken out under the lock, but the threads are joined when `requests` is
    // destroyed, after the lock is released. The request lambda takes no stop token, so the stop
    // request of `std::jthread` does not shorten an exchange: destruction waits for each one still
    // running.
    std::vector<Request> requests;
    {
        std::lock_guard lock(m_mutex);
        requests = std::move(m_requests);
    }
}

// No quota is kept here, so the answer is constant and carries no reset time.
zw::EgressAllowance LocalEgress::standing() const {
    return {.state = zw::EgressAllowance::State::Available, .resets_in = {}};
}

std::expected<std::vector<IpAddress>, zw::EgressError> LocalEgress::checked(const zw::EgressTarget& target) const {
    // A check given in the options replaces the default wholly, including the look at this
    // computer's networks.
    if (m_options.check) return m_options.check(*m_refusals, target);
    return MachineNet::check_target(*m_refusals, target, local_networks());
}

std::optional<zw::EgressError> LocalEgress::no_address(std::string_view name, std::uint16_t port) const {
    const std::string site(name);
    // Only a noted address class gives an error; an empty result means no reason is on record, not
    // that the site can be reached.
    if (const auto refused = m_refusals->find(site, port))
        return zw::EgressError{zw::EgressErrorKind::Refused, refusal_sentence(site, *refused)};
    return std::nullopt;
}

zw::PendingFetch LocalEgress::fetch(zw::EgressTarget target, zw::EgressRequest request, zw::FetchContext context) {
    // Taken before the site check, so the logged milliseconds include it.
    const auto start = EgressClock::now();
    // The log line and the body size are worked out now because `request` is moved into the job
    // below.
    std::string line = fmt::format("fetch {} {}:{}{}", clip_for_log(request.method, 16), target.name, target.port,
                                   fetch_log_path(request.path));
    const std::size_t bytes_out = request.body.size();
    auto addresses = checked(target);
    if (!addresses) {
        m_log->limited(base::log::Level::Warn, fmt::format("{} failed: {} ({} ms)", line, addresses.error().message(),
                                                           zw::whole_ms_between(start, EgressClock::now())));
        return zw::ready_fetch(std::unexpected(std::move(addresses.error())));
    }
    FetchJob job{.host = target.name,
                 .addresses = std::move(*addresses),
                 .request = std::move(request),
                 .limit = context.allowance,
                 .port = target.port,
                 .ca_file = m_options.ca_file,
                 .dial_port = m_options.dial_port};
    std::promise<zw::FetchAnswer> promise;
    zw::PendingFetch pending = promise.get_future();
    // Shared by the thread and its list entry, so that a later `fetch` can tell that the thread
    // has finished.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    // Erasing an entry joins its thread. Only threads that have set `done`, their last statement,
    // are picked, so this does not wait for a running exchange. A finished thread stays listed
    // until the next `fetch` or the destructor.
    std::erase_if(m_requests, [](const Request& r) { return r.done->load(); });
    m_requests.push_back({std::jthread([promise = std::move(promise), job = std::move(job), line = std::move(line),
                                        abandoned = context.abandoned, start, bytes_out, done, log = m_log]() mutable {
                              auto answer = fetch_exchange(std::move(job));
                              const std::uint64_t ms = zw::whole_ms_between(start, EgressClock::now());
                              // Nobody waits for it any more: the outcome goes unsaid.
                              if (!abandoned->load()) {
                                  if (answer)
                                      log->note(fmt::format("{} -> {} ({} B out, {} B in, {} ms)", line,
                                                            answer->status, bytes_out, answer->body.size(), ms));
                                  else
                                      log->limited(base::log::Level::Warn, fmt::format("{} failed: {} ({} ms)", line,
                                                                                      answer.error().message(), ms));
                              }
                              // Comes after the logging, which still reads `answer`, so the
                              // outcome is logged before the waiting side can see it.
                              promise.set_value(std::move(answer));
                              done->store(true);
                          }),
                          done});
    return pending;
}

void LocalEgress::report_refusal(const zw::EgressRefusalReport& report) {
    std::string_view what = report.label;
    what = what.substr(0, std::min(what.find('#'), what.find('?')));
    // The egress layer's message may carry its code in front; the line shows the code once.
    std::string_view message = report.message;
    // The colon and space must follow the code directly: with code `E1`, `E1: no` becomes `no`,
    // while `E12: no` stays whole. Without the test for an empty code, a message that begins with
    // a colon and a space would lose them.
    if (!report.code.empty() && message.starts_with(report.code) && message.substr(report.code.size()).starts_with(": "))
        message.remove_prefix(report.code.size() + 2);
    m_log->limited(base::log::Level::Info,
                   fmt::format("refused {}:{} {} ({}): {}", clip_for_log(report.name, 253), report.port,
                               clip_for_log(what, 200), clip_for_log(report.code, 40), clip_for_log(message, 300)));
}

zw::PendingLink LocalEgress::connect_quic(zw::EgressTarget target, std::string, zw::ConnectContext) {
    // Refused before any site check, and without a log line from here.
    return zw::ready_link(std::unexpected(zw::EgressError{
        zw::EgressErrorKind::Refused,
        fmt::format("a local machine reaches {} with web requests, TCP connections and UDP only", target.name)}));
}

zw::PendingLink LocalEgress::connect_tcp(zw::EgressTarget target, zw::ConnectContext context) {
    auto plan = flow_plan("tcp", target, context);
    // `flow_plan` has already logged the refusal, so it is only passed on.
    if (!plan) return zw::ready_link(std::unexpected(std::move(plan.error())));
    return open_tcp_flow(std::move(*plan));
}

zw::PendingLink LocalEgress::connect_udp(zw::EgressTarget target, zw::ConnectContext context) {
    auto plan = flow_plan("udp", target, context);
    if (!plan) return zw::ready_link(std::unexpected(std::move(plan.error())));
    return open_udp_flow(std::move(*plan));
}

std::expected<FlowPlan, zw::EgressError> LocalEgress::flow_plan(std::string_view kind, const zw::EgressTarget& target,
                                                                const zw::ConnectContext& context) const {
    auto addresses = checked(target);
    if (!addresses) {
        m_log->limited(base::log::Level::Warn,
                       fmt::format("{} {}:{} failed: {}", kind, target.name, target.port, addresses.error().message()));
        return std::unexpected(std::move(addresses.error()));
    }
    // TCP and UDP plans carry the same allowance. The caller's `abandoned` flag is shared, not
    // copied by value, so a caller that gives up later is still noticed.
    return FlowPlan{.name = target.name,
                    .port = target.port,
                    .addresses = std::move(*addresses),
                    .log = m_log,
                    .allowance = kLongestTcpConnect,
                    .abandoned = context.abandoned};
}

} // namespace tallowin::machines
