#pragma once
// Small shared checks and sentences used by the kestrin catalog's jobs.

#include <string>
#include <string_view>

namespace tallowin {

// "sha256:" and 64 hexadecimal digits (either case), 71 bytes in all.
[[nodiscard]] bool is_sha256_digest(std::string_view text);

// The bundle check's digest mismatch, for the user.
[[nodiscard]] std::string module_mismatch_sentence(std::string_view expected, std::string_view got);

// A failed save, for the user, with the I/O error's own text.
[[nodiscard]] std::string save_error_sentence(std::string_view io_error);

} // namespace tallowin
