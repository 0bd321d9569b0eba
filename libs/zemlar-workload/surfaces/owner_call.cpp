/*
 * Turns an ask for an app into a charged request with a slot and a deadline, and the carrier's
 * outcome into bytes or a refusal. A caller first gets a time limit from `time_left` with
 * `call_deadline` or `stream_deadline`, then passes the ask to `prepare_owner_call`, which takes
 * an admission ticket before its other checks. From then on each way out has to settle that
 * ticket: at 0 when preparation refuses, at the bytes moved in `finish_owner_call`. Text from
 * guests and apps goes through `clean_text` before it is quoted.
 */
#include "zemlar-workload/surfaces/owner_call.hpp"

#include "vortel-qv/header_records.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace zemlar_workload {

namespace {

using std::chrono::milliseconds;
using Duration = std::chrono::steady_clock::duration;

constexpr size_t kCleanTextMax = 300;
constexpr uint64_t kRequestMax = 1'048'576;
constexpr uint64_t kAnswerMax = 4'194'304;
constexpr uint64_t kTurnCallsMax = 64;
constexpr size_t kStreamsMax = 8;
constexpr auto kReserveMax = milliseconds(250);
// Used only when neither the guest nor the export sets a bound; it does not cap a longer bound
// that one of them gives.
constexpr auto kUnaryWithoutBound = milliseconds(60'000);
constexpr auto kFirstWaitMax = milliseconds(3'000);
constexpr uint32_t kStreamLifeMaxMs = 600'000;
constexpr size_t kAppNameShown = 40;
constexpr size_t kDeclaredAppShown = 32;
constexpr size_t kMethodShown = 80;

obrixnet::Refusal owner_refusal(std::string code, std::string message) {
    return obrixnet::Refusal::make(std::move(code), std::move(message));
}

obrixnet::Refusal no_time_left() {
    return owner_refusal("owner_timeout", "there was no time left in this call to ask the app");
}

// Cleaning comes first, so dropped characters do not use up the `chars` allowance.
std::string shown(std::string_view text, size_t chars) {
    return std::string(base::first_chars(surfaces::clean_text(text), chars));
}

// What a declared call's method is called in its refusal: past the package's slash.
std::string_view method_short_form(std::string_view method) {
    // "/pkg.Service/Get" loses its leading slash, then everything up to the next one, leaving
    // "Get". A text with nothing after that slash, such as "pkg/", stays whole so the refusal
    // still has something to name.
    while (method.starts_with('/'))
        method.remove_prefix(1);
    const size_t slash = method.find('/');
    if (slash != std::string_view::npos && slash + 1 < method.size()) method.remove_prefix(slash + 1);
    return method;
}

} // namespace

namespace surfaces {

std::optional<obrixnet::Refusal> method_refusal(std::string_view method) {
    if (qv::is_full_method_name(method)) return std::nullopt;
    return owner_refusal("owner_invalid", fmt::format("`{}` is not a method; write it as /package.Service/Method",
                                                      shown(method, kMethodShown)));
}

std::string clean_text(std::string_view text) {
    return std::string(base::trim(base::printable_prefix(text, kCleanTextMax)));
}

obrixnet::Refusal refusal_from_app_failure(const AppFailure& failure) {
    // A code the refusal table files under `Other` counts as unknown even with the "owner_"
    // prefix, so an app cannot hand the guest a code of its own making; it becomes "owner_failed".
    const bool known = failure.code.size() > 5 && failure.code.starts_with("owner_") &&
                       obrixnet::refusal::kind_of_code(failure.code) != obrixnet::RefusalKind::Other;
    std::string message = clean_text(failure.message);
    if (message.empty()) message = "the app failed without saying why";
    return owner_refusal(known ? failure.code : std::string("owner_failed"), std::move(message));
}

std::optional<Duration> time_left(std::optional<MonotonicInstant> deadline, MonotonicInstant now) {
    if (!deadline) return std::nullopt;
    // A deadline already past gives zero, not a negative span, and the deadline functions turn
    // that zero into a refusal. No deadline at all stays `nullopt`, which means unbounded.
    const Duration remaining = std::max(Duration::zero(), *deadline - now);
    // A fifth is kept back, up to 250 ms: with 1000 ms remaining the reserve is 200 and 800 is
    // returned; with 10 s it is 250 ms and 9750 is returned.
    const Duration reserve = std::min<Duration>(remaining / 5, kReserveMax);
    return remaining - reserve;
}

std::expected<MonotonicInstant, obrixnet::Refusal> call_deadline(std::optional<Duration> left, uint32_t timeout_ms,
                                                                 MonotonicInstant now) {
    // A `timeout_ms` of 0 means the guest named no limit. With 2 s left, a timeout of 5000 gives 2
    // s, and a timeout of 0 gives 2 s as well.
    MonotonicInstant deadline = now + kUnaryWithoutBound;
    if (timeout_ms != 0) {
        deadline = now + milliseconds(timeout_ms);
        if (left && now + *left < deadline) deadline = now + *left;
    } else if (left) {
        deadline = now + *left;
    }
    if (deadline <= now) return std::unexpected(no_time_left());
    return deadline;
}

std::expected<StreamDeadline, obrixnet::Refusal> stream_deadline(std::optional<Duration> left, uint32_t timeout_ms,
                                                                 MonotonicInstant now) {
    // The first wait is the smallest of 3 s, the export's time left and the guest's timeout.
    Duration first = kFirstWaitMax;
    if (left && *left < first) first = *left;
    if (timeout_ms != 0 && Duration(milliseconds(timeout_ms)) < first) first = milliseconds(timeout_ms);
    if (first <= Duration::zero()) return std::unexpected(no_time_left());
    // The stream's life ignores `left`, so a stream can outlast the export that opened it. With
    // 800 ms left and no timeout, the first wait is 800 ms while the life is ten minutes.
    const uint32_t life = timeout_ms == 0 ? kStreamLifeMaxMs : std::min(timeout_ms, kStreamLifeMaxMs);
    return StreamDeadline{.first_wait = first, .deadline = now + milliseconds(life)};
}

std::expected<OwnerCall, obrixnet::Refusal> prepare_owner_call(SurfacesRun& run, OwnerCallAsk ask) {
    if (!run.link) return std::unexpected(owner_refusal(NoCarrier::failure().code, NoCarrier::failure().message));
    // Grant, apps, carrier and epoch all come from this one snapshot, so the checks and the
    // finished call agree even if the link changes meanwhile.
    auto view = run.link->snapshot();
    auto admitted = Grant::admit_call(view.grant, RungKind::Owner, ask.body.size());
    if (!admitted) return std::unexpected(obrixnet::Refusal::from_message(admitted.error()));
    const ChargeTicket admission = *admitted;
    // Settles the ticket at 0 bytes before refusing. Use it for every refusal after admission; a
    // path that already holds a `Refusal` must settle by hand, as the ones below do.
    auto refuse = [&](std::string code, std::string message) -> std::unexpected<obrixnet::Refusal> {
        Grant::settle(view.grant, admission, 0);
        return std::unexpected(owner_refusal(std::move(code), std::move(message)));
    };

    // Null when the machine itself asks: it has no declared list to match, and the request then
    // names "kernel" as its caller.
    const auto& owner = run.owner;
    const DeclaredCall* declared = nullptr;
    if (owner) {
        auto found = std::ranges::find_if(
            owner->calls, [&](const DeclaredCall& c) { return c.surface == ask.surface && c.method == ask.method; });
        if (found == owner->calls.end())
            return refuse("owner_denied", fmt::format("this program was not built to call {} in {}",
                                                      shown(method_short_form(ask.method), kMethodShown),
                                                      shown(ask.surface, kDeclaredAppShown)));
        declared = &*found;
    }
    if (!is_app_name(ask.surface))
        return refuse("owner_invalid",
                      fmt::format("`{}` is not the name of an app", shown(ask.surface, kAppNameShown)));
    if (auto bad = method_refusal(ask.method)) {
        Grant::settle(view.grant, admission, 0);
        return std::unexpected(std::move(*bad));
    }
    // The same refusal as for a missing link, so the guest sees one answer for both.
    if (!view.signed_in) return refuse(NoCarrier::failure().code, NoCarrier::failure().message);

    const bool restricted = owner && owner->reading_only;
    const auto reach = compute_reach(view.grant.grant.get(), view.apps.get(), nullptr, restricted);
    auto entry = std::ranges::find(reach, ask.surface, &SurfaceReach::surface);
    if (entry == reach.end())
        return refuse("owner_denied",
                      fmt::format("this machine has not been allowed to act as you in {}", ask.surface));
    // The machine's own calls act under all scopes of the entry. A program's call is narrowed to
    // the one scope it declared, and is refused if the grant lacks that scope, even when the app
    // itself is within reach.
    std::vector<std::string> scopes = entry->scopes;
    if (declared) {
        if (std::ranges::find(entry->scopes, declared->scope) == entry->scopes.end())
            return refuse("owner_denied",
                          fmt::format("this machine has not been allowed to do that in {}", ask.surface));
        scopes = {declared->scope};
    }
    if (ask.body.size() > kRequestMax)
        return refuse("owner_too_large", "a request to an app may be at most 1 MB, and this one is larger");
    // `fetch_add` returns the count before this call, so the 64th call sees 63 and passes while
    // the 65th is refused. The count also rises for calls refused here or further down.
    if (run.turn_calls->fetch_add(1) >= kTurnCallsMax)
        return refuse("owner_call_cap", fmt::format("at most {} calls to your apps go out in one turn; try the rest "
                                                    "in your next turn",
                                                    kTurnCallsMax));
    if (ask.streaming && run.streams.entries.size() >= kStreamsMax)
        return refuse(
            "owner_call_cap",
            fmt::format("this already holds {} answers streaming from your apps; let one go first", kStreamsMax));
    // Taken last, so no earlier refusal has a slot to give back. Programs also pass their run's
    // own `in_flight`.
    auto slot = OwnerLink::take_slot(run.link, owner ? run.in_flight : nullptr);
    if (!slot) {
        Grant::settle(view.grant, admission, 0);
        return std::unexpected(std::move(slot.error()));
    }
    return OwnerCall{.grant = view.grant,
                     .request = {.surface = std::move(ask.surface),
                                 .method = std::move(ask.method),
                                 .body = std::move(ask.body),
                                 .caller = owner ? owner->program : std::string("kernel"),
                                 .trace_id = run.trace_id,
                                 .run_id = run.run_id,
                                 .deadline = ask.deadline,
                                 .restricted = restricted},
                     .scopes = std::move(scopes),
                     .admission = admission,
                     .carrier = std::move(view.carrier),
                     .slot = std::move(*slot),
                     .epoch = view.epoch};
}

std::expected<std::vector<uint8_t>, obrixnet::Refusal> finish_owner_call(OwnerCall& call,
                                                                         std::optional<CallAnswer> outcome) {
    // Released before the outcome is looked at, so the slot is free on every path.
    if (call.slot) call.slot->release();
    const uint64_t body = call.request.body.size();
    const std::string& surface = call.request.surface;
    // The outer optional is empty on timeout; the inner value holds either the answer or the app's
    // failure. Both failures are charged for the request body, since it was already handed over.
    if (!outcome) {
        Grant::settle(call.grant, call.admission, body);
        return std::unexpected(owner_refusal("owner_timeout", fmt::format("{} did not answer in time", surface)));
    }
    if (!*outcome) {
        Grant::settle(call.grant, call.admission, body);
        return std::unexpected(refusal_from_app_failure(outcome->error()));
    }
    std::vector<uint8_t> answer = std::move(**outcome);
    // Charged before the size check: an answer over the limit is refused but still paid for in
    // full, together with the request body.
    Grant::settle(call.grant, call.admission, body + answer.size());
    if (answer.size() > kAnswerMax)
        return std::unexpected(owner_refusal(
            "owner_too_large", fmt::format("{}'s answer was larger than 4 MB, the most one answer may be", surface)));
    return answer;
}

} // namespace surfaces
} // namespace zemlar_workload
