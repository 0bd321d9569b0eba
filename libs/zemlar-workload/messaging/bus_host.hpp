#pragma once
// The computer's carrier of sealed bus traffic and the checks the `bus`
// bodies run on a call before it is handed over. A carrier is shared by
// the runs that hold it and called from the runtime, so it does its own
// locking; a failure is a text "<code>: <message>".

#include "zemlar-workload/bus_checks.hpp"
#include "zemlar-workload/fabric.hpp"
#include "zemlar-workload/wait.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

// What `resolve` answers: the recipient's current verified key.
struct BusPeer {
    std::string kind; // "machine", "device" or "enclave"
    std::string name;
    std::string key_id;
    uint64_t expires_unix_ms = 0;
    std::string vouched_by;
    std::vector<std::pair<std::string, std::string>> facts;
};

struct OutgoingLetter {
    std::string subject;
    std::vector<uint8_t> body;
    std::string letter_id;
    std::optional<std::string> in_reply_to;
    std::optional<uint64_t> expires_in_ms; // none: the 30-day maximum, which the carrier applies
};

// One letter waiting for this machine.
struct BusLetter {
    std::string id; // what `mail.ack` takes
    std::string sender;
    std::string persona;
    std::string persona_kind;
    std::string subject;
    std::vector<uint8_t> body;
    uint64_t sent_unix_ms = 0;
    bool kin = false;
    bool sealed = false;
    std::string letter_id;
    std::optional<std::string> in_reply_to;
};

class SealedCarrier {
  public:
    template <class T> using Answer = std::expected<T, std::string>;
    virtual ~SealedCarrier() = default;
    // The text `resolve`, `call` and `post` are answered with; none on a carrier that seals.
    [[nodiscard]] virtual std::optional<std::string> refusal() const = 0;

    [[nodiscard]] virtual Answer<BusPeer> resolve(const bus::Recipient& to);
    // Delivered at most once; `deadline` is when the caller stops waiting.
    [[nodiscard]] virtual Answer<HttpResponse> call(const bus::Recipient& to, const HttpRequest& request,
                                                    WaitDeadline deadline);
    [[nodiscard]] virtual Answer<void> post(const bus::Recipient& to, const OutgoingLetter& letter);
    // Oldest first, at most `limit`; collecting removes nothing.
    [[nodiscard]] virtual Answer<std::vector<BusLetter>> collect(uint32_t limit);

  protected:
    [[nodiscard]] std::unexpected<std::string> not_sealed() const;
};

// The carrier of a computer that seals nothing: "bus_cannot_seal: this
// computer has no sealed carrier", and no letters of its own.
[[nodiscard]] std::shared_ptr<SealedCarrier> no_bus();

namespace bus {

inline constexpr uint32_t kShortestCallMs = 100;
inline constexpr uint32_t kLongestCallMs = 30'000;
inline constexpr size_t kCallBodyCap = 1'048'576;
inline constexpr size_t kCallHeadersCap = 65'536;

// The deadline, then the request's body, then its headers (names and
// values; the method and the path are not counted).
[[nodiscard]] std::optional<std::string> check_call(const HttpRequest& request, uint32_t deadline_ms);

} // namespace bus
} // namespace zemlar_workload
