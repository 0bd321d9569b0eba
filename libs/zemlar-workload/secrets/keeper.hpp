#pragma once
// A program asks a keeper to use a key it holds; the key never comes to the
// machine, only the answer does. The checks run in a fixed order (the run's
// identity, the key, the size, whether a keeper is reachable, whose machine,
// the owner's consent, the budget, the time left) before one request goes
// out and the guest's thread waits for its answer within the call's time.

#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/wait.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class KeeperLink;

enum class KeeperOp : uint8_t { Sign, Mac, Open, PublicKey };
[[nodiscard]] std::string_view keeper_op_text(KeeperOp op);

// The request a keeper receives.
struct KeeperAsk {
    std::string key;              // as the program wrote it
    std::vector<uint8_t> message; // empty for `public-key`
    std::string claim;            // the asking program's claim text; empty for a local program
    ProgramIdentity program;
    std::array<uint8_t, 16> id{};
    uint64_t created_unix_ms = 0;
    uint64_t expires_unix_ms = 0;
    KeeperOp op = KeeperOp::Sign;
};

using KeeperReply = std::expected<std::vector<uint8_t>, KeeperError>;

// A computer's connection to keepers, shared by every run of a machine.
class KeeperClient {
  public:
    virtual ~KeeperClient() = default;
    // Whether a keeper can be reached from this computer at all.
    [[nodiscard]] virtual bool reachable() const = 0;
    // The answer, later; the caller waits for it until `deadline`.
    [[nodiscard]] virtual Pending<KeeperReply> ask(KeeperAsk request, WaitDeadline deadline) = 0;
};

// The client of a computer that reaches no keeper.
[[nodiscard]] std::shared_ptr<KeeperClient> no_keeper();

// Whom a run asks keepers as, or why it asks none.
struct KeeperAsker {
    std::string claim; // empty for a local program
    ProgramIdentity program;
};

// What a run's keeper calls work with, fixed when the run starts.
struct KeeperRun {
    std::expected<KeeperAsker, KeeperError> asker = std::unexpected(KeeperError{});
    std::optional<WaitDeadline> run_deadline;
    std::optional<WaitDeadline> call_deadline; // the machine's export call the run is part of
    std::shared_ptr<KeeperLink> link;          // none: this computer reaches no keeper
    std::shared_ptr<KeeperSlot> consents;      // the owner's consents
};

namespace keeper {

inline constexpr size_t kMessageMax = 65'536;
inline constexpr std::chrono::seconds kLongestWait{30};
inline constexpr std::chrono::milliseconds kLeastTimeLeft{100};

// PERSONA/KEY-NAME: a person or agent, then 1 to 64 bytes of a-z, 0-9, '.', '-', '_', starting with a letter or digit.
[[nodiscard]] bool is_key(std::string_view key);

// The asker of a run whose identity is `name`: a claim text with its digest
// for a catalog program, else the name of a local one; a refusal stays one.
[[nodiscard]] std::expected<KeeperAsker, KeeperError> asker_of(std::expected<std::string, KeeperError> name);

// `now_unix_ms` 0: the wall clock is read.
[[nodiscard]] KeeperReply ask(const KeeperRun& run, KeeperOp op, std::string_view key, std::span<const uint8_t> message,
                              uint64_t now_unix_ms, std::optional<WaitDeadline> call_deadline);

} // namespace keeper
} // namespace zemlar_workload
