/*
 * Carries a guest's send, fetch and ack to the run's mailbox. Each of the three notes the start
 * time, runs its checks and the mailbox call inside a lambda, and hands the result to finish, so a
 * refusal is booked and answered along the same path as a success. Mailbox errors become text on
 * the way out, and the statistics and trace verdicts of a failure are derived from that text.
 */
#include "zemlar-workload/mail.hpp"

#include "zemlar-workload/messaging/carrier_wait.hpp"
#include "zemlar-workload/run_host.hpp"

#include "base/text.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zemlar_workload {

namespace {

constexpr std::string_view kNoMailbox = "this run has no mailbox on obrixnet";
constexpr size_t kShownAddressChars = 80;
constexpr size_t kEventsPerFetch = 32;

std::string unreachable() { return MailError(MailError::Kind::Unreachable, std::string(kNoMailbox)).text(); }

// Records the call, leaves its events in the machine's trace, then answers it.
template <class T>
std::expected<T, std::string> finish(RunHost& run, CallFamily family, MonotonicInstant start,
                                     std::expected<T, std::string> result, std::vector<TraceEvent> events) {
    // A failure's outcome is derived from its text, so changing the wording of an error can change
    // how it is booked.
    TraceStats::observe_call(run, family, start,
                             result ? CallOutcome::Ok : obrixnet::refusal::call_outcome(result.error()));
    if (run.trace)
        for (auto& e : events)
            run.trace->push(std::move(e));
    return result;
}

// The mailbox's answer, waited for within the call's time.
template <class Answer, class Work> Answer await_mailbox(const RunHost& run, Work work) {
    // The lambdas passed as work own copies of the recipient, subject, body or ids, so they do not
    // read through the caller's views while they run.
    return messaging::await_carrier<Answer>(std::move(work), messaging::carrier_bound(run), messaging::kMailStale);
}

} // namespace

std::string MailError::text() const {
    // The order must follow MailError::Kind, whose value is the index; a new kind needs its code
    // at the same position.
    static constexpr std::array<std::string_view, 6> kCodes = {
        "mail_unknown_target", "mail_refused", "mail_full", "mail_too_large", "mail_unreachable", "mail_io",
    };
    return fmt::format("{}: {}", kCodes[size_t(kind_)], detail_);
}

// A back end that does not override this answers with the same error text as a run that has no
// mailbox at all.
std::expected<void, MailError> MailBackEnd::send(std::string_view, std::string_view, std::span<const uint8_t>) {
    return std::unexpected(MailError(MailError::Kind::Unreachable, std::string(kNoMailbox)));
}
std::expected<std::vector<MailMessage>, MailError> MailBackEnd::fetch(uint32_t) {
    return std::unexpected(MailError(MailError::Kind::Unreachable, std::string(kNoMailbox)));
}
std::expected<void, MailError> MailBackEnd::ack(std::span<const std::string>) {
    return std::unexpected(MailError(MailError::Kind::Unreachable, std::string(kNoMailbox)));
}

namespace mail {

std::expected<void, std::string> check_send(RunHost& run, std::string_view to, size_t subject_bytes,
                                            size_t body_bytes) {
    if (run.mail_sends >= kSendCap)
        return std::unexpected(fmt::format("mail_call_cap: at most {} messages sent per run", kSendCap));
    // Counted before the checks below, so a bad name or an oversized body uses up one of the 16
    // sends. A call refused by the cap itself leaves the count at 16.
    ++run.mail_sends;
    // The length limit is in bytes, while the name quoted in the error is cut to 80 characters,
    // which keeps an overlong name from filling the message.
    if (to.empty() || to.size() > kTargetCap)
        return std::unexpected(
            MailError(MailError::Kind::UnknownTarget,
                      fmt::format("`{}` is not a name on obrixnet", base::first_chars(to, kShownAddressChars)))
                .text());
    // A size equal to the cap passes: a subject of 200 bytes is accepted, one of 201 is refused.
    if (subject_bytes > kSubjectCap)
        return std::unexpected(
            MailError(MailError::Kind::TooLarge,
                      fmt::format("the subject is {} bytes; the cap is {}", subject_bytes, kSubjectCap))
                .text());
    if (body_bytes > kBodyCap)
        return std::unexpected(MailError(MailError::Kind::TooLarge,
                                         fmt::format("the message is {} bytes; the cap is {}", body_bytes, kBodyCap))
                                   .text());
    return {};
}

std::expected<void, std::string> check_ack_cap(size_t ids) {
    // A batch over the cap is refused whole; none of its ids reaches the mailbox.
    if (ids <= kAckCap) return {};
    return std::unexpected(
        MailError(MailError::Kind::TooLarge, fmt::format("{} messages acked at once; the cap is {}", ids, kAckCap))
            .text());
}

std::expected<void, std::string> send(RunHost& run, std::string_view to, std::string_view subject,
                                      std::span<const uint8_t> body) {
    const auto start = run.clocks.monotonic();
    // Trimmed once up front, so the checks, the mailbox and the trace event see the same
    // recipient. A name of blanks alone becomes empty and is refused as an unknown target.
    const std::string trimmed(base::trim(to));
    // The early returns leave only the lambda, so a refused send still gets its trace event and
    // its statistics.
    auto result = [&]() -> std::expected<void, std::string> {
        if (!run.mailbox) return std::unexpected(unreachable());
        // The grant is asked before check_send, so a send it refuses does not use up one of the
        // run's sends.
        auto ticket = Grant::admit_call(run.grant, RungKind::Mail, 1);
        if (!ticket) return std::unexpected(std::move(ticket).error());
        if (auto ok = check_send(run, trimmed, subject.size(), body.size()); !ok) {
            // A send refused here costs no mail budget.
            Grant::settle(run.grant, *ticket, 0);
            return ok;
        }
        // Past this point the ticket is not settled to 0 here, even when the mailbox reports an
        // error.
        return await_mailbox<std::expected<void, std::string>>(
            run, [mailbox = run.mailbox, to = trimmed, subject = std::string(subject),
                  body = std::vector<uint8_t>(body.begin(), body.end())]() -> std::expected<void, std::string> {
                auto sent = mailbox->send(to, subject, body);
                if (!sent) return std::unexpected(sent.error().text());
                return {};
            });
    }();
    std::vector<TraceEvent> events;
    // Built before the result is moved into finish, since the verdict is read from it.
    events.push_back(trace::mail_out(trimmed, body.size(), result));
    return finish(run, CallFamily::MailSend, start, std::move(result), std::move(events));
}

std::expected<std::vector<MailMessage>, std::string> fetch(RunHost& run, uint32_t limit) {
    const auto start = run.clocks.monotonic();
    auto result = [&]() -> std::expected<std::vector<MailMessage>, std::string> {
        if (!run.mailbox) return std::unexpected(unreachable());
        // A fetch asks the grant for 0 where a send asks for 1: it still needs admission but
        // requests no mail budget.
        if (auto ticket = Grant::admit_call(run.grant, RungKind::Mail, 0); !ticket)
            return std::unexpected(std::move(ticket).error());
        using Answer = std::expected<std::vector<MailMessage>, std::string>;
        // The clamp turns a limit of 0 or 51 into 50 and leaves 20 as it is.
        return await_mailbox<Answer>(run, [mailbox = run.mailbox, count = clamp_fetch(limit)]() -> Answer {
            auto got = mailbox->fetch(count);
            if (!got) return std::unexpected(got.error().text());
            return std::move(*got);
        });
    }();
    // Must come before the move below, because the events are read from the fetched messages.
    auto events = trace::mail_in(result);
    return finish(run, CallFamily::MailFetch, start, std::move(result), std::move(events));
}

std::expected<void, std::string> ack(RunHost& run, std::span<const std::string> ids) {
    const auto start = run.clocks.monotonic();
    auto result = [&]() -> std::expected<void, std::string> {
        // An ack needs a mailbox but does not ask the grant. With no mailbox even an empty list
        // fails, as this check comes first.
        if (!run.mailbox) return std::unexpected(unreachable());
        if (auto ok = check_ack_cap(ids.size()); !ok) return ok;
        // Nothing to remove, so the call succeeds without waiting for the mailbox.
        if (ids.empty()) return {};
        return await_mailbox<std::expected<void, std::string>>(
            run, [mailbox = run.mailbox,
                  ids = std::vector<std::string>(ids.begin(), ids.end())]() -> std::expected<void, std::string> {
                auto done = mailbox->ack(ids);
                if (!done) return std::unexpected(done.error().text());
                return {};
            });
    }();
    // An ack is booked in the statistics but leaves no trace event.
    return finish(run, CallFamily::MailAck, start, std::move(result), {});
}

} // namespace mail

namespace trace {

TraceEvent mail_out(std::string_view to, uint64_t body_bytes, const std::expected<void, std::string>& outcome) {
    return TraceEvent::host("mail.out", {
                                            {"to", std::string(base::first_chars(to, kShownAddressChars))},
                                            {"bytes", std::to_string(body_bytes)},
                                            {"verdict", outcome ? "ok" : failure_verdict(outcome.error())},
                                        });
}

std::vector<TraceEvent> mail_in(const std::expected<std::vector<MailMessage>, std::string>& outcome) {
    std::vector<TraceEvent> events;
    if (!outcome) {
        events.push_back(TraceEvent::host("mail.in", {{"verdict", failure_verdict(outcome.error())}}));
        return events;
    }
    // The full number fetched, not the number of events: 40 messages give 32 events, each with a
    // count of 40. An empty fetch gives no event.
    const std::string count = std::to_string(outcome->size());
    const size_t n = std::min(outcome->size(), kEventsPerFetch);
    events.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const MailMessage& m = (*outcome)[i];
        events.push_back(
            TraceEvent::host("mail.in", {
                                            {"from", std::string(base::first_chars(m.sender, kShownAddressChars))},
                                            {"bytes", std::to_string(m.subject.size() + m.body.size())},
                                            {"count", count},
                                            {"verdict", "ok"},
                                        }));
    }
    return events;
}

} // namespace trace
} // namespace zemlar_workload
