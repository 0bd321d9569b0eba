#pragma once
// The host side of `mail`: what a guest may send through the run's mailbox
// and in what order it is checked (a mailbox at all, the grant, the run's
// cap, the sizes), then the call statistics and the trace events. The
// mailbox itself is the messaging side's; a run without one is told so.

#include "zemlar-workload/trace_event.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

struct RunHost;

class MailError {
  public:
    enum class Kind : uint8_t { UnknownTarget, Refused, Full, TooLarge, Unreachable, Io };

    MailError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    [[nodiscard]] Kind kind() const { return kind_; }
    // "mail_unknown_target: <detail>", …
    [[nodiscard]] std::string text() const;
    friend bool operator==(const MailError&, const MailError&) = default;

  private:
    Kind kind_;
    std::string detail_;
};

struct MailMessage {
    std::string id;
    std::string sender;
    std::string subject;
    std::vector<uint8_t> body;
    uint64_t sent_unix_ms = 0;
    bool kin = false;
    friend bool operator==(const MailMessage&, const MailMessage&) = default;
};

// A waiting message with its sender's persona, as the hub recorded it.
struct MailLetter {
    MailMessage message;
    std::string persona;
    std::string persona_kind;
    friend bool operator==(const MailLetter&, const MailLetter&) = default;
};

// A machine's mailbox, shared by its runs, so it does its own locking. The
// provided bodies are those of a run on no mailbox.
class MailBackEnd {
  public:
    virtual ~MailBackEnd() = default;
    [[nodiscard]] virtual std::expected<void, MailError> send(std::string_view to, std::string_view subject,
                                                              std::span<const uint8_t> body);
    // At most `count` waiting messages, oldest first, left in the mailbox.
    [[nodiscard]] virtual std::expected<std::vector<MailMessage>, MailError> fetch(uint32_t count);
    // Removes them; an absent id succeeds.
    [[nodiscard]] virtual std::expected<void, MailError> ack(std::span<const std::string> ids);
    // What `fetch` answers with each sender's persona; by default none is known.
    [[nodiscard]] virtual std::expected<std::vector<MailLetter>, MailError> fetch_letters(uint32_t count);
    // Whether this is a mailbox on the network and not a stand-in.
    [[nodiscard]] virtual bool is_real() const { return false; }
};

namespace mail {

inline constexpr uint32_t kSendCap = 16;
inline constexpr size_t kTargetCap = 253;
inline constexpr size_t kSubjectCap = 200;
inline constexpr size_t kBodyCap = 65'536;
inline constexpr size_t kAckCap = 200;
inline constexpr uint32_t kFetchCap = 50;

[[nodiscard]] std::expected<void, std::string> send(RunHost& run, std::string_view to, std::string_view subject,
                                                    std::span<const uint8_t> body);
[[nodiscard]] std::expected<std::vector<MailMessage>, std::string> fetch(RunHost& run, uint32_t limit);
[[nodiscard]] std::expected<void, std::string> ack(RunHost& run, std::span<const std::string> ids);

// The run's cap, then the recipient (already trimmed), then the sizes. A
// send that passes the cap counts against it whatever follows.
[[nodiscard]] std::expected<void, std::string> check_send(RunHost& run, std::string_view to, size_t subject_bytes,
                                                          size_t body_bytes);
[[nodiscard]] std::expected<void, std::string> check_ack_cap(size_t ids);
// A fetch's limit as the mailbox is asked it: 0 and anything past the cap are the cap.
[[nodiscard]] constexpr uint32_t clamp_fetch(uint32_t limit) {
    return limit >= 1 && limit <= kFetchCap ? limit : kFetchCap;
}

} // namespace mail

namespace trace {
// "mail.out": to, bytes, verdict.
[[nodiscard]] TraceEvent mail_out(std::string_view to, uint64_t body_bytes,
                                  const std::expected<void, std::string>& outcome);
// "mail.in": one per message for the first 32 (from, bytes, count, verdict),
// or one with only the verdict of a failure.
[[nodiscard]] std::vector<TraceEvent> mail_in(const std::expected<std::vector<MailMessage>, std::string>& outcome);
} // namespace trace

} // namespace zemlar_workload
