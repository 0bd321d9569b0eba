#pragma once
// A program of the machine's owner runs a catalog program in the sealed
// vault, with the secrets the owner keeps there for it, and gets its output
// back. The host checks the run in a fixed order, charges the machine's
// `fabric` budget, hands one request to the vault link and waits for its
// answer within the call's time; every failure is a `vault_*` refusal.

#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/wait.hpp"

#include "obrixnet-wire/refusal.hpp"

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

class VaultLink;

struct VaultError {
    enum class Code : uint8_t { Denied, Unverified, Unreachable, Budget, TooLarge, Trap, Io };
    Code code = Code::Io;
    std::string detail;

    [[nodiscard]] std::string_view code_word() const;
    [[nodiscard]] std::string text() const; // "<code>: <detail>"
    friend bool operator==(const VaultError&, const VaultError&) = default;
};

// What a catalog program run in the sealed vault answered.
struct VaultOutcome {
    uint8_t status = 0;
    std::vector<uint8_t> out;
    std::vector<uint8_t> err;
    uint32_t release = 0;
};

struct VaultRequest {
    std::string owner;   // whose entries the run reads, name@meridel
    std::string program; // catalog PUBLISHER NAME
    std::vector<std::string> argv;
    std::vector<uint8_t> stdin_bytes;
    std::optional<ProgramIdentity> asker; // the asking program; none when the run has none
    std::array<uint8_t, 16> id{};
    uint64_t at_unix_ms = 0;
};

using VaultReply = std::expected<VaultOutcome, VaultError>;

// What reaches the vault; the only one this computer has reaches none.
class VaultClient {
  public:
    virtual ~VaultClient() = default;
    [[nodiscard]] virtual bool available() const = 0;
    [[nodiscard]] virtual Pending<VaultReply> ask(VaultRequest request, WaitDeadline deadline) = 0;
};
[[nodiscard]] std::shared_ptr<VaultClient> no_vault();

// What a program run holds for the vault.
struct VaultAccess {
    std::optional<WaitDeadline> instance_deadline;
    std::shared_ptr<VaultLink> link; // the machine's grant and vault client
    bool is_owner = false;
    bool in_look = false;
};

namespace vault {

inline constexpr uint64_t kInputMax = 1'044'480;
inline constexpr size_t kArgsMax = 4'096;
inline constexpr uint64_t kAnswerMax = 1'048'576;

// `clock_unix_ms` 0: the wall clock is read when the request is made.
[[nodiscard]] VaultReply run(const VaultAccess& access, std::string_view owner, std::string_view program,
                             std::span<const std::string> argv, std::span<const uint8_t> stdin_bytes,
                             std::optional<ProgramIdentity> asker, uint64_t clock_unix_ms,
                             std::optional<WaitDeadline> call_deadline);

[[nodiscard]] obrixnet::Refusal refusal_of(const VaultError& error);

} // namespace vault
} // namespace zemlar_workload
