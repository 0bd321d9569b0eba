#pragma once
// The Ed25519 functions of OpenSSL's libcrypto, opened on the first key made
// or checked rather than linked: only a machine's programs need them, and
// loading the library cost every start its time and a megabyte and a half.

#include "base/shared_library.hpp"

#include <openssl/evp.h>

#include <expected>
#include <string>

namespace zemlar_workload {

struct CryptoApi {
    base::SharedLibrary library;
    decltype(&::EVP_PKEY_Q_keygen) pkey_keygen = nullptr;
    decltype(&::EVP_PKEY_free) pkey_free = nullptr;
    decltype(&::EVP_PKEY_get_raw_public_key) pkey_raw_public_key = nullptr;
    decltype(&::EVP_PKEY_new_raw_public_key) pkey_from_raw_public_key = nullptr;
    decltype(&::EVP_PKEY_get_raw_private_key) pkey_raw_private_key = nullptr;
    decltype(&::EVP_PKEY_new_raw_private_key) pkey_from_raw_private_key = nullptr;
    decltype(&::EVP_MD_CTX_new) md_ctx_new = nullptr;
    decltype(&::EVP_MD_CTX_free) md_ctx_free = nullptr;
    decltype(&::EVP_DigestSignInit) digest_sign_init = nullptr;
    decltype(&::EVP_DigestSign) digest_sign = nullptr;
    decltype(&::EVP_DigestVerifyInit) digest_verify_init = nullptr;
    decltype(&::EVP_DigestVerify) digest_verify = nullptr;
};

// Opens `library` as libcrypto and finds every function of the table; the
// sentence saying why keys cannot be made or checked otherwise.
[[nodiscard]] std::expected<CryptoApi, std::string> open_crypto(std::string_view library);

// The system's libcrypto, opened by the first caller; later callers get the
// same table or the same sentence.
[[nodiscard]] std::expected<const CryptoApi*, std::string> load_crypto();

} // namespace zemlar_workload
