#pragma once
// The checks the `bus` and `topics` bodies run on what a guest names or
// posts before anything is sealed or sent. A failure is a text
// "<code>: <message>" the body turns into a refusal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload {

struct TopicsError;

namespace bus {

// One name another machine goes by: 1 to 253 bytes with no control
// character. `what` names it in the message ("a subscriber's name").
[[nodiscard]] std::optional<TopicsError> check_name_part(std::string_view text, std::string_view what);

// Whether `text` holds a code point below U+0020 or from U+007F to U+009F.
[[nodiscard]] bool has_control_character(std::string_view text);

struct Letter {
    std::string_view id;
    std::optional<std::string_view> answers;
    std::optional<uint64_t> life_ms; // none: the 30-day maximum
    std::string_view subject;
    std::span<const uint8_t> body;
};
// The first thing wrong with the letter, in a fixed order; none when it is well formed.
[[nodiscard]] std::optional<std::string> check_letter(const Letter& letter);

enum class RecipientKind : uint8_t { Machine, Device, Keeper, Enclave };
struct Recipient {
    RecipientKind kind = RecipientKind::Machine;
    std::string_view name;
};
// "bus_malformed: ..." when the name is not 1 to 253 bytes of no control character.
[[nodiscard]] std::optional<std::string> check_recipient(const Recipient& recipient);

} // namespace bus
} // namespace zemlar_workload
