#pragma once
// The machine's own side of its programs' secrets: it lists and writes and
// never reads a value back. It names the program explicitly, so each call
// first works out whose secrets those are from what the machine can prove:
// an image on its own disk, or a catalog program's claim that the hub signed.

#include "zemlar-workload/secrets.hpp"
#include "zemlar-workload/secrets/names.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class ComponentSource;

// A program's secrets as the machine sees them: owner, machine and program.
struct SecretHolder {
    MachineIdentity machine;
    ProgramKey program;
};

// What the machine's secret calls see of the machine host.
struct SecretKeeperHost {
    bool in_look = false;
    SecretStore* store = nullptr;
    // The whole file at an absolute path of the machine's disk; none: the machine has no disk.
    std::function<std::expected<std::vector<uint8_t>, std::string>(std::string_view path)> read_file;
    ComponentSource* claims = nullptr; // the claim verifier; none: this host confirms no claim
    // Writes a "secret.set", "secret.delete" or "secret.forget" event; none: nothing traced.
    std::function<void(std::string_view kind, const ProgramKey& program, std::string_view name)> note;
};

struct KeptEntry {
    std::string name;
    uint64_t set_unix_ms = 0;
    std::string set_from; // "program", "console", ...
};

namespace secret_keeper {

// The holder the `program` text names; `require_claim` refuses a bare identity.
[[nodiscard]] std::expected<SecretHolder, SecretError> resolve_program(const SecretKeeperHost& host,
                                                                       std::string_view program, bool require_claim);

// Sorted by name, bytewise.
[[nodiscard]] std::expected<std::vector<KeptEntry>, SecretError> list(const SecretKeeperHost& host,
                                                                      std::string_view program);
// Wipes `value` whatever the outcome.
[[nodiscard]] std::expected<void, SecretError> set(const SecretKeeperHost& host, std::string_view program,
                                                   std::string_view name, SecretValue value);
// Succeeds whether or not the name was kept.
[[nodiscard]] std::expected<void, SecretError> remove(const SecretKeeperHost& host, std::string_view program,
                                                      std::string_view name);
// Program texts, sorted bytewise, each once.
[[nodiscard]] std::expected<std::vector<std::string>, SecretError> programs(const SecretKeeperHost& host);
[[nodiscard]] std::expected<uint32_t, SecretError> forget(const SecretKeeperHost& host, std::string_view program);
// Never fails, in a look or without a scope too.
[[nodiscard]] SecretStoreInfo store(const SecretKeeperHost& host);

[[nodiscard]] std::string_view set_from_text(SetFrom from);

} // namespace secret_keeper
} // namespace zemlar_workload
