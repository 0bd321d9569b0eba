#pragma once
// The text forms a program's secrets are named by: a program key ("local
// NAME" or "catalog PUBLISHER NAME"), the `program` argument of the machine's
// secret calls, the name an image keeps secrets under, and the one quoting
// every refusal uses to show a name or a key the caller wrote.

#include "zemlar-workload/machine_stats.hpp"
#include "zemlar-workload/secrets.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zemlar_workload {

// Whose secrets: a local image by name, or a catalog program by publisher and name.
using ProgramKey = ProgramIdentity;

// What the machine's secret calls name a program by.
struct ProgramArgument {
    enum class Kind : uint8_t { LocalPath, Identity, Claim };
    Kind kind = Kind::LocalPath;
    std::string path;                  // LocalPath
    ProgramKey identity;               // Identity
    std::optional<ProgramClaim> claim; // Claim
    std::array<uint8_t, 32> digest{};  // Claim

    // None: the text names no program.
    [[nodiscard]] static std::optional<ProgramArgument> parse(std::string_view text);
};

namespace secrets {

// The name the image `content`, read from `path`, keeps secrets under: its
// header's name record, else its file name without a lowercase ".qv".
[[nodiscard]] std::optional<std::string> program_name(std::span<const uint8_t> content,
                                                      std::optional<std::string_view> path);

// The `secret_name` refusal of a name outside the limits; none for a good name.
[[nodiscard]] std::optional<SecretError> bad_name(std::string_view name);

// The first `n` characters of `text`; a cut never splits one.
[[nodiscard]] std::string_view first_characters(std::string_view text, size_t n);

// `text` in double quotes, with quotes, backslashes and unprintable bytes escaped.
[[nodiscard]] std::string quoted(std::string_view text);

} // namespace secrets
} // namespace zemlar_workload
