/*
 * Validates topic addresses and publishes, and ties each topics call to the run's grant. The
 * checks only read their arguments and return the first fault found, or none. Admission and
 * refusal work as a pair: the ticket from a successful admission is what a later refusal settles,
 * so a refusal here needs an admission before it.
 */
#include "zemlar-workload/topics_checks.hpp"

#include "zemlar-workload/bus_checks.hpp"
#include "zemlar-workload/machine_host.hpp"
#include "zemlar-workload/run_host.hpp"

#include <fmt/format.h>

namespace zemlar_workload {

namespace {

constexpr size_t kTopicMax = 63;
constexpr size_t kMessageIdMax = 64;
constexpr uint64_t kShortestLifeMs = 1'000;
constexpr size_t kBodyMax = 65'536;

bool topic_part_ok(std::string_view topic) {
    // The empty test has to come first, since front() and back() are undefined on an empty view.
    if (topic.empty() || topic.size() > kTopicMax || topic.front() == '-' || topic.back() == '-') return false;
    for (char c : topic)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

} // namespace

std::string TopicsError::text() const { return fmt::format("{}: {}", code, message); }

// Goes through text(), so the refusal is built from the same "<code>: <message>" form that the
// guest-facing checks return.
obrixnet::Refusal TopicsError::refusal() const { return obrixnet::Refusal::from_message(text()); }

namespace topics {

std::optional<TopicsError> check_topic_part(std::string_view name) {
    if (topic_part_ok(name)) return std::nullopt;
    return TopicsError{
        .message = "a topic's name is lowercase letters, digits and dashes, 1 to 63 bytes, with no dash first or last"};
}

// For "prices@ticker" the @ is at 6, so "prices" is checked as the topic and "ticker", from 7 on,
// as the machine. "@ticker" fails on its empty topic. With the @ last, substr starts at the view's
// end and yields an empty machine name rather than throwing.
std::optional<TopicsError> parse_topic_name(std::string_view address) {
    const size_t at = address.find('@');
    if (at == std::string_view::npos)
        return TopicsError{.message = "a topic is named <topic>@<machine>, like prices@ticker"};
    if (address.find('@', at + 1) != std::string_view::npos)
        return TopicsError{.message = "a topic is named <topic>@<machine>, with one @"};
    if (auto bad = check_topic_part(address.substr(0, at))) return bad;
    return bus::check_name_part(address.substr(at + 1), "the machine after a topic's @");
}

std::optional<std::string> check_publish(const Publish& publish) {
    if (publish.id.empty() || publish.id.size() > kMessageIdMax)
        return std::string("bus_malformed: a message's id is 1 to 64 bytes");
    // Both bounds are allowed: 1'000 and 604'800'000 ms pass, 999 does not.
    if (publish.life_ms && (*publish.life_ms < kShortestLifeMs || *publish.life_ms > kLongestLifeMs))
        return std::string("bus_malformed: a topic's message lives 1 second to 7 days");
    // A body of exactly 65'536 bytes passes, and so does an empty one.
    if (publish.body.size() > kBodyMax)
        return fmt::format("mail_too_large: the message is {} bytes; the cap is {}", publish.body.size(), kBodyMax);
    return std::nullopt;
}

std::expected<ChargeTicket, obrixnet::Refusal> admit(const RunHost& run, uint64_t mail_sends) {
    if (run.in_look)
        return std::unexpected(obrixnet::Refusal::make("bus_no_route", "looking at a machine never sends anything"));
    const TopicsCarrier* carrier = run.machine ? run.machine->topics.get() : nullptr;
    if (!carrier) return std::unexpected(obrixnet::Refusal::make("bus_no_route", "this computer can't carry topics"));
    if (auto refused = carrier->refusal()) return std::unexpected(obrixnet::Refusal::from_message(*refused));
    // The grant is touched last, so the refusals above leave nothing booked that would need
    // settling.
    auto ticket = Grant::admit_call(run.grant, RungKind::Mail, mail_sends);
    if (!ticket) return std::unexpected(obrixnet::Refusal::from_message(ticket.error()));
    return *ticket;
}

obrixnet::Refusal refusal(const RunHost& run, const ChargeTicket& ticket, std::string_view failure) {
    // Settling with 0 is what returns the mail send, so call this once for a ticket, and only when
    // the call failed.
    Grant::settle(run.grant, ticket, 0);
    return obrixnet::Refusal::from_message(failure);
}

} // namespace topics
} // namespace zemlar_workload
