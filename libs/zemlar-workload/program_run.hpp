#pragma once
// One call of a `vortel-program`, from its bytes to a report: a fresh store
// with the call's fuel, memory limit and deadline, the guest's own standard
// streams, one entry, and every way the call can fail worded for the
// machine that started it. Nothing of the guest outlives the call.

#include "zemlar-workload/caches.hpp"
#include "zemlar-workload/profile.hpp"
#include "zemlar-workload/run_slots.hpp"
#include "zemlar-workload/sockets/run_door.hpp"

#include "obrixnet-wire/exec_error.hpp"
#include "vortel-kernel/sites.hpp"
#include "wasm/error.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace wasm::wasi {
class WasiCtx;
}
namespace wasm::canon {
class Val;
}

namespace zemlar_workload {

namespace logging {
class MachineRate;
}
class ProgramFs;
class QvImages;
class TraceBuffer;
struct MemoryLender;
struct ProgramWorldHost;
struct SurfacesRequest;
struct SurfacesRun;
struct SecretRun;
struct KeeperRun;
struct VaultAccess;

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Who a program keeps secrets as.
struct LocalSecrets {
    std::string name;
    friend bool operator==(const LocalSecrets&, const LocalSecrets&) = default;
};
struct CatalogSecrets {
    std::array<uint8_t, 16> publisher{};
    std::string name;
    friend bool operator==(const CatalogSecrets&, const CatalogSecrets&) = default;
};
// A stored refusal: what the program's secrets calls answer.
struct SecretRefusal {
    std::string code; // "secret_denied", ...
    std::string sentence;
    [[nodiscard]] std::string text() const { return code + ": " + sentence; }
    friend bool operator==(const SecretRefusal&, const SecretRefusal&) = default;
};
using SecretIdentity = std::variant<LocalSecrets, CatalogSecrets, SecretRefusal>;

// The name a program was published under in the catalog, with the image
// digest it was published for.
struct CatalogNameRecord {
    std::string name;
    std::array<uint8_t, 16> publisher{};
    Digest digest{};
};

// What a run's secrets calls act within.
struct SecretScope {
    std::string owner; // the machine owner's persona; empty when the computer keeps no secrets
    std::string machine;
    std::shared_ptr<void> store; // the computer's secrets store
    std::optional<CatalogNameRecord> catalog_name;
};
struct SecretsAccess {
    SecretScope scope;
    SecretIdentity identity;
};

// The run's ask for the accelerator, and what the run holds of it.
struct AccelRequest {
    std::shared_ptr<void> link; // the caller's lease, else the host's link
    Digest image_digest{};
    bool asked = false;
};
struct AccelState {
    AccelRequest request;
};

// What the machine world or `exec-local` prepared for the run.
struct RunContext {
    std::shared_ptr<const SurfacesRequest> stamp;             // narrowed to the methods the image declares
    std::optional<std::vector<sites::Site>> install_sites;    // checked against the image
    std::optional<SecretScope> secret_scope;                  // none: the program keeps no secrets
    std::shared_ptr<MemoryLender> memory_ceiling;             // what the run may borrow memory from
    std::shared_ptr<TraceBuffer> trace;                       // the machine's, for the profile event
    std::optional<ProfileRequest> profile;
    sockets::RunDoor door; // the run's way to the internet, held while it runs
    std::shared_ptr<const KeeperRun> keeper; // none: the run asks no keeper
    std::shared_ptr<const VaultAccess> vault; // none: the run reaches no vault
    std::shared_ptr<SurfacesRun> owner_apps;  // the run's own view of the machine's link to its owner's apps
    // Set from outside (Ctrl+C at the machine's console) to stop the run: its
    // workers at once, the program itself a moment later, so that a program
    // joining them can still say so. None: nothing outside stops it.
    std::shared_ptr<const std::atomic<bool>> interrupt;
    std::shared_ptr<logging::MachineRate> log_rate; // the machine's minute; none: one of its own
};

// What a program run needs of the machine host.
struct ProgramHost {
    std::shared_ptr<const ProgramWorldHost> worlds;
    std::shared_ptr<const QvImages> images;
    std::shared_ptr<RunSlots> slots;  // none: no run waits for a slot
    std::shared_ptr<void> accel_link; // none on a computer without an accelerator
};

struct ProgramCall {
    ProgramCall();
    ProgramCall(ProgramCall&&) noexcept;
    ProgramCall& operator=(ProgramCall&&) noexcept;
    ~ProgramCall();

    std::span<const uint8_t> bytes;
    std::optional<Digest> digest; // the SHA-256 of `bytes`, when the caller has it
    std::vector<std::string> argv;
    EnvList env;
    std::vector<uint8_t> stdin_bytes; // at most 1 MiB, checked by the caller
    std::string cwd = "/";
    WorkloadLimits limits;
    std::unique_ptr<ProgramFs> view;
    RunContext context;
    std::shared_ptr<void> accel_lease;
    SecretIdentity identity;
    std::shared_ptr<SecretRun> secret_run; // what the program's secrets calls answer from; none: no store
};

struct Outcome {
    uint8_t status = 0;
    std::vector<uint8_t> stdout_bytes;
    std::vector<uint8_t> stderr_bytes;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct RunReport {
    std::expected<Outcome, obrixnet::ExecError> result = Outcome{};
    // Only when the entry ran and the run failed: what the program wrote.
    std::optional<Outcome> printed;
    std::chrono::nanoseconds elapsed{0};
    uint64_t fuel_used = 0;  // 0 when the run ended before its fuel was set
    uint64_t peak_bytes = 0; // likewise
    bool interrupted = false; // stopped from its machine's console before it ended
};

// The limits a call runs under, with the defaults filled in.
struct RunLimits {
    uint64_t fuel = 0;
    uint64_t memory_bytes = 0;
    uint32_t deadline_ms = 0;
    friend bool operator==(const RunLimits&, const RunLimits&) = default;
};

inline constexpr uint64_t kDefaultFuel = 2'000'000'000;
inline constexpr uint64_t kDefaultMemoryBytes = 134'217'728;
inline constexpr uint32_t kDefaultDeadlineMs = 30'000;
inline constexpr uint32_t kMinDeadlineMs = 50;

class ProgramRun {
  public:
    // Always answers a report; on a thread that already runs a program, the
    // `exec_io` refusal.
    [[nodiscard]] static RunReport run(const ProgramHost& host, ProgramCall call);
};

[[nodiscard]] RunLimits run_limits(const WorkloadLimits& limits);
// The environment the program sees: without the host's own entries.
[[nodiscard]] EnvList program_env(const EnvList& env);
// The identity the program keeps secrets as: a catalog name is taken only
// for the very bytes it was published for.
[[nodiscard]] SecretIdentity confirm_program_name(SecretIdentity given, const SecretScope& scope,
                                                  std::span<const uint8_t> bytes);
[[nodiscard]] AccelRequest accel_request(const EnvList& env, std::shared_ptr<void> lease,
                                         const std::shared_ptr<void>& host_link,
                                         const std::optional<Digest>& digest, std::span<const uint8_t> bytes);
// The status of a WASI command's `run`: ok 0, err 1, an exit request its
// code when below 256, else 1; none when the call failed otherwise.
[[nodiscard]] std::optional<uint8_t> status_from_command(const wasm::Result<wasm::canon::Val>& answer,
                                                         const wasm::wasi::WasiCtx& ctx);

} // namespace zemlar_workload
