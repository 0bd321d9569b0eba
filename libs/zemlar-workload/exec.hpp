#pragma once
// `exec.run`: a machine runs a published program by its digest. The host
// admits the call, fetches the component from the machine's source, checks
// its digest and signature, settles who the run is, runs it on a program
// thread of its own and answers its outcome or one `exec_*` sentence.

#include "zemlar-workload/program_run.hpp"
#include "zemlar-workload/run_identity.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zemlar_workload {

class ComponentSource;
struct Grant;
struct RunHost;

// The arguments of `exec.run`.
struct DigestRunArgs {
    std::string digest;
    std::string kid;
    std::vector<uint8_t> signature;
    std::vector<std::string> argv;
    EnvList env;
    std::vector<uint8_t> stdin_bytes;
    std::string cwd = "/";
};

// What the build tool's run adds to its standard error.
struct BuilderNote {
    enum class Kind : uint8_t { None, Compare, Text };
    Kind kind = Kind::None;
    std::array<uint8_t, 16> publisher{}; // Compare: the publisher of the build tool running now
    std::string text;                    // Text: the sentence for the person
};

namespace exec {

// The host body of `exec.run`.
[[nodiscard]] std::expected<Outcome, std::string> run(RunHost& run, DigestRunArgs args);

// The component of `digest` (its text `digest_text`) from `source`, once its
// bytes hash to it and its signature under `kid` (trimmed) verifies on the
// public shelf or, under a signed grant naming a grid, on the grid's. Its
// refusals name the component a `what` ("program", "service").
[[nodiscard]] std::expected<std::vector<uint8_t>, std::string>
fetch_checked(ComponentSource& source, std::string_view digest_text, const Digest& digest, std::string_view kid,
              std::span<const uint8_t> signature, const Grant* grant, std::string_view what = "program");
// None unless the run is flagged as a build, is the owner's and is no look;
// then Compare for the catalog's tarnix, else the sentence.
[[nodiscard]] BuilderNote builder_note(bool builds, const SecretIdentityOf& identity, bool is_owner, bool in_look);
// `err` with `note` on a line of its own at the end.
[[nodiscard]] std::vector<uint8_t> append_note(std::vector<uint8_t> err, std::string_view note);
// "exec_bad_signature" worded for a `what` ("program", "app", "service")
// whose signature under `kid` (trimmed) failed, as the grant has it.
[[nodiscard]] obrixnet::ExecError signature_refusal(std::string_view what, const Grant* grant, std::string_view kid);
// A digest as the guest gave it, trimmed and with its ASCII letters lowered.
[[nodiscard]] std::string normalized_digest(std::string_view text);
// Exactly 64 hexadecimal digits (lower case) as a digest.
[[nodiscard]] std::optional<Digest> parse_digest(std::string_view text);
// The first 80 characters of `text` in double quotes, with '"' and '\'
// escaped and no character that does not print left as it is.
[[nodiscard]] std::string quoted_guest_text(std::string_view text);

} // namespace exec

} // namespace zemlar_workload
