/*
 * Carries out one outbound request of a run to a named target and accounts for it. The target is
 * trimmed and reduced to a bare host, and that host decides whether the grant is consulted at all.
 * A ticket taken from the grant is settled on each return path after it, with the bytes that moved
 * or with zero. Failures become plain text before they reach the caller, and the same result then
 * feeds the call statistics and the trace event.
 */
#include "zemlar-workload/fabric.hpp"

#include "zemlar-workload/run_host.hpp"

#include "base/text.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>

namespace zemlar_workload {

namespace {

constexpr std::string_view kNoFabric = "this run is not on the obrixnet fabric";
constexpr size_t kShownNameChars = 80;
constexpr size_t kTracedUrlBytes = 256;

// `lower_prefix` must already be lower-case: only `text` is folded, and only its ASCII letters.
bool starts_with_ascii_case(std::string_view text, std::string_view lower_prefix) {
    if (text.size() < lower_prefix.size()) return false;
    for (size_t i = 0; i < lower_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower_prefix[i]) return false;
    }
    return true;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// The fetch itself; a client that fails by throwing fails the request, not the guest.
std::expected<HttpResponse, FabricError> ask(FabricBackEnd& client, const FabricTarget& target,
                                             const HttpRequest& request) {
    // Turning the exception into an error lets `fetch` go on to settle its ticket and record the
    // call.
    try {
        return client.fetch(target, request);
    } catch (const std::exception& e) {
        return std::unexpected(FabricError(FabricError::Kind::Io,
                                           fmt::format("the fabric request failed on this computer: {}", e.what())));
    }
}

} // namespace

std::string FabricError::text() const {
    // Indexed by the numeric value of `Kind`, so both lists must keep the same order: `Hops` is 3
    // and gives "fabric_hops".
    static constexpr std::array<std::string_view, 7> kCodes = {
        "fabric_unknown_target", "fabric_unreachable", "fabric_refused", "fabric_hops",
        "fabric_timeout",        "fabric_too_large",   "fabric_io",
    };
    return fmt::format("{}: {}", kCodes[size_t(kind_)], detail_);
}

std::expected<HttpResponse, FabricError> FabricBackEnd::fetch(const FabricTarget&, const HttpRequest&) {
    return std::unexpected(FabricError(FabricError::Kind::Unreachable, std::string(kNoFabric)));
}

namespace fabric {

std::string target_host(std::string_view target) {
    std::string_view t = base::trim(target);
    if (starts_with_ascii_case(t, "https://"))
        t.remove_prefix(8);
    else if (starts_with_ascii_case(t, "http://"))
        t.remove_prefix(7);
    t = t.substr(0, t.find('/'));
    // Still needed after the cut at "/", for a target such as "name?x" that has no slash.
    t = t.substr(0, t.find('?'));
    while (!t.empty() && t.back() == '.')
        t.remove_suffix(1);
    return ascii_lower(t);
}

bool is_apex(std::string_view host, std::string_view apex) {
    // Only `apex` is lowered here; `host` is expected in the form `target_host` returns.
    return !apex.empty() && host.size() == apex.size() && host == ascii_lower(apex);
}

std::expected<void, std::string> check_fetch(RunHost& run, std::string_view target, size_t body_bytes) {
    if (run.fabric_fetches >= kFetchCap)
        return std::unexpected(fmt::format("fabric_call_cap: at most {} fetches per run", kFetchCap));
    // Counted before the size checks, so a request refused for its size still uses up one of the
    // 32 fetches. A call the grant turned down never gets here and is not counted.
    ++run.fabric_fetches;
    if (target.empty() || target.size() > kTargetCap)
        return std::unexpected(
            FabricError(FabricError::Kind::UnknownTarget,
                        fmt::format("`{}` is not a name on the fabric", base::first_chars(target, kShownNameChars)))
                .text());
    if (body_bytes > kBodyCap)
        return std::unexpected(FabricError(FabricError::Kind::TooLarge,
                                           fmt::format("request body is {} bytes; the cap is {}", body_bytes, kBodyCap))
                                   .text());
    return {};
}

std::expected<HttpResponse, std::string> check_answer(HttpResponse response) {
    // A body of exactly 1,048,576 bytes still passes.
    if (response.body.size() > kBodyCap)
        return std::unexpected(
            FabricError(FabricError::Kind::TooLarge,
                        fmt::format("the answer is {} bytes; the cap is {}", response.body.size(), kBodyCap))
                .text());
    return response;
}

std::expected<HttpResponse, std::string> fetch(RunHost& run, std::string_view target, const HttpRequest& request) {
    const auto start = run.clocks.monotonic();
    const std::string trimmed(base::trim(target));
    // The lambda gathers every early return into `result`, so refused calls reach the statistics
    // and the trace too.
    auto result = [&]() -> std::expected<HttpResponse, std::string> {
        if (!run.fabric)
            return std::unexpected(FabricError(FabricError::Kind::Unreachable, std::string(kNoFabric)).text());
        FabricTarget where{.target = trimmed, .host = target_host(trimmed), .apex = false};
        where.apex = is_apex(where.host, run.fabric_apex);
        // Stays empty for the apex, which is neither admitted nor charged by the grant.
        std::optional<ChargeTicket> ticket;
        if (!where.apex) {
            auto admitted = Grant::admit_call(run.grant, RungKind::Fabric, request.body.size());
            if (!admitted) return std::unexpected(std::move(admitted).error());
            ticket = *admitted;
        }
        if (auto ok = check_fetch(run, target, request.body.size()); !ok) {
            // Nothing was sent, so the admitted bytes are settled as zero.
            if (ticket) Grant::settle(run.grant, *ticket, 0);
            return std::unexpected(std::move(ok).error());
        }
        const std::shared_ptr<FabricBackEnd> client = run.fabric;
        // With a 200-byte request, a 1000-byte answer settles 1200 bytes, and a failed fetch
        // settles 200.
        auto answer = ask(*client, where, request);
        // Charged before the answer's size is judged: an over-size answer still moved.
        if (ticket) Grant::settle(run.grant, *ticket, request.body.size() + (answer ? answer->body.size() : 0));
        if (!answer) return std::unexpected(answer.error().text());
        return check_answer(std::move(*answer));
    }();
    TraceStats::observe_call(run, CallFamily::FabricFetch, start,
                             result ? CallOutcome::Ok : obrixnet::refusal::call_outcome(result.error()));
    if (run.trace)
        run.trace->push(trace::fabric_out(trimmed, request.path, whole_ms_between(start, run.clocks.monotonic()),
                                          request.body.size(), result));
    return result;
}

} // namespace fabric

namespace trace {

std::string clip_url(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    if (url.size() > kTracedUrlBytes) {
        size_t end = kTracedUrlBytes;
        // Steps back over UTF-8 continuation bytes so that no character is split. If a two-byte
        // character starts at byte 255, byte 256 is a continuation, `end` drops to 255 and the
        // whole character is left out.
        while (end > 0 && (uint8_t(url[end]) & 0xC0) == 0x80)
            --end;
        url = url.substr(0, end);
    }
    return std::string(url);
}

TraceEvent fabric_out(std::string_view to, std::string_view path, uint64_t ms, uint64_t bytes_out,
                      const std::expected<HttpResponse, std::string>& outcome) {
    TraceFields fields = {
        {"to", std::string(base::first_chars(to, kShownNameChars))},
        {"path", clip_url(path)},
        {"ms", std::to_string(ms)},
        {"bytes_out", std::to_string(bytes_out)},
        {"verdict", outcome ? "ok" : failure_verdict(outcome.error())},
    };
    // An answer over the size cap arrives here as an error, so its status and size are not traced.
    if (outcome) {
        fields.emplace_back("status", std::to_string(outcome->status));
        fields.emplace_back("bytes_in", std::to_string(outcome->body.size()));
    }
    return TraceEvent::host("fabric.out", std::move(fields));
}

} // namespace trace
} // namespace zemlar_workload
