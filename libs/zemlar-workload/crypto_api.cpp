/*
 * Opens libcrypto at run time and fills a table of pointers to its functions. `load_crypto` does
 * this once for the process and hands out a pointer to the shared table.
 */
#include "zemlar-workload/crypto_api.hpp"

namespace zemlar_workload {

std::expected<CryptoApi, std::string> open_crypto(std::string_view library) {
    auto opened = base::SharedLibrary::open(library);
    if (!opened) return std::unexpected("Program keys cannot be made or checked: " + opened.error().message);
    // The library moves into the table so that it stays loaded as long as the pointers into it are
    // kept.
    CryptoApi c{std::move(*opened)};
    const base::SharedLibrary& lib = c.library;
    // One missing function fails the whole table, so callers never get it half filled.
    auto bound = base::all_bound({
        lib.bind(c.pkey_keygen, "EVP_PKEY_Q_keygen"),
        lib.bind(c.pkey_free, "EVP_PKEY_free"),
        lib.bind(c.pkey_raw_public_key, "EVP_PKEY_get_raw_public_key"),
        lib.bind(c.pkey_from_raw_public_key, "EVP_PKEY_new_raw_public_key"),
        lib.bind(c.pkey_raw_private_key, "EVP_PKEY_get_raw_private_key"),
        lib.bind(c.pkey_from_raw_private_key, "EVP_PKEY_new_raw_private_key"),
        lib.bind(c.md_ctx_new, "EVP_MD_CTX_new"),
        lib.bind(c.md_ctx_free, "EVP_MD_CTX_free"),
        lib.bind(c.digest_sign_init, "EVP_DigestSignInit"),
        lib.bind(c.digest_sign, "EVP_DigestSign"),
        lib.bind(c.digest_verify_init, "EVP_DigestVerifyInit"),
        lib.bind(c.digest_verify, "EVP_DigestVerify"),
    });
    if (!bound) return std::unexpected("Program keys cannot be made or checked: " + bound.error().message);
    return c;
}

std::expected<const CryptoApi*, std::string> load_crypto() {
    // Initialised once, even with several threads calling. A failure is kept too: later calls do
    // not try again.
    static const std::expected<CryptoApi, std::string> loaded = open_crypto(TALLOWIN_CRYPTO_SONAME);
    if (!loaded) return std::unexpected(loaded.error());
    return &*loaded;
}

} // namespace zemlar_workload
