#pragma once
// Who a run a machine starts acts as, settled before the guest starts from
// what the guest cannot change: whom its writes count as and what it may
// touch, the identity it keeps secrets under and the name it asks keepers
// under. Only the writer can refuse the run; every other refusal is kept
// and is what the guest's own secrets and keeper calls answer.

#include "zemlar-workload/keeper_consent.hpp"
#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/secrets.hpp"

#include "obrixnet-wire/exec_error.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vortel_kernel {
struct FsScope;
}

namespace zemlar_workload {

class DenialList;

// What a run's writes count as and the paths it was refused.
struct RunFiles {
    std::optional<uint64_t> fixed_clock_ms;               // none: the clock is read at each write
    std::shared_ptr<const vortel_kernel::FsScope> writer; // the owner, a named writer, or a scope around one
    std::shared_ptr<DenialList> denials;

    // The run writes as the machine's owner: the machine named no other writer.
    [[nodiscard]] bool is_owner() const;
};

namespace LocalRun {
// Takes the writer and file-scope entries out of `env`; an `exec_io` refusal
// when the machine cannot say either.
[[nodiscard]] std::expected<RunFiles, obrixnet::ExecError> identity(EnvList& env,
                                                                    std::optional<uint64_t> fixed_clock_ms);
} // namespace LocalRun

// The machine's answer whether a program of that name and image was built on it.
struct BuiltAnswer {
    enum class Kind : uint8_t { BuiltHere, NotBuiltHere, NotSettled, Unreadable };
    Kind kind = Kind::NotBuiltHere;
    std::string reason; // why the list could not be read
    friend bool operator==(const BuiltAnswer&, const BuiltAnswer&) = default;
};

// The machine's list of programs built on it.
class BuiltHereCheck {
  public:
    virtual ~BuiltHereCheck() = default;
    [[nodiscard]] virtual BuiltAnswer was_built_here(std::string_view name, const Digest& image_digest) = 0;
};

// One run's memory of the last name it asked about, so the list is read
// once a name; without a check nothing counts as built here.
class BuiltMemo {
  public:
    BuiltMemo(std::shared_ptr<BuiltHereCheck> check, const Digest& image_digest)
        : m_check(std::move(check)), m_digest(image_digest) {}
    [[nodiscard]] BuiltAnswer ask(std::string_view name);

  private:
    std::shared_ptr<BuiltHereCheck> m_check;
    Digest m_digest;
    std::optional<std::pair<std::string, BuiltAnswer>> m_last;
};

using SecretIdentityOf = std::expected<ProgramIdentity, SecretError>;

// The name a keeper is asked under, or why none is asked.
struct KeeperIdentity {
    std::string built; // empty where it is settled here
    std::expected<std::string, KeeperError> name;
};

namespace secrets {
[[nodiscard]] SecretIdentityOf require_owner(SecretIdentityOf identity, bool is_owner);
[[nodiscard]] SecretIdentityOf refuse_in_look(SecretIdentityOf identity, bool in_look);
// A program run from the machine's disk: its name, the owner and look
// checks, then whether it was built here; a later refusal wins.
[[nodiscard]] SecretIdentityOf identity_for_disk_run(const std::optional<std::string>& name, bool is_owner,
                                                     bool in_look, BuiltMemo& memo);
} // namespace secrets

namespace keeper {
// The look, the owner and the name, in that order; a name from a program's
// image is then asked about the machine's list.
[[nodiscard]] KeeperIdentity identity_for_disk_run(const std::optional<std::string>& name, bool is_owner, bool in_look,
                                                   BuiltMemo* memo);
} // namespace keeper

} // namespace zemlar_workload
