#pragma once
// What the `topics` bodies check and charge before anything is sealed or
// sent: the `<topic>@<machine>` address, a publish's id, life and body, the
// admission of the call against the "mail" rung, and the refusal of a call
// the topics back end failed.

#include "zemlar-workload/grant.hpp"

#include "obrixnet-wire/refusal.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct RunHost;

struct TopicsError {
    std::string_view code = "bus_malformed";
    std::string message;
    [[nodiscard]] std::string text() const;
    [[nodiscard]] obrixnet::Refusal refusal() const;
};

namespace topics {

inline constexpr uint64_t kLongestLifeMs = 604'800'000;
inline constexpr size_t kExceptCap = 64;

// None for a valid topic's own name, "prices".
[[nodiscard]] std::optional<TopicsError> check_topic_part(std::string_view name);

// None for a valid "prices@ticker".
[[nodiscard]] std::optional<TopicsError> parse_topic_name(std::string_view address);

struct Publish {
    std::string_view id;
    std::optional<uint64_t> life_ms; // none: the seven-day maximum
    std::span<const uint8_t> body;
};
// "<code>: <message>" for the first thing wrong; none when it may be sealed.
[[nodiscard]] std::optional<std::string> check_publish(const Publish& publish);

// Admits one topics call: `mail_sends` is 1 for publish, subscribe, admit
// and refuse and 0 for the others. A look or a computer without a topics
// carrier refuses before anything is booked.
[[nodiscard]] std::expected<ChargeTicket, obrixnet::Refusal> admit(const RunHost& run, uint64_t mail_sends);

// The refusal of a call that failed a check after its admission
// (`failure`); the mail send `admit` booked is given back, the call stays
// counted. A carrier's own refusal keeps it spent.
[[nodiscard]] obrixnet::Refusal refusal(const RunHost& run, const ChargeTicket& ticket, std::string_view failure);

} // namespace topics
} // namespace zemlar_workload
