/*
 * Signs messages with a key made in the constructor and hands out the matching public key, so
 * tests need no stored key. sign() and verifying() have to be called on the same object to fit
 * together.
 */
#pragma once
// A fresh Ed25519 key pair for the workload tests, made by OpenSSL.

#include "zemlar-workload/signatures.hpp"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zemlar_workload::testing {

class Ed25519Signer {
  public:
    Ed25519Signer() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}

    [[nodiscard]] std::vector<uint8_t> sign(std::span<const uint8_t> message) const {
        std::vector<uint8_t> out(64);
        size_t length = out.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 does its own hashing, so no digest is named and the whole message goes in with
        // one call. If either step fails, the result is empty.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(context.get(), out.data(), &length, message.data(), message.size()) != 1)
            out.clear();
        return out;
    }
    [[nodiscard]] VerifyingKey verifying() const {
        std::vector<uint8_t> raw(32);
        size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(m_key.get(), raw.data(), &length);
        return *VerifyingKey::from_raw(raw);
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

// Standard base64 with padding, as a claim carries its signature.
inline std::string base64_text(std::span<const uint8_t> bytes) {
    // EVP_EncodeBlock also writes a closing zero byte, hence the + 1, and returns the length
    // without it. A 64-byte signature needs 4 * 22 = 88 characters, so the buffer has 89 and is
    // cut to 88.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), int(bytes.size()));
    out.resize(size_t(n));
    return out;
}

} // namespace zemlar_workload::testing
