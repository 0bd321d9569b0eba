/*
 * Answers fetches and link connects for the egress tests and records what was asked, so that a
 * test can check it afterwards. Both paths run alike under m_mutex: the call is recorded, the
 * oldest scripted answer is used if one waits, then a loopback server if the target holds
 * kPinnedAddress and a port is set for it, and otherwise the answer is Unreachable. Fetches that
 * take time run on threads in m_threads, which work on their own data and answer through a
 * promise. Scripts and ports have to be set before the call they are meant for, since the choice
 * is made during the call.
 */
#include "loopback_carrier.hpp"

#include "test_links.hpp"

#include "halvane/http_once.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload::testing {

namespace {

FetchAnswer over_loopback(const EgressTarget& target, const EgressRequest& request, std::chrono::nanoseconds allowance,
                          uint16_t port, const std::string& ca_file) {
    halvane::http::Request out;
    out.url = fmt::format("https://{}:{}{}", target.name, target.port, request.path);
    out.headers = request.headers;
    out.body.assign(request.body.begin(), request.body.end());
    out.get = request.method == "GET";
    out.put = request.method == "PUT";
    out.del = request.method == "DELETE";
    // POST sets none of the three flags, so it has to be let through by name; HEAD, say, stops
    // here before anything is sent.
    if (!out.get && !out.put && !out.del && request.method != "POST")
        return std::unexpected(
            EgressError{EgressErrorKind::Io, "the test carrier sends GET, POST, PUT and DELETE only"});
    halvane::http::OnceLimits limits;
    // duration_cast cuts toward zero, so an allowance of 400 microseconds would become 0 ms; the
    // floor of 1 ms catches that and a negative allowance too.
    limits.timeout =
        std::max(std::chrono::duration_cast<std::chrono::milliseconds>(allowance), std::chrono::milliseconds(1));
    limits.max_body = 2u << 20;
    limits.max_error_body = 2u << 20;
    limits.ca_file = ca_file;
    // With api.example.com, 443 and port 40001, connections meant for api.example.com:443 go to
    // loopback port 40001, while the URL keeps the site's own name.
    limits.connect_to = {fmt::format("{}:{}:127.0.0.1:{}", target.name, target.port, port)};
    auto answer = halvane::http::perform_once(out, limits);
    if (!answer) return std::unexpected(EgressError{EgressErrorKind::Io, answer.error().text});
    // Status and headers can arrive before the body fails, so an answer alone doesn't mean
    // success. Without this check a partial body would pass for the whole one.
    if (const auto& cut = answer->body_failure) {
        using Kind = halvane::http::OnceFailure::Kind;
        const EgressErrorKind kind = cut->kind == Kind::TimedOut   ? EgressErrorKind::Timeout
                                     : cut->kind == Kind::TooLarge ? EgressErrorKind::TooLarge
                                                                   : EgressErrorKind::Io;
        return std::unexpected(EgressError{kind, "the answer was cut short: " + cut->text});
    }
    EgressResponse response{
        .status = answer->status, .headers = {}, .body = {answer->body.begin(), answer->body.end()}};
    for (auto& [name, value] : answer->headers)
        response.headers.emplace_back(std::move(name), std::move(value));
    return response;
}

} // namespace

TestCarrier::~TestCarrier() {
    // Taken out under the lock but joined after it, when this vector goes out of scope. The
    // scripted sleep doesn't watch for a stop request, so destroying the carrier waits out any
    // delay still running.
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(m_mutex);
        threads = std::move(m_threads);
    }
}

EgressAllowance TestCarrier::standing() const {
    std::lock_guard lock(m_mutex);
    return m_allowance;
}

PendingFetch TestCarrier::fetch(EgressTarget target, EgressRequest request, FetchContext context) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back({target, request, context});
    std::promise<FetchAnswer> promise;
    PendingFetch pending = promise.get_future();
    if (!m_script.empty()) {
        Scripted next = std::move(m_script.front());
        m_script.pop_front();
        // With no delay no thread is started: the future is ready on return and the promise above
        // goes unused.
        if (next.delay.count() == 0) return ready_fetch(std::move(next.answer));
        m_threads.emplace_back([promise = std::move(promise), next = std::move(next)]() mutable {
            std::this_thread::sleep_for(next.delay);
            promise.set_value(std::move(next.answer));
        });
        return pending;
    }
    const bool pinned = m_port != 0 && std::find(target.addresses.begin(), target.addresses.end(), kPinnedAddress) !=
                                           target.addresses.end();
    if (!pinned)
        return ready_fetch(std::unexpected(
            EgressError{EgressErrorKind::Unreachable, "the test carrier reaches only " + std::string(kPinnedAddress)}));
    // The thread owns the target and request and has copies of the port and CA path, so it never
    // touches the carrier's fields or needs m_mutex.
    m_threads.emplace_back([promise = std::move(promise), target = std::move(target), request = std::move(request),
                            allowance = context.allowance, port = m_port, ca = m_ca_file]() mutable {
        promise.set_value(over_loopback(target, request, allowance, port, ca));
    });
    return pending;
}

void TestCarrier::report_refusal(const EgressRefusalReport& report) {
    std::lock_guard lock(m_mutex);
    m_reports.push_back(report);
}

void TestCarrier::set_allowance(EgressAllowance allowance) {
    std::lock_guard lock(m_mutex);
    m_allowance = allowance;
}

void TestCarrier::play(Scripted answer) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(answer));
}

std::vector<TestCarrier::Seen> TestCarrier::seen() const {
    std::lock_guard lock(m_mutex);
    return m_seen;
}

std::vector<EgressRefusalReport> TestCarrier::reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
}

PendingLink TestCarrier::connect(Connect seen) {
    std::lock_guard lock(m_mutex);
    m_connects.push_back(seen);
    if (!m_links.empty()) {
        std::optional<LinkAnswer> next = std::move(m_links.front());
        m_links.pop_front();
        if (next) return ready_link(std::move(*next));
        // A promise destroyed unset would make its future ready with a broken_promise error, so it
        // is kept for the carrier's lifetime and the link stays pending.
        m_silent.emplace_back();
        return m_silent.back().get_future();
    }
    const auto& a = seen.target.addresses;
    const bool pinned = std::find(a.begin(), a.end(), kPinnedAddress) != a.end();
    // Port 0 means not set. QUIC has no branch here, so an unscripted QUIC connect is Unreachable
    // even for the pinned address.
    if (pinned && seen.transport == "tcp" && m_tcp_port != 0) return ready_link(tcp_loopback_link(m_tcp_port));
    if (pinned && seen.transport == "udp" && m_udp_port != 0) return ready_link(udp_loopback_link(m_udp_port));
    return ready_link(std::unexpected(
        EgressError{EgressErrorKind::Unreachable, "the test carrier reaches only " + std::string(kPinnedAddress)}));
}

PendingLink TestCarrier::connect_quic(EgressTarget target, std::string protocol, ConnectContext) {
    return connect({.transport = "quic", .target = std::move(target), .protocol = std::move(protocol)});
}

PendingLink TestCarrier::connect_tcp(EgressTarget target, ConnectContext) {
    return connect({.transport = "tcp", .target = std::move(target), .protocol = "tcp"});
}

PendingLink TestCarrier::connect_udp(EgressTarget target, ConnectContext) {
    return connect({.transport = "udp", .target = std::move(target), .protocol = "udp"});
}

uint32_t TestCarrier::pooled_count() const {
    std::lock_guard lock(m_mutex);
    return m_pooled;
}

void TestCarrier::shed(uint32_t keep) {
    std::lock_guard lock(m_mutex);
    m_sheds.push_back(keep);
    // Shedding can only lower the count: with 5 pooled, keep 2 leaves 2 and keep 8 leaves 5.
    m_pooled = std::min(m_pooled, keep);
}

void TestCarrier::play_link(std::optional<LinkAnswer> answer) {
    std::lock_guard lock(m_mutex);
    m_links.push_back(std::move(answer));
}

void TestCarrier::set_loopback_ports(uint16_t tcp, uint16_t udp) {
    std::lock_guard lock(m_mutex);
    m_tcp_port = tcp;
    m_udp_port = udp;
}

void TestCarrier::set_pooled(uint32_t n) {
    std::lock_guard lock(m_mutex);
    m_pooled = n;
}

std::vector<TestCarrier::Connect> TestCarrier::connects() const {
    std::lock_guard lock(m_mutex);
    return m_connects;
}

std::vector<uint32_t> TestCarrier::sheds() const {
    std::lock_guard lock(m_mutex);
    return m_sheds;
}

} // namespace zemlar_workload::testing
