#include "machines/net/local_egress.hpp"

#include "machines/net/machine_net_log.hpp"

#include "halvane/http_once.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tallowin::machines {

namespace zw = zemlar_workload;

namespace {

constexpr std::size_t kMostFetchBody = 16u << 20;

std::string dial_text(const IpAddress& address) {
    const std::string text = platform::ip_text(address);
    return address.v6 ? "[" + text + "]" : text;
}

// A body that stopped early is no answer: the machine would take the part for the whole.
zw::EgressError cut_answer(std::string_view name, const halvane::http::OnceFailure& failure, std::size_t came) {
    using Kind = halvane::http::OnceFailure::Kind;
    if (failure.kind == Kind::TimedOut)
        return {zw::EgressErrorKind::Timeout, fmt::format("{} didn't answer in time", name)};
    if (failure.kind == Kind::TooLarge)
        return {zw::EgressErrorKind::TooLarge,
                fmt::format("{} answered with more than {} KiB; ask for it in parts", name, kMostFetchBody / 1024)};
    return {zw::EgressErrorKind::Io, fmt::format("the request to {} failed: its answer was cut short after {} bytes ({})",
                                                 name, came, failure.text)};
}

// One request, to the checked addresses in turn until one answers.
zw::FetchAnswer fetch_over(const zw::EgressTarget& target, const zw::EgressRequest& request,
                           std::chrono::nanoseconds allowance, const std::vector<IpAddress>& addresses,
                           const LocalEgressOptions& options) {
    halvane::http::Request out;
    out.url = fmt::format("https://{}:{}{}", target.name, target.port, request.path);
    out.headers = request.headers;
    out.body.assign(request.body.begin(), request.body.end());
    out.get = request.method == "GET";
    out.put = request.method == "PUT";
    out.del = request.method == "DELETE";
    if (!out.get && !out.put && !out.del && request.method != "POST")
        return std::unexpected(zw::EgressError{
            zw::EgressErrorKind::Io, fmt::format("a local machine sends GET, POST, PUT and DELETE only, not {}",
                                                 request.method)});
    halvane::http::OnceLimits limits;
    limits.timeout =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(allowance), std::chrono::milliseconds(1));
    limits.max_body = kMostFetchBody;
    limits.max_error_body = kMostFetchBody;
    limits.ca_file = options.ca_file;
    const std::uint16_t port = options.dial_port.value_or(target.port);
    std::string last_failure;
    for (const IpAddress& address : addresses) {
        // The name stays the one the certificate is checked against.
        limits.connect_to = {fmt::format("{}:{}:{}:{}", target.name, target.port, dial_text(address), port)};
        auto answer = halvane::http::perform_once(out, limits);
        if (!answer) {
            using Kind = halvane::http::OnceFailure::Kind;
            if (answer.error().kind == Kind::TimedOut)
                return std::unexpected(zw::EgressError{zw::EgressErrorKind::Timeout, answer.error().text});
            if (answer.error().kind == Kind::TooLarge)
                return std::unexpected(zw::EgressError{zw::EgressErrorKind::TooLarge, answer.error().text});
            last_failure = answer.error().text;
            continue;
        }
        if (answer->body_failure)
            return std::unexpected(cut_answer(target.name, *answer->body_failure, answer->body.size()));
        zw::EgressResponse response{.status = answer->status, .headers = {}, .body = {answer->body.begin(), answer->body.end()}};
        for (auto& [name, value] : answer->headers) response.headers.emplace_back(std::move(name), std::move(value));
        return response;
    }
    return std::unexpected(zw::EgressError{zw::EgressErrorKind::Unreachable,
                                           fmt::format("{} did not answer ({})", target.name, last_failure)});
}

} // namespace

LocalEgress::LocalEgress(std::shared_ptr<MachineNetLog> log, std::shared_ptr<SiteRefusals> refusals,
                         LocalEgressOptions options)
    : m_log(std::move(log)), m_refusals(std::move(refusals)), m_options(std::move(options)) {}

LocalEgress::~LocalEgress() {
    std::vector<Request> requests;
    {
        std::lock_guard lock(m_mutex);
        requests = std::move(m_requests);
    }
}

zw::EgressAllowance LocalEgress::standing() const {
    return {.state = zw::EgressAllowance::State::Available, .resets_in = {}};
}

std::expected<std::vector<IpAddress>, zw::EgressError> LocalEgress::checked(const zw::EgressTarget& target) const {
    if (m_options.check) return m_options.check(*m_refusals, target);
    return MachineNet::check_target(*m_refusals, target, local_networks());
}

zw::PendingFetch LocalEgress::fetch(zw::EgressTarget target, zw::EgressRequest request, zw::FetchContext context) {
    auto addresses = checked(target);
    if (!addresses) {
        m_log->limited(base::log::Level::Info,
                       fmt::format("fetch {}:{} refused: {}", clip_for_log(target.name, 253), target.port,
                                   clip_for_log(addresses.error().detail, 300)));
        return zw::ready_fetch(std::unexpected(std::move(addresses.error())));
    }
    std::promise<zw::FetchAnswer> promise;
    zw::PendingFetch pending = promise.get_future();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(m_mutex);
    std::erase_if(m_requests, [](const Request& r) { return r.done->load(); });
    m_requests.push_back(
        {std::jthread([promise = std::move(promise), target = std::move(target), request = std::move(request),
                       allowance = context.allowance, addresses = std::move(*addresses), options = m_options, done,
                       log = m_log]() mutable {
             auto answer = fetch_over(target, request, allowance, addresses, options);
             if (!answer)
                 log->limited(base::log::Level::Warn,
                              fmt::format("fetch {}:{} failed: {}", clip_for_log(target.name, 253), target.port,
                                          clip_for_log(answer.error().detail, 300)));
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
    if (!report.code.empty() && message.starts_with(report.code) && message.substr(report.code.size()).starts_with(": "))
        message.remove_prefix(report.code.size() + 2);
    m_log->limited(base::log::Level::Info,
                   fmt::format("refused {}:{} {} ({}): {}", clip_for_log(report.name, 253), report.port,
                               clip_for_log(what, 200), clip_for_log(report.code, 40), clip_for_log(message, 300)));
}

zw::PendingLink LocalEgress::connect_quic(zw::EgressTarget target, std::string, zw::ConnectContext) {
    return zw::ready_link(std::unexpected(zw::EgressError{
        zw::EgressErrorKind::Refused,
        fmt::format("a local machine reaches {} with web requests, TCP connections and UDP only", target.name)}));
}

zw::PendingLink LocalEgress::connect_tcp(zw::EgressTarget target, zw::ConnectContext context) {
    if (auto addresses = checked(target); !addresses) return zw::ready_link(std::unexpected(addresses.error()));
    return EgressCarrier::connect_tcp(std::move(target), std::move(context));
}

zw::PendingLink LocalEgress::connect_udp(zw::EgressTarget target, zw::ConnectContext context) {
    if (auto addresses = checked(target); !addresses) return zw::ready_link(std::unexpected(addresses.error()));
    return EgressCarrier::connect_udp(std::move(target), std::move(context));
}

} // namespace tallowin::machines
