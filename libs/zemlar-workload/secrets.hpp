#pragma once
// Programs' secrets on the computer: the identity a run keeps them under,
// the caps on names, values and calls, and the four `secrets` bodies. A
// secret belongs to one program on one machine; the store keys every entry
// by both. Values are wiped before their buffers are freed and neither a
// value nor its size is ever traced.

#include "zemlar-workload/machine_stats.hpp"

#include "base/sha256.hpp"
#include "obrixnet-wire/refusal.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlar_workload {

using EnvList = std::vector<std::pair<std::string, std::string>>; // as a program run holds it
using Digest = base::Sha256;

class ComponentSource;
class TraceBuffer;

struct SecretError {
    enum class Code : uint8_t { Name, TooLarge, Quota, Denied, Unavailable, CallCap, Io };
    Code code = Code::Io;
    std::string detail;

    [[nodiscard]] std::string_view code_word() const;
    [[nodiscard]] std::string text() const; // "<code>: <detail>"
    friend bool operator==(const SecretError&, const SecretError&) = default;
};
[[nodiscard]] obrixnet::Refusal from_secrets_error(const SecretError& error);

// A secret's bytes; zeroed before they are freed. Moves, never copies.
class SecretValue {
  public:
    SecretValue() = default;
    explicit SecretValue(std::span<const uint8_t> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
    SecretValue(SecretValue&&) noexcept = default;
    SecretValue& operator=(SecretValue&& other) noexcept;
    SecretValue(const SecretValue&) = delete;
    SecretValue& operator=(const SecretValue&) = delete;
    ~SecretValue();

    [[nodiscard]] std::span<const uint8_t> bytes() const { return m_bytes; }
    [[nodiscard]] size_t size() const { return m_bytes.size(); }

  private:
    std::vector<uint8_t> m_bytes;
};
// Zeroes `bytes` in a way the compiler keeps.
void wipe(std::span<uint8_t> bytes);
// Zeroes all the storage `bytes` holds, its unused capacity too.
void wipe_capacity(std::vector<uint8_t>& bytes);

// The machine's side of a secret's key, as the store names it.
struct MachineIdentity {
    std::string owner;
    std::string machine;
    friend bool operator==(const MachineIdentity&, const MachineIdentity&) = default;
};

enum class SetFrom : uint8_t { Program, Console, App, Web, Cli };

struct KeptSecret {
    std::string name;
    uint64_t set_unix_ms = 0;
    uint64_t size = 0; // never leaves the host
    SetFrom from = SetFrom::Program;
};

struct SecretStoreInfo {
    std::string description;
    bool console_through_hub = false;
    bool available = false;
};

// The computer's secret store. Its failures reach the guest unchanged.
class SecretStore {
  public:
    virtual ~SecretStore() = default;
    [[nodiscard]] virtual std::expected<std::optional<SecretValue>, SecretError>
    get(const MachineIdentity& machine, const ProgramIdentity& program, std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<void, SecretError> set(const MachineIdentity& machine,
                                                               const ProgramIdentity& program, std::string_view name,
                                                               std::span<const uint8_t> value, SetFrom from) = 0;
    [[nodiscard]] virtual std::expected<bool, SecretError>
    remove(const MachineIdentity& machine, const ProgramIdentity& program, std::string_view name) = 0;
    [[nodiscard]] virtual std::expected<std::vector<KeptSecret>, SecretError> list(const MachineIdentity& machine,
                                                                                   const ProgramIdentity& program) = 0;
    // Every program that keeps something on `machine`.
    [[nodiscard]] virtual std::expected<std::vector<ProgramIdentity>, SecretError>
    programs(const MachineIdentity& machine) = 0;
    // Removes everything kept for `program`; how many values went.
    [[nodiscard]] virtual std::expected<uint32_t, SecretError> forget(const MachineIdentity& machine,
                                                                      const ProgramIdentity& program) = 0;
    [[nodiscard]] virtual SecretStoreInfo store() = 0;
    [[nodiscard]] virtual std::optional<MachineIdentity> owner() = 0;
};

// The five fields of a program's `VORTEL_PROGRAM` claim.
struct ProgramClaim {
    std::array<uint8_t, 16> publisher{};
    std::string publisher_text; // lowercase, hyphenated
    std::string name;
    std::string key_id;
    std::array<uint8_t, 64> signature{};

    // "catalog <uuid> <name> <key id> <base64 signature>", strictly; none otherwise.
    [[nodiscard]] static std::optional<ProgramClaim> parse(std::string_view text);
};

// What a run's secrets calls work with; made once when the run starts.
struct SecretContext {
    MachineIdentity machine;
    std::shared_ptr<SecretStore> store;
    std::expected<ProgramIdentity, SecretError> program;
    std::atomic<uint32_t> calls{0};

    // What one call works with; it points into the context, which outlives the call.
    struct Call {
        SecretStore* store;
        const MachineIdentity* machine;
        const ProgramIdentity* program;
    };
    // The store asked again: its unavailability, the run's identity error, or the call's context.
    [[nodiscard]] std::expected<Call, SecretError> identity() const;
};

namespace secrets {

inline constexpr uint32_t kCallsPerRun = 64;
inline constexpr size_t kValueMax = 65'536;
inline constexpr size_t kKeptMax = 64;
inline constexpr uint64_t kTotalMax = 1'048'576;

// Takes every `VORTEL_PROGRAM` out of `env` and works out whom the run keeps secrets as.
[[nodiscard]] std::expected<ProgramIdentity, SecretError>
program_identity(EnvList& env, const Digest& digest, ComponentSource& source, bool as_owner, bool in_look);
// None without a store: the run keeps no secrets at all.
[[nodiscard]] std::unique_ptr<SecretContext> identity_for_run(std::shared_ptr<SecretStore> store,
                                                              std::expected<ProgramIdentity, SecretError> program);

// 2 to 32 bytes of a-z, 0-9 and '-', neither first nor last a '-'.
[[nodiscard]] bool is_program_name(std::string_view name);
// 1 to 64 bytes of a-z, 0-9, '.', '-', '_', starting with a letter or digit.
[[nodiscard]] bool is_secret_name(std::string_view name);
[[nodiscard]] std::expected<void, SecretError> check_caps(SecretStore& store, const MachineIdentity& machine,
                                                          const ProgramIdentity& program, std::string_view name,
                                                          uint64_t size);
// "secret_unavailable" with the store's description, or the plain sentence when it is blank.
[[nodiscard]] SecretError keeper_programs_refusal(SecretStore& store);

// The `secrets` bodies. `context` none: a host without a store. `trace` none: nothing traced.
[[nodiscard]] std::expected<std::optional<SecretValue>, obrixnet::Refusal>
get(SecretContext* context, TraceBuffer* trace, std::string_view name);
[[nodiscard]] std::expected<void, obrixnet::Refusal> set(SecretContext* context, TraceBuffer* trace,
                                                         std::string_view name, SecretValue value);
[[nodiscard]] std::expected<bool, obrixnet::Refusal> remove(SecretContext* context, TraceBuffer* trace,
                                                            std::string_view name);
[[nodiscard]] std::expected<std::vector<std::string>, obrixnet::Refusal> names(SecretContext* context,
                                                                               TraceBuffer* trace);

} // namespace secrets

namespace run {
// "catalog <publisher> <name>" for a confirmed claim, else "local <first argument>"
// or "local program"; at most 160 characters, control characters made blanks.
[[nodiscard]] std::string identity_line(const EnvList& env, const Digest& digest, ComponentSource& source,
                                        std::optional<std::string_view> first_argument);
} // namespace run

} // namespace zemlar_workload
