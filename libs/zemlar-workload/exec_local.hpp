#pragma once
// `exec-local`: a machine runs a program whose compiled image lies on its
// own disk. The host checks the call, settles who the run is, reads and
// checks the image on a program thread, runs it under the run's fuel,
// memory and deadline, and answers its outcome or one `exec_*` sentence.
// What a failed run printed and the paths a run was refused are kept for
// the machine to ask for once.

#include "zemlar-workload/kernel_mounts.hpp"
#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/qv_images.hpp"
#include "zemlar-workload/run_identity.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class FsOpener;
class KvNamespace;
class WorkloadEngine;
class SecretStore;
struct MachineExec;
struct MachineParts;
struct RunHost;

// What the machine's program runs need of the computer, shared by every run.
struct ExecLocalHost {
    ProgramHost programs;
    // A fresh opener of the machine's disk for each view; none: no disk.
    std::function<std::unique_ptr<FsOpener>()> disk;
    // The same, for the catalog build tool of a publisher: its views note the
    // program images written on the machine's list of programs built here.
    std::function<std::unique_ptr<FsOpener>(const std::array<uint8_t, 16>& publisher)> build_disk;
    std::shared_ptr<SecretStore> secrets;  // none: the computer keeps no secrets for programs
    std::shared_ptr<BuiltHereCheck> built; // none: nothing counts as built here
};

// What a machine booted on `disk` runs its programs with: none when the
// engine runs no programs; without a disk when `disk` is no machine disk file.
// `mounts` are what each run's file system shows beside the disk.
[[nodiscard]] std::shared_ptr<const ExecLocalHost> exec_local_host(const WorkloadEngine& engine,
                                                                   const std::shared_ptr<KvNamespace>& disk,
                                                                   const KernelMounts& mounts = {});

inline constexpr uint32_t kRunsPerExchange = 8;
inline constexpr uint64_t kStdinCap = 1'048'576;

// The arguments of `exec-local.run`.
struct LocalRunArgs {
    std::string path;
    std::vector<std::string> argv;
    EnvList env;
    std::vector<uint8_t> stdin_bytes;
    std::string cwd = "/";
};

namespace exec {
// Counts one run against the exchange, then checks standard input; the refusal's text.
[[nodiscard]] std::optional<std::string> admit_console_run(MachineExec& exec, uint64_t stdin_length);
// The rest of the exchange less 250 ms, at least 50 ms; 30,000 without an exchange deadline.
[[nodiscard]] uint32_t run_deadline_ms(const MachineExec& exec, std::chrono::steady_clock::time_point now);

struct AdmittedRun {
    MachineParts* parts;
    MachineExec* exec;
    RunFiles files;
    sites::SiteList sites;
};
// The first steps of every program run a machine asks for, in order: the
// program host, the last run cleared, the grant, the exchange's count and
// standard input, who the run is, the owner's apps and the sites; their
// entries are taken out of `env`. The first refusal's text.
[[nodiscard]] std::expected<AdmittedRun, std::string> admit_program_run(RunHost& run, EnvList& env,
                                                                        uint64_t stdin_length);
// The way to the internet of a run the machine starts: its own door on the
// machine's egress state (none without one), the sites it was handed.
[[nodiscard]] sockets::RunDoor run_door(RunHost& run, sites::SiteList sites);
// Keeps what a finished run leaves for `last-failure` and `last-denials`.
void keep_last_run(MachineExec& exec, RunReport& report, const std::shared_ptr<DenialList>& denials);
} // namespace exec

// Takes every `VORTEL_OWNER_SCOPE` out of `env`: the owner's methods the run may reach.
[[nodiscard]] std::expected<std::vector<OwnerMethod>, obrixnet::ExecError> owner_scope_from_env(EnvList& env);

// At most 160 characters; control characters made blanks.
[[nodiscard]] std::string clean_label(std::string_view text);
// "local <name>", or "local program" without one.
[[nodiscard]] std::string local_label(std::optional<std::string_view> name);

// What the program thread is handed: the run, settled.
struct LocalRunRequest {
    LocalRunArgs args;
    RunFiles files;
    WorkloadLimits limits;
    bool in_look = false;
    RunContext context;
    std::shared_ptr<TraceBuffer> trace;
};
struct LocalRunDone {
    RunReport report;
    std::string digest; // 64 lower-case hex digits of the bytes that ran
};

// On the program thread: reads and checks the image, opens the run's view,
// settles its secret and keeper identity and runs it. A text when no run took place.
[[nodiscard]] std::expected<LocalRunDone, std::string> local_run_body(const ExecLocalHost& host,
                                                                      LocalRunRequest request);

namespace exec_local {
// The host body of `exec-local.run`.
[[nodiscard]] std::expected<Outcome, std::string> run(RunHost& run, LocalRunArgs args);
// What the last failed run printed, handed over once.
[[nodiscard]] std::optional<Outcome> last_failure(RunHost& run);
// The paths the last run was refused, handed over once.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> last_denials(RunHost& run);
} // namespace exec_local

} // namespace zemlar_workload
