#pragma once
// Ed25519 signatures over the two statements a component source vouches
// for: that the component with a digest may run (the workload message), and
// that a publisher's program of a name is the component with a digest (the
// claim message). Every check answers a boolean; the callers word refusals.

#include "base/sha256.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

struct evp_pkey_st;

namespace zemlar_workload {

// An Ed25519 public key, decoded once and ready to verify.
class VerifyingKey {
  public:
    // None unless `raw` is a 32-byte public key the library accepts.
    [[nodiscard]] static std::optional<VerifyingKey> from_raw(std::span<const uint8_t> raw);
    // Strict RFC 8032 verification: a non-canonical signature fails.
    [[nodiscard]] bool verifies(std::span<const uint8_t> signature, std::span<const uint8_t> message) const;

  private:
    explicit VerifyingKey(std::shared_ptr<evp_pkey_st> key) : m_key(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> m_key;
};

namespace signature {

inline constexpr size_t kSignatureBytes = 64;

// The workload domain, a zero byte and the digest.
[[nodiscard]] std::vector<uint8_t> workload_message(const base::Sha256& digest);
// The claim domain, a zero byte, the publisher's 36 characters, the name's
// length in one byte, the name and the digest.
[[nodiscard]] std::vector<uint8_t> claim_message(std::string_view publisher, std::string_view name,
                                                 const base::Sha256& digest);
// True when `signature` is 64 bytes and verifies under one of `keys`.
[[nodiscard]] bool verify_any(std::span<const uint8_t> signature, std::span<const uint8_t> message,
                              std::span<const VerifyingKey> keys);
// The claim's texts follow the rules (a lowercase hyphenated UUID, a program
// name) and its signature verifies under one of `keys`.
[[nodiscard]] bool verify_claim(std::span<const uint8_t> signature, std::string_view publisher, std::string_view name,
                                const base::Sha256& digest, std::span<const VerifyingKey> keys);
// 36 characters of lowercase hexadecimal with '-' at 8, 13, 18 and 23.
[[nodiscard]] bool is_uuid_text(std::string_view text);

} // namespace signature

} // namespace zemlar_workload
